// The overlay slice graphic: slice geometry, drawing, mouse gestures, the context menu and the
// label operations it starts.

#include <QGraphicsEllipseItem>
#include <QGraphicsView>
#include <QPainter>
#include <QtTest>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/test_registry.h"
#include "overlay/blob_operations.h"
#include "overlay_graphic_fixture.h"

using graphic_test::byte;
using graphic_test::byte_slice;
using graphic_test::draw;
using graphic_test::fake_menu;
using graphic_test::fixture;
using graphic_test::picture;
using imaging::slice_format;

namespace {

// Every voxel a different value below 4 per slice pattern, so that a wrong axis shows.
void fill_pattern(imaging::view3d<byte>& v)
{
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) v(i, j, k) = byte((i + 2 * j + 3 * k) % 7);
}

const QStringList blank_8x6 = {"........", "........", "........", "........", "........", "........"};

}  // namespace

class test_overlay_slice_graphic : public QObject {
  Q_OBJECT

 private slots:
  // The picture of every slice format holds the slice's labels pixel for pixel, on an odd-sized
  // overlay whose cross-cut slices are gathered tile by tile with partial tiles at the edges.
  void pictures_hold_the_slice_in_every_format_data()
  {
    QTest::addColumn<imaging::slice_format>("format");
    QTest::newRow("IJ") << imaging::slice_format::IJ;
    QTest::newRow("JI") << imaging::slice_format::JI;
    QTest::newRow("IK") << imaging::slice_format::IK;
    QTest::newRow("KI") << imaging::slice_format::KI;
    QTest::newRow("JK") << imaging::slice_format::JK;
    QTest::newRow("KJ") << imaging::slice_format::KJ;
  }
  void pictures_hold_the_slice_in_every_format()
  {
    QFETCH(imaging::slice_format, format);
    graphic_test::fixture f(37, 19, 23, format);
    auto& v = f.overlay.voxels().bytes();
    for (unsigned k = 0; k < 23; ++k)
      for (unsigned j = 0; j < 19; ++j)
        for (unsigned i = 0; i < 37; ++i) v(i, j, k) = std::uint8_t((i * 5 + j * 3 + k) % 5);
    f.overlay.announce_change();
    const unsigned n = f.graphic->n_slices();
    for (unsigned k : {0u, n / 2, n - 1}) {
      f.show(long(k));
      const auto s = f.slice(k);
      const QImage& picture = f.graphic->image();
      QCOMPARE(picture.width(), int(s.ni()));
      QCOMPARE(picture.height(), int(s.nj()));
      for (unsigned r = 0; r < s.nj(); ++r)
        for (unsigned c = 0; c < s.ni(); ++c)
          if (picture.pixelIndex(int(c), int(r)) != s(c, r)) QFAIL(qPrintable(QString("pixel %1 %2").arg(c).arg(r)));
    }
  }

  void item_properties()
  {
    fixture f(4, 4, 2);
    QCOMPARE(f.graphic->type(), int(QGraphicsItem::UserType) + 7);
    QCOMPARE(f.graphic->zValue(), 101.0);
    QVERIFY(f.graphic->flags() & QGraphicsItem::ItemIsSelectable);
    QVERIFY(f.graphic->flags() & QGraphicsItem::ItemSendsGeometryChanges);
    QCOMPARE(f.graphic->overlay(), &f.overlay);
  }

  void bounding_rectangle_follows_the_voxel_widths()
  {
    fixture f(256, 256, 1, slice_format::IJ, 0.5, 2.0, 1.0);
    QCOMPARE(f.graphic->boundingRect(), QRectF(-0.25, -1.0, 128, 512));
    // The pixmap, scaled by the widths and drawn at (-0.5, -0.5), covers exactly that rectangle.
    QCOMPARE(f.graphic->pixmap().size(), QSize(256, 256));
    QImage out(128, 512, QImage::Format_ARGB32);
    out.fill(Qt::black);
    f.overlay.voxels().bytes().fill(1);
    f.overlay.set_alpha(255);
    QPainter painter(&out);
    painter.translate(0.25, 1.0);
    f.graphic->paint(&painter, nullptr, nullptr);
    painter.end();
    QCOMPARE(out.pixel(0, 0), qRgb(0, 255, 0));
    QCOMPARE(out.pixel(127, 511), qRgb(0, 255, 0));
  }

  void nothing_is_drawn_before_the_overlay_is_sized()
  {
    welk_overlay overlay;
    std::unique_ptr<welk_slice_graphic> g(overlay.new_slice_graphic());
    auto* graphic = static_cast<welk_overlay_slice_graphic*>(g.get());
    QVERIFY(graphic->boundingRect().isEmpty());
    QVERIFY(graphic->image().isNull());
    QCOMPARE(graphic->slice_index(), -1);
    QCOMPARE(graphic->menu_entries().size(), 16);
    graphic->editing().brush_to(graphic->current(), {0, 0}, true, 1);  // nothing to paint on, and no crash
  }

  void each_format_shows_its_slice_data()
  {
    QTest::addColumn<slice_format>("format");
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("n");
    QTest::addColumn<int>("slices");
    // Volume 4 x 5 x 6 with widths 0.5, 2, 3.
    QTest::newRow("IJ") << slice_format::IJ << 0.5 << 2.0 << 3.0 << 6;
    QTest::newRow("JI") << slice_format::JI << 2.0 << 0.5 << 3.0 << 6;
    QTest::newRow("IK") << slice_format::IK << 0.5 << 3.0 << 2.0 << 5;
    QTest::newRow("KI") << slice_format::KI << 3.0 << 0.5 << 2.0 << 5;
    QTest::newRow("JK") << slice_format::JK << 2.0 << 3.0 << 0.5 << 4;
    QTest::newRow("KJ") << slice_format::KJ << 3.0 << 2.0 << 0.5 << 4;
  }
  void each_format_shows_its_slice()
  {
    QFETCH(slice_format, format);
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, n);
    QFETCH(int, slices);
    fixture f(4, 5, 6, format, 0.5, 2.0, 3.0);
    fill_pattern(f.overlay.voxels().bytes());
    QCOMPARE(f.graphic->widths().column, a);
    QCOMPARE(f.graphic->widths().row, b);
    QCOMPARE(f.graphic->widths().normal, n);
    QCOMPARE(int(f.graphic->n_slices()), slices);

    // index = trunc(position / N + 0.5): just below the half-way point still shows slice 2.
    f.graphic->set_slice_position(2.49 * n);
    QCOMPARE(f.graphic->slice_index(), 2);
    f.graphic->set_slice_position(2.5 * n);
    QCOMPARE(f.graphic->slice_index(), 3);
    f.show(2);
    const byte_slice s = f.slice(2);
    const QImage& im = f.graphic->image();
    QCOMPARE(im.format(), QImage::Format_Indexed8);
    QCOMPARE(im.size(), QSize(int(s.ni()), int(s.nj())));
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) QCOMPARE(im.pixelIndex(int(i), int(j)), int(s(i, j)));
    QCOMPARE(f.graphic->boundingRect(), QRectF(-a / 2, -b / 2, a * s.ni(), b * s.nj()));
  }

  void label_colours_data()
  {
    QTest::addColumn<int>("alpha");
    QTest::newRow("translucent") << 170;
    QTest::newRow("invisible") << 0;
    QTest::newRow("opaque") << 255;
  }
  void label_colours()
  {
    QFETCH(int, alpha);
    fixture f(6, 1, 1);
    const byte values[] = {0, 1, 2, 3, 4, 255};
    for (unsigned i = 0; i < 6; ++i) f.overlay.voxels().bytes()(i, 0, 0) = values[i];
    f.overlay.set_alpha(byte(alpha));  // redraws through object_changed
    const QImage& im = f.graphic->image();
    QCOMPARE(im.pixel(0, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(im.pixel(1, 0), qRgba(0, 255, 0, alpha));
    QCOMPARE(im.pixel(2, 0), qRgba(255, 0, 0, alpha));
    QCOMPARE(im.pixel(3, 0), qRgba(0, 0, 255, alpha));
    // Every other label in its own built-in colour.
    const label_rgba c4 = builtin_label_colour(4), c255 = builtin_label_colour(255);
    QCOMPARE(im.pixel(4, 0), qRgba(c4.r, c4.g, c4.b, alpha));
    QCOMPARE(im.pixel(5, 0), qRgba(c255.r, c255.g, c255.b, alpha));
    // Invisible or not, the graphic takes the presses inside its rectangle.
    f.overlay.set_paint_value(2);
    f.press(f.at(0, 0));
    QCOMPARE(int(f.overlay.voxels().bytes()(0, 0, 0)), 2);
  }

  // 16-bit labels are drawn through a colour for every value, hidden ones left out; patched
  // redraws of a box match whole ones, and the picture follows the storage across the widening.
  void sixteen_bit_labels_are_drawn_in_their_colours()
  {
    fixture f(9, 8, 7, slice_format::KJ, 0.5, 1.0, 2.0);
    f.show(4);
    f.overlay.voxels().bytes()(4, 0, 0) = 3;
    f.overlay.announce_change();
    QCOMPARE(f.graphic->image().format(), QImage::Format_Indexed8);
    f.overlay.make_room_for(2035);
    QVERIFY(f.overlay.voxels().wide());
    QCOMPARE(f.graphic->image().format(), QImage::Format_ARGB32_Premultiplied);
    const imaging::label_value values[] = {0, 1, 255, 256, 2035, 65535};
    for (unsigned j = 0; j < 6; ++j) f.overlay.voxels().words()(4, j, 0) = values[j];
    f.overlay.set_alpha(200);
    auto pixel_of = [&](imaging::label_value v) {
      const label_rgba c = builtin_label_colour(v);
      return v == 0 ? qRgba(0, 0, 0, 0) : qPremultiply(qRgba(c.r, c.g, c.b, 200));
    };
    // As stored, premultiplied; KJ: columns along k, rows along j.
    auto stored = [&](int row) { return reinterpret_cast<const QRgb*>(f.graphic->image().constScanLine(row))[0]; };
    for (unsigned j = 0; j < 6; ++j) QCOMPARE(stored(int(j)), pixel_of(values[j]));
    f.overlay.set_label_visible(2035, false);
    QCOMPARE(stored(4), qRgba(0, 0, 0, 0));
    QCOMPARE(stored(5), pixel_of(65535));

    f.graphic->pixmap();
    for (unsigned k = 2; k < 5; ++k)
      for (unsigned j = 1; j < 3; ++j) f.overlay.voxels().words()(4, j, k) = imaging::label_value(1000 + k);
    f.overlay.announce_change_in(voxel_box{4, 4, 1, 2, 2, 4});
    std::unique_ptr<welk_overlay_slice_graphic> fresh(
        static_cast<welk_overlay_slice_graphic*>(f.overlay.new_slice_graphic()));
    fresh->set_slice_format(slice_format::KJ);
    fresh->set_slice_position(f.graphic->slice_position());
    QVERIFY(f.graphic->image() == fresh->image());
    QVERIFY(f.graphic->pixmap().toImage() == fresh->pixmap().toImage());
  }

  void a_position_outside_the_overlay_shows_and_edits_nothing_data()
  {
    QTest::addColumn<double>("position");
    QTest::newRow("before the first slice") << -1.6;  // trunc(-1.1) = -1
    QTest::newRow("past the last slice") << 3.0;
    QTest::newRow("far away") << 1e300;
  }
  void a_position_outside_the_overlay_shows_and_edits_nothing()
  {
    QFETCH(double, position);
    fixture f(8, 6, 3);
    f.overlay.voxels().bytes().fill(1);
    f.show(1);
    QVERIFY(!f.graphic->image().isNull());
    f.graphic->set_slice_position(position);
    QCOMPARE(f.graphic->slice_index(), -1);
    QVERIFY(f.graphic->image().isNull());
    QVERIFY(f.graphic->boundingRect().isEmpty());
    QVERIFY(!f.graphic->menu_entries().contains("Copy slice below"));
    QVERIFY(!f.graphic->menu_entries().contains("Copy slice above"));

    const imaging::view3d<byte> before = [&] {
      imaging::view3d<byte> c;
      c.deep_copy(f.overlay.voxels().bytes());
      return c;
    }();
    f.edit().brush_to(f.here(), {2, 2}, true, 1);
    for (const QString& e : f.graphic->menu_entries()) f.graphic->menu_action(e, f.at(2, 2), {});
    f.edit().copy_slice_from(f.here(), 0);
    f.edit().copy_mask_from(f.here(), 2, 1);
    f.edit().grow_blob(f.here(), {2, 2});
    f.edit().threshold_blob(f.here(), {2, 2}, 0, 0, blobs::threshold_phase::press);
    // Fill-all works on every slice and so still runs; nothing else may touch the voxels.
    QVERIFY(imaging::equal(before, f.overlay.voxels()));
    QCOMPARE(f.changed.count(), 3);  // the three fill-all entries
    QCOMPARE(f.big.count(), 3);      // each ends as an edit, to be recorded

    f.show(1);
    QCOMPARE(f.graphic->slice_index(), 1);
    QVERIFY(!f.graphic->image().isNull());
  }

  void partial_redraws_match_whole_ones()
  {
    // The three displays' formats on one overlay; brush and threshold steps in the first one
    // redraw only what they touched, in every graphic.
    fixture f(9, 8, 7, slice_format::IJ, 0.5, 1.0, 2.0);
    auto image = std::make_shared<imaging::view3d<float>>(9, 8, 7);
    for (unsigned k = 0; k < 7; ++k)
      for (unsigned j = 0; j < 8; ++j)
        for (unsigned i = 0; i < 9; ++i) (*image)(i, j, k) = float((i * 5 + j * 3) % 11);
    f.image = image;
    auto make = [&](slice_format format, double position) {
      std::unique_ptr<welk_overlay_slice_graphic> g(
          static_cast<welk_overlay_slice_graphic*>(f.overlay.new_slice_graphic()));
      g->set_slice_format(format);
      g->set_slice_position(position);
      return g;
    };
    auto kj = make(slice_format::KJ, 4 * 0.5), ik = make(slice_format::IK, 5 * 1.0);
    QObject::connect(&f.overlay, &welk_geometric_object::object_changed, kj.get(), &welk_slice_graphic::update_view);
    QObject::connect(&f.overlay, &welk_geometric_object::object_changed, ik.get(), &welk_slice_graphic::update_view);
    f.show(3);
    std::vector<welk_overlay_slice_graphic*> all = {f.graphic, kj.get(), ik.get()};
    for (auto* g : all) g->pixmap();  // so that the pixmaps are patched too

    auto check = [&](const char* step) {
      for (auto* g : all) {
        auto fresh = make(g->slice_format(), g->slice_position());
        QVERIFY2(g->image() == fresh->image(), step);
        QVERIFY2(g->pixmap().toImage() == fresh->pixmap().toImage(), step);
      }
    };
    overlay_editing& edit = f.edit();
    edit.brush_to(f.here(), {4, 5}, true, 2);
    check("press");
    edit.brush_to(f.here(), {6, 5}, false, 2);
    edit.brush_to(f.here(), {1, 1}, false, 2);
    check("moves");
    edit.brush_to(f.here(), {8.4, 7.4}, true, 1);  // the slice's last corner
    edit.brush_to(f.here(), {30, -9}, false, 1);   // and off it
    check("edge");
    edit.threshold_blob(f.here(), {5, 5}, 0, 0, blobs::threshold_phase::press);
    edit.threshold_blob(f.here(), {5, 5}, 13, 0, blobs::threshold_phase::move);
    check("threshold");
    // Changes made straight into the voxels and announced without a box redraw everything.
    f.overlay.voxels().bytes().fill(3);
    f.overlay.announce_change();
    check("whole");
  }

  void a_change_box_is_seen_only_during_its_announcement()
  {
    welk_overlay overlay;
    overlay.set_size(4, 4, 4, 1, 1, 1);
    QVERIFY(!overlay.changed_box());
    std::vector<bool> seen;
    QObject::connect(&overlay, &welk_overlay::object_changed, &overlay, [&] {
      seen.push_back(overlay.changed_box() != nullptr);
      // A change announced from inside another is a change anywhere.
      if (seen.size() == 1) overlay.set_alpha(10);
      if (seen.size() == 3) QCOMPARE(overlay.changed_box()->j1, 3u);
    });
    overlay.announce_change_in({0, 1, 2, 3, 0, 0});
    QCOMPARE(seen, (std::vector<bool>{true, false}));
    overlay.announce_change_in({0, 1, 2, 3, 0, 0});
    QVERIFY(!overlay.changed_box());
    overlay.announce_change();
    QCOMPARE(seen, (std::vector<bool>{true, false, true, false}));
  }

  // ---- mouse -------------------------------------------------------------------------------

  void a_brush_stroke_through_the_scene()
  {
    fixture f(12, 10, 2);
    f.overlay.set_paint_value(2);
    f.press(f.at(3, 4));
    QCOMPARE(picture(f.slice(0)), QStringList({"............", "............", "............",
                                               "..222.......", "..222.......", "..222.......",
                                               "............", "............", "............",
                                               "............"}));
    QCOMPARE(f.changed.count(), 1);

    f.move(f.at(8, 4));  // five disks, one pixel apart, the last at the new point
    byte_slice expected(12, 10);
    for (int m = 0; m <= 5; ++m) blobs::paint_disk(expected, 3 + m, 4, blobs::brush_radius, 2);
    QCOMPARE(picture(f.slice(0)), picture(expected));
    QCOMPARE(f.changed.count(), 2);
    QCOMPARE(f.big.count(), 0);
    QCOMPARE(f.edit().last_point().x, 8.0);

    f.release(f.at(8, 4));
    QCOMPARE(f.big.count(), 1);
    QCOMPARE(picture(f.slice(1)), picture(byte_slice(12, 10)));  // other slices untouched
    // The graphic redrew what was painted.
    QCOMPARE(f.graphic->image().pixelIndex(8, 4), 2);
  }

  void a_press_paints_with_the_overlays_brush()
  {
    fixture f(30, 30, 3);
    f.overlay.set_paint_value(1);
    f.overlay.set_brush({5.5, false});
    f.show(1);
    f.press(f.at(15.2, 14.7));
    f.release(f.at(15.2, 14.7));
    byte_slice expected(30, 30);
    expected.fill(0);
    blobs::paint_disk(expected, 15.2, 14.7, 5.5, 1);
    QCOMPARE(picture(f.slice(1)), picture(expected));
    QCOMPARE(picture(f.slice(0)), picture(byte_slice(30, 30)));
    // The ball reaches the slices beside it.
    f.overlay.set_brush({5.5, true});
    f.press(f.at(15, 15));
    f.release(f.at(15, 15));
    QCOMPARE(int(f.slice(0)(15, 15)), 1);
    QCOMPARE(int(f.slice(2)(15, 15)), 1);
  }

  void the_brush_is_kept_within_its_range()
  {
    welk_overlay overlay;
    QSignalSpy changed(&overlay, &welk_overlay::brush_changed);
    QCOMPARE(overlay.brush().radius, blobs::brush_radius);
    QVERIFY(!overlay.brush().ball);
    overlay.set_brush({0.1, false});
    QCOMPARE(overlay.brush().radius, blobs::min_brush_radius);
    overlay.set_brush({80, false});
    QCOMPARE(overlay.brush().radius, blobs::max_brush_radius);
    overlay.set_brush({std::nan(""), true});
    QCOMPARE(overlay.brush().radius, blobs::max_brush_radius);
    QVERIFY(overlay.brush().ball);
    QCOMPARE(changed.count(), 3);
    overlay.set_brush({50, true});  // no change, no signal
    QCOMPARE(changed.count(), 3);
  }

  // While the overlay paints with the brush, its outline follows the mouse over the view: the
  // brush's size in scene units, drawn with a cosmetic pen in the label's colour; hidden when the
  // mouse leaves, in the other modes and where no slice is shown. Presses pass through it.
  void the_brush_outline_follows_the_mouse()
  {
    fixture f(40, 30, 3, imaging::slice_format::IJ, 0.5, 2.0, 1.0);
    f.overlay.set_paint_value(2);
    f.overlay.set_brush({4, false});
    QGraphicsEllipseItem* outline = f.graphic->brush_outline();
    QVERIFY(!outline->isVisible());

    f.move(f.at(10, 8), Qt::NoButton);  // (5, 16) in the scene
    QVERIFY(outline->isVisible());
    QCOMPARE(outline->rect(), QRectF(3, 8, 4, 16));  // a disk in pixels: 2 by 8 millimetres
    QCOMPARE(outline->pen().color(), QColor(255, 0, 0));
    QVERIFY(outline->pen().isCosmetic());
    QCOMPARE(f.scene->itemAt(f.at(10, 8), QTransform()), static_cast<QGraphicsItem*>(f.graphic));

    f.overlay.set_brush({6, false});  // resized under a still mouse
    QCOMPARE(outline->rect(), QRectF(2, 4, 6, 24));
    f.overlay.set_brush({6, true});  // a ball is round in millimetres
    QCOMPARE(outline->rect(), QRectF(2, 13, 6, 6));
    f.overlay.set_paint_value(0);
    QCOMPARE(outline->pen().color(), QColor(Qt::white));
    f.overlay.set_paint_value(1);
    QCOMPARE(outline->pen().color(), QColor(0, 255, 0));

    f.move(f.at(12, 9), Qt::LeftButton);  // follows a drag too
    QCOMPARE(outline->rect().center(), f.at(12, 9));

    f.overlay.set_mouse_action(overlay_action::grow);
    QVERIFY(!outline->isVisible());
    f.overlay.set_mouse_action(overlay_action::brush);
    QVERIFY(outline->isVisible());
    f.overlay.set_editable(false);
    QVERIFY(!outline->isVisible());
    f.overlay.set_editable(true);
    QVERIFY(outline->isVisible());

    f.show(7);  // past the last slice
    QVERIFY(!outline->isVisible());
    f.show(2);
    QVERIFY(outline->isVisible());

    QGraphicsView view(f.scene.get());  // the mouse leaves the view's viewport
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(view.viewport(), &leave);
    QVERIFY(!outline->isVisible());
    f.overlay.set_brush({3, true});  // stays hidden until the mouse is back
    QVERIFY(!outline->isVisible());
  }

  void a_release_ends_every_gesture_with_one_big_change_data()
  {
    QTest::addColumn<overlay_action>("action");
    QTest::newRow("brush") << overlay_action::brush;
    QTest::newRow("grow") << overlay_action::grow;
    QTest::newRow("threshold") << overlay_action::threshold;
  }
  void a_release_ends_every_gesture_with_one_big_change()
  {
    QFETCH(overlay_action, action);
    fixture f(8, 6, 1);
    f.overlay.set_mouse_action(action);
    f.press(f.at(2, 2));
    f.move(f.at(3, 2));
    f.release(f.at(3, 2));
    QCOMPARE(f.big.count(), 1);
  }

  // Only the left button edits: a middle-button drag paints nothing and records nothing, and
  // the same drag with the left button paints.
  void only_the_left_button_paints()
  {
    fixture f(8, 6, 1);
    f.overlay.set_paint_value(3);
    f.press(f.at(2, 2), Qt::MiddleButton);
    f.move(f.at(4, 2), Qt::MiddleButton);
    f.release(f.at(4, 2), Qt::MiddleButton);
    QCOMPARE(picture(f.slice(0)), picture(byte_slice(8, 6)));
    QCOMPARE(f.big.count(), 0);
    f.press(f.at(2, 2), Qt::LeftButton);
    f.move(f.at(4, 2), Qt::LeftButton);
    f.release(f.at(4, 2), Qt::LeftButton);
    byte_slice expected(8, 6);
    for (int x = 2; x <= 4; ++x) blobs::paint_disk(expected, x, 2, blobs::brush_radius, 3);
    QCOMPARE(picture(f.slice(0)), picture(expected));
    QCOMPARE(f.big.count(), 1);
  }

  void a_right_press_shows_the_menu_and_never_paints_data()
  {
    QTest::addColumn<bool>("editable");
    QTest::addColumn<overlay_action>("action");
    QTest::newRow("paint") << true << overlay_action::brush;
    QTest::newRow("grow") << true << overlay_action::grow;
    QTest::newRow("threshold") << true << overlay_action::threshold;
    QTest::newRow("not editable") << false << overlay_action::brush;
  }
  void a_right_press_shows_the_menu_and_never_paints()
  {
    QFETCH(bool, editable);
    QFETCH(overlay_action, action);
    fixture f(8, 6, 3);
    f.overlay.set_paint_value(1);
    f.overlay.set_editable(editable);
    f.overlay.set_mouse_action(action);
    f.show(1);
    fake_menu menu;
    f.graphic->set_menu_runner(menu.runner());

    f.press(f.at(2, 2), Qt::RightButton, QPoint(300, 200));
    QCOMPARE(menu.shown, 1);
    QCOMPARE(menu.offered, f.graphic->menu_entries());
    QCOMPARE(menu.shown_at, QPoint(300, 200));
    f.move(f.at(5, 3), Qt::RightButton);
    f.release(f.at(5, 3), Qt::RightButton);
    QCOMPARE(picture(f.slice(1)), blank_8x6);
    QCOMPARE(f.changed.count(), 0);
    QCOMPARE(f.big.count(), 0);

    // A chosen entry is carried out at the press point.
    f.slice(1)(2, 2) = 2;
    menu.choice = "Set Blob to Blue";
    f.press(f.at(2, 2), Qt::RightButton);
    QCOMPARE(int(f.slice(1)(2, 2)), 3);
    QCOMPARE(f.changed.count(), 1);
    // The menu's operation ends with the signal that records it; the release adds none.
    QCOMPARE(f.big.count(), 1);
    f.release(f.at(2, 2), Qt::RightButton);
    QCOMPARE(f.big.count(), 1);
  }

  // The overlay's tool runs the left button's gesture and adds its entries after the graphic's:
  // a tool of its own, which paints label 4 where pressed and offers one entry that clears the
  // slice, is what the graphic runs in place of the bare action.
  void the_overlays_tool_runs_the_gesture_and_adds_menu_entries()
  {
    struct stamp_tool : slice_tool {
      mutable int presses = 0, moves = 0, releases = 0;
      overlay_action action() const override { return overlay_action::brush; }
      void press(const slice_tool_context& c) const override
      {
        ++presses;
        c.editing.set_blob_value(c.slice, c.at, 4);
      }
      void move(const slice_tool_context&) const override { ++moves; }
      bool release(const slice_tool_context&) const override { return ++releases == 1; }
      QStringList menu_entries() const override { return {"Clear here"}; }
      void menu_action(int n, const slice_tool_context& c) const override
      {
        if (n == 0) c.editing.delete_value(c.slice, 4);
      }
    } tool;
    fixture f(8, 6, 3);
    f.overlay.set_editable(true);
    f.overlay.set_tool(tool);
    f.show(1);
    f.slice(1)(2, 2) = 1;
    f.press(f.at(2, 2));
    f.move(f.at(3, 2));
    f.release(f.at(3, 2));
    QCOMPARE(tool.presses, 1);
    QCOMPARE(tool.moves, 1);
    QCOMPARE(tool.releases, 1);
    QCOMPARE(int(f.slice(1)(2, 2)), 4);
    QCOMPARE(f.big.count(), 1);

    fake_menu menu;
    menu.choice = "Clear here";
    f.graphic->set_menu_runner(menu.runner());
    f.press(f.at(2, 2), Qt::RightButton);
    QCOMPARE(menu.offered.last(), QString("Clear here"));
    QCOMPARE(menu.offered.size(), f.graphic->menu_entries().size());
    QCOMPARE(int(f.slice(1)(2, 2)), 0);
    QCOMPARE(f.big.count(), 2);
    // A bare action again: no entries of the tool's.
    f.overlay.set_mouse_action(overlay_action::brush);
    QVERIFY(!f.graphic->menu_entries().contains("Clear here"));
  }

  // Locked while a file is read or written in the background: a right press shows no menu and
  // changes nothing, whatever the mode; unlocked, the menu is back.
  void a_locked_overlay_shows_no_menu()
  {
    fixture f(8, 6, 3);
    f.overlay.set_editable(true);
    f.overlay.set_mouse_action(overlay_action::brush);
    f.show(1);
    fake_menu menu;
    menu.choice = "Set Blob to Blue";
    f.graphic->set_menu_runner(menu.runner());
    f.slice(1)(2, 2) = 2;
    f.overlay.set_locked(true);
    f.press(f.at(2, 2), Qt::RightButton);
    f.release(f.at(2, 2), Qt::RightButton);
    QCOMPARE(menu.shown, 0);
    QCOMPARE(int(f.slice(1)(2, 2)), 2);
    QCOMPARE(f.changed.count(), 0);
    QCOMPARE(f.big.count(), 0);
    f.overlay.set_locked(false);
    f.press(f.at(2, 2), Qt::RightButton);
    QCOMPARE(menu.shown, 1);
    QCOMPARE(int(f.slice(1)(2, 2)), 3);
  }

  void nothing_happens_when_not_editable_data()
  {
    QTest::addColumn<overlay_action>("action");
    QTest::newRow("brush") << overlay_action::brush;
    QTest::newRow("grow") << overlay_action::grow;
    QTest::newRow("threshold") << overlay_action::threshold;
  }
  void nothing_happens_when_not_editable()
  {
    QFETCH(overlay_action, action);
    fixture f(8, 6, 1);
    auto image = std::make_shared<imaging::view3d<float>>(8, 6, 1);
    f.image = image;
    f.overlay.set_paint_value(1);
    f.overlay.set_mouse_action(action);
    f.overlay.set_editable(false);
    f.slice(0)(2, 2) = 1;
    f.press(f.at(2, 2));
    // The press still belongs to the graphic, so the gesture does not reach items below it.
    QCOMPARE(f.scene->mouseGrabberItem(), f.graphic);
    f.move(f.at(4, 3));
    f.release(f.at(4, 3));
    QStringList expected = blank_8x6;
    expected[2][2] = '1';
    QCOMPARE(picture(f.slice(0)), expected);
    QCOMPARE(f.changed.count(), 0);
    QCOMPARE(f.big.count(), 0);
  }

  // ---- context menu ------------------------------------------------------------------------

  void menu_entries_follow_the_slice_data()
  {
    QTest::addColumn<int>("nk");
    QTest::addColumn<int>("slice");
    QTest::addColumn<bool>("below");
    QTest::addColumn<bool>("above");
    QTest::newRow("first") << 4 << 0 << false << true;
    QTest::newRow("middle") << 4 << 2 << true << true;
    QTest::newRow("last") << 4 << 3 << true << false;
    QTest::newRow("single") << 1 << 0 << false << false;
  }
  void menu_entries_follow_the_slice()
  {
    QFETCH(int, nk);
    QFETCH(int, slice);
    QFETCH(bool, below);
    QFETCH(bool, above);
    fixture f(5, 5, unsigned(nk));
    f.show(slice);
    QStringList expected = {"Delete Blob", "Delete Green Blobs", "Delete Red Blobs", "Delete Blue Blobs",
                            "Set Blob to Green", "Set Blob to Red", "Set Blob to Blue", "Set Blob to active label"};
    if (below) expected << "Copy slice below";
    if (above) expected << "Copy slice above";
    if (below) expected << "Copy mask below";
    if (above) expected << "Copy mask above";
    expected << "Grow blob"
             << "Threshold blob"
             << "Fill Green blobs"
             << "Fill Red blobs"
             << "Fill Blue blobs"
             << "Fill all Green blobs"
             << "Fill all Red blobs"
             << "Fill all Blue blobs";
    QCOMPARE(f.graphic->menu_entries(), expected);
  }

  void menu_operations_data()
  {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QStringList>("slice0");
    QTest::addColumn<QStringList>("slice1");
    QTest::addColumn<QStringList>("slice2");
    QTest::addColumn<QStringList>("expected1");
    // Slice 1 is the current slice; 0 is below it, 2 above.
    const QStringList below = {"........", ".111....", ".1.1....", ".111.22.", "......2.", "........"};
    const QStringList current = {"11......", "11...3..", "...11...", "..11..2.", "......22", "1......."};
    const QStringList above = {"........", "..22....", "..23....", "........", ".....X..", "........"};

    QTest::newRow("delete blob") << "Delete Blob" << QPoint(3, 2) << below << current << above
                                 << QStringList{"11......", "11...3..", "........", "......2.", "......22", "1......."};
    QTest::newRow("delete blob on empty voxel") << "Delete Blob" << QPoint(7, 0) << below << current << above
                                                << current;
    QTest::newRow("delete green blobs") << "Delete Green Blobs" << QPoint(0, 0) << below << current << above
                                        << QStringList{"........", ".....3..", "........", "......2.", "......22", "........"};
    QTest::newRow("delete red blobs") << "Delete Red Blobs" << QPoint(0, 0) << below << current << above
                                      << QStringList{"11......", "11...3..", "...11...", "..11....", "........", "1......."};
    QTest::newRow("delete blue blobs") << "Delete Blue Blobs" << QPoint(0, 0) << below << current << above
                                       << QStringList{"11......", "11......", "...11...", "..11..2.", "......22", "1......."};
    // The blob at (3, 2) reaches (2, 3) through (3, 3); the green at (0, 0) touches it nowhere.
    QTest::newRow("set blob to green") << "Set Blob to Green" << QPoint(6, 4) << below << current << above
                                       << QStringList{"11......", "11...3..", "...11...", "..11..1.", "......11", "1......."};
    QTest::newRow("set blob to red") << "Set Blob to Red" << QPoint(3, 2) << below << current << above
                                     << QStringList{"11......", "11...3..", "...22...", "..22..2.", "......22", "1......."};
    QTest::newRow("set blob to blue") << "Set Blob to Blue" << QPoint(0, 1) << below << current << above
                                      << QStringList{"33......", "33...3..", "...11...", "..11..2.", "......22", "1......."};
    QTest::newRow("copy slice below") << "Copy slice below" << QPoint(0, 0) << below << current << above << below;
    QTest::newRow("copy slice above") << "Copy slice above" << QPoint(0, 0) << below << current << above << above;
    QTest::newRow("copy mask below") << "Copy mask below" << QPoint(0, 0) << below << current << above
                                     << QStringList{"........", ".111....", ".1.1....", ".111.11.", "......1.", "........"};
    // Any label above becomes green, 255 included; everything else is cleared.
    QTest::newRow("copy mask above") << "Copy mask above" << QPoint(0, 0) << below << current << above
                                     << QStringList{"........", "..11....", "..11....", "........", ".....1..", "........"};
    const QStringList ring = {"........", ".1111...", ".1.21...", ".1111.1.", "......1.", "........"};
    QTest::newRow("fill green blobs") << "Fill Green blobs" << QPoint(0, 0) << below << ring << above
                                      << QStringList{"........", ".1111...", ".1111...", ".1111.1.", "......1.", "........"};
    QTest::newRow("fill red blobs without red") << "Fill Red blobs" << QPoint(0, 0) << below << ring << above
                                                << ring;
    const QStringList blue_ring = {"........", ".333....", ".3.3.33.", ".333.3..", ".....33.", "........"};
    QTest::newRow("fill blue blobs") << "Fill Blue blobs" << QPoint(0, 0) << below << blue_ring << above
                                     << QStringList{"........", ".333....", ".333.33.", ".333.3..", ".....33.", "........"};
    QTest::newRow("unknown entry") << "Paint it black" << QPoint(0, 0) << below << current << above << current;
  }
  void menu_operations()
  {
    QFETCH(QString, entry);
    QFETCH(QPoint, pixel);
    QFETCH(QStringList, slice0);
    QFETCH(QStringList, slice1);
    QFETCH(QStringList, slice2);
    QFETCH(QStringList, expected1);
    // IK, with unequal widths, so that the slices are not the memory's rows and points are scaled.
    fixture f(8, 3, 6, slice_format::IK, 0.7, 1.9, 1.3);
    f.show(1);
    // IK slices of an 8 x 3 x 6 volume are 8 x 6.
    draw(f.slice(0), slice0);
    draw(f.slice(1), slice1);
    draw(f.slice(2), slice2);
    f.overlay.set_editable(false);
    f.changed.clear();

    f.graphic->menu_action(entry, f.at(pixel.x(), pixel.y()), {});
    QCOMPARE(picture(f.slice(1)), expected1);
    QCOMPARE(picture(f.slice(0)), slice0);
    QCOMPARE(picture(f.slice(2)), slice2);
    QCOMPARE(f.changed.count(), entry == "Paint it black" ? 0 : 1);
    // An operation that announced a change ends with the signal that records it.
    QCOMPARE(f.big.count(), f.changed.count());
    // The picture follows every announced change.
    if (f.changed.count())
      QCOMPARE(f.graphic->image().pixelIndex(int(pixel.x()), int(pixel.y())),
             int(f.slice(1)(unsigned(pixel.x()), unsigned(pixel.y()))));
  }

  void delete_green_blobs_keeps_the_other_slices()
  {
    fixture f(5, 4, 3, slice_format::KJ);  // KJ slices are 3 x 4, one per i
    for (unsigned i = 0; i < 5; ++i) draw(f.slice(i), {"1.1", "11.", "..2", "1.1"});
    f.show(2);
    f.graphic->menu_action("Delete Green Blobs", {}, {});
    QCOMPARE(picture(f.slice(2)), QStringList({"...", "...", "..2", "..."}));
    for (unsigned i : {0u, 1u, 3u, 4u}) QCOMPARE(picture(f.slice(i)), QStringList({"1.1", "11.", "..2", "1.1"}));
  }

  void fill_all_visits_every_slice_of_the_format()
  {
    // In KJ there is one slice per i: all ni = 5 of them get filled, and only they exist.
    fixture f(5, 4, 4, slice_format::KJ);
    QCOMPARE(f.graphic->n_slices(), 5u);
    const QStringList ring = {"333.", "3.3.", "333.", "...."};
    for (unsigned i = 0; i < 5; ++i) draw(f.slice(i), ring);
    f.graphic->menu_action("Fill all Blue blobs", {}, {});
    for (unsigned i = 0; i < 5; ++i) QCOMPARE(picture(f.slice(i)), QStringList({"333.", "333.", "333.", "...."}));
    QCOMPARE(f.changed.count(), 1);
  }

  void copies_onto_the_slice_itself_or_outside_do_nothing()
  {
    fixture f(4, 4, 3);
    f.show(1);
    draw(f.slice(0), {"1...", "....", "....", "...."});
    f.edit().copy_slice_from(f.here(), 1);
    f.edit().copy_mask_from(f.here(), 1, 1);
    f.edit().copy_slice_from(f.here(), 3);
    f.edit().copy_mask_from(f.here(), -1, 1);
    QCOMPARE(f.changed.count(), 0);
    QCOMPARE(picture(f.slice(1)), QStringList({"....", "....", "....", "...."}));
  }

  // ---- awkward labels and points -----------------------------------------------------------

  void label_255_and_points_off_the_slice_are_safe_data()
  {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QPointF>("pixel");
    QTest::addColumn<QStringList>("expected");
    const QStringList start = {"XX...", "X..1.", "....."};
    QTest::newRow("recolour a 255 blob") << "Set Blob to Red" << QPointF(0, 0) << QStringList{"22...", "2..1.", "....."};
    QTest::newRow("delete a 255 blob") << "Delete Blob" << QPointF(1, 0) << QStringList{".....", "...1.", "....."};
    // The right and bottom edges of the bounding rectangle round to the pixel past the end.
    QTest::newRow("right edge") << "Delete Blob" << QPointF(4.5, 1) << start;
    QTest::newRow("bottom edge") << "Set Blob to Blue" << QPointF(3, 2.5) << start;
    QTest::newRow("far off") << "Delete Blob" << QPointF(1e9, -1e9) << start;
    QTest::newRow("not a number") << "Delete Blob" << QPointF(qQNaN(), 0) << start;
    QTest::newRow("grow off the slice") << "Grow blob" << QPointF(7, 1) << start;
    QTest::newRow("threshold off the slice") << "Threshold blob" << QPointF(-3, 1) << start;
    QTest::newRow("threshold a 255 blob") << "Threshold blob" << QPointF(0, 0) << start;
    QTest::newRow("grow a 255 blob") << "Grow blob" << QPointF(0, 0) << start;
  }
  void label_255_and_points_off_the_slice_are_safe()
  {
    QFETCH(QString, entry);
    QFETCH(QPointF, pixel);
    QFETCH(QStringList, expected);
    fixture f(5, 3, 1);
    // The 255 blob is far brighter than anything around it, so a grow finds nothing to take.
    auto image = std::make_shared<imaging::view3d<std::int16_t>>(5, 3, 1);
    for (unsigned j = 0; j < 3; ++j)
      for (unsigned i = 0; i < 5; ++i) (*image)(i, j, 0) = std::int16_t(7 * i + 13 * j);
    (*image)(0, 0, 0) = (*image)(1, 0, 0) = (*image)(0, 1, 0) = 500;
    f.image = image;
    draw(f.slice(0), {"XX...", "X..1.", "....."});
    f.graphic->menu_action(entry, f.at(pixel.x(), pixel.y()), {});
    // A threshold of the 255 blob widens the storage for its brighter part (256, of which the
    // even blob has none): read at either width.
    QStringList shown;
    for (unsigned j = 0; j < 3; ++j) {
      QString row;
      for (unsigned i = 0; i < 5; ++i) {
        const unsigned v = f.overlay.voxels().at(i, j, 0);
        row += v <= 255 ? label_pictures::char_of(std::uint8_t(v)) : QChar('?');
      }
      shown << row;
    }
    QCOMPARE(shown, expected);
  }

  // ---- labels beyond three ------------------------------------------------------------------

  // The brush paints any byte, and the picture shows it in the label's colour: built in, then
  // as a loaded table gives it (with the label's own opacity times the overlay's).
  void painting_with_label_57()
  {
    fixture f(6, 4, 1);
    f.overlay.set_alpha(200);
    f.overlay.set_paint_value(57);
    f.press(f.at(1, 1));
    f.release(f.at(1, 1));
    QCOMPARE(int(f.overlay.voxels().bytes()(1, 1, 0)), 57);
    QCOMPARE(f.big.count(), 1);
    const label_rgba c = builtin_label_colour(57);
    QCOMPARE(f.graphic->image().pixel(1, 1), qRgba(c.r, c.g, c.b, 200));

    label_table t;
    t.set_entry(57, {{10, 20, 30, 128}, true, "Postcentral_L"});
    f.overlay.set_labels(t);
    QCOMPARE(f.graphic->image().pixel(1, 1), qRgba(10, 20, 30, 200 * 128 / 255));
    QCOMPARE(f.graphic->image().pixel(5, 3), qRgba(0, 0, 0, 0));
  }

  void hiding_a_label_changes_the_picture_not_the_voxels()
  {
    fixture f(4, 2, 2);
    draw(f.slice(0), {"1X2.", "3X.1"});
    draw(f.slice(1), {"XXXX", "...."});
    f.overlay.announce_change();
    const imaging::view3d<byte> before = [&] {
      imaging::view3d<byte> copy;
      copy.deep_copy(f.overlay.voxels().bytes());
      return copy;
    }();
    f.show(0);
    const QImage shown = f.graphic->image().convertToFormat(QImage::Format_ARGB32);
    QSignalSpy labels(&f.overlay, &welk_overlay::labels_changed);
    f.changed.clear();

    f.overlay.set_label_visible(255, false);
    QCOMPARE(labels.count(), 1);
    QCOMPARE(f.changed.count(), 1);
    QCOMPARE(f.graphic->image().pixel(1, 0), qRgba(0, 0, 0, 0));
    QCOMPARE(f.graphic->image().pixel(1, 1), qRgba(0, 0, 0, 0));
    for (const QPoint p : {QPoint(0, 0), QPoint(2, 0), QPoint(0, 1), QPoint(3, 1)})
      QCOMPARE(f.graphic->image().pixel(p), shown.pixel(p));
    QVERIFY(imaging::equal(before, f.overlay.voxels()));
    // Hidden on every slice, and on a brush step patched into the picture.
    f.overlay.set_paint_value(255);
    f.press(f.at(3, 0));
    f.release(f.at(3, 0));
    QCOMPARE(int(f.overlay.voxels().bytes()(3, 0, 0)), 255);
    QCOMPARE(f.graphic->image().pixel(3, 0), qRgba(0, 0, 0, 0));
    f.show(1);
    QCOMPARE(f.graphic->image().pixel(0, 0), qRgba(0, 0, 0, 0));

    // The same again changes nothing; showing it brings the colour back.
    f.overlay.set_label_visible(255, false);
    QCOMPARE(labels.count(), 1);
    f.overlay.set_label_visible(255, true);
    QCOMPARE(f.graphic->image().pixel(0, 0), shown.pixel(1, 0));
  }

  void set_blob_to_active_label()
  {
    fixture f(6, 3, 1);
    draw(f.slice(0), {"11..2.", ".1..2.", "......"});
    QCOMPARE(int(f.overlay.active_label()), 1);
    QSignalSpy active(&f.overlay, &welk_overlay::active_label_changed);
    f.overlay.set_active_label(57);
    f.overlay.set_active_label(0);  // erasing is no label to paint
    f.overlay.set_active_label(57);
    QCOMPARE(active.count(), 1);
    QCOMPARE(int(f.overlay.active_label()), 57);
    f.graphic->menu_action("Set Blob to active label", f.at(1, 1), {});
    QCOMPARE(picture(f.slice(0)), QStringList({"??..2.", ".?..2.", "......"}));
    QCOMPARE(int(f.overlay.voxels().bytes()(0, 0, 0)), 57);
    QCOMPARE(f.changed.count(), 1);
  }

  // The mouse paints and recolours with labels past 255 through the slice graphic's tool: the
  // storage widens at the first such write, every value is kept, and the gesture ends once.
  void mouse_and_menu_with_labels_past_255()
  {
    fixture f(6, 3, 2);
    draw(f.slice(0), {"11..2.", ".1..2.", "......"});
    f.overlay.set_paint_value(2035);
    f.press(f.at(5, 2));
    f.release(f.at(5, 2));
    QVERIFY(f.overlay.voxels().wide());
    QCOMPARE(int(f.overlay.voxels().at(5, 2, 0)), 2035);
    QCOMPARE(int(f.overlay.voxels().at(4, 0, 0)), 2);
    QCOMPARE(f.big.count(), 1);
    f.overlay.set_active_label(65535);
    f.graphic->menu_action("Set Blob to active label", f.at(1, 1), {});
    for (const auto& [i, j] : {std::pair{0u, 0u}, std::pair{1u, 0u}, std::pair{1u, 1u}})
      QCOMPARE(int(f.overlay.voxels().at(i, j, 0)), 65535);
    QCOMPARE(int(f.overlay.voxels().at(5, 2, 0)), 2035);
    QCOMPARE(int(f.overlay.voxels().at(5, 2, 1)), 0);
  }

  void brush_strokes_off_the_slice_paint_only_what_reaches_it()
  {
    fixture f(6, 4, 1);
    f.overlay.set_paint_value(1);
    f.press(f.at(0, 1.5));
    f.move(f.at(-40, 1.5));
    f.move(f.at(1e12, -1e12));
    f.release(f.at(1e12, -1e12));
    QCOMPARE(picture(f.slice(0)), QStringList({"......", "11....", "11....", "......"}));
    QCOMPARE(f.big.count(), 1);
  }
};

WELK_TEST_CLASS(test_overlay_slice_graphic)
#include "test_overlay_slice_graphic.moc"
