// Growing and thresholding blobs through the overlay slice graphic: which image slice it reads,
// its caches, the threshold gesture and what happens without usable image data.

#include <QtTest>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>

#include "common/console_tee.h"
#include "common/foreign_volume.h"
#include "common/test_registry.h"
#include "overlay/blob_growing.h"
#include "overlay_graphic_fixture.h"

using graphic_test::byte;
using graphic_test::byte_slice;
using graphic_test::draw;
using graphic_test::fake_menu;
using graphic_test::fixture;
using graphic_test::picture;
using imaging::slice_format;

namespace {

// Collects what is written to std::cout while it lives.
class cout_capture {
 public:
  std::string text() const { return out_.str(); }

 private:
  welk_test::stream_capture out_{welk_test::out_tee()};
};

// A float image whose slice 0 (IJ) holds the given values row by row; the rest is 0.
std::shared_ptr<imaging::view3d<float>> float_image(unsigned ni, unsigned nj, unsigned nk,
                                                    std::initializer_list<std::initializer_list<float>> rows)
{
  auto image = std::make_shared<imaging::view3d<float>>(ni, nj, nk);
  unsigned j = 0;
  for (const auto& row : rows) {
    unsigned i = 0;
    for (float v : row) (*image)(i++, j, 0) = v;
    ++j;
  }
  return image;
}

// Blob of label 1 at (1, 1) .. (4, 1) over intensities 10, 20, 30, 40: mean 25, sd sqrt(125).
struct threshold_setup {
  fixture f{6, 3, 1};
  threshold_setup()
  {
    f.image = float_image(6, 3, 1, {{0, 0, 0, 0, 0, 0}, {0, 10, 20, 30, 40, 0}, {0, 0, 0, 0, 0, 0}});
    draw(f.slice(0), {"......", ".1111.", "......"});
    f.overlay.set_mouse_action(overlay_action::threshold);
  }
};

const double blob_sd = std::sqrt(125.0);

QPoint press_position(fixture& f) { return QPoint(f.edit().threshold().press_x, f.edit().threshold().press_y); }

}  // namespace

class test_overlay_graphic_growing : public QObject {
  Q_OBJECT

 private slots:
  void grow_works_on_the_image_slice_under_the_overlay_slice()
  {
    // KJ slices (k across, j down, one per i) of a volume whose slices all differ, so that a
    // wrong slice or axis of the image would grow another shape.
    fixture f(5, 20, 20, slice_format::KJ, 1.0, 0.8, 1.2);
    auto image = std::make_shared<imaging::view3d<std::int16_t>>(5, 20, 20);
    for (unsigned k = 0; k < 20; ++k)
      for (unsigned j = 0; j < 20; ++j)
        for (unsigned i = 0; i < 5; ++i) {
          // A noisy bright disc of radius 8 whose centre moves with i.
          const double dk = double(k) - 6.0 - i, dj = double(j) - 9.0;
          (*image)(i, j, k) = std::int16_t(dk * dk + dj * dj <= 64 ? 200 + (j * 7 + k * 3) % 5 : (k * 13 + j * 11) % 40);
        }
    f.image = image;
    f.show(2);
    byte_slice s = f.slice(2);
    for (unsigned j = 8; j <= 10; ++j)
      for (unsigned k = 7; k <= 9; ++k) s(k, j) = 1;
    byte_slice expected;
    expected.deep_copy(s);
    blobs::float_slice im;
    QCOMPARE(blobs::float_image_slice(*image, 2, slice_format::KJ, im), blobs::image_slice_status::ok);
    const std::size_t grown = blobs::grow_blob(expected, blobs::compute_features(im), 8, 9);
    QVERIFY(grown > 0);

    f.changed.clear();
    f.edit().grow_blob(f.here(), {8.2, 8.9});
    QCOMPARE(picture(f.slice(2)), picture(expected));
    QCOMPARE(f.changed.count(), 1);
    // Only the bright disc is taken.
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned k = 0; k < s.ni(); ++k)
        if (s(k, j)) QVERIFY((*image)(2, j, k) >= 200);
    QCOMPARE(picture(f.slice(1)), picture(byte_slice(20, 20)));
  }

  void a_grow_drag_keeps_growing_and_ends_with_one_big_change()
  {
    fixture f(16, 5, 1);
    // Three planes: the features are the raw planes, equal everywhere, so every empty pixel
    // within reach of the blob is taken.
    auto image = std::make_shared<imaging::view3d<float>>(16, 5, 1, 3);
    image->fill(50);
    f.image = image;
    f.slice(0)(1, 2) = 3;
    f.overlay.set_mouse_action(overlay_action::grow);
    f.press(f.at(1, 2));
    const QStringList after_press = picture(f.slice(0));
    QVERIFY(after_press != picture(byte_slice(16, 5)));
    f.move(f.at(1, 2));
    f.move(f.at(2, 2));
    f.release(f.at(2, 2));
    QCOMPARE(f.changed.count(), 3);
    QCOMPARE(f.big.count(), 1);
    // Each step reaches five pixels further: after three the whole slice is blue.
    QCOMPARE(picture(f.slice(0)), QStringList(5, "3333333333333333"));
  }

  void grow_on_an_empty_voxel_changes_nothing_but_still_signals()
  {
    fixture f(6, 4, 1);
    auto image = std::make_shared<imaging::view3d<std::uint8_t>>(6, 4, 1);
    image->fill(9);
    f.image = image;
    draw(f.slice(0), {"......", ".22...", "......", "......"});
    f.edit().grow_blob(f.here(), {4, 3});
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".22...", "......", "......"}));
    QCOMPARE(f.changed.count(), 1);
  }

  void the_caches_follow_the_slice_and_the_image()
  {
    fixture f(4, 3, 2);
    auto first = std::make_shared<imaging::view3d<std::int32_t>>(4, 3, 2);
    first->fill(5);
    f.image = first;
    const blobs::float_slice a = f.edit().feature_slice(f.here());
    QCOMPARE(a.nplanes(), 3u);
    QCOMPARE(a(1, 1, 0), 5.0f);
    // Asked again on the same slice and image: the same planes, not new ones.
    QCOMPARE(f.edit().feature_slice(f.here()).top_left_ptr(), a.top_left_ptr());

    // Another slice.
    (*first)(1, 1, 1) = 8;
    f.show(1);
    QCOMPARE(f.edit().feature_slice(f.here())(1, 1, 0), 8.0f);

    // A new image of the same size and type at the same slice index.
    auto second = std::make_shared<imaging::view3d<std::int32_t>>(4, 3, 2);
    second->fill(-7);
    f.image = second;
    QCOMPARE(f.edit().image_slice(f.here())(1, 1), -7.0f);
    QCOMPARE(f.edit().feature_slice(f.here())(1, 1, 0), -7.0f);

    // The same image resized in place.
    second->set_size(4, 3, 3);
    second->fill(2);
    QCOMPARE(f.edit().feature_slice(f.here())(1, 1, 0), 2.0f);
  }

  void a_float_slice_does_not_keep_a_dropped_image_alive()
  {
    fixture f(4, 3, 2);
    auto image = std::make_shared<imaging::view3d<float>>(4, 3, 2);
    image->fill(1.5f);
    f.image = image;
    QCOMPARE(f.edit().image_slice(f.here())(0, 0), 1.5f);  // shares the image's pixels
    const std::weak_ptr<void> pixels = image->memory();
    image.reset();
    f.image.reset();
    QVERIFY(!pixels.expired());
    // The editor resizes the overlay after every image load, which redraws the graphics.
    f.overlay.set_size(4, 3, 2, 1, 1, 1);
    QVERIFY(pixels.expired());
    QCOMPARE(f.edit().image_slice(f.here()).size(), std::size_t(0));
  }

  void without_usable_image_data_nothing_changes_data()
  {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("no image") << 0 << "";
    QTest::newRow("empty image") << 1 << "";
    QTest::newRow("unreadable vxl_uint_16")
        << 2 << "welk_overlay_slice_graphic can't cope with image type:vxl_uint_16\n";
    QTest::newRow("unreadable double") << 3 << "welk_overlay_slice_graphic can't cope with image type:double\n";
    QTest::newRow("image with fewer slices") << 4 << "";
  }
  void without_usable_image_data_nothing_changes()
  {
    QFETCH(int, kind);
    QFETCH(QString, message);
    fixture f(5, 4, 3);
    if (kind == 1) f.image = std::make_shared<imaging::view3d<float>>();
    if (kind == 2) f.image = std::make_shared<foreign_volume>(5, 4, 3);
    if (kind == 3) f.image = std::make_shared<foreign_volume>(5, 4, 3, imaging::pixel_format::float64);
    if (kind == 4) f.image = std::make_shared<imaging::view3d<float>>(5, 4, 2);
    f.show(2);
    const QStringList start = {".....", ".11..", ".12..", "....."};
    draw(f.slice(2), start);

    cout_capture out;
    f.edit().grow_blob(f.here(), {1, 1});
    f.edit().grow_blob(f.here(), {1, 2});
    QCOMPARE(f.changed.count(), 2);
    f.changed.clear();
    QCOMPARE(f.edit().threshold_blob(f.here(), {1, 1}, 10, 0, blobs::threshold_phase::press), 0.0f);
    QCOMPARE(f.edit().threshold_blob(f.here(), {1, 1}, 30, 0, blobs::threshold_phase::move), 0.0f);
    QCOMPARE(f.edit().threshold_blob(f.here(), {1, 1}, 30, 0, blobs::threshold_phase::release), 0.0f);
    QCOMPARE(picture(f.slice(2)), start);
    QCOMPARE(f.changed.count(), 0);
    QCOMPARE(f.edit().threshold().threshold, blobs::unset_threshold);
    QVERIFY(f.edit().feature_slice(f.here()).empty());
    // Said once for the slice, not at every use.
    QCOMPARE(QString::fromStdString(out.text()), message);
  }

  // ---- thresholding ------------------------------------------------------------------------

  void a_threshold_drag_moves_one_sd_per_twenty_pixels()
  {
    threshold_setup t;
    fixture& f = t.f;
    QCOMPARE(f.edit().threshold().threshold, -999.0f);

    // The first press starts at the blob's mean, which already lifts the brighter half.
    f.press(f.at(2, 1), Qt::LeftButton, QPoint(100, 50));
    QCOMPARE(f.edit().threshold().threshold, 25.0f);
    QCOMPARE(f.edit().threshold().label, byte(1));
    QCOMPARE(press_position(f), QPoint(100, 50));
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1122.", "......"}));
    QCOMPARE(f.changed.count(), 1);

    f.move(f.at(2, 1), Qt::LeftButton, QPoint(120, 70));  // one sd up; the vertical part counts for nothing
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1112.", "......"}));
    f.move(f.at(5, 2), Qt::LeftButton, QPoint(80, 50));  // one sd down, wherever the mouse is
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1222.", "......"}));
    QCOMPARE(f.edit().threshold().threshold, 25.0f);  // only the release keeps it
    QCOMPARE(f.big.count(), 0);

    f.release(f.at(5, 2), Qt::LeftButton, QPoint(140, 50));
    QCOMPARE(f.edit().threshold().threshold, float(25.0 + 2 * blob_sd));
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1111.", "......"}));
    QCOMPARE(f.big.count(), 1);
    QCOMPARE(f.changed.count(), 4);

    // The direct form returns the threshold it applied.
    QCOMPARE(f.edit().threshold_blob(f.here(), {1, 1}, 0, 0, blobs::threshold_phase::press), float(25.0 + 2 * blob_sd));
    const double sd = std::sqrt(f.edit().threshold().stats.variance());
    QCOMPARE(f.edit().threshold().stats.n(), 8u);
    QCOMPARE(f.edit().threshold_blob(f.here(), {1, 1}, -20, 0, blobs::threshold_phase::move), float(25.0 + 2 * blob_sd - sd));
  }

  void a_release_without_moving_keeps_the_threshold()
  {
    threshold_setup t;
    fixture& f = t.f;
    f.press(f.at(1, 1), Qt::LeftButton, QPoint(10, 10));
    f.release(f.at(1, 1), Qt::LeftButton, QPoint(30, 10));
    const float kept = f.edit().threshold().threshold;
    QCOMPARE(kept, float(25.0 + blob_sd));
    // The next press starts from there, on the pixels of its own blob only.
    f.press(f.at(1, 1), Qt::LeftButton, QPoint(500, 10));
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1112.", "......"}));
    f.release(f.at(1, 1), Qt::LeftButton, QPoint(500, 10));
    QCOMPARE(f.edit().threshold().threshold, kept);
    QCOMPARE(f.big.count(), 2);
  }

  void a_threshold_press_on_an_empty_voxel_changes_nothing()
  {
    threshold_setup t;
    fixture& f = t.f;
    // Before any blob: the threshold stays unset, so the first real press starts at its mean.
    f.press(f.at(0, 0), Qt::LeftButton, QPoint(0, 0));
    f.move(f.at(3, 1), Qt::LeftButton, QPoint(40, 0));
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1111.", "......"}));
    QCOMPARE(f.changed.count(), 0);
    f.release(f.at(3, 1), Qt::LeftButton, QPoint(40, 0));
    QCOMPARE(f.big.count(), 1);
    QCOMPARE(f.edit().threshold().threshold, -999.0f);
    QCOMPARE(f.edit().threshold().stats.n(), 0u);

    f.press(f.at(4, 1), Qt::LeftButton, QPoint(0, 0));
    f.release(f.at(4, 1), Qt::LeftButton, QPoint(-20, 0));
    const float kept = f.edit().threshold().threshold;
    QCOMPARE(kept, float(25.0 - blob_sd));
    // After a gesture: an empty press keeps what the last one left.
    f.press(f.at(5, 2), Qt::LeftButton, QPoint(0, 0));
    f.release(f.at(5, 2), Qt::LeftButton, QPoint(0, 0));
    QCOMPARE(f.edit().threshold().threshold, kept);
  }

  void threshold_from_the_menu_uses_the_right_press()
  {
    threshold_setup t;
    fixture& f = t.f;
    f.overlay.set_mouse_action(overlay_action::brush);
    fake_menu menu;
    menu.choice = "Threshold blob";
    f.graphic->set_menu_runner(menu.runner());
    f.press(f.at(3, 1), Qt::RightButton, QPoint(300, 40));
    f.release(f.at(3, 1), Qt::RightButton, QPoint(300, 40));
    QCOMPARE(press_position(f), QPoint(300, 40));
    QCOMPARE(f.edit().threshold().threshold, 25.0f);
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".1122.", "......"}));
    QCOMPARE(f.changed.count(), 1);
    QCOMPARE(f.big.count(), 1);
  }

  void thresholding_a_blue_blob_gives_label_4()
  {
    threshold_setup t;
    fixture& f = t.f;
    draw(f.slice(0), {"......", ".3333.", "......"});
    f.edit().threshold_blob(f.here(), {1, 1}, 0, 0, blobs::threshold_phase::press);
    QCOMPARE(picture(f.slice(0)), QStringList({"......", ".3344.", "......"}));
    // Drawn in label 4's own colour, unlike blue.
    const label_rgba c = builtin_label_colour(4);
    QCOMPARE(f.graphic->image().pixel(4, 1), qRgba(c.r, c.g, c.b, f.overlay.alpha()));
    QVERIFY(f.graphic->image().pixel(4, 1) != f.graphic->image().pixel(1, 1));
  }
};

WELK_TEST_CLASS(test_overlay_graphic_growing)
#include "test_overlay_graphic_growing.moc"
