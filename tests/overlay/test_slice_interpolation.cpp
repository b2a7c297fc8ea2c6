// Filling the slices between outlined slices of a label by shape-based interpolation.

#include <QtTest>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/label_pictures.h"
#include "label_widths.h"
#include "common/test_registry.h"
#include "imaging/convert.h"
#include "imaging/flood_fill.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/blob_operations.h"
#include "overlay/slice_interpolation.h"

using label_pictures::byte_slice;
using imaging::slice_format;
using byte = std::uint8_t;
using volume = imaging::view3d<byte>;
using widths = std::array<double, 3>;

namespace {

QString picture(const byte_slice& s) { return label_pictures::picture(s).join('\n'); }

constexpr byte green = 1, red = 2, blue = 3;

// How a test volume lies in its buffer.
enum class layout {
  plain,     // i fastest, then j, then k
  reversed,  // every step negative
  k_first,   // k fastest, then i, then j
};

template <class T = byte> imaging::view3d<T> make_volume(unsigned ni, unsigned nj, unsigned nk, layout l)
{
  using v3 = imaging::view3d<T>;
  v3 store(ni * nj * nk, 1, 1);
  store.fill(0);
  const auto m = store.memory();
  T* const b = store.origin_ptr();
  const std::ptrdiff_t ij = std::ptrdiff_t(ni) * nj, all = ij * nk;
  switch (l) {
    case layout::plain: return v3(m, b, ni, nj, nk, 1, 1, ni, ij, all);
    case layout::reversed: return v3(m, b + all - 1, ni, nj, nk, 1, -1, -std::ptrdiff_t(ni), -ij, all);
    case layout::k_first: return v3(m, b, ni, nj, nk, 1, nk, std::ptrdiff_t(nk) * ni, 1, all);
  }
  return {};
}

void add_format_rows()
{
  QTest::addColumn<slice_format>("format");
  QTest::newRow("IJ") << slice_format::IJ;
  QTest::newRow("JI") << slice_format::JI;
  QTest::newRow("IK") << slice_format::IK;
  QTest::newRow("KI") << slice_format::KI;
  QTest::newRow("JK") << slice_format::JK;
  QTest::newRow("KJ") << slice_format::KJ;
}

unsigned normal_axis(slice_format f)
{
  switch (f) {
    case slice_format::IJ:
    case slice_format::JI: return 2;
    case slice_format::IK:
    case slice_format::KI: return 1;
    default: return 0;
  }
}

imaging::along_slice<double> widths_in(slice_format f, const widths& w) { return imaging::slice_widths(f, w[0], w[1], w[2]); }

// Distance in mm from pixel (x, y) of a slice to (cx, cy), given in pixels.
double mm_from(unsigned x, unsigned y, double cx, double cy, const imaging::along_slice<double>& w)
{
  return std::hypot((x - cx) * w.column, (y - cy) * w.row);
}

// Pixels of slice n closer than r mm to (cx, cy) take the label.
void paint_disc(const volume& v, slice_format f, unsigned n, double cx, double cy, double r, byte label,
                const widths& w = {1, 1, 1})
{
  byte_slice s = imaging::slice(v, n, f);
  const imaging::along_slice<double> sw = widths_in(f, w);
  for (unsigned y = 0; y < s.nj(); ++y)
    for (unsigned x = 0; x < s.ni(); ++x)
      if (mm_from(x, y, cx, cy, sw) < r) s(x, y) = label;
}

// Empty when slice n is a disc of the label of radius r ± tolerance mm around (cx, cy): every
// pixel nearer than r - tolerance holds it, none farther than r + tolerance does.
QString disc_failure(const volume& v, slice_format f, unsigned n, double cx, double cy, double r,
                     double tolerance, byte label, const widths& w = {1, 1, 1})
{
  byte_slice s = imaging::slice(v, n, f);
  const imaging::along_slice<double> sw = widths_in(f, w);
  for (unsigned y = 0; y < s.nj(); ++y)
    for (unsigned x = 0; x < s.ni(); ++x) {
      const double d = mm_from(x, y, cx, cy, sw);
      if ((d < r - tolerance && s(x, y) != label) || (d > r + tolerance && s(x, y) == label))
        return QString("slice %1, pixel (%2, %3) at %4 mm: expected a disc of radius %5\n%6")
            .arg(n).arg(x).arg(y).arg(d).arg(r).arg(picture(s));
    }
  return {};
}

// Empty when the result tells the change from before to after: only 0 became the label, and
// the counts and the box are those of the voxels that changed.
QString result_failure(const volume& before, const volume& after, slice_format f, byte label,
                       const blobs::interpolation_result& r)
{
  const unsigned size[3] = {after.ni(), after.nj(), after.nk()};
  unsigned lo[3] = {~0u, ~0u, ~0u}, hi[3] = {0, 0, 0};
  std::size_t changed = 0;
  std::vector<bool> slice_changed(size[normal_axis(f)], false);
  for (unsigned k = 0; k < size[2]; ++k)
    for (unsigned j = 0; j < size[1]; ++j)
      for (unsigned i = 0; i < size[0]; ++i) {
        const byte was = before(i, j, k), is = after(i, j, k);
        if (was == is) continue;
        if (was != 0 || is != label)
          return QString("voxel (%1, %2, %3) went from %4 to %5").arg(i).arg(j).arg(k).arg(was).arg(is);
        ++changed;
        const unsigned at[3] = {i, j, k};
        for (int a = 0; a < 3; ++a) {
          lo[a] = std::min(lo[a], at[a]);
          hi[a] = std::max(hi[a], at[a]);
        }
        slice_changed[at[normal_axis(f)]] = true;
      }
  const unsigned slices = unsigned(std::count(slice_changed.begin(), slice_changed.end(), true));
  if (changed != r.voxels_written || slices != r.slices_filled)
    return QString("%1 voxels in %2 slices changed, result says %3 in %4")
        .arg(changed).arg(slices).arg(r.voxels_written).arg(r.slices_filled);
  if (changed == 0) {
    if (!r.written.empty()) return QString("nothing changed, yet the box written is not empty");
    return {};
  }
  const imaging::box& w = r.written;
  const unsigned box[6] = {w.i0, w.i1, w.j0, w.j1, w.k0, w.k1};
  const unsigned want[6] = {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
  for (int e = 0; e < 6; ++e)
    if (box[e] != want[e])
      return QString("box (%1..%2, %3..%4, %5..%6), changed voxels span (%7..%8, %9..%10, %11..%12)")
          .arg(box[0]).arg(box[1]).arg(box[2]).arg(box[3]).arg(box[4]).arg(box[5])
          .arg(want[0]).arg(want[1]).arg(want[2]).arg(want[3]).arg(want[4]).arg(want[5]);
  return {};
}

// Interpolates label along f's normal and checks the result against the change.
blobs::interpolation_result interpolate_checked(volume& v, slice_format f, byte label, const widths& w,
                                                QString& failure)
{
  volume before;
  before.deep_copy(v);
  const blobs::interpolation_result r = blobs::interpolate_label(v, f, label, w);
  failure = result_failure(before, v, f, label, r);
  return r;
}

// The number of 4-connected blobs of the label on a slice.
unsigned blob_count(const byte_slice& s, byte label)
{
  byte_slice work;
  work.deep_copy(s);
  unsigned n = 0;
  for (unsigned y = 0; y < work.nj(); ++y)
    for (unsigned x = 0; x < work.ni(); ++x)
      if (work(x, y) == label) {
        imaging::flood_fill4(work, x, y, label, byte(0));
        ++n;
      }
  return n;
}

// Mean column of the label's pixels on a slice.
double mean_column(const byte_slice& s, byte label)
{
  double sum = 0;
  unsigned n = 0;
  for (unsigned y = 0; y < s.nj(); ++y)
    for (unsigned x = 0; x < s.ni(); ++x)
      if (s(x, y) == label) {
        sum += x;
        ++n;
      }
  return n ? sum / n : -1;
}

}  // namespace

Q_DECLARE_METATYPE(slice_format)
Q_DECLARE_METATYPE(layout)

class test_slice_interpolation : public QObject {
  Q_OBJECT
 private slots:
  void disc_radius_changes_linearly_data()
  {
    QTest::addColumn<unsigned>("upper");
    QTest::newRow("ends 0 and 4") << 4u;  // the middle slice 2 lies halfway: radius 15
    QTest::newRow("ends 0 and 5") << 5u;
  }
  void disc_radius_changes_linearly()
  {
    QFETCH(unsigned, upper);
    volume v(50, 50, upper + 1);
    paint_disc(v, slice_format::IJ, 0, 25, 25, 10, green);
    paint_disc(v, slice_format::IJ, upper, 25, 25, 20, green);
    QString failure;
    const auto r = interpolate_checked(v, slice_format::IJ, green, {1, 1, 1}, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(r.gaps, 1u);
    QCOMPARE(r.slices_filled, upper - 1);
    for (unsigned k = 1; k < upper; ++k) {
      failure = disc_failure(v, slice_format::IJ, k, 25, 25, 10 + 10.0 * k / upper, 1, green);
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
  }

  // A view that shows its columns and rows reversed cuts the same slices: the same result.
  void reversed_views_interpolate_alike()
  {
    volume a(30, 20, 5), b;
    paint_disc(a, slice_format::IJ, 0, 12, 10, 4, green);
    paint_disc(a, slice_format::IJ, 4, 16, 9, 7, green);
    b.deep_copy(a);
    const auto ra = blobs::interpolate_label(a, slice_format::IJ, green, {1, 1, 1});
    const auto rb = blobs::interpolate_label(b, imaging::flipped(slice_format::IJ, true, true), green, {1, 1, 1});
    QCOMPARE(rb.slices_filled, ra.slices_filled);
    QVERIFY(ra.slices_filled > 0);
    QVERIFY(imaging::equal(a, b));
  }

  void moving_disc_moves_a_pixel_a_slice()
  {
    volume v(70, 40, 11);
    paint_disc(v, slice_format::IJ, 0, 25, 20, 8, green);
    paint_disc(v, slice_format::IJ, 10, 35, 20, 8, green);
    QString failure;
    const auto r = interpolate_checked(v, slice_format::IJ, green, {1, 1, 1}, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(r.slices_filled, 9u);
    for (unsigned k = 1; k < 10; ++k) {
      const byte_slice s = imaging::slice(v, k, slice_format::IJ);
      // Between two places that barely overlap the shape shrinks on its way; its centre follows.
      QVERIFY2(blob_count(s, green) == 1, qPrintable(picture(s)));
      QVERIFY2(std::abs(mean_column(s, green) - (25.0 + k)) <= 0.5,
               qPrintable(QString("slice %1: centre at column %2\n%3").arg(k).arg(mean_column(s, green)).arg(picture(s))));
    }
  }

  void separate_blobs_stay_separate()
  {
    volume v(50, 30, 7);
    for (unsigned k : {0u, 6u}) {
      paint_disc(v, slice_format::IJ, k, 12, 15, k ? 7 : 4, blue);
      paint_disc(v, slice_format::IJ, k, 36, 15, k ? 5 : 8, blue);
    }
    QString failure;
    const auto r = interpolate_checked(v, slice_format::IJ, blue, {1, 1, 1}, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(r.slices_filled, 5u);
    for (unsigned k = 1; k < 6; ++k) {
      const byte_slice s = imaging::slice(v, k, slice_format::IJ);
      QVERIFY2(blob_count(s, blue) == 2, qPrintable(picture(s)));
      QCOMPARE(s(12, 15), blue);
      QCOMPARE(s(36, 15), blue);
    }
  }

  void other_labels_are_never_written()
  {
    volume v(40, 40, 7);
    paint_disc(v, slice_format::IJ, 0, 20, 20, 10, green);
    paint_disc(v, slice_format::IJ, 6, 20, 20, 10, green);
    // A whole slice of red between; a red square and a blue voxel inside the shape elsewhere.
    imaging::slice(v, 3, slice_format::IJ).fill(red);
    for (unsigned j = 15; j < 21; ++j)
      for (unsigned i = 15; i < 21; ++i) v(i, j, 2) = red;
    v(20, 20, 4) = blue;
    QString failure;
    const auto r = interpolate_checked(v, slice_format::IJ, green, {1, 1, 1}, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));  // only 0 became green
    QCOMPARE(r.gaps, 1u);
    QCOMPARE(r.slices_filled, 4u);
    byte lo = 255, hi = 0;
    imaging::value_range(imaging::slice(v, 3, slice_format::IJ), lo, hi);
    QCOMPARE(lo, red);
    QCOMPARE(hi, red);
    QCOMPARE(v(18, 18, 2), red);
    QCOMPARE(v(20, 20, 4), blue);
    // The empty voxels around them did get the label.
    QCOMPARE(v(22, 20, 2), green);
    QCOMPARE(v(21, 20, 4), green);
  }

  void the_volume_border_is_not_an_outline()
  {
    // Columns 0 .. 9 on one slice and 0 .. 13 on the other, every row: halfway the outline lies
    // at 11.5, and the shape still reaches the border rows and column, whose far side is unknown.
    volume v(30, 20, 5);
    for (unsigned j = 0; j < 20; ++j) {
      for (unsigned i = 0; i <= 9; ++i) v(i, j, 0) = green;
      for (unsigned i = 0; i <= 13; ++i) v(i, j, 4) = green;
    }
    QString failure;
    interpolate_checked(v, slice_format::IJ, green, {1, 1, 1}, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const byte_slice middle = imaging::slice(v, 2, slice_format::IJ);
    for (unsigned j = 0; j < 20; ++j)
      for (unsigned i = 0; i < 30; ++i)
        QVERIFY2((middle(i, j) == green) == (i <= 11), qPrintable(picture(middle)));
  }

  void nothing_to_interpolate_changes_nothing_data()
  {
    QTest::addColumn<int>("scene");
    QTest::addColumn<byte>("label");
    QTest::addColumn<unsigned>("gaps");
    QTest::newRow("one painted side") << 0 << green << 0u;
    QTest::newRow("neighbouring slices") << 1 << green << 0u;
    QTest::newRow("only other labels") << 2 << blue << 0u;
    QTest::newRow("label 0") << 0 << byte(0) << 0u;
    QTest::newRow("empty volume") << 3 << green << 0u;
    // Gaps whose interpolation writes nothing tell so by counting no slice.
    QTest::newRow("shapes too far apart") << 4 << green << 1u;
    QTest::newRow("gap full of another label") << 5 << green << 1u;
  }
  void nothing_to_interpolate_changes_nothing()
  {
    QFETCH(int, scene);
    QFETCH(byte, label);
    QFETCH(unsigned, gaps);
    volume v(scene == 3 ? 0 : 30, 30, 9);
    switch (scene) {
      case 0:
        paint_disc(v, slice_format::IJ, 2, 15, 15, 6, green);
        paint_disc(v, slice_format::IJ, 7, 15, 15, 6, red);
        break;
      case 1:
        paint_disc(v, slice_format::IJ, 2, 15, 15, 6, green);
        paint_disc(v, slice_format::IJ, 3, 15, 15, 9, green);
        break;
      case 2:
        paint_disc(v, slice_format::IJ, 1, 15, 15, 6, green);
        paint_disc(v, slice_format::IJ, 6, 15, 15, 6, green);
        break;
      case 4:
        paint_disc(v, slice_format::IJ, 1, 4, 4, 2, green);
        paint_disc(v, slice_format::IJ, 7, 25, 25, 2, green);
        break;
      case 5:
        paint_disc(v, slice_format::IJ, 1, 15, 15, 6, green);
        paint_disc(v, slice_format::IJ, 3, 15, 15, 6, green);
        imaging::slice(v, 2, slice_format::IJ).fill(red);
        break;
    }
    volume before;
    before.deep_copy(v);
    const auto r = blobs::interpolate_label(v, slice_format::IJ, label, {1, 1, 1});
    QCOMPARE(r.gaps, gaps);
    QCOMPARE(r.slices_filled, 0u);
    QCOMPARE(r.voxels_written, std::size_t(0));
    QVERIFY(imaging::equal(v, before));
  }

  void each_normal_each_layout_data()
  {
    QTest::addColumn<slice_format>("format");
    QTest::addColumn<layout>("store");
    const std::pair<const char*, slice_format> formats[] = {
        {"IJ", slice_format::IJ}, {"JI", slice_format::JI}, {"IK", slice_format::IK},
        {"KI", slice_format::KI}, {"JK", slice_format::JK}, {"KJ", slice_format::KJ}};
    const std::pair<const char*, layout> layouts[] = {
        {"plain", layout::plain}, {"reversed", layout::reversed}, {"k first", layout::k_first}};
    for (const auto& f : formats)
      for (const auto& l : layouts)
        QTest::newRow(qPrintable(QString("%1, %2").arg(f.first, l.first))) << f.second << l.second;
  }
  void each_normal_each_layout()
  {
    // Discs in millimetres on voxels of three different widths: the interpolated slices are
    // discs in millimetres too only when each axis is measured with its own width.
    QFETCH(slice_format, format);
    QFETCH(layout, store);
    const widths w = {0.8, 1.5, 2.0};
    const unsigned ni = 40, nj = 28, nk = 24;
    volume v = make_volume(ni, nj, nk, store);
    const imaging::along_slice<double> sw = widths_in(format, w);
    const byte_slice first = imaging::slice(v, 0, format);
    const double cx = (first.ni() - 1) / 2.0, cy = (first.nj() - 1) / 2.0;
    paint_disc(v, format, 1, cx, cy, 6, red, w);
    paint_disc(v, format, 5, cx, cy, 12, red, w);
    QString failure;
    const auto r = interpolate_checked(v, format, red, w, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(r.gaps, 1u);
    QCOMPARE(r.slices_filled, 3u);
    for (unsigned n = 2; n <= 4; ++n) {
      failure = disc_failure(v, format, n, cx, cy, 6 + 1.5 * (n - 1), std::max(sw.column, sw.row), red, w);
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // Every layout and both formats of a normal give the same labels, voxel for voxel.
    const slice_format partner = slice_format(int(format) ^ 1);
    volume reference = make_volume(ni, nj, nk, layout::plain);
    paint_disc(reference, partner, 1, cy, cx, 6, red, w);
    paint_disc(reference, partner, 5, cy, cx, 12, red, w);
    blobs::interpolate_label(reference, partner, red, w);
    QVERIFY(imaging::equal(v, reference));
  }

  void each_axis_is_measured_with_its_own_width_data() { add_format_rows(); }
  void each_axis_is_measured_with_its_own_width()
  {
    // A bar along the columns, a - 0.5 .. a + 0.5 rows thick, and two slices on a bar along the
    // rows, b - 0.5 .. b + 0.5 columns thick, both long. Halfway, a pixel on the centre row
    // between the bars' outlines is ra = (a + 0.5) row widths inside the first and
    // x - (b + 0.5) column widths outside the second: the cross reaches ra + rb mm from the
    // centre along the row and along the column alike.
    QFETCH(slice_format, format);
    const widths w = {0.8, 1.5, 2.0};
    volume v(40, 28, 24);
    const imaging::along_slice<double> sw = widths_in(format, w);
    const unsigned a = 1, b = 2;
    byte_slice first = imaging::slice(v, 1, format), second = imaging::slice(v, 3, format);
    const unsigned cx = first.ni() / 2, cy = first.nj() / 2;
    for (unsigned y = 1; y + 1 < first.nj(); ++y)
      for (unsigned x = 1; x + 1 < first.ni(); ++x) {
        if (y + a >= cy && y <= cy + a) first(x, y) = green;
        if (x + b >= cx && x <= cx + b) second(x, y) = green;
      }
    QString failure;
    interpolate_checked(v, format, green, w, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const double reach = (a + 0.5) * sw.row + (b + 0.5) * sw.column;
    const byte_slice middle = imaging::slice(v, 2, format);
    for (unsigned x = 0; x < middle.ni(); ++x) {
      const double d = std::abs(double(x) - cx) * sw.column;
      if (std::abs(d - reach) > 1e-3)
        QVERIFY2((middle(x, cy) == green) == (d < reach), qPrintable(QString("column %1\n%2").arg(x).arg(picture(middle))));
    }
    for (unsigned y = 0; y < middle.nj(); ++y) {
      const double d = std::abs(double(y) - cy) * sw.row;
      if (std::abs(d - reach) > 1e-3)
        QVERIFY2((middle(cx, y) == green) == (d < reach), qPrintable(QString("row %1\n%2").arg(y).arg(picture(middle))));
    }
  }

  void consecutive_gaps_use_their_own_ends()
  {
    // Ends 0 (radius 10), 3 (16), 7 (8), 8 (12) and 11 (6): three gaps, the second starting
    // where the first ended, the third one slice after the second ended.
    volume v(40, 40, 12);
    const std::pair<unsigned, double> ends[] = {{0, 10}, {3, 16}, {7, 8}, {8, 12}, {11, 6}};
    for (const auto& e : ends) paint_disc(v, slice_format::IJ, e.first, 20, 20, e.second, green);
    QString failure;
    const auto r = interpolate_checked(v, slice_format::IJ, green, {1, 1, 1}, failure);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(r.gaps, 3u);
    QCOMPARE(r.slices_filled, 2u + 3u + 2u);
    const std::pair<unsigned, double> between[] = {{1, 12}, {2, 14}, {4, 14}, {5, 12}, {6, 10}, {9, 10}, {10, 8}};
    for (const auto& b : between) {
      failure = disc_failure(v, slice_format::IJ, b.first, 20, 20, b.second, 1, green);
      QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
  }

  // ---- both widths --------------------------------------------------------------------------

  // Interpolating a value fills the voxels the byte path fills for label 1 on the same shapes, in
  // every layout and along each normal; a value the volume's type cannot hold is on no slice, so
  // nothing changes.
  void any_value_interpolates_as_label_1_data() { label_widths::add_rows(); }
  void any_value_interpolates_as_label_1()
  {
    QFETCH(int, width);
    QFETCH(int, value);
    label_widths::on_width(width, [&](auto zero) { interpolates_as_label_1<decltype(zero)>(label_widths::label_value(value)); });
  }

 private:
  // Discs of radius 2 and 4 on slices 0 and 6 along f's normal, and a voxel of label 3 between.
  template <class T> static void outline(imaging::view3d<T>& v, slice_format f, label_widths::label_value value)
  {
    for (const unsigned n : {0u, 6u}) {
      imaging::view2d<T> s = imaging::slice(v, n, f);
      const double r = n == 0 ? 2.0 : 4.0;
      for (unsigned y = 0; y < s.nj(); ++y)
        for (unsigned x = 0; x < s.ni(); ++x)
          if (std::hypot(x - 5.0, y - 4.0) < r) s(x, y) = T(value);
    }
    imaging::slice(v, 3, f)(5, 4) = 3;
  }

  template <class T> void interpolates_as_label_1(label_widths::label_value value)
  {
    const bool fits = label_widths::fits<T>(value);
    for (const slice_format f : {slice_format::IJ, slice_format::JK})
      for (const layout l : {layout::plain, layout::reversed, layout::k_first}) {
        const unsigned n[3] = {f == slice_format::JK ? 7u : 11u, 10u, f == slice_format::IJ ? 7u : 11u};
        auto v = make_volume<T>(n[0], n[1], n[2], l);
        auto reference = make_volume<byte>(n[0], n[1], n[2], l);
        outline(reference, f, 1);
        const blobs::interpolation_result expected = blobs::interpolate_label(reference, f, 1, {0.9, 1.1, 2.0});
        QVERIFY(expected.voxels_written > 0);
        if (fits) outline(v, f, value);
        else outline(v, f, value & 0xffu ? value & 0xffu : 1u);  // its low byte, which must not be taken for it
        imaging::view3d<T> before;
        before.deep_copy(v);
        const blobs::interpolation_result r = blobs::interpolate_label(v, f, value, {0.9, 1.1, 2.0});
        if (!fits) {
          QCOMPARE(r.voxels_written, std::size_t(0));
          QCOMPARE(r.gaps, 0u);
          for (unsigned k = 0; k < n[2]; ++k)
            for (unsigned j = 0; j < n[1]; ++j)
              for (unsigned i = 0; i < n[0]; ++i) QCOMPARE(int(v(i, j, k)), int(before(i, j, k)));
          continue;
        }
        QCOMPARE(r.voxels_written, expected.voxels_written);
        QCOMPARE(r.slices_filled, expected.slices_filled);
        QCOMPARE(r.written.i0, expected.written.i0);
        QCOMPARE(r.written.j1, expected.written.j1);
        QCOMPARE(r.written.k1, expected.written.k1);
        for (unsigned k = 0; k < n[2]; ++k)
          for (unsigned j = 0; j < n[1]; ++j)
            for (unsigned i = 0; i < n[0]; ++i) {
              const byte e = reference(i, j, k);
              QCOMPARE(int(v(i, j, k)), e == 1 ? int(value) : int(e));
            }
      }
  }
};

WELK_TEST_CLASS(test_slice_interpolation)
#include "test_slice_interpolation.moc"
