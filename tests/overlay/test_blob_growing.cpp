// Growing a blob into similar-looking empty pixels, and splitting it at an intensity threshold.

#include <QtTest>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "common/foreign_volume.h"
#include "common/label_pictures.h"
#include "label_widths.h"
#include "common/test_registry.h"
#include "imaging/filters.h"
#include "imaging/slice.h"
#include "imaging/stats.h"
#include "imaging/view3d.h"
#include "overlay/blob_growing.h"

using label_pictures::byte_slice;
using label_pictures::from_picture;
using label_pictures::picture;
using blobs::float_slice;
using blobs::threshold_phase;
using imaging::slice_format;
using byte = std::uint8_t;

Q_DECLARE_METATYPE(imaging::pixel_format)

namespace {

// One feature plane of the given rows of values.
float_slice features_from(const std::vector<std::vector<float>>& rows)
{
  float_slice f(unsigned(rows.front().size()), unsigned(rows.size()), 1);
  for (unsigned j = 0; j < f.nj(); ++j)
    for (unsigned i = 0; i < f.ni(); ++i) f(i, j) = rows[j][i];
  return f;
}

float_slice constant_features(unsigned ni, unsigned nj, float value)
{
  float_slice f(ni, nj, 1);
  f.fill(value);
  return f;
}

template <class T> imaging::view3d<T> ramp_volume()
{
  imaging::view3d<T> v(4, 3, 2);
  for (unsigned k = 0; k < 2; ++k)
    for (unsigned j = 0; j < 3; ++j)
      for (unsigned i = 0; i < 4; ++i) v(i, j, k) = T(int(i) - 2 * int(j) + 10 * int(k));
  return v;
}

}  // namespace

class test_blob_growing : public QObject {
  Q_OBJECT

 private slots:
  // ---- image slice and features ----

  void image_slice_as_floats_data()
  {
    QTest::addColumn<imaging::pixel_format>("format");
    for (int f = int(imaging::pixel_format::uint8); f <= int(imaging::pixel_format::float64); ++f)
      QTest::newRow(imaging::name(imaging::pixel_format(f))) << imaging::pixel_format(f);
  }
  void image_slice_as_floats()
  {
    QFETCH(imaging::pixel_format, format);
    imaging::volume_ptr image;
    // An unsigned volume wrapped the negative values round when it was filled.
    std::function<float(int)> stored;
    imaging::visit_pixel_type(format, [&](auto zero) {
      using T = decltype(zero);
      image.reset(new imaging::view3d<T>(ramp_volume<T>()));
      stored = [](int raw) { return float(T(raw)); };
    });
    float_slice s;
    // KJ at i = 3: columns run along k, rows along j.
    QCOMPARE(blobs::float_image_slice(*image, 3, slice_format::KJ, s), blobs::image_slice_status::ok);
    QCOMPARE(s.ni(), 2u);
    QCOMPARE(s.nj(), 3u);
    for (unsigned j = 0; j < 3; ++j)
      for (unsigned k = 0; k < 2; ++k) QCOMPARE(s(k, j), stored(3 - 2 * int(j) + 10 * int(k)));

    QCOMPARE(blobs::float_image_slice(*image, -1, slice_format::KJ, s), blobs::image_slice_status::no_slice);
    QVERIFY(s.empty());
    QCOMPARE(blobs::float_image_slice(*image, 4, slice_format::KJ, s), blobs::image_slice_status::no_slice);
    QVERIFY(s.empty());
  }

  void float_image_slice_shares_the_image()
  {
    auto image = std::make_shared<imaging::view3d<float>>(ramp_volume<float>());
    float_slice s;
    QCOMPARE(blobs::float_image_slice(*image, 1, slice_format::IJ, s), blobs::image_slice_status::ok);
    (*image)(2, 1, 1) = 77.5f;
    QCOMPARE(s(2, 1), 77.5f);
    // A later cast slice of the same size must not write into that shared memory.
    auto bytes = std::make_shared<imaging::view3d<byte>>(ramp_volume<byte>());
    QCOMPARE(blobs::float_image_slice(*bytes, 1, slice_format::IJ, s), blobs::image_slice_status::ok);
    QCOMPARE((*image)(2, 1, 1), 77.5f);
  }

  void features_of_one_plane_are_raw_smoothed_and_smoothed_twice()
  {
    float_slice image(9, 9, 1);
    image.fill(0);
    image(4, 4) = 1;
    const float_slice f = blobs::compute_features(image);
    QCOMPARE(f.nplanes(), 3u);
    QCOMPARE(f.ni(), 9u);
    QCOMPARE(f.nj(), 9u);
    // Centre tap of the 5-tap Gaussian of sigma 1, squared for the two directions.
    const double t0 = 1.0 / (1 + 2 * std::exp(-0.5) + 2 * std::exp(-2.0));
    QVERIFY(std::fabs(f(4, 4, 1) - t0 * t0) < 1e-6);
    QCOMPARE(f(1, 4, 1), 0.0f);  // beyond the half-width
    QVERIFY(f(0, 4, 2) > 0);     // the second pass reaches twice as far
    float_slice once, twice;
    imaging::gauss_filter_2d(image, once, 1.0, 2);
    imaging::gauss_filter_2d(once, twice, 1.0, 2);
    for (unsigned j = 0; j < 9; ++j)
      for (unsigned i = 0; i < 9; ++i) {
        QCOMPARE(f(i, j, 0), image(i, j));
        QCOMPARE(f(i, j, 1), once(i, j));
        QCOMPARE(f(i, j, 2), twice(i, j));
      }
  }

  void features_of_several_planes_are_the_planes()
  {
    float_slice image(3, 2, 2);
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned j = 0; j < 2; ++j)
        for (unsigned i = 0; i < 3; ++i) image(i, j, p) = float(i + 10 * j + 100 * p);
    float_slice f;
    blobs::compute_features(image, f);
    QCOMPARE(f.nplanes(), 2u);
    const float* memory = f.top_left_ptr();
    image(1, 1, 1) = -5;
    blobs::compute_features(image, f);  // same size: same memory, new values
    QCOMPARE(f.top_left_ptr(), memory);
    QCOMPARE(f(1, 1, 1), -5.0f);
    QCOMPARE(f(2, 0, 0), 2.0f);
    blobs::compute_features(float_slice(), f);
    QVERIFY(f.empty());
  }

  // ---- grow ----

  void one_pixel_blob_grows_only_into_exact_matches()
  {
    byte_slice s = from_picture({".......", ".......", ".......", "...1...", ".......", ".......", "......."});
    const float e = std::nextafter(5.0f, 6.0f);
    const float_slice f = features_from({{0, 0, 0, 0, 0, 0, 0},
                                         {0, 0, 0, 0, 0, 0, 0},
                                         {0, 0, 0, 5, 0, 0, 0},
                                         {0, 0, 5.01f, 5, 5, 5, 0},
                                         {0, 0, 0, e, 0, 0, 0},
                                         {0, 0, 0, 0, 0, 0, 0},
                                         {0, 0, 0, 0, 0, 0, 5}});
    QCOMPARE(blobs::grow_blob(s, f, 3, 3), std::size_t(3));
    // (6, 6) matches and lies within reach, but is not connected to the blob.
    QCOMPARE(picture(s),
             QStringList({".......", ".......", "...1...", "...111.", ".......", ".......", "......."}));
  }

  void acceptance_is_the_blobs_mean_distance_plus_three_sd()
  {
    // Blob features 0 and 2: mean 1, variance 1, both blob distances 1, so t = 1 + 3 * 0.
    // Accepted: 1 (distance 0), 0 (distance 1); refused: 2.5 and -0.5 (distance 2.25).
    byte_slice s = from_picture({"...11..."});
    const float_slice f = features_from({{1, 1, 2.5f, 0, 2, 1, 0, -0.5f}});
    QCOMPARE(blobs::grow_blob(s, f, 4, 0), std::size_t(2));
    QCOMPARE(picture(s), QStringList({"...1111."}));
    // From the wider blob (mean 0.75, variance 0.6875, t about 3.38) -0.5 is near enough (2.27)
    // but 2.5 still is not (4.45), so the pixels beyond it stay out of reach.
    QCOMPARE(blobs::grow_blob(s, f, 3, 0), std::size_t(1));
    QCOMPARE(picture(s), QStringList({"...11111"}));
  }

  void acceptance_widens_with_the_spread_of_the_blobs_own_distances()
  {
    // Blob features 0, 0, 0, 4: mean 1, variance 3; own distances 1/3, 1/3, 1/3, 3 have mean 1
    // and sd 1.155, so t = 4.46. Accepted: -2.5 and 4.5 (4.08); refused: -3 and 5 (5.33), which
    // also cut off the -2 pixels (3) at the ends.
    byte_slice s = from_picture({"...1111..."});
    const float_slice f = features_from({{-2, -3, -2.5f, 0, 0, 0, 4, 4.5f, 5, -2}});
    QCOMPARE(blobs::grow_blob(s, f, 3, 0), std::size_t(2));
    QCOMPARE(picture(s), QStringList({"..111111.."}));
  }

  void grow_on_nothing_changes_nothing_data()
  {
    QTest::addColumn<long>("i");
    QTest::addColumn<long>("j");
    QTest::addColumn<bool>("with_features");
    QTest::newRow("empty voxel") << 0L << 0L << true;
    QTest::newRow("left of the slice") << -1L << 1L << true;
    QTest::newRow("below the slice") << 1L << 3L << true;
    QTest::newRow("no features") << 1L << 1L << false;
  }
  void grow_on_nothing_changes_nothing()
  {
    QFETCH(long, i);
    QFETCH(long, j);
    QFETCH(bool, with_features);
    const QStringList before = {"....", ".2..", "...."};
    byte_slice s = from_picture(before);
    const float_slice f = with_features ? constant_features(4, 3, 1) : float_slice();
    QCOMPARE(blobs::grow_blob(s, f, i, j), std::size_t(0));
    QCOMPARE(picture(s), before);
  }

  void another_label_blocks_growth_data()
  {
    QTest::addColumn<QString>("wall");
    QTest::newRow("red") << "2";
    QTest::newRow("255") << "X";  // the value private fills once used as their marker
  }
  void another_label_blocks_growth()
  {
    QFETCH(QString, wall);
    // Every feature equal: everything within reach would be accepted.
    QStringList before = {"...w.....", "...w.....", ".1.w.....", "...w.....", "...w....."};
    QStringList after = {"111w.....", "111w.....", "111w.....", "111w.....", "111w....."};
    before.replaceInStrings("w", wall);
    after.replaceInStrings("w", wall);
    byte_slice s = from_picture(before);
    QCOMPARE(blobs::grow_blob(s, constant_features(9, 5, 3), 1, 2), std::size_t(14));
    QCOMPARE(picture(s), after);
  }

  void each_step_reaches_at_most_the_growth_disk()
  {
    const int n = 25, c = 12;
    byte_slice s(n, n, 1);
    s.fill(0);
    s(c, c) = 3;
    const float_slice f = constant_features(n, n, 7);
    for (int step = 1; step <= 2; ++step) {
      byte_slice before;
      before.deep_copy(s);
      blobs::grow_blob(s, f, c, c);
      // Expected: every pixel within the disk of radius 5.1 of a pixel of the blob before.
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          bool reached = false;
          for (int dj = -6; dj <= 6 && !reached; ++dj)
            for (int di = -6; di <= 6 && !reached; ++di) {
              const int a = i + di, b = j + dj;
              reached = di * di + dj * dj < 5.1 * 5.1 && a >= 0 && b >= 0 && a < n && b < n && before(a, b) == 3;
            }
          QVERIFY2(s(i, j) == (reached ? 3 : 0), qPrintable(QString("step %1 at %2, %3").arg(step).arg(i).arg(j)));
        }
    }
  }

  void grows_through_a_region_of_equal_computed_features()
  {
    // A bright square: raw, smoothed and twice smoothed values agree only at least four
    // pixels inside its edges, on columns and rows 8 .. 11.
    float_slice image(20, 20, 1);
    image.fill(0);
    for (unsigned j = 4; j < 16; ++j)
      for (unsigned i = 4; i < 16; ++i) image(i, j) = 100;
    const float_slice f = blobs::compute_features(image);
    byte_slice s(20, 20, 1);
    s.fill(0);
    s(9, 9) = 1;
    QCOMPARE(blobs::grow_blob(s, f, 9, 9), std::size_t(15));
    for (unsigned j = 0; j < 20; ++j)
      for (unsigned i = 0; i < 20; ++i) QCOMPARE(s(i, j), byte(i >= 8 && i <= 11 && j >= 8 && j <= 11));
  }

  void blob_of_label_255_grows_and_ends()
  {
    byte_slice s = from_picture({"X....", ".....", ".2..."});
    QCOMPARE(blobs::grow_blob(s, constant_features(5, 3, 0), 0, 0), std::size_t(13));
    QCOMPARE(picture(s), QStringList({"XXXXX", "XXXXX", "X2XXX"}));
  }

  // ---- threshold ----

  void threshold_gesture_splits_and_moves_by_sd_per_20_pixels()
  {
    byte_slice s = from_picture({"......", ".1111.", "......"});
    const float_slice f = features_from({{0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 0}, {0, 0, 0, 0, 0, 0}});
    blobs::threshold_state state;
    const double sd = std::sqrt(1.25);  // of 1, 2, 3, 4

    // The first press of a graphic starts at the blob's mean intensity, 2.5.
    blobs::threshold_result r = blobs::threshold_step(state, s, f, 2, 1, 100, 50, threshold_phase::press);
    QVERIFY(r.applied);
    QCOMPARE(r.t, 2.5f);
    QCOMPARE(state.label, byte(1));
    QCOMPARE(state.threshold, 2.5f);
    QCOMPARE(picture(s), QStringList({"......", ".1122.", "......"}));

    r = blobs::threshold_step(state, s, f, 0, 0, 120, 10, threshold_phase::move);
    QCOMPARE(r.t, float(2.5 + sd * 20 / 20.0));
    QCOMPARE(picture(s), QStringList({"......", ".1112.", "......"}));
    r = blobs::threshold_step(state, s, f, 0, 0, 80, 10, threshold_phase::move);
    QCOMPARE(r.t, float(2.5 + sd * -20 / 20.0));
    QCOMPARE(picture(s), QStringList({"......", ".1222.", "......"}));
    QCOMPARE(state.threshold, 2.5f);  // a drag does not move the stored threshold

    r = blobs::threshold_step(state, s, f, 0, 0, 140, 10, threshold_phase::release);
    QCOMPARE(r.t, float(2.5 + sd * 40 / 20.0));
    QCOMPARE(picture(s), QStringList({"......", ".1111.", "......"}));
    QCOMPARE(state.threshold, float(2.5 + sd * 40 / 20.0));

    // The next press starts where the last drag ended, and adds its blob's intensities again.
    r = blobs::threshold_step(state, s, f, 4, 1, 0, 0, threshold_phase::press);
    QCOMPARE(r.t, float(2.5 + sd * 40 / 20.0));
    QCOMPARE(state.stats.n(), 8u);
    r = blobs::threshold_step(state, s, f, 4, 1, 0, 0, threshold_phase::release);
    QCOMPARE(state.threshold, float(2.5 + sd * 40 / 20.0));  // released without moving: unchanged
  }

  void threshold_of_a_blue_blob_gives_blue_and_4()
  {
    byte_slice s = from_picture({"333", "..3"});
    const float_slice f = features_from({{1, 2, 3}, {0, 0, 4}});
    blobs::threshold_state state;
    const blobs::threshold_result r = blobs::threshold_step(state, s, f, 0, 0, 5, 5, threshold_phase::press);
    QCOMPARE(r.t, 2.5f);
    QCOMPARE(picture(s), QStringList({"334", "..4"}));
  }

  void threshold_press_on_no_blob_changes_nothing_data()
  {
    QTest::addColumn<long>("i");
    QTest::addColumn<long>("j");
    QTest::addColumn<bool>("with_features");
    QTest::newRow("empty voxel") << 0L << 0L << true;
    QTest::newRow("label 255") << 2L << 0L << true;
    QTest::newRow("right of the slice") << 3L << 0L << true;
    QTest::newRow("above the slice") << 0L << -1L << true;
    QTest::newRow("no features") << 1L << 0L << false;
  }
  void threshold_press_on_no_blob_changes_nothing()
  {
    QFETCH(long, i);
    QFETCH(long, j);
    QFETCH(bool, with_features);
    const QStringList before = {".1X", "11X"};
    byte_slice s = from_picture(before);
    const float_slice f = with_features ? features_from({{0, 1, 2}, {3, 4, 5}}) : float_slice();
    blobs::threshold_state state;
    state.threshold = 1.5f;
    state.blob = {{0, 2, 0}};
    for (threshold_phase phase : {threshold_phase::press, threshold_phase::move, threshold_phase::release}) {
      const blobs::threshold_result r = blobs::threshold_step(state, s, f, i, j, 30, 0, phase);
      QVERIFY(!r.applied);
      QCOMPARE(r.t, 0.0f);
    }
    QCOMPARE(picture(s), before);
    QCOMPARE(state.label, byte(0));
    QVERIFY(state.blob.empty());
    QCOMPARE(state.stats.n(), 0u);
    QCOMPARE(state.threshold, 1.5f);  // the next blob starts where the last real drag ended
    QCOMPARE(state.press_x, 30);
  }

  void threshold_pieces()
  {
    byte_slice s = from_picture({"22.", ".2.", "..2"});
    const float_slice f = features_from({{4, 8, 0}, {0, 6, 0}, {0, 0, 9}});
    imaging::running_stats stats;
    stats.add(100);
    const blobs::chords c = blobs::collect_threshold_blob(s, 1, 1, f, stats);
    QCOMPARE(c.size(), std::size_t(2));
    QCOMPARE(stats.n(), 4u);
    QCOMPARE(stats.sum(), 118.0);
    // t exactly on a value keeps that pixel's label; 2 + 1 = 3.
    QCOMPARE(blobs::apply_threshold(s, c, f, 6.0f, 2), std::size_t(3));
    QCOMPARE(picture(s), QStringList({"23.", ".2.", "..2"}));
    // Label 255 would wrap round to 0 for the brighter pixels: no blob.
    byte_slice x = from_picture({"XX"});
    QVERIFY(blobs::collect_threshold_blob(x, 0, 0, features_from({{1, 2}}), stats).empty());
    QCOMPARE(stats.n(), 4u);
    // Drag arithmetic: the sd of 100, 4, 8, 6 per 20 screen pixels.
    const float t = blobs::drag_threshold(1.0f, stats, -10);
    QCOMPARE(t, float(1.0 + stats.sd() * -10 / 20.0));
    QVERIFY(t < 1.0f - 15);  // sd of 100, 4, 8, 6 is about 40
    QVERIFY(std::isfinite(t));
  }

  void unreadable_volume_gives_no_features()
  {
    const foreign_volume image(4, 3, 2);
    float_slice slice = float_slice(2, 2, 1);
    QCOMPARE(blobs::float_image_slice(image, 0, slice_format::IJ, slice),
             blobs::image_slice_status::unsupported_format);
    QVERIFY(slice.empty());
    QCOMPARE(imaging::name(image.format()), "vxl_uint_16");
    const float_slice f = blobs::compute_features(slice);
    QVERIFY(f.empty());

    const QStringList before = {"....", ".22.", "...."};
    byte_slice s = from_picture(before);
    QCOMPARE(blobs::grow_blob(s, f, 1, 1), std::size_t(0));
    blobs::threshold_state state;
    QVERIFY(!blobs::threshold_step(state, s, f, 1, 1, 0, 0, threshold_phase::press).applied);
    QVERIFY(!blobs::threshold_step(state, s, f, 1, 1, 40, 0, threshold_phase::release).applied);
    QCOMPARE(picture(s), before);
    QCOMPARE(state.threshold, blobs::unset_threshold);
  }

  // ---- every pixel type, and NaN ----

  // Grow and threshold read any pixel type as the same values in bytes.
  void every_pixel_type_grows_and_thresholds_alike_data()
  {
    QTest::addColumn<imaging::pixel_format>("format");
    for (int f = int(imaging::pixel_format::int8); f <= int(imaging::pixel_format::float64); ++f)
      QTest::newRow(imaging::name(imaging::pixel_format(f))) << imaging::pixel_format(f);
  }
  void every_pixel_type_grows_and_thresholds_alike()
  {
    QFETCH(imaging::pixel_format, format);
    // A textured bright disk on a darker textured ground, values 0 … 110.
    auto value = [](unsigned i, unsigned j) {
      const int di = int(i) - 12, dj = int(j) - 11;
      return (di * di + dj * dj < 49 ? 80 : 20) + int((i * 7 + j * 13) % 31);
    };
    auto run = [&](imaging::pixel_format f) {
      imaging::volume_ptr image;
      imaging::visit_pixel_type(f, [&](auto zero) {
        using T = decltype(zero);
        auto v = std::make_shared<imaging::view3d<T>>(25, 22, 1);
        for (unsigned j = 0; j < 22; ++j)
          for (unsigned i = 0; i < 25; ++i) (*v)(i, j, 0) = T(value(i, j));
        image = v;
      });
      float_slice im;
      if (blobs::float_image_slice(*image, 0, slice_format::IJ, im) != blobs::image_slice_status::ok)
        return QStringList();
      const float_slice features = blobs::compute_features(im);
      byte_slice s(25, 22, 1);
      s.fill(0);
      for (unsigned j = 10; j <= 12; ++j)
        for (unsigned i = 11; i <= 13; ++i) s(i, j) = 1;
      blobs::grow_blob(s, features, 12, 11);
      blobs::grow_blob(s, features, 12, 11);
      QStringList after = picture(s);
      blobs::threshold_state state;
      blobs::threshold_step(state, s, features, 12, 11, 0, 0, threshold_phase::press);
      blobs::threshold_step(state, s, features, 12, 11, 13, 0, threshold_phase::release);
      return after + picture(s);
    };
    const QStringList bytes = run(imaging::pixel_format::uint8);
    QVERIFY(bytes.join("").count('1') > 40);  // it grew, and the threshold split it
    QVERIFY(bytes.join("").count('2') > 5);
    QCOMPARE(run(format), bytes);
  }

  // NaN in or near a blob (a float map's background) changes neither the blob's statistics nor
  // how far it grows; the NaN pixel itself is not taken.
  void grow_past_nan_data()
  {
    QTest::addColumn<unsigned>("nan_i");
    QTest::addColumn<unsigned>("nan_j");
    QTest::addColumn<bool>("in_blob");
    QTest::newRow("under the blob") << 20u << 20u << true;
    QTest::newRow("beside the blob") << 24u << 20u << false;
    QTest::newRow("both") << 20u << 20u << false;  // and the one beside
  }
  void grow_past_nan()
  {
    QFETCH(unsigned, nan_i);
    QFETCH(unsigned, nan_j);
    QFETCH(bool, in_blob);
    const unsigned n = 41;
    float_slice image(n, n, 1);
    image.fill(50);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    image(nan_i, nan_j) = nan;
    const bool beside = !in_blob;
    if (beside) image(24, 20) = nan;
    const float_slice f = blobs::compute_features(image);
    byte_slice s(n, n, 1);
    s.fill(0);
    for (unsigned j = 19; j <= 21; ++j)
      for (unsigned i = 19; i <= 21; ++i) s(i, j) = 2;
    blobs::grow_blob(s, f, 19, 19);
    for (unsigned j = 0; j < n; ++j)
      for (unsigned i = 0; i < n; ++i) {
        // Every pixel within the growth disk of the 3 x 3 blob, except an empty NaN pixel.
        bool reached = false;
        for (int b = 19; b <= 21; ++b)
          for (int a = 19; a <= 21; ++a) {
            const double di = double(i) - a, dj = double(j) - b;
            reached = reached || di * di + dj * dj < 5.1 * 5.1;
          }
        const bool nan_outside = beside && i == 24 && j == 20;
        QVERIFY2(s(i, j) == (reached && !nan_outside ? 2 : 0), qPrintable(QString("at %1, %2").arg(i).arg(j)));
      }
  }

  // A NaN pixel of a thresholded blob is neither at or below the threshold nor above it: it keeps
  // its label, and the threshold comes from the other pixels.
  void threshold_skips_nan()
  {
    byte_slice s = from_picture({"......", ".1111.", "......"});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float_slice image = features_from({{0, 0, 0, 0, 0, 0}, {0, 1, nan, 3, 4, 0}, {0, 0, 0, 0, 0, 0}});
    const float_slice f = blobs::compute_features(image);
    blobs::threshold_state state;
    blobs::threshold_result r = blobs::threshold_step(state, s, f, 1, 1, 100, 0, threshold_phase::press);
    QCOMPARE(r.t, float((1 + 3 + 4) / 3.0));
    QCOMPARE(state.stats.n(), 3u);
    QCOMPARE(picture(s), QStringList({"......", ".1122.", "......"}));
    for (int x : {0, 200, 120}) {
      r = blobs::threshold_step(state, s, f, 0, 0, x, 0, threshold_phase::move);
      QVERIFY(std::isfinite(r.t));
      QCOMPARE(s(2, 1), byte(1));
    }
    QCOMPARE(picture(s), QStringList({"......", ".1112.", "......"}));  // one sd up: 3.91
    r = blobs::threshold_step(state, s, f, 0, 0, -1000, 0, threshold_phase::release);
    QCOMPARE(picture(s), QStringList({"......", ".2122.", "......"}));
    QVERIFY(std::isfinite(state.threshold));
    // The next gesture starts from a number, not from NaN.
    byte_slice again = from_picture({"......", ".1111.", "......"});
    r = blobs::threshold_step(state, again, f, 3, 1, 0, 0, threshold_phase::press);
    QCOMPARE(picture(again), QStringList({"......", ".2122.", "......"}));
  }

  // ---- both widths --------------------------------------------------------------------------

  // A blob of the value grows in the value, walled by another label; a threshold splits it into
  // the value and the value + 1. The largest value of a width has no value above it: the press
  // takes no blob and says so, and nothing changes (on bytes, 255: the editing widens the storage
  // first; 65535 stays refused).
  void grow_and_threshold_keep_the_value_data() { label_widths::add_rows(); }
  void grow_and_threshold_keep_the_value()
  {
    QFETCH(int, width);
    QFETCH(int, value);
    label_widths::on_width(width, [&](auto zero) { grow_and_threshold<decltype(zero)>(label_widths::label_value(value)); });
  }

 private:
  template <class T> void grow_and_threshold(label_widths::label_value value)
  {
    using label_widths::picture_of;
    using label_widths::slice_of;
    if (!label_widths::fits<T>(value)) QSKIP("a byte slice holds no label past 255");
    imaging::view2d<T> s = slice_of<T>({"...3.....", "...3.....", ".1.3.....", "...3.....", "...3....."}, value);
    QCOMPARE(blobs::grow_blob(s, constant_features(9, 5, 3), 1, 2), std::size_t(14));
    QCOMPARE(picture_of(s, value), QStringList({"1113.....", "1113.....", "1113.....", "1113.....", "1113....."}));

    s = slice_of<T>({"......", ".1111.", "......"}, value);
    const float_slice f = features_from({{0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 0}, {0, 0, 0, 0, 0, 0}});
    const blobs::chords whole = blobs::select_blob(s, 1, 1);
    blobs::threshold_state state;
    const blobs::threshold_result r = blobs::threshold_step(state, s, f, 2, 1, 100, 50, threshold_phase::press);
    const bool above = value < std::numeric_limits<T>::max();
    QCOMPARE(r.no_brighter_label, !above);
    QCOMPARE(r.applied, above);
    QCOMPARE(picture_of(s, value), above ? QStringList({"......", ".11++.", "......"})
                                         : QStringList({"......", ".1111.", "......"}));
    QCOMPARE(int(state.label), above ? int(value) : 0);
    QVERIFY(state.blob.empty() != above);
    // Applied straight, a label without a brighter one writes nothing either.
    QCOMPARE(blobs::apply_threshold(s, whole, f, 2.5f, value), above ? std::size_t(4) : std::size_t(0));
  }
};

WELK_TEST_CLASS(test_blob_growing)
#include "test_blob_growing.moc"
