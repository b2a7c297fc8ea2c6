// What the window does as a desktop program: the readout of what lies under the mouse, file
// dialogs that know the formats, the recent images, dropped files and settings kept between runs.

#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QObject>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <cmath>
#include <limits>
#include <vector>

#include "app/file_filters.h"
#include "app/recent_files.h"
#include "app/status_readout.h"
#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace editor_test;
using app_test::scripted_tool;
using app_test::write_volume;
using imaging::pixel_format;

namespace {

// Encodes the name the way Qt itself does when it opens files, so that a std::string path given to
// the imaging functions reaches the same file as the QString path used by QFile, QDir and the
// window.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The entries of the recent menu as shown, separators as "-".
QStringList menu_texts(QMenu* menu)
{
  // Texts come back raw: "&" before a character marks its shortcut and "&&" stands for one shown
  // ampersand, so a file called a&b.gipl at the second place is expected as "&2 a&&b.gipl".
  QStringList out;
  for (QAction* a : menu->actions()) out << (a->isSeparator() ? QString("-") : a->text());
  return out;
}

// Compares the full raw text, number and shortcut mark included, and returns the first match, or
// null with none. Because the number is part of the text, an image needs another text once it has
// moved in the list: "&2 a&&b.gipl" becomes "&1 a&&b.gipl" after it is opened.
QAction* menu_entry(QMenu* menu, const QString& text)
{
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// A drop of the given URLs on the window with these keys held, as the window system delivers it.
bool drop_on(welk_overlay_editor_tool& w, const QList<QUrl>& urls, Qt::KeyboardModifiers modifiers,
             Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction)
{
  // Both events keep only a pointer to this object, so it has to outlive the two sendEvent calls;
  // they deliver at once, which makes a local enough.
  QMimeData data;
  data.setUrls(urls);
  QDragEnterEvent enter(QPoint(50, 50), actions, &data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(&w, &enter);
  // A window that refuses the drag as it enters is sent no drop at all, so the refusal is the
  // result.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(50, 50), actions, &data, Qt::LeftButton, modifiers);
  QCoreApplication::sendEvent(&w, &drop);
  // The load waits for the event loop, as it does after a real drop.
  QCoreApplication::processEvents();
  // Acceptance alone is not enough: the action reported back must be a copy, since a program that
  // is told its file was moved may remove it.
  return drop.isAccepted() && drop.dropAction() == Qt::CopyAction;
}

// Values i + 10 j + 100 k - 50 of an int16 volume, so that some are negative.
std::int16_t numbered(unsigned i, unsigned j, unsigned k) { return std::int16_t(i + 10 * j + 100 * k) - 50; }

}  // namespace

// The temporary folder is shared by all tests of the class, so each test that writes into it uses
// file or folder names of its own; tests that need an otherwise empty folder make a second one.
// Settings are shared too, through QSettings, but are emptied before every test and data row.
// Tests of what is kept between runs therefore open their windows one after another within a
// single function.
class test_desktop_conventions : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase()
  {
    // A failure here makes Qt Test skip all the test functions, which could not write their files
    // anyway.
    QVERIFY(dir_.isValid());
    imaging::register_volume_formats();  // as main does
  }
  // Windows leave their folders, recent images and view choices in the settings when they go.
  // Without this, a test expecting "./" as the first folder or an empty recent menu would depend
  // on which tests ran before it.
  void init() { QSettings().clear(); }

  // ---- the readout of what lies under the mouse ------------------------------------------

  void value_text_data()
  {
    // The pixel format travels through the table as an int and is cast back in value_text().
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // The integer rows use an end of each type's range. All of them are exact in a double, even
    // 4294967295, so the cast to the pixel type loses nothing and the text must show every digit,
    // with no exponent.
    QTest::newRow("uint8") << int(pixel_format::uint8) << 255.0 << "255";
    QTest::newRow("int8") << int(pixel_format::int8) << -128.0 << "-128";
    QTest::newRow("uint16") << int(pixel_format::uint16) << 65535.0 << "65535";
    QTest::newRow("int16") << int(pixel_format::int16) << -1024.0 << "-1024";
    QTest::newRow("uint32") << int(pixel_format::uint32) << 4294967295.0 << "4294967295";
    QTest::newRow("int32") << int(pixel_format::int32) << -2147483648.0 << "-2147483648";
    // Floating-point values are shown with six significant digits. The float nearest to 0.1 is
    // slightly larger, but that difference lies beyond the sixth digit, so "0.1" is shown; 1234567
    // is rounded to 1.23457e+06.
    QTest::newRow("float") << int(pixel_format::float32) << 0.1 << "0.1";
    QTest::newRow("float, large") << int(pixel_format::float32) << 1234567.0 << "1.23457e+06";
    QTest::newRow("double") << int(pixel_format::float64) << -2.5e-7 << "-2.5e-07";
    QTest::newRow("double, not a number") << int(pixel_format::float64) << std::numeric_limits<double>::quiet_NaN()
                                          << "nan";
  }
  void value_text()
  {
    QFETCH(int, format);
    QFETCH(double, value);
    QFETCH(QString, text);
    // The visitor calls the lambda with a value of the C++ type belonging to the format. Only its
    // type is used, so one body covers every row. A failing QCOMPARE returns from the lambda, not
    // from the test function, but is still recorded as a failure.
    imaging::visit_pixel_type(pixel_format(format), [&](auto zero) {
      using T = decltype(zero);
      // The value goes into the last voxel along each axis and the three indices are not all
      // alike, so reading at a wrong place gives the 0 of the other voxels.
      imaging::view3d<T> v(3, 2, 2);
      v.fill(T(0));
      v(2, 1, 1) = T(value);
      QCOMPARE(voxel_value_text(v, 2, 1, 1), text);
      // A second voxel shows that the text depends on the position asked for, and that zero reads
      // "0" in floating-point formats too, without decimals.
      QCOMPARE(voxel_value_text(v, 0, 0, 0), QString("0"));
    });
  }

  void colour_value_text()
  {
    // The fourth size is the number of planes and the fourth index picks one. With more than one
    // plane the values are listed in plane order inside parentheses; a single plane gives the bare
    // number.
    imaging::view3d<std::uint8_t> rgb(2, 2, 1, 3);
    rgb.fill(0);
    rgb(1, 0, 0, 0) = 200;
    rgb(1, 0, 0, 1) = 10;
    rgb(1, 0, 0, 2) = 255;
    QCOMPARE(voxel_value_text(rgb, 1, 0, 0), QString("(200, 10, 255)"));
    // Two planes show that the list follows the plane count and is not tied to three colours. Each
    // number is formatted as it would be alone, so 3.0f becomes "3".
    imaging::view3d<float> two(1, 1, 1, 2);
    two(0, 0, 0, 0) = -1.5f;
    two(0, 0, 0, 1) = 3.0f;
    QCOMPARE(voxel_value_text(two, 0, 0, 0), QString("(-1.5, 3)"));
  }

  void mouse_text_data()
  {
    QTest::addColumn<unsigned>("label");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tail");
    // Label 0 is named in the readout like any other label. The parentheses appear only when there
    // is a name, so an empty name leaves no "()" behind.
    QTest::newRow("no label") << 0u << "" << "label 0";
    QTest::newRow("unnamed label") << 3u << "" << "label 3";
    QTest::newRow("named label") << 17u << "Hippocampus L" << "label 17 (Hippocampus L)";
  }
  void mouse_text()
  {
    QFETCH(unsigned, label);
    QFETCH(QString, name);
    QFETCH(QString, tail);
    // World coordinates are rounded to one decimal: -90.04 gives -90.0, and 12.25, a tie that
    // binary holds exactly, gives 12.3. The value arrives as finished text, so its format is the
    // business of voxel_value_text().
    QCOMPARE(welk_overlay_editor_tool::mouse_text(4, 50, 600, imaging::point3d(-90.04, 12.25, 0.0), "-7", label, name),
             "Voxel (4, 50, 600)  world (-90.0, 12.3, 0.0) mm  value -7  " + tail);
  }

  // Hovering (no button) over a known voxel in each slice view shows that voxel, its value and
  // label; a still mouse follows slice and label changes; leaving the view clears the readout.
  void hover_in_each_view_data()
  {
    // Each row gives the two coordinates that its view shows; the third comes from the slice on
    // display. The pairs stay inside the 7 x 4 x 3 volume, and the unequal sizes and widths make a
    // mix-up of axes visible in the text.
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("a");  // the voxel's coordinates along the view's two axes
    QTest::addColumn<int>("b");
    QTest::newRow("1: i, j") << 1 << 5 << 2;
    QTest::newRow("2: k, j") << 2 << 1 << 3;
    QTest::newRow("3: i, k") << 3 << 0 << 2;
  }
  void hover_in_each_view()
  {
    QFETCH(int, display);
    QFETCH(int, a);
    QFETCH(int, b);
    // 7 x 4 x 3 voxels of 2 x 1 x 3 mm.
    const unsigned ni = 7, nj = 4, nk = 3;
    // The file wants i running fastest, then j, then k. Voxel (5, 2, 1) is element (1 * 4 + 2) * 7
    // + 5 = 47 and holds 5 + 20 + 100 - 50 = 75. As i and j stay below 10, every voxel has a value
    // of its own, so the value shown proves which voxel was read.
    std::vector<std::int16_t> values(ni * nj * nk);
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) values[(k * nj + j) * ni + i] = numbered(i, j, k);
    const QString path = dir_.filePath("numbered.nrrd");
    // Written directly as int16 so that the negative values survive. No origin is given, so voxel
    // (0, 0, 0) lies at world zero and the expected positions are simply index times width.
    QVERIFY(imaging::io_detail::write_image_as_is(local(path), pixel_format::int16, 1, {ni, nj, nk}, {2.0, 1.0, 3.0},
                                                  {}, values.data()));

    welk_overlay_editor_tool w;
    w.resize(1000, 800);
    w.show();
    // The views have their real sizes only once the window is on screen, and mapping between scene
    // and mouse positions depends on those sizes.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    {
      console_capture quiet;
      w.load_image(path);
    }
    welk_slice_display* d = w.editor()->display()->display(display);
    const std::array<unsigned, 3> cross = w.editor()->display()->cross_hair_voxel();
    // Starting from the cross-hair voxel fills in the coordinate along the view's normal, which is
    // the slice that the view shows; the switch then replaces the other two.
    std::array<unsigned, 3> voxel = cross;
    QPointF scene;
    // Scene positions are in millimetres, each index times the voxel width along that axis. For
    // the first row, i = 5 and j = 2 give the scene point (10, 2); in view 2 the columns run along
    // k, so k = 1 lies at 3.
    switch (display) {
      case 1: voxel[0] = unsigned(a), voxel[1] = unsigned(b), scene = QPointF(a * 2.0, b * 1.0); break;
      case 2: voxel[2] = unsigned(a), voxel[1] = unsigned(b), scene = QPointF(a * 3.0, b * 1.0); break;
      case 3: voxel[0] = unsigned(a), voxel[2] = unsigned(b), scene = QPointF(a * 2.0, b * 3.0); break;
    }
    // Written straight into the label bytes without an announcement: the mouse has not been over
    // the view yet, and the first hover reads the current label.
    w.editor()->overlay().voxels().bytes()(voxel[0], voxel[1], voxel[2]) = 2;
    // Spells the readout out by hand instead of calling mouse_text(), so that the wiring and the
    // wording are checked together. Voxel (5, 2, 1) with label 2 gives "Voxel (5, 2, 1)  world
    // (10.0, 2.0, 3.0) mm  value 75  label 2".
    auto expected = [](const std::array<unsigned, 3>& v, unsigned label) {
      return QString("Voxel (%1, %2, %3)  world (%4, %5, %6) mm  value %7  label %8")
          .arg(v[0])
          .arg(v[1])
          .arg(v[2])
          .arg(QString::number(v[0] * 2.0, 'f', 1), QString::number(v[1] * 1.0, 'f', 1),
               QString::number(v[2] * 3.0, 'f', 1), QString::number(numbered(v[0], v[1], v[2])))
          .arg(label);
    };

    QLabel* label = w.mouse_label();
    QVERIFY(label && w.statusBar()->isAncestorOf(label));
    QVERIFY(label->text().isEmpty());
    const QPoint at = d->view()->mapFromScene(scene);
    // Sent to the viewport, because that is the widget of a graphics view that receives mouse
    // events. No button is down, so the readout has to work without a drag.
    QTest::mouseMove(d->view()->viewport(), at);
    QCOMPARE(label->text(), expected(voxel, 2));

    // The labels change under the still mouse.
    w.editor()->overlay().voxels().bytes()(voxel[0], voxel[1], voxel[2]) = 0;
    // Changing the bytes tells nobody. The announcement makes the readout look again at the voxel
    // under the mouse, which has not moved since.
    w.editor()->overlay().announce_change();
    QCOMPARE(label->text(), expected(voxel, 0));

    // So does the slice (the view's normal axis is i, j and k for views 2, 3 and 1).
    const int normal = display == 1 ? 2 : display == 2 ? 0 : 1;
    // Home shows slice 0, so only the coordinate along the normal changes, and the value and world
    // position with it. In view 1 the voxel (5, 2, k) becomes (5, 2, 0), with value 5 + 20 - 50 =
    // -25 and z at 0.0.
    QTest::keyClick(d->view(), Qt::Key_Home);
    std::array<unsigned, 3> first = voxel;
    first[std::size_t(normal)] = 0;
    QCOMPARE(label->text(), expected(first, 0));

    // Off the picture (the pictures are wider than their views: there is room above them) and
    // out of the view.
    const QPoint above(d->view()->viewport()->width() / 2, 1);
    // Makes sure that the chosen point really lies off the picture; otherwise an empty readout
    // below would prove nothing, or fail for a reason of layout.
    QVERIFY(!d->voxel_at(d->world_point(d->view()->mapToScene(above))));
    QTest::mouseMove(d->view()->viewport(), above);
    QVERIFY(label->text().isEmpty());
    // Brings the text back first, so that the Leave event has something to clear.
    QTest::mouseMove(d->view()->viewport(), at);
    QVERIFY(!label->text().isEmpty());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(d->view()->viewport(), &leave);
    QVERIFY(label->text().isEmpty());
    // The still mouse is forgotten once it has left.
    w.editor()->overlay().announce_change();
    // A remembered mouse position would fill the readout again here, as the announcement did while
    // the mouse was over the view.
    QVERIFY(label->text().isEmpty());
  }

  // With anatomical orientation on, hovering over a voxel's place in each view (its columns and
  // rows counted from the far end where the view reverses them) shows that voxel and its world
  // position.
  void hover_in_anatomical_views()
  {
    // 7 x 4 x 3 voxels of 2 x 1 x 3 mm, i towards the patient's right and j anterior (NIfTI's
    // identity), each voxel holding i + 10 j + 100 k.
    const unsigned ni = 7, nj = 4, nk = 3;
    // One byte is enough for these numbers: the largest, at voxel (6, 3, 2), is 6 + 30 + 200 =
    // 236.
    volume image(ni, nj, nk);
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) image(i, j, k) = byte(i + 10 * j + 100 * k);
    // World positions are the origin plus direction times width times index. Along i the direction
    // is -1, so index 1 lies at x = 90 - 2 = 88, and index 0 along j lies at y = 125.
    imaging::volume_geometry g;
    g.widths = {2.0, 1.0, 3.0};
    g.origin = {90.0, 125.0, -71.0};
    g.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    // MetaImage keeps the direction, from which the anatomical views are chosen. A format without
    // it would lose the reversal that this test relies on.
    const QString path = dir_.filePath("numbered.mha");
    {
      console_capture quiet;
      QVERIFY(imaging::save_volume(image, g, local(path)));
    }
    welk_overlay_editor_tool w;
    w.resize(1000, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    {
      console_capture quiet;
      w.load_image(path);
    }
    w.orientation_action()->setChecked(true);
    welk_slices_and_projection* views = w.editor()->display();
    // The sizes as an array, so that they can be looked up by the axis numbers that the slice
    // frame gives.
    const std::array<unsigned, 3> n{ni, nj, nk};
    for (int display = 1; display <= 3; ++display) {
      welk_slice_display* d = views->display(display);
      const imaging::slice_frame f = *imaging::slice_axes(d->slice_format());
      // The test is about reversed axes, so it insists that all three views reverse both of
      // theirs; with an unreversed view the scene position computed below would be wrong.
      QVERIFY(f.flip_column && f.flip_row);
      std::array<unsigned, 3> voxel = views->cross_hair_voxel();
      // Index 1 along the columns and 0 along the rows, away from the middle, so that a reversal
      // left out would name a different voxel. The third coordinate remains the slice shown.
      voxel[std::size_t(f.column)] = 1;
      voxel[std::size_t(f.row)] = 0;
      const imaging::along_slice<double> sw = imaging::slice_widths(d->slice_format(), 2.0, 1.0, 3.0);
      // A reversed axis counts from its far end, so index n stands at place size - 1 - n. Along i,
      // index 1 of 7 is at place 5, which is 10 mm at 2 mm a voxel; index 0 of 4 along j is at
      // place 3, 3 mm. No size is below 3, so the unsigned subtraction cannot wrap.
      const QPointF scene((n[std::size_t(f.column)] - 1 - 1) * sw.column, (n[std::size_t(f.row)] - 1 - 0) * sw.row);
      QTest::mouseMove(d->view()->viewport(), d->view()->mapFromScene(scene));
      // The position comes from the geometry of the loaded image and not from the scene point:
      // turning the picture must not change where a voxel lies in the world.
      const imaging::point3d world = w.editor()->image_geometry().world_of(voxel[0], voxel[1], voxel[2]);
      QCOMPARE(w.mouse_label()->text(),
               welk_overlay_editor_tool::mouse_text(voxel[0], voxel[1], voxel[2], world,
                                                    QString::number(voxel[0] + 10 * voxel[1] + 100 * voxel[2]), 0,
                                                    QString()));
    }
    // The cross-hair readout follows the voxel, not the screen.
    const std::array<unsigned, 3> v = views->cross_hair_voxel();
    QVERIFY(w.cross_hair_label()->text().startsWith(QString("Cross-hair voxel (%1, %2, %3)").arg(v[0]).arg(v[1]).arg(v[2])));
    // Turned back under the still mouse, the picture there shows another voxel: the readout
    // names none until the mouse moves.
    QVERIFY(!w.mouse_label()->text().isEmpty());
    w.orientation_action()->setChecked(false);
    QVERIFY(w.mouse_label()->text().isEmpty());
  }

  void hover_over_a_colour_image()
  {
    const unsigned ni = 3, nj = 2, nk = 2;
    // The three colour values of a voxel lie next to each other. There are 12 voxels, so the
    // planes hold 0 to 11, 100 to 111 and 200 to 211; the ranges do not overlap, so swapped planes
    // would show.
    std::vector<std::uint8_t> rgb(ni * nj * nk * 3);
    for (std::size_t n = 0; n < ni * nj * nk; ++n) {
      rgb[3 * n] = std::uint8_t(n);
      rgb[3 * n + 1] = std::uint8_t(100 + n);
      rgb[3 * n + 2] = std::uint8_t(200 + n);
    }
    const QString path = dir_.filePath("colour.nrrd");
    QVERIFY(imaging::io_detail::write_image_as_is(local(path), pixel_format::uint8, 3, {ni, nj, nk}, {1.0, 1.0, 1.0},
                                                  {}, rgb.data()));
    welk_overlay_editor_tool w;
    w.resize(1000, 800);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    {
      console_capture quiet;
      w.load_image(path);
    }
    QCOMPARE(w.editor()->image()->nplanes(), 3u);
    welk_slice_display* d = w.editor()->display()->display(1);
    const unsigned k = d->slice();
    QTest::mouseMove(d->view()->viewport(), d->view()->mapFromScene(QPointF(2.0, 1.0)));
    // The voxel's number in file order, with i fastest. At (2, 1, 1) it is (1 * 2 + 1) * 3 + 2 =
    // 11, read as "(11, 111, 211)". The slice is taken from the display, so the test does not
    // depend on which one is shown first.
    const int n = int((k * nj + 1) * ni + 2);
    QCOMPARE(w.mouse_label()->text(), QString("Voxel (2, 1, %1)  world (2.0, 1.0, %2) mm  value (%3, %4, %5)  label 0")
                                          .arg(k)
                                          .arg(QString::number(double(k), 'f', 1))
                                          .arg(n)
                                          .arg(100 + n)
                                          .arg(200 + n));
  }

  // ---- file dialogs ----------------------------------------------------------------------

  void open_filters()
  {
    const QStringList filters = open_name_filters();
    QCOMPARE(filters.first(), QString("Images (*.nii *.nii.gz *.hdr *.img *.mha *.mhd *.nrrd *.nhdr *.gipl "
                                      "*.gipl.gz *.gpl *.vtk *.dcm *.v3i *.v3m *.mgz *.mgh)"));
    QCOMPARE(filters.last(), QString("All files (*)"));
    // The families between them hold exactly the patterns of the first, in order, each once.
    QStringList families;
    // Leaves out the first filter, which joins all the formats, and the last, which matches every
    // file; what lies between are the single families.
    for (int n = 1; n < filters.size() - 1; ++n) {
      const QStringList patterns = filter_patterns(filters[n]);
      QVERIFY2(!patterns.isEmpty(), qPrintable(filters[n]));
      families << patterns;
    }
    QCOMPARE(families, filter_patterns(filters.first()));
    // removeDuplicates() returns how many entries it removed, so zero means that no pattern
    // belongs to two families. It alters the list, hence its place after the comparison.
    QCOMPARE(families.removeDuplicates(), qsizetype(0));
    // The joined filter, nine families and "All files".
    QCOMPARE(filters.size(), 11);
  }

  void filter_pieces_data()
  {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("extension");
    // The patterns are those in the last pair of parentheses, so a name such as "v3 (old)" may
    // have its own. The extension is the first pattern without its star, which makes the order
    // inside a filter matter: "*.nii.gz *.nii" completes names with .nii.gz.
    QTest::newRow("one") << "VTK (*.vtk)" << QStringList{"*.vtk"} << ".vtk";
    QTest::newRow("double extension first") << "NIfTI (*.nii.gz *.nii)" << QStringList{"*.nii.gz", "*.nii"}
                                            << ".nii.gz";
    QTest::newRow("parentheses in the name") << "v3 (old) (*.v3i)" << QStringList{"*.v3i"} << ".v3i";
    // A lone star names no format, so it counts as a pattern but gives no extension to add.
    QTest::newRow("all files") << "All files (*)" << QStringList{"*"} << "";
    QTest::newRow("no parentheses") << "Images" << QStringList{} << "";
    QTest::newRow("empty") << "" << QStringList{} << "";
  }
  void filter_pieces()
  {
    QFETCH(QString, filter);
    QFETCH(QStringList, patterns);
    QFETCH(QString, extension);
    QCOMPARE(filter_patterns(filter), patterns);
    QCOMPARE(filter_extension(filter), extension);
  }

  // Each save filter's extension writes a file that loads again with its labels and widths.
  void save_filters_write_what_loads_data()
  {
    QTest::addColumn<QString>("filter");
    const QStringList filters = save_name_filters();
    QCOMPARE(filters.first(), QString("NIfTI (*.nii.gz *.nii)"));
    QCOMPARE(filters.last(), QString("All files (*)"));
    // One row for each filter except the last, "All files", which has no extension to write with.
    // A format added to the save dialog is thus tested without any change here.
    for (int n = 0; n + 1 < filters.size(); ++n) QTest::newRow(qPrintable(filters[n])) << filters[n];
  }
  void save_filters_write_what_loads()
  {
    QFETCH(QString, filter);
    // Sizes and widths differ along all three axes, so a format that swaps two of them is caught.
    imaging::view3d<std::uint8_t> labels(5, 4, 3);
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 5; ++i) labels(i, j, k) = std::uint8_t((i + j + k) % 4);
    for (const QString& pattern : filter_patterns(filter)) {
      // A fresh folder for each pattern, so that what loads cannot be a file left by the previous
      // one.
      QTemporaryDir here;
      // Dropping the star turns "*.nii.gz" into "seg.nii.gz".
      const QString path = here.filePath("seg" + pattern.mid(1));
      console_capture console;
      QVERIFY2(imaging::save_volume(labels, {0.5, 2.0, 1.5}, local(path)), qPrintable(path));
      const auto loaded = imaging::load_volume(local(path));
      QVERIFY2(loaded, qPrintable(path + ": " + QString::fromStdString(console.err())));
      // The cast also checks the pixel type: labels that came back in a wider type would give
      // null, even with equal values.
      const auto* back = dynamic_cast<const imaging::view3d<std::uint8_t>*>(loaded->image.get());
      QVERIFY2(back, qPrintable(path));
      QVERIFY(imaging::equal(*back, labels));
      QVERIFY(std::abs(loaded->geometry.widths[0] - 0.5) < 1e-5 && std::abs(loaded->geometry.widths[1] - 2.0) < 1e-5 &&
              std::abs(loaded->geometry.widths[2] - 1.5) < 1e-5);
    }
  }

  void name_pieces_data()
  {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("stem");
    // The extension comes back in lower case with its dot, the stem in its own case without the
    // folder. ".nii.gz" counts as one extension, while in other names only the part after the last
    // dot is taken: sub.01.v3.nrrd splits into sub.01.v3 and .nrrd.
    QTest::newRow("plain") << "/data/head.gipl" << ".gipl" << "head";
    QTest::newRow("compressed") << "/data/ch2.nii.gz" << ".nii.gz" << "ch2";
    QTest::newRow("upper case") << "SCAN.NII.GZ" << ".nii.gz" << "SCAN";
    QTest::newRow("dots in the name") << "a/sub.01.v3.nrrd" << ".nrrd" << "sub.01.v3";
    QTest::newRow("only gz") << "x/notes.gz" << ".gz" << "notes";
    QTest::newRow("none") << "/data/seg" << "" << "seg";
    // A dot that begins the name starts no extension, dots in folder names do not count, and a
    // separator at the end is passed over, so a folder yields its own name.
    QTest::newRow("hidden file") << "/data/.seg" << "" << ".seg";
    QTest::newRow("dot in the folder only") << "/data.d/seg" << "" << "seg";
    QTest::newRow("trailing separator") << "/data/series/" << "" << "series";
  }
  void name_pieces()
  {
    QFETCH(QString, path);
    QFETCH(QString, extension);
    QFETCH(QString, stem);
    QCOMPARE(name_extension(path), extension);
    QCOMPARE(name_stem(path), stem);
  }

  void save_name_proposal()
  {
    // The second argument, the overlay directory, is used only when there is no image; otherwise
    // the labels go beside the image. The proposal is always .nii.gz, whatever the format of the
    // image.
    QCOMPARE(proposed_overlay_name("/data/study/ch2.nii.gz", "./"), QString("/data/study/ch2_labels.nii.gz"));
    QCOMPARE(proposed_overlay_name("/data/head.gipl", "/out"), QString("/data/head_labels.nii.gz"));
    QCOMPARE(proposed_overlay_name(QString(), "/out"), QString("/out/labels.nii.gz"));
    QCOMPARE(proposed_overlay_name(QString(), "./"), QString("./labels.nii.gz"));
    // A series folder keeps its dotted name whole, and the labels go beside it.
    QVERIFY(QDir(dir_.path()).mkpath("1.2.840.3"));
    QCOMPARE(proposed_overlay_name(dir_.filePath("1.2.840.3"), "./"), dir_.filePath("1.2.840.3_labels.nii.gz"));
    QCOMPARE(proposed_overlay_name(dir_.filePath("1.2.840.3") + "/", "./"), dir_.filePath("1.2.840.3_labels.nii.gz"));
  }

  void filter_completes_the_name_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("result");
    // Only a name without an extension is completed, with the filter's first one. An extension
    // that was typed wins over the filter, and a dot in a folder name does not count as one.
    QTest::newRow("no extension") << "/out/seg" << "MetaImage (*.mha *.mhd)" << "/out/seg.mha";
    QTest::newRow("double extension") << "/out/seg" << "NIfTI (*.nii.gz *.nii)" << "/out/seg.nii.gz";
    QTest::newRow("own extension kept") << "/out/seg.nrrd" << "MetaImage (*.mha *.mhd)" << "/out/seg.nrrd";
    QTest::newRow("all files") << "/out/seg" << "All files (*)" << "/out/seg";
    QTest::newRow("dotted folder") << "/out.d/seg" << "GIPL, keeps no direction (*.gipl *.gipl.gz *.gpl)" << "/out.d/seg.gipl";
    // An empty name means that the dialog was cancelled, and it must stay empty; completed, it
    // would become a file called ".vtk".
    QTest::newRow("cancelled") << "" << "VTK (*.vtk)" << "";
  }
  void filter_completes_the_name()
  {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, result);
    QCOMPARE(with_filter_extension(name, filter), result);
  }

  // The dialogs as the window asks them: the open dialogs offer the readable formats, the save
  // dialog the writable ones and a name beside the image, and completes a bare name from the
  // chosen filter.
  void dialogs_know_the_formats()
  {
    const QString head = write_volume(dir_.filePath("head.gipl"), 6, 5, 4);
    QVERIFY(!head.isEmpty());
    scripted_tool w;
    // No image file yet: the proposal is in the overlay directory.
    w.answers << QString();
    w.save_overlay();
    QCOMPARE(w.asked.back().proposal, QString("./labels.nii.gz"));
    QCOMPARE(w.asked.back().filters, save_name_filters());

    w.answers << head;
    {
      console_capture quiet;
      w.load_image();
    }
    QCOMPARE(w.asked.back().filters, open_name_filters());
    QCOMPARE(w.image_path(), head);
    w.answers << QString();
    w.load_overlay();
    QCOMPARE(w.asked.back().filters, open_name_filters());

    QVERIFY(QDir(dir_.path()).mkpath("saved"));
    const QString saved = dir_.filePath("saved");
    w.answers << saved + "/seg";
    w.chosen_filters << "MetaImage (*.mha *.mhd)";
    {
      console_capture quiet;
      w.save_overlay();
    }
    // The proposal is the name beside the image, although the overlay directory was proposed
    // before one was loaded.
    QCOMPARE(w.asked.back().proposal, dir_.filePath("head_labels.nii.gz"));
    // Exactly one file: the name was completed before writing, so no "seg" is left beside seg.mha.
    QCOMPARE(QDir(saved).entryList(QDir::Files), QStringList{"seg.mha"});
    // A name with an extension keeps it whatever the filter.
    w.answers << saved + "/other.nrrd";
    w.chosen_filters << "MetaImage (*.mha *.mhd)";
    {
      console_capture quiet;
      w.save_overlay();
    }
    QCOMPARE(QDir(saved).entryList(QDir::Files), (QStringList{"other.nrrd", "seg.mha"}));
    // Neither save needed a question from the window: the completed seg.mha did not exist yet, and
    // other.nrrd was written under the very name the dialog returned.
    QVERIFY(w.replace_asked.isEmpty());

    // A completed name that exists is asked about (the dialog only asked about "seg"): kept on
    // no, replaced on yes.
    w.editor()->overlay().voxels().bytes().fill(1);
    w.answers << saved + "/seg" << saved + "/seg";
    w.chosen_filters << "MetaImage (*.mha *.mhd)" << "MetaImage (*.mha *.mhd)";
    w.replace_answers << false << true;
    // Reads the file again each time it is called. A file that is missing or of another type gives
    // the largest size_t, which cannot be taken for the 0 of a kept file.
    auto nonzero = [&] {
      const auto loaded = imaging::load_volume(local(saved + "/seg.mha"));
      const auto* v = loaded ? dynamic_cast<const imaging::view3d<std::uint8_t>*>(loaded->image.get()) : nullptr;
      return v ? summarise(*v).nonzero : std::size_t(-1);
    };
    console_capture quiet;
    w.save_overlay();
    QCOMPARE(w.replace_asked, QStringList{saved + "/seg.mha"});
    QCOMPARE(nonzero(), std::size_t(0));
    w.save_overlay();
    QCOMPARE(w.replace_asked.size(), 2);
    // All 120 voxels, so the second save replaced the file.
    QCOMPARE(nonzero(), std::size_t(6 * 5 * 4));
  }

  void open_dicom_folder()
  {
    // The dot in the folder's name checks that .7 is not cut off as an extension, neither in the
    // image label nor in the proposed name.
    const QString series = dir_.filePath("series.7");
    QVERIFY(QDir(dir_.path()).mkpath("series.7"));
    for (int s = 0; s < 3; ++s) {
      std::vector<std::int16_t> pixels(4 * 3, std::int16_t(s));
      // Each file is one slice of 4 x 3 pixels. The three share the last argument and differ in
      // their third origin coordinate, 0, 1 and 2 mm; the folder then opens as one volume of
      // 4x3x3.
      QVERIFY(imaging::io_detail::write_image_as_is(local(series + QString("/s%1.dcm").arg(s)), pixel_format::int16, 1,
                                                    {4, 3, 1}, {1.0, 1.0, 1.0}, {0.0, 0.0, double(s)}, pixels.data(),
                                                    "1.2.826.0.1.3680043.2.1125.9"));
    }
    scripted_tool w;
    QCOMPARE(w.open_folder_action()->text(), QString("Open &DICOM folder\u2026"));
    w.answers << QString();
    w.open_folder_action()->trigger();
    QVERIFY(w.asked.back().folder);
    QCOMPARE(w.asked.back().caption, QString("Open DICOM folder"));
    QCOMPARE(w.asked.back().dir, std::string("./"));
    // A cancelled choice of folder loads nothing.
    QVERIFY(w.image_label()->text().isEmpty());

    w.answers << series;
    {
      console_capture quiet;
      w.open_folder_action()->trigger();
    }
    QCOMPARE(w.image_label()->text(), QString("series.7 4x3x3"));
    // The folder remembered is the one that contains the series, so the next dialog starts where
    // its neighbours can be chosen.
    QCOMPARE(w.image_dir(), local(dir_.path()));
    // No answer is left in the script, so this choice and the save below are cancelled; only what
    // they ask matters.
    w.open_folder_action()->trigger();
    QCOMPARE(w.asked.back().dir, local(dir_.path()));
    w.save_overlay();
    QCOMPARE(w.asked.back().proposal, dir_.filePath("series.7_labels.nii.gz"));
  }

  // ---- recent images ---------------------------------------------------------------------

  void recent_order_and_limit()
  {
    recent_files r;
    for (int n = 0; n < 10; ++n) r.add_image(QString("/d/%1.nii").arg(n));
    // An empty name is not an image and must neither be listed nor push another entry out.
    r.add_image(QString());
    QCOMPARE(r.entries().size(), recent_files::limit);
    QCOMPARE(r.entries().first().image, QString("/d/9.nii"));
    // Ten images were added and eight are kept, newest first: 9 down to 2, with 0 and 1 pushed
    // out.
    QCOMPARE(r.entries().last().image, QString("/d/2.nii"));

    // An overlay stays with its image when the image comes to the front again.
    r.set_overlay("/d/4.nii", "/d/4_labels.nii.gz");
    QCOMPARE(r.entries().first().image, QString("/d/4.nii"));
    // Moving 9 and then 4 to the front changes the order only. A version that added them anew
    // would lose the overlay of 4 or push out an older image.
    r.add_image("/d/9.nii");
    r.add_image("/d/4.nii");
    QCOMPARE(r.entries().first(), (recent_files::entry{"/d/4.nii", "/d/4_labels.nii.gz"}));
    QCOMPARE(r.entries().at(1).image, QString("/d/9.nii"));
    QCOMPARE(r.entries().size(), recent_files::limit);
    QCOMPARE(r.overlay_of("/d/4.nii"), QString("/d/4_labels.nii.gz"));
    // An image that has dropped off the list has no overlay, and asking for one is allowed.
    QVERIFY(r.overlay_of("/d/0.nii").isEmpty());
    // A new image with an overlay pushes out the oldest.
    r.set_overlay("/d/new.nii", "/d/x.mha");
    QCOMPARE(r.entries().size(), recent_files::limit);
    QCOMPARE(r.entries().first(), (recent_files::entry{"/d/new.nii", "/d/x.mha"}));
    QCOMPARE(r.entries().last().image, QString("/d/3.nii"));

    QSettings settings;
    r.write(settings);
    recent_files back;
    back.read(settings);
    QCOMPARE(back.entries(), r.entries());
    // Fewer entries written later leave none of the earlier ones behind.
    recent_files two;
    two.add_image("/a.nii");
    two.write(settings);
    // The same object is read into again, so this also checks that reading replaces the eight
    // entries it held instead of adding to them.
    back.read(settings);
    QCOMPARE(back.entries().size(), 1);
  }

  // Hand-edited or damaged lists: entries without an image and repeats are dropped, and no
  // more than the limit are read.
  void recent_read_from_damaged_settings()
  {
    QSettings settings;
    // Written key by key, since recent_files itself would not store such a list. The twelve
    // entries hold one empty name and one repeat, so the limit of eight is reached at /h, with /i
    // and /j still to come.
    settings.beginWriteArray("recent", 12);
    const QStringList images{"/a", "", "/b", "/a", "/c", "/d", "/e", "/f", "/g", "/h", "/i", "/j"};
    for (int n = 0; n < images.size(); ++n) {
      settings.setArrayIndex(n);
      settings.setValue("image", images[n]);
    }
    settings.endArray();
    recent_files r;
    console_capture console;
    r.read(settings);
    QStringList got;
    for (const auto& e : r.entries()) got << e.image;
    QCOMPARE(got, (QStringList{"/a", "/b", "/c", "/d", "/e", "/f", "/g", "/h"}));
    // Each passed over with a line.
    const QString file = settings.fileName() + ": ";
    // QSettings numbers array entries from 1 in its keys, so the empty name at n = 1 is reported
    // as recent/2 and the repeated "/a" at n = 3 as recent/4. The entries past the limit share a
    // single line.
    QCOMPARE(console_capture::lines(console.err()),
             (QStringList{file + "recent/2/image \"\" is empty; ignored", file + "recent/4/image \"/a\" is listed already; ignored",
                          file + "recent holds 12 entries, more than 8; the rest ignored"}));
  }

  void recent_menu()
  {
    QTemporaryDir here;
    // The ampersand checks that the menu doubles it; left single, it would vanish from the text
    // and become a shortcut. The images are 4 and 5 voxels wide, so ni() tells which one is open.
    const QString a = write_volume(here.filePath("a&b.gipl"), 4, 4, 4);
    const QString b = write_volume(here.filePath("b.gipl"), 5, 5, 5);
    const QString labels = write_volume(here.filePath("a_labels.gipl"), 4, 4, 4, 3);
    QVERIFY(!a.isEmpty() && !b.isEmpty() && !labels.isEmpty());
    console_capture quiet;
    scripted_tool w;
    QMenu* menu = w.recent_menu();
    QVERIFY(!menu->isEnabled());
    QVERIFY(menu_texts(menu).isEmpty());

    w.load_image(a);
    // Loaded while a is open, so the overlay is listed under a and stays there when b is loaded
    // next.
    w.load_overlay(labels);
    w.load_image(b);
    QCOMPARE(menu_texts(menu),
             (QStringList{"&1 b.gipl", "&2 a&&b.gipl", "     with overlay a_labels.gipl", "-", "&Clear list"}));
    QVERIFY(menu->isEnabled());
    // The entry shows only the file name; the full path in the status tip tells files of the same
    // name apart.
    QCOMPARE(menu_entry(menu, "&2 a&&b.gipl")->statusTip(), a);

    // The image alone, then with its overlay.
    menu_entry(menu, "&2 a&&b.gipl")->trigger();
    QCOMPARE(w.editor()->image()->ni(), 4u);
    // Choosing the image line opens the image without labels, although an overlay is remembered
    // with it.
    QCOMPARE(summarise(w.editor()->overlay().voxels().bytes()).nonzero, std::size_t(0));
    QCOMPARE(menu_texts(menu).first(), QString("&1 a&&b.gipl"));
    menu_entry(menu, "&2 b.gipl")->trigger();
    QCOMPARE(w.editor()->image()->ni(), 5u);
    menu_entry(menu, "     with overlay a_labels.gipl")->trigger();
    QCOMPARE(w.editor()->image()->ni(), 4u);
    // The overlay line opens both files: all 4 * 4 * 4 = 64 voxels are labelled again.
    QCOMPARE(summarise(w.editor()->overlay().voxels().bytes()).nonzero, std::size_t(64));

    // A saved overlay becomes the one offered with its image.
    const QString saved = here.filePath("saved.nii.gz");
    w.answers << saved;
    w.save_overlay();
    QCOMPARE(w.recent().overlay_of(a), saved);
    QCOMPARE(menu_texts(menu).at(1), QString("     with overlay saved.nii.gz"));

    // Files gone since: the image greyed out, its overlay not offered.
    QVERIFY(QFile::remove(b));
    QVERIFY(QFile::remove(saved));
    // The menu is never opened in this test, so the signal is sent by hand; it is the moment at
    // which the menu checks which files still exist.
    emit menu->aboutToShow();
    QCOMPARE(menu_texts(menu), (QStringList{"&1 a&&b.gipl", "&2 b.gipl", "-", "&Clear list"}));
    QVERIFY(menu_entry(menu, "&1 a&&b.gipl")->isEnabled());
    // The missing image keeps its place and is only disabled, so it can be chosen again if the
    // file returns, on a drive that is mounted later for instance.
    QVERIFY(!menu_entry(menu, "&2 b.gipl")->isEnabled());

    menu_entry(menu, "&Clear list")->trigger();
    QVERIFY(menu_texts(menu).isEmpty());
    QVERIFY(!menu->isEnabled());
    QVERIFY(w.recent().entries().isEmpty());
  }

  // ---- dropped files ---------------------------------------------------------------------

  void drops()
  {
    QTemporaryDir here;
    const QString image = write_volume(here.filePath("dropped.gipl"), 6, 5, 4);
    const QString labels = write_volume(here.filePath("dropped_labels.gipl"), 6, 5, 4, 2);
    QVERIFY(!image.isEmpty() && !labels.isEmpty());
    console_capture quiet;
    welk_overlay_editor_tool w;

    // Nothing to open: refused, nothing changes.
    const imaging::view3d_base* start = w.editor()->image().get();
    QVERIFY(!drop_on(w, {QUrl("https://example.org/x.nii")}, {}));
    QVERIFY(!drop_on(w, {}, {}));
    // A drag that may only be moved is refused too: the dragging program would delete the file.
    QVERIFY(!drop_on(w, {QUrl::fromLocalFile(image)}, {}, Qt::MoveAction));
    QCOMPARE(w.editor()->image().get(), start);

    // Plain: the image (the first local file of several).
    QVERIFY(drop_on(w, {QUrl("https://example.org/x.nii"), QUrl::fromLocalFile(image), QUrl::fromLocalFile(labels)}, {}));
    QCOMPARE(w.image_label()->text(), QString("dropped.gipl 6x5x4"));
    QCOMPARE(summarise(w.editor()->overlay().voxels().bytes()).nonzero, std::size_t(0));
    // With Ctrl: the overlay.
    QVERIFY(drop_on(w, {QUrl::fromLocalFile(labels)}, Qt::ControlModifier));
    QCOMPARE(w.image_label()->text(), QString("dropped.gipl 6x5x4"));
    QCOMPARE(summarise(w.editor()->overlay().voxels().bytes()).nonzero, std::size_t(6 * 5 * 4));
    // A dropped overlay is remembered with its image just like one loaded through the dialog.
    QCOMPARE(w.recent().overlay_of(image), labels);
  }

  // A drag over any view reaches the window: no widget inside takes drops for itself.
  void drops_reach_the_window_from_every_view()
  {
    welk_overlay_editor_tool w;
    QVERIFY(w.acceptDrops());
    // Qt passes a drag on to the parent only from widgets that do not accept drops. Graphics views
    // and line edits accept them by default, so such a widget added to the window fails here until
    // that is turned off.
    for (QWidget* child : w.findChildren<QWidget*>()) QVERIFY2(!child->acceptDrops(), child->metaObject()->className());
  }

  // ---- settings --------------------------------------------------------------------------

  void settings_kept_between_runs()
  {
    QTemporaryDir here;
    const QString image = write_volume(here.filePath("kept.gipl"), 6, 5, 4);
    QVERIFY(!image.isEmpty());
    QVERIFY(QDir(here.path()).mkpath("out"));
    // Declared outside the block, which ends the first window's life before the second one is
    // built.
    QList<int> sizes;
    {
      scripted_tool w;
      w.resize(900, 700);
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      console_capture quiet;
      w.load_image(image);
      w.answers << here.filePath("out/seg.nii.gz");
      w.save_overlay();
      w.editor()->more_opaque();
      w.editor()->set_brush_radius(7.5);
      w.statistics_dock()->hide();
      QApplication::processEvents();  // the views take the panel's room before the splitter is set
      QSplitter* top = w.editor()->findChildren<QSplitter*>().at(1);
      // A splitter may adjust the sizes it is given to the room it has, so the sizes it really
      // took are read back for the comparison.
      top->setSizes({300, 500});
      sizes = top->sizes();
      // close() returns false when the window stays open, for instance when a question about
      // unsaved labels is cancelled.
      QVERIFY(w.close());
    }
    welk_overlay_editor_tool w;
    QCOMPARE(w.image_dir(), local(here.path()));
    QCOMPARE(w.overlay_dir(), local(here.filePath("out")));
    QCOMPARE(int(w.editor()->overlay().alpha()), 195);
    QCOMPARE(w.editor()->overlay().brush().radius, 7.5);
    QCOMPARE(w.editor()->brush_radius_box()->value(), 7.5);
    QCOMPARE(w.recent().entries().size(), 1);
    QCOMPARE(w.recent().entries().first(), (recent_files::entry{image, here.filePath("out/seg.nii.gz")}));
    // Compared before show(), so the size must have been restored while the window was being
    // built.
    QCOMPARE(w.size(), QSize(900, 700));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Only after the window is on screen has the layout given the splitter its real width, so the
    // sizes cannot be compared earlier.
    QCOMPARE(w.editor()->findChildren<QSplitter*>().at(1)->sizes(), sizes);
    // Checked last because a child of a hidden window is never visible: before show() this would
    // pass even if the panel had not been remembered as hidden.
    QVERIFY(!w.statistics_dock()->isVisible());
  }

  // View menu: orientation off and radiological at first; the two conventions exclude each
  // other; the choice turns the views at once and is kept between runs.
  void orientation_kept_between_runs()
  {
    {
      welk_overlay_editor_tool w;
      QAction* on = w.orientation_action();
      QVERIFY(on->isCheckable() && !on->isChecked());
      QVERIFY(w.radiological_action()->isChecked() && !w.neurological_action()->isChecked());
      welk_slices_and_projection* views = w.editor()->display();
      QVERIFY(!views->anatomical_orientation());
      QCOMPARE(views->display(2)->slice_format(), imaging::slice_format::KJ);

      // Chosen while the orientation is still off, so the convention has to be remembered and
      // applied when the views turn.
      w.neurological_action()->trigger();
      QVERIFY(!w.radiological_action()->isChecked());
      on->trigger();
      QVERIFY(views->anatomical_orientation());
      QCOMPARE(views->side_convention(), imaging::side_convention::neurological);
      // The start-up volume has no rotation: its sagittal view is JK, superior up.
      QCOMPARE(views->display(2)->slice_format(), imaging::flipped(imaging::slice_format::JK, false, true));
      // The first letter belongs to the left edge of the picture: under the neurological
      // convention the patient's left is on the viewer's left.
      QCOMPARE(views->display(1)->side_letters()[0], QString("L"));
      QVERIFY(w.close());
    }
    {
      welk_overlay_editor_tool w;
      QVERIFY(w.orientation_action()->isChecked());
      QVERIFY(w.neurological_action()->isChecked());
      QVERIFY(w.editor()->display()->anatomical_orientation());
      QCOMPARE(w.editor()->display()->side_convention(), imaging::side_convention::neurological);
      // Turns both choices back, so that the third window shows the earlier stored values to be
      // overwritten, not only written once.
      w.orientation_action()->trigger();
      w.radiological_action()->trigger();
      QVERIFY(!w.editor()->display()->anatomical_orientation());
      QVERIFY(w.close());
    }
    welk_overlay_editor_tool w;
    QVERIFY(!w.orientation_action()->isChecked());
    QVERIFY(w.radiological_action()->isChecked());
    QVERIFY(!w.editor()->display()->anatomical_orientation());
  }
};

// The .moc include has to follow the class: Q_OBJECT is used in a source file here, so the
// generated code must be compiled where the class is already defined.
WELK_TEST_CLASS(test_desktop_conventions)
#include "test_desktop_conventions.moc"
