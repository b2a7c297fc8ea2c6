// The three linked displays in anatomical orientation: turning keeps the cross-hair voxel, the
// lines link through reversed axes, the slice keys step by index, the edge letters, and off
// gives the voxel grid's own pictures.

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <memory>

#include "common/test_registry.h"
#include "imaging/orientation.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "slices/welk_three_slice_display.h"
#include "test_objects.h"

using imaging::side_convention;
using imaging::slice_format;
using imaging::volume_geometry;

Q_DECLARE_METATYPE(imaging::side_convention)
Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

// 6 x 8 x 4 voxels of widths 1, 2 and 0.5 mm.
constexpr unsigned ni = 6, nj = 8, nk = 4;
constexpr std::array<unsigned, 3> sizes{ni, nj, nk};
constexpr std::array<double, 3> widths{1.0, 2.0, 0.5};

imaging::view3d<std::int16_t> test_volume()
{
  imaging::view3d<std::int16_t> v(ni, nj, nk);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = std::int16_t(i + 10 * j + 100 * k);
  return v;
}

volume_geometry with_axes(std::array<double, 3> i, std::array<double, 3> j, std::array<double, 3> k)
{
  volume_geometry g;
  for (int r = 0; r < 3; ++r) {
    g.direction[std::size_t(3 * r + 0)] = i[std::size_t(r)];
    g.direction[std::size_t(3 * r + 1)] = j[std::size_t(r)];
    g.direction[std::size_t(3 * r + 2)] = k[std::size_t(r)];
  }
  return g;
}

// NIfTI's identity read into LPS (i right, j anterior, k superior: every axis reversed in
// radiological views); a sagittal acquisition (i posterior, j inferior, k left: none reversed);
// turned 90 degrees in the axial plane (i anterior, j left).
const volume_geometry ras = with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});
const volume_geometry sagittal = with_axes({0, 1, 0}, {0, 0, -1}, {1, 0, 0});
const volume_geometry turned = with_axes({0, -1, 0}, {1, 0, 0}, {0, 0, 1});

imaging::slice_frame frame_of(const welk_three_slice_display& t, int n) { return *imaging::slice_axes(t.format(n)); }

// Where a line of axis a stands for voxel index along it, the axis reversed or not.
double position_of(int a, bool reversed, unsigned index)
{
  const auto s = std::size_t(a);
  return (reversed ? double(sizes[s]) - 1 - index : double(index)) * widths[s];
}

// Every display shows the voxel's slice along its normal, both of its lines stand on the voxel,
// and its graphics lie at the voxel's slice.
void check_on_voxel(welk_three_slice_display& t, const std::array<unsigned, 3>& v)
{
  QCOMPARE(t.cross_hair_voxel(), v);
  for (int n = 1; n <= 3; ++n) {
    const imaging::slice_frame f = frame_of(t, n);
    welk_slice_display* d = t.display(n);
    QCOMPARE(d->slice_format(), t.format(n));
    QCOMPARE(d->slice(), v[std::size_t(f.normal)]);
    QCOMPARE(d->v_line()->pos().x(), position_of(f.column, f.flip_column, v[std::size_t(f.column)]));
    QCOMPARE(d->h_line()->pos().y(), position_of(f.row, f.flip_row, v[std::size_t(f.row)]));
    for (const welk_slice_graphic* g : t.graphics(n)) {
      QCOMPARE(g->slice_format(), t.format(n));
      QCOMPARE(g->slice_position(), v[std::size_t(f.normal)] * widths[std::size_t(f.normal)]);
    }
  }
}

// The scene of each display drawn into an image, at 8 pixels per millimetre.
QList<QImage> scenes_of(welk_three_slice_display& t)
{
  QList<QImage> out;
  for (int n = 1; n <= 3; ++n) {
    QGraphicsScene* s = t.display(n)->scene();
    QImage image((s->sceneRect().size() * 8).toSize(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    s->render(&painter);
    out << image;
  }
  return out;
}

// Pixels of the letters' yellow in a band along the middle of each edge of an image.
std::array<int, 4> yellow_at_edges(const QImage& image)
{
  std::array<int, 4> count{};
  const int w = image.width(), h = image.height();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QColor c = image.pixelColor(x, y);
      if (!(c.red() > 200 && c.green() > 170 && c.blue() < 80)) continue;
      const bool middle_x = qAbs(x - w / 2) < 20, middle_y = qAbs(y - h / 2) < 20;
      if (x < 30 && middle_y) ++count[0];
      if (x >= w - 30 && middle_y) ++count[1];
      if (y < 30 && middle_x) ++count[2];
      if (y >= h - 30 && middle_x) ++count[3];
    }
  return count;
}

}  // namespace

class test_anatomical_views : public QObject {
  Q_OBJECT

 private slots:
  // Off is the default and gives the voxel grid's pictures: turning on and off again leaves
  // every picture, line and slice as it was, bit for bit.
  void off_gives_the_voxel_grid_pictures()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    QVERIFY(!t.anatomical_orientation());
    t.set_geometry(ras);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    QCOMPARE(t.format(1), slice_format::IJ);
    QCOMPARE(t.format(2), slice_format::KJ);
    QCOMPARE(t.format(3), slice_format::IK);
    t.set_cross_hair_point({1.0, 5 * 2.0, 3 * 0.5});
    const QList<QImage> before = scenes_of(t);
    QList<QPointF> lines;
    for (int n = 1; n <= 3; ++n) lines << t.display(n)->v_line()->pos() << t.display(n)->h_line()->pos();

    t.set_anatomical_orientation(true, side_convention::radiological);
    QVERIFY(scenes_of(t) != before);
    t.set_anatomical_orientation(false, side_convention::radiological);
    QCOMPARE(t.format(2), slice_format::KJ);
    QVERIFY(scenes_of(t) == before);
    QList<QPointF> after;
    for (int n = 1; n <= 3; ++n) after << t.display(n)->v_line()->pos() << t.display(n)->h_line()->pos();
    QCOMPARE(after, lines);
    QCOMPARE(t.cross_hair_voxel(), (std::array<unsigned, 3>{1, 5, 3}));
    const std::array<QString, 4> none;
    for (int n = 1; n <= 3; ++n) QVERIFY(t.display(n)->side_letters() == none);
  }

  // A format with reversed columns or rows shows the mirror image of the plain one's picture,
  // whatever the pixel type, and its byte slice holds the values of the voxels it shows.
  void reversed_pictures_are_mirror_images()
  {
    const auto volume = test_volume();
    imaging::view3d<float> floats(ni, nj, nk);
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) floats(i, j, k) = float(volume(i, j, k)) * 0.5f;
    for (const imaging::view3d_base* image : {static_cast<const imaging::view3d_base*>(&volume),
                                              static_cast<const imaging::view3d_base*>(&floats)})
      for (slice_format base : {slice_format::IJ, slice_format::KJ, slice_format::IK})
        for (int flips = 1; flips < 4; ++flips) {
          welk_slice_display plain, turned_display;
          plain.set_image(*image, widths[0], widths[1], widths[2], base);
          turned_display.set_image(*image, widths[0], widths[1], widths[2],
                                   imaging::flipped(base, flips & 1, flips & 2));
          const QImage a = plain.pixmap_item()->pixmap().toImage();
          const QImage b = turned_display.pixmap_item()->pixmap().toImage();
          QCOMPARE(b, a.mirrored(flips & 1, flips & 2));
          const auto& bytes = plain.byte_slice();
          const auto& shown = turned_display.byte_slice();
          for (unsigned r = 0; r < bytes.nj(); ++r)
            for (unsigned c = 0; c < bytes.ni(); ++c)
              QCOMPARE(shown((flips & 1) ? bytes.ni() - 1 - c : c, (flips & 2) ? bytes.nj() - 1 - r : r), bytes(c, r));
          QCOMPARE(turned_display.scene()->sceneRect(), plain.scene()->sceneRect());
        }
  }

  void turning_keeps_the_cross_hair_voxel_data()
  {
    QTest::addColumn<volume_geometry>("geometry");
    QTest::addColumn<side_convention>("convention");
    QTest::newRow("RAS radiological") << ras << side_convention::radiological;
    QTest::newRow("RAS neurological") << ras << side_convention::neurological;
    QTest::newRow("sagittal acquisition") << sagittal << side_convention::radiological;
    QTest::newRow("turned 90 degrees") << turned << side_convention::neurological;
  }
  // Turning keeps the voxel, its slices and the objects; the lines, slices and graphics all
  // follow the new formats, and the projection keeps its voxel.
  void turning_keeps_the_cross_hair_voxel()
  {
    QFETCH(volume_geometry, geometry);
    QFETCH(side_convention, convention);
    const auto volume = test_volume();
    welk_slices_and_projection t;
    t.set_geometry(geometry);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    test_object o;
    t.add_object(&o);
    t.set_cross_hair_point({1.0, 6 * 2.0, 1 * 0.5});
    const std::array<unsigned, 3> v{1, 6, 1};
    QSignalSpy reported(&t, &welk_three_slice_display::cross_hair_voxel_changed);

    t.set_anatomical_orientation(true, convention);
    QVERIFY(t.anatomical_orientation());
    QCOMPARE(t.side_convention(), convention);
    QCOMPARE(t.format(1), imaging::anatomical_format(geometry, imaging::anatomical_plane::axial, convention));
    QCOMPARE(t.format(2), imaging::anatomical_format(geometry, imaging::anatomical_plane::sagittal, convention));
    QCOMPARE(t.format(3), imaging::anatomical_format(geometry, imaging::anatomical_plane::coronal, convention));
    check_on_voxel(t, v);
    QCOMPARE(reported.count(), 0);
    QCOMPARE(t.projection()->current_i(), 1u);
    QCOMPARE(t.projection()->current_j(), 6u);
    QCOMPARE(t.projection()->current_k(), 1u);

    // A point moves every display to its voxel through the reversed axes.
    t.set_cross_hair_point({4.0, 2 * 2.0, 3 * 0.5});
    check_on_voxel(t, {4, 2, 3});
    // And back to the grid's own views, still on the voxel.
    t.set_anatomical_orientation(false, convention);
    check_on_voxel(t, {4, 2, 3});
  }

  void lines_link_through_reversed_axes_data()
  {
    QTest::addColumn<volume_geometry>("geometry");
    QTest::addColumn<int>("display");
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<double>("fraction");  // of the line's range
    for (const auto& [name, g] : {std::pair<const char*, volume_geometry>{"RAS", ras}, {"sagittal", sagittal},
                                  {"turned", turned}})
      for (int n = 1; n <= 3; ++n)
        for (bool vertical : {true, false})
          QTest::newRow(qPrintable(QString("%1 display %2 %3").arg(name).arg(n).arg(vertical ? "v" : "h")))
              << g << n << vertical << 0.3;
    QTest::newRow("RAS past the end") << ras << 1 << true << 2.0;
    QTest::newRow("RAS before the start") << ras << 3 << false << -1.0;
  }
  // Dragging a line: the display cut along its axis shows the slice under it, counted from the
  // other end where the axis is reversed; the third display's line of that axis follows to the
  // same position; the graphics follow; nothing else moves.
  void lines_link_through_reversed_axes()
  {
    QFETCH(volume_geometry, geometry);
    QFETCH(int, display);
    QFETCH(bool, vertical);
    QFETCH(double, fraction);
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_geometry(geometry);
    t.set_anatomical_orientation(true, side_convention::radiological);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    test_object o;
    t.add_object(&o);
    const std::array<unsigned, 3> before = t.cross_hair_voxel();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (int n = 1; n <= 3; ++n) {
      spies.emplace_back(new QSignalSpy(t.display(n)->h_line(), &zarn_h_line::line_moved));
      spies.emplace_back(new QSignalSpy(t.display(n)->v_line(), &zarn_v_line::line_moved));
      spies.emplace_back(new QSignalSpy(t.display(n), &welk_slice_display::slice_changed));
    }

    const imaging::slice_frame f = frame_of(t, display);
    const int a = vertical ? f.column : f.row;
    const bool reversed = vertical ? f.flip_column : f.flip_row;
    const double extent = sizes[std::size_t(a)] * widths[std::size_t(a)];
    const double to = fraction * extent;
    welk_slice_display* d = t.display(display);
    if (vertical)
      d->v_line()->setPos(to, d->v_line()->pos().y());
    else
      d->h_line()->setPos(d->h_line()->pos().x(), to);
    const double at = qBound(0.0, to, extent);

    // The slice under the line, counted from the end of a reversed axis.
    const long pixel = qBound(0L, long(std::nearbyint(at / widths[std::size_t(a)])), long(sizes[std::size_t(a)]) - 1);
    const unsigned index = unsigned(reversed ? long(sizes[std::size_t(a)]) - 1 - pixel : pixel);
    std::array<unsigned, 3> v = before;
    v[std::size_t(a)] = index;
    QCOMPARE(t.cross_hair_voxel(), v);
    for (int n = 1; n <= 3; ++n) {
      const imaging::slice_frame g = frame_of(t, n);
      if (g.normal == a) {
        QCOMPARE(t.display(n)->slice(), index);
        QCOMPARE(t.graphics(n)[0]->slice_position(), index * widths[std::size_t(a)]);
      } else if (n != display) {
        // The third display's line of that axis, at the same position.
        QCOMPARE(g.column == a ? t.display(n)->v_line()->pos().x() : t.display(n)->h_line()->pos().y(), at);
        QCOMPARE(g.column == a ? g.flip_column : g.flip_row, reversed);
      }
    }
    for (const auto& s : spies) QVERIFY(s->count() <= 1);
    for (int n = 0; n < 3; ++n) QCOMPARE(spies[std::size_t(3 * n + 2)]->count(), 0);
  }

  // In radiological views of ch2's kind of image (i towards the patient's right), a line dragged
  // to the right of the axial view goes towards the patient's left: to low i.
  void right_of_the_screen_is_the_patients_left()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_geometry(ras);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    t.set_anatomical_orientation(true, side_convention::radiological);
    t.display(1)->v_line()->set_x(ni * widths[0]);  // right edge of the axial view
    QCOMPARE(t.cross_hair_voxel()[0], 0u);
    t.display(1)->h_line()->set_y(0.0);  // top of the axial view: anterior, high j
    QCOMPARE(t.cross_hair_voxel()[1], nj - 1);
    t.display(3)->h_line()->set_y(0.0);  // top of the coronal view: superior, high k
    QCOMPARE(t.cross_hair_voxel()[2], nk - 1);
    t.set_anatomical_orientation(true, side_convention::neurological);
    // The voxel stays; its line now stands on the other side.
    QCOMPARE(t.cross_hair_voxel()[0], 0u);
    QCOMPARE(t.display(1)->v_line()->pos().x(), 0.0);
  }

  // A and Z still step to the next and previous index; every line follows through the reversed
  // axes.
  void slice_keys_step_by_index()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_geometry(ras);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    t.set_anatomical_orientation(true, side_convention::radiological);
    test_object o;
    t.add_object(&o);
    t.set_cross_hair_point({2.0, 3 * 2.0, 1 * 0.5});
    QTest::keyClick(t.display(1)->view(), Qt::Key_A);  // axial: k 1 -> 2
    QTest::keyClick(t.display(2)->view(), Qt::Key_Z);  // sagittal: i 2 -> 1
    QTest::keyClick(t.display(3)->view(), Qt::Key_A);  // coronal: j 3 -> 4
    check_on_voxel(t, {1, 4, 2});
  }

  // A new image whose direction asks for other views turns the views and the graphics.
  void new_direction_turns_the_views()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    test_object o;
    t.add_object(&o);
    t.set_anatomical_orientation(true, side_convention::radiological);
    t.set_geometry(ras);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    check_on_voxel(t, t.cross_hair_voxel());
    const slice_format axial = t.format(1);
    t.set_geometry(sagittal);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    QVERIFY(t.format(1) != axial);
    QCOMPARE(t.format(1), imaging::anatomical_format(sagittal, imaging::anatomical_plane::axial,
                                                     side_convention::radiological));
    check_on_voxel(t, t.cross_hair_voxel());
    for (int n = 1; n <= 3; ++n)
      QCOMPARE(t.graphics(n)[0]->slice_thickness(), widths[std::size_t(frame_of(t, n).normal)]);
  }

  // Letters at the middle of each edge while on, drawn over the picture on screen and in
  // screenshots, whatever the zoom; none while off.
  void side_letters()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.resize(800, 800);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_geometry(ras);
    t.set_image(volume, widths[0], widths[1], widths[2]);
    welk_slice_display_view* view = t.display(1)->view();
    auto letters_in = [&](const QImage& image) {
      const std::array<int, 4> yellow = yellow_at_edges(image);
      return std::all_of(yellow.begin(), yellow.end(), [](int c) { return c > 5; });
    };
    auto no_letters_in = [&](const QImage& image) {
      const std::array<int, 4> yellow = yellow_at_edges(image);
      return std::all_of(yellow.begin(), yellow.end(), [](int c) { return c == 0; });
    };
    QVERIFY(no_letters_in(view->viewport()->grab().toImage()));

    t.set_anatomical_orientation(true, side_convention::radiological);
    const std::array<QString, 4> axial{"R", "L", "A", "P"}, sagittal_letters{"A", "P", "S", "I"},
        coronal{"R", "L", "S", "I"};
    QVERIFY(t.display(1)->side_letters() == axial);
    QVERIFY(t.display(2)->side_letters() == sagittal_letters);
    QVERIFY(t.display(3)->side_letters() == coronal);
    QVERIFY(letters_in(view->viewport()->grab().toImage()));
    view->zoom(3.0);
    QVERIFY(letters_in(view->viewport()->grab().toImage()));
    QTemporaryDir dir;
    const QString shot = dir.filePath("axial.png");
    view->save_screenshot(shot);
    QVERIFY(letters_in(QImage(shot)));

    t.set_anatomical_orientation(true, side_convention::neurological);
    QCOMPARE(t.display(1)->side_letters()[0], QString("L"));
    t.set_anatomical_orientation(false, side_convention::neurological);
    QVERIFY(t.display(1)->side_letters() == (std::array<QString, 4>{}));
    QVERIFY(no_letters_in(view->viewport()->grab().toImage()));
  }
};

WELK_TEST_CLASS(test_anatomical_views)
#include "test_anatomical_views.moc"
