// Editing in anatomical orientation: the brush paints, and the grow, threshold, fill and delete
// gestures act, on the voxel the picture shows under the mouse, in every view and orientation;
// the menu's slice copies count slices by index.

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <array>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "imaging/orientation.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

using namespace editor_test;
using imaging::side_convention;
using imaging::volume_geometry;

Q_DECLARE_METATYPE(imaging::side_convention)
Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

// 13 x 11 x 9 voxels of 1.5 x 1 x 2 mm.
constexpr unsigned ni = 13, nj = 11, nk = 9;
const imaging::volume_geometry widths_only = [] {
  imaging::volume_geometry g;
  g.widths = {1.5, 1.0, 2.0};
  return g;
}();

volume_geometry with_axes(std::array<double, 3> i, std::array<double, 3> j, std::array<double, 3> k)
{
  volume_geometry g = widths_only;
  for (int r = 0; r < 3; ++r) {
    g.direction[std::size_t(3 * r + 0)] = i[std::size_t(r)];
    g.direction[std::size_t(3 * r + 1)] = j[std::size_t(r)];
    g.direction[std::size_t(3 * r + 2)] = k[std::size_t(r)];
  }
  return g;
}

welk_overlay_slice_graphic* overlay_graphic(const welk_overlay_editor& e, int n)
{
  return qgraphicsitem_cast<welk_overlay_slice_graphic*>(static_cast<QGraphicsItem*>(e.display()->graphics(n).front()));
}

bool white(const QColor& p) { return p.red() > 200 && p.green() > 200 && p.blue() > 200; }
bool green(const QColor& p) { return p.green() > 100 && p.red() < 100 && p.blue() < 100; }

// The centre of a view's pixels of a colour: of white, where the picture shows the one bright
// voxel; of green, where the overlay shows a label.
std::optional<QPoint> centre_of(welk_slice_display* d, bool (*colour)(const QColor&))
{
  const QImage shown = d->view()->viewport()->grab().toImage();
  double x = 0, y = 0;
  int n = 0;
  for (int r = 0; r < shown.height(); ++r)
    for (int c = 0; c < shown.width(); ++c) {
      const QColor p = shown.pixelColor(c, r);
      if (colour(p)) {
        x += c;
        y += r;
        ++n;
      }
    }
  if (n == 0) return std::nullopt;
  return QPoint(qRound(x / n), qRound(y / n));
}

}  // namespace

class test_anatomical_editing : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void edits_land_under_the_mouse_data()
  {
    QTest::addColumn<volume_geometry>("geometry");
    QTest::addColumn<side_convention>("convention");
    const auto radiological = side_convention::radiological, neurological = side_convention::neurological;
    const volume_geometry ras = with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});
    QTest::newRow("RAS radiological") << ras << radiological;
    QTest::newRow("RAS neurological") << ras << neurological;
    QTest::newRow("LPS") << with_axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1}) << radiological;
    QTest::newRow("sagittal acquisition") << with_axes({0, 1, 0}, {0, 0, -1}, {1, 0, 0}) << neurological;
    QTest::newRow("turned 90 degrees") << with_axes({0, -1, 0}, {1, 0, 0}, {0, 0, 1}) << radiological;
    const double c = std::cos(0.3), s = std::sin(0.3);
    QTest::newRow("oblique") << with_axes({c, 0, -s}, {0, -1, 0}, {-s, 0, -c}) << radiological;
  }
  // One bright voxel in a dark image: in each view, a brush press where the picture shows it
  // paints that voxel (the middle of the disk), and a delete click there removes the disk.
  void edits_land_under_the_mouse()
  {
    QFETCH(volume_geometry, geometry);
    QFETCH(side_convention, convention);
    const std::array<unsigned, 3> bright{3, 7, 2};  // off every middle and every mirror image
    volume image(ni, nj, nk);
    image(bright[0], bright[1], bright[2]) = 255;
    const QString path = dir_.filePath("bright.mha");
    {
      console_capture quiet;
      QVERIFY(imaging::save_volume(image, geometry, QFile::encodeName(path).toStdString()));
    }

    welk_overlay_editor e;
    e.resize(1000, 800);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    {
      console_capture quiet;
      QVERIFY(e.load_image(path));
    }
    e.display()->set_anatomical_orientation(true, convention);
    e.display()->set_cross_hair_point({bright[0] * 1.5, bright[1] * 1.0, bright[2] * 2.0});
    volume& labels = e.overlay().voxels().bytes();

    for (int n = 1; n <= 3; ++n) {
      welk_slice_display* d = e.display()->display(n);
      d->h_line()->setVisible(false);  // the lines would cross the bright voxel
      d->v_line()->setVisible(false);
      const std::optional<QPoint> at = centre_of(d, white);
      QVERIFY2(at, qPrintable(QString("display %1 shows the bright voxel").arg(n)));

      e.select_tool("green");
      QTest::mousePress(d->view()->viewport(), Qt::LeftButton, {}, *at);
      QTest::mouseRelease(d->view()->viewport(), Qt::LeftButton, {}, *at);
      QCOMPARE(int(labels(bright[0], bright[1], bright[2])), 1);
      // The disk lies around the voxel, within this display's slice.
      const int normal = imaging::slice_axes(d->slice_format())->normal;
      std::array<double, 3> centre{};
      int painted = 0;
      for (unsigned k = 0; k < nk; ++k)
        for (unsigned j = 0; j < nj; ++j)
          for (unsigned i = 0; i < ni; ++i)
            if (labels(i, j, k)) {
              const std::array<unsigned, 3> v{i, j, k};
              QCOMPARE(v[std::size_t(normal)], bright[std::size_t(normal)]);
              for (int a = 0; a < 3; ++a) centre[std::size_t(a)] += v[std::size_t(a)];
              ++painted;
            }
      QVERIFY(painted > 1);
      for (int a = 0; a < 3; ++a) QCOMPARE(centre[std::size_t(a)] / painted, double(bright[std::size_t(a)]));
      // And the view shows it there.
      const std::optional<QPoint> shown = centre_of(d, green);
      QVERIFY(shown && (*shown - *at).manhattanLength() <= 2);

      // The status of the mouse's voxel, as the editor finds it for a click.
      e.select_tool("delete");
      QTest::mouseClick(d->view()->viewport(), Qt::LeftButton, {}, *at);
      QCOMPARE(summarise(labels).nonzero, std::size_t(0));
    }
  }

  void tools_act_alike_turned_or_not_data()
  {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("display");
    for (int n = 1; n <= 3; ++n) {
      const QByteArray where = " display " + QByteArray::number(n);
      QTest::newRow("grow" + where) << QString("grow") << n;
      QTest::newRow("threshold" + where) << QString("threshold") << n;
      QTest::newRow("fill" + where) << QString("fill") << n;
    }
  }
  // Grow, threshold and fill read the picture and the labels of the slice under the mouse: a
  // gesture on a voxel gives the same labels whether the view shows it turned (every axis
  // reversed) or in the grid's own order. The image is lopsided around the blob, so that a
  // mirrored feature or label slice shows.
  void tools_act_alike_turned_or_not()
  {
    QFETCH(QString, tool);
    QFETCH(int, display);
    const std::array<unsigned, 3> centre{4, 4, 3};
    volume image(ni, nj, nk);
    image.fill(30);
    for (unsigned k = 1; k <= 6; ++k)
      for (unsigned j = 2; j <= 9; ++j)
        for (unsigned i = 2; i <= 10; ++i) image(i, j, k) = byte(150 + 9 * ((3 * i + 5 * j + 2 * k) % 7));
    const QString path = dir_.filePath("lopsided.mha");
    {
      console_capture quiet;
      QVERIFY(imaging::save_volume(image, with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}),
                                   QFile::encodeName(path).toStdString()));
    }

    volume results[2];
    volume start;
    for (bool turned : {false, true}) {
      welk_overlay_editor e;
      e.resize(1000, 800);
      e.show();
      QVERIFY(QTest::qWaitForWindowExposed(&e));
      {
        console_capture quiet;
        QVERIFY(e.load_image(path));
      }
      e.display()->set_anatomical_orientation(turned, side_convention::radiological);
      e.display()->set_cross_hair_point({centre[0] * 1.5, centre[1] * 1.0, centre[2] * 2.0});
      welk_slice_display* d = e.display()->display(display);
      d->h_line()->setVisible(false);
      d->v_line()->setVisible(false);
      const imaging::slice_frame f = *imaging::slice_axes(d->slice_format());
      QCOMPARE(f.flip_column || f.flip_row, turned);
      QCOMPARE(d->slice(), centre[std::size_t(f.normal)]);

      // A ring of label 1 round the centre, in this display's slice.
      volume& labels = e.overlay().voxels().bytes();
      for (unsigned k = 0; k < nk; ++k)
        for (unsigned j = 0; j < nj; ++j)
          for (unsigned i = 0; i < ni; ++i) {
            const std::array<unsigned, 3> v{i, j, k};
            int reach = 0;
            for (int a = 0; a < 3; ++a) reach = std::max(reach, std::abs(int(v[std::size_t(a)]) - int(centre[std::size_t(a)])));
            if (v[std::size_t(f.normal)] == centre[std::size_t(f.normal)] && reach == 1) labels(i, j, k) = 1;
          }
      if (!turned) start.deep_copy(labels);

      // The screen point of the ring's voxel one along the column axis from the centre.
      std::array<unsigned, 3> on_ring = centre;
      ++on_ring[std::size_t(f.column)];
      const std::array<unsigned, 3> size{ni, nj, nk};
      const std::array<double, 3> w = widths_only.widths;
      auto scene_of = [&](int a, bool reversed) {
        return double(imaging::shown_index(reversed, on_ring[std::size_t(a)], size[std::size_t(a)])) * w[std::size_t(a)];
      };
      QWidget* port = d->view()->viewport();
      const QPoint at = d->view()->mapFromScene(QPointF(scene_of(f.column, f.flip_column), scene_of(f.row, f.flip_row)));
      QVERIFY(port->rect().contains(at));

      QVERIFY(e.select_tool(tool.toStdString()));
      QTest::mousePress(port, Qt::LeftButton, {}, at);
      // The same screen moves either way: a threshold falls with a drag to the left.
      const int dx = tool == "threshold" ? -4 : 0;
      for (int step = 1; step <= 3; ++step) {
        const QPoint to = at + QPoint(dx * step, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), port->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(port, &move);
      }
      QTest::mouseRelease(port, Qt::LeftButton, {}, at + QPoint(3 * dx, 0));
      results[turned ? 1 : 0].deep_copy(labels);
    }
    QVERIFY2(!imaging::equal(results[0], start), "the gesture changed the labels");
    QVERIFY(imaging::equal(results[1], results[0]));
  }

  // "Copy slice above" and "below" name the next and previous index, whichever way the view
  // shows its axes.
  void menu_copies_count_by_index()
  {
    welk_overlay_editor e;
    e.display()->set_geometry(with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}));
    e.display()->set_image(*e.image(), 2.0, 2.0, 8.0);
    e.display()->set_anatomical_orientation(true, side_convention::radiological);
    volume& labels = e.overlay().voxels().bytes();
    for (int n = 1; n <= 3; ++n) {
      welk_overlay_slice_graphic* g = overlay_graphic(e, n);
      const imaging::slice_format f = g->slice_format();
      QVERIFY(imaging::slice_axes(f)->flip_row);
      const long s = g->slice_index();
      QVERIFY(s > 0);
      draw(imaging::slice(labels, unsigned(s + 1), f), {"22", "2."}, 1, 2);
      draw(imaging::slice(labels, unsigned(s - 1), f), {"3"}, 5, 6);
      g->menu_action("Copy slice above", QPointF(), QPoint());
      QCOMPARE(picture(imaging::slice(labels, unsigned(s), f), 1, 2, 2, 2), (QStringList{"22", "2."}));
      g->menu_action("Copy mask below", QPointF(), QPoint());
      QCOMPARE(picture(imaging::slice(labels, unsigned(s), f), 5, 6, 1, 1), QStringList{"1"});
      labels.fill(0);
    }
  }
};

WELK_TEST_CLASS(test_anatomical_editing)
#include "test_anatomical_editing.moc"
