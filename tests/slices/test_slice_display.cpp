// One slice display: formats, picture geometry, keys, slice stepping and mouse reports.

#include <QGraphicsView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>
#include <memory>

#include "common/foreign_volume.h"
#include "common/test_registry.h"
#include "slices/slice_mapping.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "test_objects.h"

using imaging::slice_format;

namespace {

// Voxel (i, j, k) holds i + 10 j + 100 k.
template <class T> imaging::view3d<T> numbered_volume(unsigned ni, unsigned nj, unsigned nk)
{
  imaging::view3d<T> v(ni, nj, nk);
  // The sum is cast to T, so it must fit where a test relies on the value: as std::uint8_t, voxel
  // (0, 0, 3) holds 300 - 256 = 44. Neighbours along i, j and k otherwise differ by 1, 10 and 100,
  // which tells the axes apart.
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = T(i + 10 * j + 100 * k);
  return v;
}

// Keeps the keys that travel up from a child.
class key_sink : public QWidget {
 public:
  QList<int> keys;

 protected:
  // Qt hands a key event to the parent widget when the child ignores it, so a key is recorded here
  // just when neither the view nor the display accepted it. The base class is not called, so the
  // event ends here.
  void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
};

// Every press appends to pressed and items together, so the same index in both belongs to one
// press. Releases are counted on their own, so a missing or doubled one shows in the sizes.
struct press_record {
  QList<imaging::point3d> pressed;
  QList<QGraphicsItem*> items;
  QList<imaging::point3d> released;
};

// The lambdas hold r by reference and the connections last as long as d, so no mouse event may
// reach d once r is gone.
void record_presses(welk_slice_display& d, press_record& r)
{
  QObject::connect(&d, &welk_slice_display::mouse_pressed_at, [&r](const imaging::point3d& p, QGraphicsItem* item) {
    r.pressed.append(p);
    r.items.append(item);
  });
  QObject::connect(&d, &welk_slice_display::mouse_released_at,
                   [&r](const imaging::point3d& p) { r.released.append(p); });
}

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data runs first and fills the table,
// and its partner then runs once per row. The tests build their own displays, so slice, window and
// auto mode do not carry over from one to the next.
class test_slice_display : public QObject {
  Q_OBJECT

 private slots:
  void starts_empty()
  {
    welk_slice_display d;
    QVERIFY(d.image() == nullptr);
    QCOMPARE(d.slice(), 0u);
    QCOMPARE(d.slice_format(), slice_format::IJ);
    // The window is given in fractions of the value range, not in voxel values: 0 stands for the
    // lowest value and 1 for the highest, so this default shows the full range.
    QCOMPARE(d.range_lo(), 0.0);
    QCOMPARE(d.range_hi(), 1.0);
    QVERIFY(!d.auto_window());
    QCOMPARE(d.minimumSizeHint(), QSize(150, 150));
    // The offset of half a pixel puts the centre of pixel (0, 0) on the scene origin. Voxel n then
    // has its centre at n times the width, which the conversions between scene and world points
    // rely on.
    QCOMPARE(d.pixmap_item()->offset(), QPointF(-0.5, -0.5));
    QCOMPARE(d.pixmap_item()->zValue(), 0.0);
    // The lines lie above the picture at 0, so they are drawn over it and are found first when the
    // mouse is pressed on them.
    QCOMPARE(d.h_line()->zValue(), 199.0);
    QCOMPARE(d.v_line()->zValue(), 199.0);
    // The picture and the two lines are the whole scene of a new display.
    QCOMPARE(d.scene()->items().size(), 3);
    QVERIFY(d.view()->scene() == d.scene());
    QVERIFY(d.view()->parentWidget() == &d);
    QVERIFY(d.view()->display() == &d);
    // Without an image nothing moves, and nothing is emitted.
    QSignalSpy changed(&d, &welk_slice_display::slice_changed);
    d.inc_slice();
    d.dec_slice();
    d.set_slice(3);
    d.refresh();
    // Without an image the format is not even remembered for later: it is still IJ below.
    d.set_slice_format(slice_format::KJ);
    QCOMPARE(d.slice(), 0u);
    QCOMPARE(d.slice_format(), slice_format::IJ);
    QCOMPARE(changed.count(), 0);
  }

  // Picture size, transform, scene rectangle and lines for each format; widths 1, 2, 3.
  void set_image_geometry_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("na");
    QTest::addColumn<int>("nb");
    QTest::addColumn<double>("wa");
    QTest::addColumn<double>("wb");
    QTest::addColumn<unsigned>("middle");
    QTest::addColumn<int>("first_value");  // value of picture element (1, 0) minus element (0, 0)
    // Volume 4 x 3 x 5.
    QTest::newRow("IJ") << 0 << 4 << 3 << 1.0 << 2.0 << 2u << 1;
    // The second letter pair swaps the roles: j runs across, so the picture is 3 wide and 4 high
    // with pixels of 2 x 1, and one step to the right adds 10. The slices run along k, and the
    // middle one of 5 is 5 / 2 = 2 in whole numbers.
    QTest::newRow("JI") << 1 << 3 << 4 << 2.0 << 1.0 << 2u << 10;
    QTest::newRow("IK") << 2 << 4 << 5 << 1.0 << 3.0 << 1u << 1;
    QTest::newRow("KI") << 3 << 5 << 4 << 3.0 << 1.0 << 1u << 100;
    QTest::newRow("JK") << 4 << 3 << 5 << 2.0 << 3.0 << 2u << 10;
    QTest::newRow("KJ") << 5 << 5 << 3 << 3.0 << 2.0 << 2u << 100;
  }
  void set_image_geometry()
  {
    QFETCH(int, format);
    QFETCH(int, na);
    QFETCH(int, nb);
    QFETCH(double, wa);
    QFETCH(double, wb);
    QFETCH(unsigned, middle);
    QFETCH(int, first_value);
    const auto volume = numbered_volume<std::int16_t>(4, 3, 5);
    welk_slice_display d;
    QSignalSpy changed(&d, &welk_slice_display::slice_changed);
    d.set_image(volume, 1.0, 2.0, 3.0, slice_format(format));
    QCOMPARE(d.slice(), middle);
    QCOMPARE(int(d.byte_slice().ni()), na);
    QCOMPARE(int(d.byte_slice().nj()), nb);
    QCOMPARE(d.pixmap_item()->pixmap().size(), QSize(na, nb));
    QCOMPARE(d.pixmap_item()->transform(), QTransform::fromScale(wa, wb));
    // The rectangle begins half a pixel before the origin because pixel centres sit on whole
    // multiples of the widths. For KJ it starts at (-1.5, -1) and measures 5 * 3 = 15 by 3 * 2 =
    // 6.
    QCOMPARE(d.scene()->sceneRect(), QRectF(-0.5 * wa, -0.5 * wb, na * wa, nb * wb));
    // The picture follows the format's axes: one step along the first axis is one voxel step
    // along that axis of the volume (values grow by 1, 10 or 100).
    const QImage picture = d.pixmap_item()->pixmap().toImage();
    // This holds only while one voxel step is more than one grey level. The window spans the shown
    // slice: in the IJ row slice 2 holds 200 to 223, so a step of 1 is about 11 levels.
    QVERIFY(qGray(picture.pixel(1, 0)) > qGray(picture.pixel(0, 0)));
    const auto s = imaging::slice(volume, middle, slice_format(format));
    // The grey values only show that the picture brightens to the right; the voxel difference
    // shows along which axis, since 1, 10 and 100 belong to i, j and k.
    QCOMPARE(int(s(1, 0) - s(0, 0)), first_value);

    d.reset_cross_hair_lines();
    // Half the extent is counted from the scene origin, the centre of the first pixel, and not
    // from the picture's edge. For IJ the lines stand at (2, 3), while the scene rectangle has its
    // centre at (1.5, 2).
    const double w = wa * na, depth = wb * nb;
    QCOMPARE(d.h_line()->pos(), QPointF(w / 2, depth / 2));
    QCOMPARE(d.v_line()->pos(), QPointF(w / 2, depth / 2));
    // The extents cross over: the horizontal line is as long as the picture is wide and has the
    // picture's height as hi, and the vertical line the other way round.
    QCOMPARE(d.h_line()->line_shape().length, w);
    QCOMPARE(d.h_line()->line_shape().hi, depth);
    QCOMPARE(d.v_line()->line_shape().length, depth);
    QCOMPARE(d.v_line()->line_shape().hi, w);
    // Choosing the middle slice in set_image is not reported as a slice change, so a listener to
    // slice_changed hears nothing when an image is set.
    QCOMPARE(changed.count(), 0);
  }

  void set_image_keeps_window_and_resets_auto()
  {
    const auto volume = numbered_volume<std::uint8_t>(4, 3, 2);
    welk_slice_display d;
    d.set_range_lo(0.2);
    d.set_range_hi(0.7);
    // T is pressed before the image is set and checked to have worked, so that the false found
    // afterwards can only come from set_image.
    QTest::keyClick(&d, Qt::Key_T);
    QVERIFY(d.auto_window());
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    QVERIFY(!d.auto_window());
    QCOMPARE(d.range_lo(), 0.2);
    QCOMPARE(d.range_hi(), 0.7);
  }

  void odd_slice_count_shows_lower_middle_while_lines_sit_at_the_middle()
  {
    const auto volume = numbered_volume<std::uint8_t>(4, 3, 5);
    welk_slice_display d;
    // The first call leaves another slice, picture size and format behind, all of which the second
    // must replace.
    d.set_image(volume, 1, 1, 2, slice_format::KJ);  // 4 slices along i; 5 x 3 picture
    d.set_image(volume, 1, 1, 2, slice_format::IK);  // 3 slices along j
    d.reset_cross_hair_lines();
    // The slice index is halved in whole numbers, 3 / 2 = 1, but the line position is not: halving
    // the 5 voxels along k in whole numbers would put the line at 4.0 and not at 5.0.
    QCOMPARE(d.slice(), 1u);
    QCOMPARE(d.h_line()->pos().y(), 5.0);  // k extent 5 voxels of 2: the middle is 2.5 voxels
    QCOMPARE(d.v_line()->pos().x(), 2.0);
  }

  // Every pixel type shows the picture that the same values give as 16-bit signed voxels, with
  // the full and the histogram window and along every axis.
  void pixel_types_data()
  {
    // The loop counts through the enum values, so it needs the formats from uint8 to float64 to be
    // consecutive; a format added between them gets a row without a change here.
    QTest::addColumn<int>("type");
    for (int f = int(imaging::pixel_format::uint8); f <= int(imaging::pixel_format::float64); ++f)
      QTest::newRow(imaging::name(imaging::pixel_format(f))) << f;
  }
  void pixel_types()
  {
    QFETCH(int, type);
    // Values every type holds (0 … 120 on an uneven ramp), more than 5 % of them at the maximum.
    auto value = [](unsigned i, unsigned j, unsigned k) { return int(std::min(120u, (i * i + 7 * j + 13 * k) % 131)); };
    // The remainders 120 to 130 all become 120, for example at (7, 7, 2): 49 + 49 + 26 = 124. The
    // pictures can be compared exactly only because no value is changed by its conversion to the
    // tested type.
    imaging::view3d<std::int16_t> reference(9, 8, 7);
    for (unsigned k = 0; k < 7; ++k)
      for (unsigned j = 0; j < 8; ++j)
        for (unsigned i = 0; i < 9; ++i) reference(i, j, k) = std::int16_t(value(i, j, k));
    std::unique_ptr<imaging::view3d_base> volume;
    // The visitor calls the lambda with a value of the element type that belongs to the format.
    // Only the type of that value is used, to turn the run-time format into T.
    imaging::visit_pixel_type(imaging::pixel_format(type), [&](auto zero) {
      using T = decltype(zero);
      // The typed pointer is needed to write voxels through operator(). Ownership passes to volume
      // at the end of the lambda, which then deletes the object through its base class.
      auto* v = new imaging::view3d<T>(9, 8, 7);
      for (unsigned k = 0; k < 7; ++k)
        for (unsigned j = 0; j < 8; ++j)
          for (unsigned i = 0; i < 9; ++i) (*v)(i, j, k) = T(value(i, j, k));
      volume.reset(v);
    });
    const auto earlier = numbered_volume<std::uint8_t>(3, 2, 2);
    welk_slice_display d, r;
    // A small picture of 3 x 2 is shown first, so that one left standing by a failed set_image
    // would be recognised by its size below.
    d.set_image(earlier, 1, 1, 1, slice_format::IJ);
    for (int f = 0; f < 6; ++f)
      for (bool auto_window : {false, true}) {
        // Setting the image again in each turn also switches the automatic window off. T is a
        // toggle, so without this the key would switch the mode off in every second turn.
        d.set_image(*volume, 1, 1, 1, slice_format(f));
        r.set_image(reference, 1, 1, 1, slice_format(f));
        if (auto_window) {
          QTest::keyClick(&d, Qt::Key_T);
          QTest::keyClick(&r, Qt::Key_T);
        }
        const QImage picture = d.pixmap_item()->pixmap().toImage();
        QCOMPARE(picture, r.pixmap_item()->pixmap().toImage());
        QCOMPARE(d.scene()->sceneRect(), r.scene()->sceneRect());
        // The image's own picture, not a stale or two-level one.
        QSet<QRgb> levels;
        for (int y = 0; y < picture.height(); ++y)
          for (int x = 0; x < picture.width(); ++x) levels.insert(picture.pixel(x, y));
        // Two displays that both fail could still agree with each other. More than two grey levels
        // shows that a real ramp was drawn.
        QVERIFY(levels.size() > 2);
        QVERIFY(picture.size() != QSize(3, 2));
      }
  }

  // A volume the display cannot read leaves the old picture and scene rectangle.
  void unreadable_volume_keeps_the_picture()
  {
    const auto earlier = numbered_volume<std::uint8_t>(7, 6, 2);
    const foreign_volume foreign(3, 2, 2);
    welk_slice_display d;
    d.set_image(earlier, 1, 1, 1, slice_format::IJ);
    // A pixmap drawn anew gets a new cache key even if its pixels are the same, so an equal key
    // means that the picture was not replaced at all.
    const qint64 key = d.pixmap_item()->pixmap().cacheKey();
    d.set_image(foreign, 1, 1, 1, slice_format::IJ);
    QCOMPARE(d.pixmap_item()->pixmap().cacheKey(), key);
    QCOMPARE(d.byte_slice().ni(), 7u);
    QCOMPARE(d.scene()->sceneRect(), QRectF(-0.5, -0.5, 7, 6));
  }

  // Three planes show in colour with one window over all planes, in any pixel type; other plane
  // counts show their first plane in grey, with that plane's window.
  void colour_and_other_plane_counts()
  {
    imaging::view3d<std::uint8_t> rgb(4, 3, 2, 3);
    imaging::view3d<std::uint16_t> rgb16(4, 3, 2, 3);
    for (unsigned p = 0; p < 3; ++p)
      for (unsigned k = 0; k < 2; ++k)
        for (unsigned j = 0; j < 3; ++j)
          for (unsigned i = 0; i < 4; ++i) {
            // Each plane is constant, so a window per plane would have no range to spread. Over
            // all planes the range is 0 to 204: 204 gives 255, 102 gives 127.5, rounded to 128,
            // and 0 stays 0.
            rgb(i, j, k, p) = std::uint8_t(p == 0 ? 204 : p == 1 ? 102 : 0);
            rgb16(i, j, k, p) = std::uint16_t(rgb(i, j, k, p)) * 100;
          }
    welk_slice_display d;
    d.set_image(rgb, 1, 1, 1, slice_format::KJ);
    QCOMPARE(d.byte_slice().nplanes(), 3u);
    const QImage picture = d.pixmap_item()->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(2, 3));
    QCOMPARE(picture.pixel(1, 2), qRgb(255, 128, 0));
    d.set_image(rgb16, 1, 1, 1, slice_format::KJ);
    // The 16-bit values are 100 times the others, up to 20400. A window relative to the range
    // gives the same picture, whereas cutting the values down to bytes would not.
    QCOMPARE(d.pixmap_item()->pixmap().toImage(), picture);

    for (unsigned planes : {2u, 4u}) {
      imaging::view3d<std::int16_t> several(4, 3, 2, planes);
      for (unsigned p = 0; p < planes; ++p)
        for (unsigned k = 0; k < 2; ++k)
          for (unsigned j = 0; j < 3; ++j)
            for (unsigned i = 0; i < 4; ++i) several(i, j, k, p) = std::int16_t(p == 0 ? 10 * i : -5000);
      // The first plane holds 0 to 30 and the others -5000. If they took part in the window, the
      // whole first plane would come out almost white.
      d.set_image(several, 1, 1, 1, slice_format::IJ);
      d.reset_cross_hair_lines();
      QCOMPARE(d.byte_slice().nplanes(), 1u);
      const QImage grey = d.pixmap_item()->pixmap().toImage();
      QCOMPARE(grey.size(), QSize(4, 3));
      QCOMPARE(grey.pixel(0, 1), qRgb(0, 0, 0));
      QCOMPARE(grey.pixel(3, 1), qRgb(255, 255, 255));
      // Column 1 holds 10 in a range of 0 to 30, so it maps to 10 / 30 * 255 = 85.
      QCOMPARE(grey.pixel(1, 1), qRgb(85, 85, 85));
      QCOMPARE(d.h_line()->line_shape().length, 4.0);
    }
  }

  void set_slice_clamps_refreshes_on_change_and_emits_nothing()
  {
    const auto volume = numbered_volume<std::int16_t>(3, 2, 6);
    welk_slice_display d;
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    QSignalSpy changed(&d, &welk_slice_display::slice_changed);
    const qint64 key = d.pixmap_item()->pixmap().cacheKey();
    d.set_slice(3);
    QCOMPARE(d.pixmap_item()->pixmap().cacheKey(), key);  // the current slice: no redraw
    // Six slices have the indices 0 to 5, so 99 is cut to 5 rather than ignored.
    d.set_slice(99);
    QCOMPARE(d.slice(), 5u);
    QVERIFY(d.pixmap_item()->pixmap().cacheKey() != key);
    d.set_slice(0);
    QCOMPARE(d.slice(), 0u);
    // A slice set from code stays silent even when it changes, unlike inc_slice, dec_slice and the
    // slice keys, which do emit.
    QCOMPARE(changed.count(), 0);
  }

  void set_slice_format_recentres_without_signal()
  {
    const auto volume = numbered_volume<std::int16_t>(4, 3, 6);
    welk_slice_display d;
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    // Slice 5 exists among the 6 along k but not among the 4 along i, so the old index cannot be
    // kept: the change of format goes to the middle, 4 / 2 = 2.
    d.set_slice(5);
    QSignalSpy changed(&d, &welk_slice_display::slice_changed);
    d.set_slice_format(slice_format::JK);
    QCOMPARE(d.slice_format(), slice_format::JK);
    QCOMPARE(d.slice(), 2u);
    QCOMPARE(d.byte_slice().ni(), 3u);
    QCOMPARE(d.byte_slice().nj(), 6u);
    // The lines follow the new 3 x 6 picture without a call of reset_cross_hair_lines, which
    // set_image leaves to its caller.
    QCOMPARE(d.h_line()->pos(), QPointF(1.5, 3.0));
    QCOMPARE(d.v_line()->pos(), QPointF(1.5, 3.0));
    QCOMPARE(changed.count(), 0);
  }

  // Each key by its code, in lower and upper case, sent to the view so that it travels up.
  void keys_data()
  {
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("shift");
    QTest::addColumn<unsigned>("slice");
    QTest::addColumn<int>("changed");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<bool>("auto_window");
    QTest::addColumn<bool>("lines_visible");
    QTest::addColumn<bool>("reaches_parent");
    // Start: slice 2 of 5, window [0.2, 0.7].
    for (bool shift : {false, true}) {
      const QByteArray c = shift ? " upper" : " lower";
      QTest::newRow("A" + c) << int(Qt::Key_A) << shift << 3u << 1 << 0.2 << 0.7 << false << true << false;
      QTest::newRow("Z" + c) << int(Qt::Key_Z) << shift << 1u << 1 << 0.2 << 0.7 << false << true << false;
      // Q and W move the lower end of the window by 0.05 and E and R the upper end; these keys
      // redraw but leave the slice alone, so slice_changed is not emitted.
      QTest::newRow("Q" + c) << int(Qt::Key_Q) << shift << 2u << 0 << 0.15 << 0.7 << false << true << false;
      QTest::newRow("W" + c) << int(Qt::Key_W) << shift << 2u << 0 << 0.25 << 0.7 << false << true << false;
      QTest::newRow("E" + c) << int(Qt::Key_E) << shift << 2u << 0 << 0.2 << 0.65 << false << true << false;
      QTest::newRow("R" + c) << int(Qt::Key_R) << shift << 2u << 0 << 0.2 << 0.75 << false << true << false;
      QTest::newRow("N" + c) << int(Qt::Key_N) << shift << 2u << 0 << 0.0 << 1.0 << false << true << false;
      // The automatic window is a mode of its own: the limits set by hand keep their values under
      // it.
      QTest::newRow("T" + c) << int(Qt::Key_T) << shift << 2u << 0 << 0.2 << 0.7 << true << true << false;
      QTest::newRow("H" + c) << int(Qt::Key_H) << shift << 2u << 0 << 0.2 << 0.7 << false << false << false;
      // U changes nothing that is checked here, yet the display accepts it, so it does not reach
      // the parent. B in the next row is a letter the display does not use.
      QTest::newRow("U" + c) << int(Qt::Key_U) << shift << 2u << 0 << 0.2 << 0.7 << false << true << false;
      QTest::newRow("B" + c) << int(Qt::Key_B) << shift << 2u << 0 << 0.2 << 0.7 << false << true << true;
    }
    QTest::newRow("Page Up") << int(Qt::Key_PageUp) << false << 3u << 1 << 0.2 << 0.7 << false << true << false;
    QTest::newRow("Page Down") << int(Qt::Key_PageDown) << false << 1u << 1 << 0.2 << 0.7 << false << true << false;
    QTest::newRow("Home") << int(Qt::Key_Home) << false << 0u << 1 << 0.2 << 0.7 << false << true << false;
    QTest::newRow("End") << int(Qt::Key_End) << false << 4u << 1 << 0.2 << 0.7 << false << true << false;
    QTest::newRow("digit") << int(Qt::Key_3) << false << 2u << 0 << 0.2 << 0.7 << false << true << true;
    QTest::newRow("space") << int(Qt::Key_Space) << false << 2u << 0 << 0.2 << 0.7 << false << true << true;
  }
  void keys()
  {
    QFETCH(int, key);
    QFETCH(bool, shift);
    QFETCH(unsigned, slice);
    QFETCH(int, changed);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(bool, auto_window);
    QFETCH(bool, lines_visible);
    QFETCH(bool, reaches_parent);
    const auto volume = numbered_volume<std::int16_t>(3, 2, 5);
    key_sink parent;
    // The parent owns the display and deletes it at the end of the test, so there is no delete
    // here.
    auto* d = new welk_slice_display(&parent);
    d->set_image(volume, 1, 1, 1, slice_format::IJ);
    d->reset_cross_hair_lines();
    d->set_range_lo(0.2);
    d->set_range_hi(0.7);
    QSignalSpy spy(d, &welk_slice_display::slice_changed);
    // The key goes to the view, the innermost of the three widgets: what the view ignores goes to
    // the display, and what the display ignores goes to the sink.
    QTest::keyClick(d->view(), Qt::Key(key), shift ? Qt::ShiftModifier : Qt::NoModifier);
    QCOMPARE(d->slice(), slice);
    QCOMPARE(spy.count(), changed);
    // Steps of 0.05 have no exact binary form, so the limits are compared with a small tolerance.
    QVERIFY(qAbs(d->range_lo() - lo) < 1e-12);
    QVERIFY(qAbs(d->range_hi() - hi) < 1e-12);
    QCOMPARE(d->auto_window(), auto_window);
    QCOMPARE(d->v_line()->isVisible(), lines_visible);
    QCOMPARE(d->h_line()->isVisible(), lines_visible);
    QCOMPARE(parent.keys.contains(key), reaches_parent);
  }

  void h_toggles_back_and_q_goes_below_zero()
  {
    const auto volume = numbered_volume<std::int16_t>(3, 2, 5);
    welk_slice_display d;
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    QTest::keyClick(&d, Qt::Key_H);
    QTest::keyClick(&d, Qt::Key_H);
    QVERIFY(d.v_line()->isVisible() && d.h_line()->isVisible());
    // The lower limit is not held at 0: six steps of 0.05 take it from 0 to -0.3.
    for (int n = 0; n < 6; ++n) QTest::keyClick(&d, Qt::Key_Q);
    QVERIFY(qAbs(d.range_lo() + 0.3) < 1e-12);
    // The lowest value now maps to grey, not black.
    QCOMPARE(int(d.byte_slice()(0, 0)), int(0.3 / 1.3 * 255 + 0.5));
  }

  void a_at_last_slice_and_z_at_first_do_nothing()
  {
    const auto volume = numbered_volume<std::int16_t>(3, 2, 2);
    welk_slice_display d;
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    QCOMPARE(d.slice(), 1u);  // the last of two
    QSignalSpy changed(&d, &welk_slice_display::slice_changed);
    const qint64 key = d.pixmap_item()->pixmap().cacheKey();
    // The key and the direct call are both tried at the end of the range; neither may emit, and
    // the unchanged cache key shows that neither redraws.
    QTest::keyClick(&d, Qt::Key_A);
    d.inc_slice();
    QCOMPARE(d.slice(), 1u);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(d.pixmap_item()->pixmap().cacheKey(), key);
    QTest::keyClick(&d, Qt::Key_Z);
    QCOMPARE(d.slice(), 0u);
    QCOMPARE(changed.count(), 1);
    QTest::keyClick(&d, Qt::Key_Z);
    d.dec_slice();
    QCOMPARE(d.slice(), 0u);
    QCOMPARE(changed.count(), 1);
    d.inc_slice();
    QCOMPARE(d.slice(), 1u);
    QCOMPARE(changed.count(), 2);
  }

  // The slice keys at the ends of the range move nothing and emit nothing; Home and End jump
  // across it. A zoomed view has scroll bars, which must not take the page keys.
  void slice_keys_at_the_ends_data()
  {
    QTest::addColumn<unsigned>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<unsigned>("slice");
    QTest::addColumn<int>("changed");
    // 5 slices: 0 … 4.
    QTest::newRow("Page Up at the last") << 4u << int(Qt::Key_PageUp) << 4u << 0;
    QTest::newRow("End at the last") << 4u << int(Qt::Key_End) << 4u << 0;
    QTest::newRow("Page Down at the first") << 0u << int(Qt::Key_PageDown) << 0u << 0;
    QTest::newRow("Home at the first") << 0u << int(Qt::Key_Home) << 0u << 0;
    QTest::newRow("Home from the last") << 4u << int(Qt::Key_Home) << 0u << 1;
    QTest::newRow("End from the first") << 0u << int(Qt::Key_End) << 4u << 1;
    QTest::newRow("Page Up to the last") << 3u << int(Qt::Key_PageUp) << 4u << 1;
    QTest::newRow("Page Down to the first") << 1u << int(Qt::Key_PageDown) << 0u << 1;
  }
  void slice_keys_at_the_ends()
  {
    QFETCH(unsigned, start);
    QFETCH(int, key);
    QFETCH(unsigned, slice);
    QFETCH(int, changed);
    const auto volume = numbered_volume<std::int16_t>(30, 20, 5);
    welk_slice_display d;
    d.resize(300, 300);
    // The window must be on screen with its real size before the zoom is set, since the scroll
    // range depends on the size of the viewport.
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    d.unzoom();
    d.view()->scale(4, 4);
    // Without a scroll range the check of the scroll position below would pass even if the scroll
    // bar took the key.
    QVERIFY(d.view()->verticalScrollBar()->maximum() > 0);
    const int scrolled = d.view()->verticalScrollBar()->value();
    d.set_slice(start);
    QSignalSpy spy(&d, &welk_slice_display::slice_changed);
    // The cache key is read after set_slice, which may redraw, so a later difference comes from
    // the pressed key alone.
    const qint64 picture = d.pixmap_item()->pixmap().cacheKey();
    QTest::keyClick(d.view(), Qt::Key(key));
    QCOMPARE(d.slice(), slice);
    QCOMPARE(spy.count(), changed);
    // The picture is replaced exactly when the slice changes; a key at the end of the range costs
    // no redraw.
    QCOMPARE(d.pixmap_item()->pixmap().cacheKey() != picture, changed > 0);
    QCOMPARE(d.view()->verticalScrollBar()->value(), scrolled);
    // The same key again, now at the end (Home and End land there at once).
    if (key == Qt::Key_Home || key == Qt::Key_End) {
      QTest::keyClick(d.view(), Qt::Key(key));
      QCOMPARE(d.slice(), slice);
      QCOMPARE(spy.count(), changed);
    }
  }

  // In the hand mode (the view pans by dragging) a click puts both lines on the clicked point,
  // a drag pans and moves nothing, and a press on a line drags that line. Other modes leave
  // clicks to the items. The picture is 40 x 30 mm at 1 mm, zoomed so that the view can pan;
  // the lines stand at (20, 15) and the press lands at (16, 11), or on the vertical line.
  void hand_mode_click_and_drag_data()
  {
    QTest::addColumn<bool>("hand");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("on_line");       // press on the vertical line
    QTest::addColumn<QList<QPoint>>("path");  // moves, then the release, from the press (pixels)
    QTest::addColumn<bool>("click");          // both lines go to the release point
    QTest::addColumn<bool>("pans");
    const Qt::MouseButton left = Qt::LeftButton;
    using path = QList<QPoint>;
    QTest::newRow("click") << true << left << false << path{{0, 0}} << true << false;
    // A hand that shakes by 2 pixels still makes a click, although the view has already panned by
    // those pixels. This is the one row where both happen.
    QTest::newRow("click with a jitter") << true << left << false << path{{2, 1}, {2, 1}} << true << true;
    QTest::newRow("drag") << true << left << false << path{{20, 0}, {40, 10}, {60, 10}} << false << true;
    // The mouse is released where it was pressed, yet this is no click: the distance reached on
    // the way counts, not just the place of the release.
    QTest::newRow("drag and back") << true << left << false << path{{30, 0}, {0, 0}} << false << false;
    QTest::newRow("right click") << true << Qt::RightButton << false << path{{0, 0}} << false << false;
    QTest::newRow("click without the hand") << false << left << false << path{{0, 0}} << false << false;
    // The press is at (20, 11), on the vertical line, so that line stays at 20 and the horizontal
    // one moves from 15 to 11.
    QTest::newRow("click on a line") << true << left << true << path{{0, 0}} << true << false;
    // The line takes the press, so the view must not pan even in the hand mode.
    QTest::newRow("line dragged") << true << left << true << path{{20, 5}, {45, 5}} << false << false;
    QTest::newRow("line dragged without the hand") << false << left << true << path{{45, 5}} << false << false;
  }
  void hand_mode_click_and_drag()
  {
    QFETCH(bool, hand);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, on_line);
    QFETCH(QList<QPoint>, path);
    QFETCH(bool, click);
    QFETCH(bool, pans);
    const auto volume = numbered_volume<std::int16_t>(40, 30, 5);
    welk_slice_display d;
    d.resize(400, 400);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    d.reset_cross_hair_lines();
    d.unzoom();
    d.view()->scale(3, 3);
    d.view()->setDragMode(hand ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
    QWidget* viewport = d.view()->viewport();
    QScrollBar* hbar = d.view()->horizontalScrollBar();
    QScrollBar* vbar = d.view()->verticalScrollBar();
    // Each line has one coordinate that matters, x for the vertical and y for the horizontal;
    // together they give the crossing point.
    const QPointF lines(d.v_line()->pos().x(), d.h_line()->pos().y());
    QCOMPARE(lines, QPointF(20, 15));
    const QPoint scrolled(hbar->value(), vbar->value());
    // The height 11 keeps the press off the horizontal line at 15, so it meets either the vertical
    // line or the bare picture.
    const QPointF pressed_point(on_line ? 20.0 : 16.0, 11.0);
    const QPoint at = d.view()->mapFromScene(pressed_point);
    QVERIFY(viewport->rect().contains(at));
    QCOMPARE(d.view()->itemAt(at) == d.v_line(), on_line);
    press_record r;
    record_presses(d, r);

    QTest::mousePress(viewport, button, {}, at);
    for (const QPoint& step : path) {
      // A move has no button of its own, hence NoButton; the button held down goes into the next
      // argument, the state of the buttons. The event is sent directly, so each step is handled
      // before the next.
      QMouseEvent move(QEvent::MouseMove, QPointF(at + step), viewport->mapToGlobal(QPointF(at + step)), Qt::NoButton,
                       button, Qt::NoModifier);
      QApplication::sendEvent(viewport, &move);
    }
    const QPoint release = at + path.back();
    QTest::mouseRelease(viewport, button, {}, release);

    // The press and the release are reported in every row, whatever the button and the mode, also
    // when a line or the pan uses them.
    QCOMPARE(r.pressed.size(), 1);
    QCOMPARE(r.released.size(), 1);
    QCOMPARE(QPoint(hbar->value(), vbar->value()) != scrolled, pans);
    const QPointF now(d.v_line()->pos().x(), d.h_line()->pos().y());
    if (click) {
      // The clicked picture point, within a view pixel (a jitter pans the picture along).
      const double pixel = 1.0 / d.view()->transform().m11();
      QVERIFY2(qAbs(now.x() - pressed_point.x()) <= 2 * pixel && qAbs(now.y() - pressed_point.y()) <= 2 * pixel,
               qPrintable(QString("(%1, %2)").arg(now.x()).arg(now.y())));
      // The release point is mapped after the pan, so this holds exactly, while the comparison
      // with the pressed point above has to allow for rounding to whole pixels.
      QCOMPARE(now, d.view()->mapToScene(release));
    } else if (on_line && button == Qt::LeftButton) {
      // Only the vertical line moved, by the drag.
      QCOMPARE(now.y(), lines.y());
      // The path also goes 5 pixels down, which the vertical line ignores. The bound is in
      // millimetres, so it depends on the zoom: 45 pixels must stay more than 1 mm.
      QVERIFY(now.x() > lines.x() + 1.0);
    } else {
      QCOMPARE(now, lines);
    }
  }

  // A press on voxel (i, j, k) of the shown slice reports that voxel's world point.
  void press_reports_world_point_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("k");
    // Volume 6 x 4 x 8, widths 1, 2, 0.5: middle slices k 4, j 2, i 3.
    QTest::newRow("IJ") << 0 << 1 << 3 << 4;
    // The index along the slice axis has to be the middle slice, here k = 8 / 2 = 4, as set_image
    // shows that one; the other two are free within the volume.
    QTest::newRow("JI") << 1 << 5 << 1 << 4;
    QTest::newRow("IK") << 2 << 4 << 2 << 6;
    QTest::newRow("KI") << 3 << 1 << 2 << 7;
    QTest::newRow("JK") << 4 << 3 << 3 << 1;
    QTest::newRow("KJ") << 5 << 3 << 0 << 5;
  }
  void press_reports_world_point()
  {
    QFETCH(int, format);
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(int, k);
    const auto f = slice_format(format);
    const double wi = 1, wj = 2, wk = 0.5;
    const auto volume = numbered_volume<std::int16_t>(6, 4, 8);
    welk_slice_display d;
    d.resize(400, 400);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.set_image(volume, wi, wj, wk, f);
    d.reset_cross_hair_lines();
    // Hidden items are not hit by the mouse, so the item reported is the picture wherever the
    // voxel lies.
    d.h_line()->hide();
    d.v_line()->hide();
    d.unzoom();
    press_record r;
    record_presses(d, r);

    const imaging::point3d want(i * wi, j * wj, k * wk);
    // Scene point of the voxel: its coordinates along the format's first and second axes.
    const double voxel[3] = {want.x, want.y, want.z};
    // The tables are indexed by the format number and give the axis that runs across and the one
    // that runs down, with 0, 1, 2 for i, j, k. For KJ, voxel (3, 0, 5) is at scene point (5 *
    // 0.5, 0 * 2) = (2.5, 0), and the x of 3 has to come from the slice shown.
    const int first[6] = {0, 1, 0, 2, 1, 2}, second[6] = {1, 0, 2, 0, 2, 1};
    const QPointF scene_point(voxel[first[format]], voxel[second[format]]);
    const QPoint at = d.view()->mapFromScene(scene_point);
    QTest::mousePress(d.view()->viewport(), Qt::RightButton, {}, at);
    QTest::mouseRelease(d.view()->viewport(), Qt::RightButton, {}, at);
    QCOMPARE(r.pressed.size(), 1);
    QCOMPARE(r.released.size(), 1);
    // Within one view pixel of the voxel centre.
    const double tolerance = 1.0 / d.view()->transform().m11();
    const imaging::point3d got = r.pressed[0];
    QVERIFY2(qAbs(got.x - want.x) <= tolerance && qAbs(got.y - want.y) <= tolerance && qAbs(got.z - want.z) <= tolerance,
             QTest::toString(got));
    QCOMPARE(r.released[0], got);
    QVERIFY(r.items[0] == d.pixmap_item());
  }

  void press_on_a_line_reports_the_line_and_outside_reports_a_point()
  {
    const auto volume = numbered_volume<std::int16_t>(6, 4, 8);
    welk_slice_display d;
    d.resize(300, 500);  // taller than the picture: empty view below it
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.set_image(volume, 1, 1, 1, slice_format::IJ);
    d.reset_cross_hair_lines();
    d.unzoom();
    press_record r;
    record_presses(d, r);

    // The point is at (3, 0.7), well away from the horizontal line at y = 2, so that only one line
    // can be hit. The second press, at (0.6, 2), keeps away from the vertical line in the same
    // way.
    const QPoint on_v = d.view()->mapFromScene(QPointF(d.v_line()->pos().x(), 0.7));
    QTest::mousePress(d.view()->viewport(), Qt::LeftButton, {}, on_v);
    QTest::mouseRelease(d.view()->viewport(), Qt::LeftButton, {}, on_v);
    const QPoint on_h = d.view()->mapFromScene(QPointF(0.6, d.h_line()->pos().y()));
    QTest::mousePress(d.view()->viewport(), Qt::MiddleButton, {}, on_h);
    QTest::mouseRelease(d.view()->viewport(), Qt::MiddleButton, {}, on_h);
    // The last of the 4 rows ends at y = 3.5, so 5.5 is below the picture but still in the taller
    // view.
    const QPoint below = d.view()->mapFromScene(QPointF(2.0, 5.5));
    QVERIFY(d.view()->viewport()->rect().contains(below));
    QTest::mousePress(d.view()->viewport(), Qt::LeftButton, {}, below);
    QTest::mouseRelease(d.view()->viewport(), Qt::LeftButton, {}, below);

    QCOMPARE(r.pressed.size(), 3);
    QCOMPARE(r.released.size(), 3);
    QVERIFY(r.items[0] == d.v_line());
    QVERIFY(r.items[1] == d.h_line());
    // A press beside the picture hits no item, yet it is reported with a point that lies outside
    // the volume and is not pulled to its edge. Its z is still that of the slice shown, 4.
    QVERIFY(r.items[2] == nullptr);
    QVERIFY(r.pressed[2].y > 5.0);
    QCOMPARE(r.pressed[2].z, 4.0);
  }

  void presses_are_reported_without_an_image()
  {
    welk_slice_display d;
    d.resize(200, 200);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    press_record r;
    record_presses(d, r);
    // Handlers of these signals can be called before an image is set; only the number of reports
    // is checked, not the point.
    QTest::mouseClick(d.view()->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(r.pressed.size(), 1);
    QCOMPARE(r.released.size(), 1);
  }

  // The voxel whose picture pixel holds a world point: pixel n covers [n - 0.5, n + 0.5) widths.
  void voxel_at_data()
  {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::addColumn<int>("i");  // -1: none
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("k");
    // Volume 6 x 4 x 8, widths 1, 2, 0.5.
    QTest::newRow("centre of a voxel") << 3.0 << 4.0 << 1.5 << 3 << 2 << 3;
    // The near edge belongs to the pixel: divided by the widths 1, 2 and 0.5, each coordinate
    // gives -0.5, which counts as index 0.
    QTest::newRow("first pixel's near edge") << -0.5 << -1.0 << -0.25 << 0 << 0 << 0;
    QTest::newRow("just before it") << -0.5001 << 0.0 << 0.0 << -1 << 0 << 0;
    QTest::newRow("last pixel, just inside") << 5.4999 << 6.9999 << 3.7499 << 5 << 3 << 7;
    // The far edge belongs to the next pixel: 7 / 2 = 3.5 gives index 4, and the 4 rows end at 3.
    // An index outside along one axis is enough for no voxel.
    QTest::newRow("last pixel's far edge") << 0.0 << 7.0 << 0.0 << -1 << 0 << 0;
    // The quotients are 2.5, 1.5 and 1.5 and give 3, 2 and 2. Rounding halves to the even number
    // would give 2 for the first.
    QTest::newRow("halfway rounds up") << 2.5 << 3.0 << 0.75 << 3 << 2 << 2;
    QTest::newRow("beyond the last slice") << 0.0 << 0.0 << 3.75 << -1 << 0 << 0;
    // A value that is not a number fails every comparison with a limit and has no defined
    // conversion to an integer, so it must be turned away before an index is made from it.
    QTest::newRow("not a number") << qQNaN() << 0.0 << 0.0 << -1 << 0 << 0;
    QTest::newRow("infinite") << 0.0 << qInf() << 0.0 << -1 << 0 << 0;
  }
  void voxel_at()
  {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(int, k);
    welk_slice_display d;
    QVERIFY(!d.voxel_at(imaging::point3d(0, 0, 0)));  // no image
    const auto volume = numbered_volume<std::uint8_t>(6, 4, 8);
    // The display shows slice 4, but the rows ask for k from 0 to 7: the answer depends on the
    // volume, not on the slice in view.
    d.set_image(volume, 1, 2, 0.5, slice_format::IJ);
    const auto got = d.voxel_at(imaging::point3d(x, y, z));
    // Only a negative i marks a row without a voxel; its j and k are not looked at.
    if (i < 0) {
      QVERIFY(!got);
    } else {
      QVERIFY(got);
      // The extra parentheses keep the commas in the array type from being read as separators of
      // the macro's arguments.
      QCOMPARE(*got, (std::array<unsigned, 3>{unsigned(i), unsigned(j), unsigned(k)}));
    }
  }

  // Moving over the view reports the scene point under the mouse, with or without a button held
  // (the view tracks the mouse); leaving the view is reported too.
  void mouse_moves_and_leaving_are_reported_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("j");
    QTest::addColumn<int>("k");
    // Volume 6 x 4 x 8, widths 1, 2, 0.5: middle slices k 4, j 2, i 3.
    QTest::newRow("IJ") << 0 << 1 << 3 << 4;
    QTest::newRow("IK") << 2 << 4 << 2 << 6;
    QTest::newRow("KJ") << 5 << 3 << 0 << 5;
  }
  void mouse_moves_and_leaving_are_reported()
  {
    QFETCH(int, format);
    QFETCH(int, i);
    QFETCH(int, j);
    QFETCH(int, k);
    const auto volume = numbered_volume<std::int16_t>(6, 4, 8);
    welk_slice_display d;
    d.resize(400, 400);
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    d.set_image(volume, 1, 2, 0.5, slice_format(format));
    d.reset_cross_hair_lines();
    d.unzoom();
    QSignalSpy moved(&d, &welk_slice_display::mouse_moved_over);
    QSignalSpy left(&d, &welk_slice_display::mouse_left);

    const double voxel[3] = {i * 1.0, j * 2.0, k * 0.5};
    const int first[6] = {0, 1, 0, 2, 1, 2}, second[6] = {1, 0, 2, 0, 2, 1};
    const QPoint at = d.view()->mapFromScene(QPointF(voxel[first[format]], voxel[second[format]]));
    // No button is down here. Qt sends such moves only to widgets that track the mouse, so this
    // checks that the viewport does.
    QTest::mouseMove(d.view()->viewport(), at);
    QVERIFY(!moved.isEmpty());
    const QPointF scene_point = moved.last().at(0).toPointF();
    // The scene point goes back through world_point and voxel_at to the indices it was made from.
    // The rounding of the mouse position to a pixel does no harm, as the aim was the centre of the
    // voxel.
    QCOMPARE(d.voxel_at(d.world_point(scene_point)), (std::array<unsigned, 3>{unsigned(i), unsigned(j), unsigned(k)}));

    // With a button held (a drag in the hand mode) the moves are reported all the same.
    moved.clear();
    // The list was emptied after the first move, so what is found below was reported while the
    // button was held.
    QTest::mousePress(d.view()->viewport(), Qt::RightButton, {}, at);
    QTest::mouseMove(d.view()->viewport(), at + QPoint(3, 2));
    QTest::mouseRelease(d.view()->viewport(), Qt::RightButton, {}, at + QPoint(3, 2));
    QVERIFY(!moved.isEmpty());

    QCOMPARE(left.size(), 0);
    QEvent leave(QEvent::Leave);
    // The leave event is made by hand, so the result does not depend on where the real pointer is.
    // It goes to the viewport, the widget that receives the view's mouse events.
    QCoreApplication::sendEvent(d.view()->viewport(), &leave);
    QCOMPARE(left.size(), 1);
  }

  void graphics_in_the_scene_are_deleted_with_the_display()
  {
    // The counter is shared by the whole program, so the test compares with the number alive at
    // its start rather than with 0.
    const int before = recording_graphic::alive();
    {
      welk_slice_display d;
      auto* g = new recording_graphic;
      // The scene takes ownership of an item added to it and deletes it with itself, so the
      // graphic must not be deleted here as well.
      d.scene()->addItem(g);
      QCOMPARE(recording_graphic::alive(), before + 1);
    }
    QCOMPARE(recording_graphic::alive(), before);
  }
};

// The class uses Q_OBJECT in a source file and not in a header, so the code that moc generates for
// it has to be included at the end, where the class is already defined.
WELK_TEST_CLASS(test_slice_display)
#include "test_slice_display.moc"
