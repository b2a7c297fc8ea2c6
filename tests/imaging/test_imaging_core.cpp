// Views, slices, flood fill, filters and statistics.

#include <QtTest>
#include <cmath>
#include <numeric>
#include <optional>

#include "common/foreign_volume.h"
#include "common/test_registry.h"
#include "imaging/convert.h"
#include "imaging/displayable.h"
#include "imaging/filters.h"
#include "imaging/flood_fill.h"
#include "imaging/pixel_format.h"
#include "imaging/slice.h"
#include "imaging/stats.h"
#include "imaging/view3d.h"

using namespace imaging;
Q_DECLARE_METATYPE(imaging::slice_format)

namespace {

// A 4 x 3 x 2 volume whose voxel (i, j, k) holds 100k + 10j + i, seen through a view with
// reversed i and a gap between rows, so no step is the plain contiguous one.
view3d<int> odd_steps_volume()
{
  const unsigned ni = 4, nj = 3, nk = 2;
  view3d<int> store(ni + 2, nj, nk);  // two spare columns per row
  view3d<int> v(store.memory(), store.origin_ptr() + (ni - 1), ni, nj, nk, 1, -1, store.jstep(),
                store.kstep(), store.planestep());
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = int(100 * k + 10 * j + i);
  return v;
}

// Builds a byte image from rows of characters: '.' is 0, digits are values, 'X' is 255.
view2d<std::uint8_t> image_from(const std::vector<std::string>& rows)
{
  view2d<std::uint8_t> im(unsigned(rows[0].size()), unsigned(rows.size()));
  for (unsigned j = 0; j < rows.size(); ++j)
    for (unsigned i = 0; i < rows[j].size(); ++i) {
      char c = rows[j][i];
      im(i, j) = c == '.' ? 0 : c == 'X' ? 255 : std::uint8_t(c - '0');
    }
  return im;
}

}  // namespace

class test_imaging_core : public QObject {
  Q_OBJECT
 private slots:
  void views_share_memory_and_deep_copy_does_not()
  {
    view2d<float> a(3, 2, 2);
    a.fill(1.5f);
    view2d<float> b = a;
    b(2, 1, 1) = 7;
    QCOMPARE(a(2, 1, 1), 7.0f);
    view2d<float> c;
    c.deep_copy(a);
    c(0, 0) = -1;
    QCOMPARE(a(0, 0), 1.5f);
    QCOMPARE(c(2, 1, 1), 7.0f);
    view2d<float> p1 = plane(a, 1);
    QCOMPARE(p1.nplanes(), 1u);
    p1(0, 1) = 9;
    QCOMPARE(a(0, 1, 1), 9.0f);

    // set_size keeps the buffer when the size is unchanged
    float* before = a.top_left_ptr();
    a.set_size(3, 2, 2);
    QCOMPARE(a.top_left_ptr(), before);
    a.set_size(4, 2, 2);
    QVERIFY(a.top_left_ptr() != before);
    QCOMPARE(b(2, 1, 1), 7.0f);  // the old buffer lives on in the other view
  }

  // Columns in the opposite order, as a view: twice gives the view back.
  void reversed_columns_share_memory()
  {
    view2d<int> a(4, 3, 2);
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 4; ++i) a(i, j, p) = int(100 * p + 10 * j + i);
    view2d<int> r = reversed_columns(a);
    QCOMPARE(r.istep(), -1);
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 4; ++i) QCOMPARE(r(i, j, p), a(3 - i, j, p));
    r(0, 1) = -5;
    QCOMPARE(a(3, 1), -5);
    const view2d<int> back = reversed_columns(r);
    QCOMPARE(back.top_left_ptr(), a.top_left_ptr());
    QCOMPARE(back.istep(), 1);
    QVERIFY(reversed_columns(view2d<int>()).empty());
  }

  void volume_deep_copy_and_equal()
  {
    view3d<std::uint8_t> a(5, 4, 3);
    a.fill(2);
    view3d<std::uint8_t> b;
    b.deep_copy(a);
    QVERIFY(equal(a, b));
    b(4, 3, 2) = 3;
    QVERIFY(!equal(a, b));
    view3d<std::uint8_t> c(5, 4, 2);
    c.fill(2);
    QVERIFY(!equal(a, c));
    QVERIFY(equal(view3d<std::uint8_t>(), view3d<std::uint8_t>()));
    QCOMPARE(a.format(), pixel_format::uint8);
    QCOMPARE(QString(name(view3d<std::int16_t>().format())), QString("vxl_int_16"));
    QCOMPARE(QString(name(pixel_format::uint16)), QString("vxl_uint_16"));
  }

  void slice_formats_data()
  {
    QTest::addColumn<slice_format>("format");
    QTest::addColumn<int>("column_axis");  // 0 = i, 1 = j, 2 = k
    QTest::addColumn<int>("row_axis");
    QTest::addColumn<int>("normal_axis");
    QTest::addColumn<unsigned>("ncols");
    QTest::addColumn<unsigned>("nrows");
    QTest::addColumn<unsigned>("nslices");
    QTest::newRow("IJ") << slice_format::IJ << 0 << 1 << 2 << 4u << 3u << 2u;
    QTest::newRow("JI") << slice_format::JI << 1 << 0 << 2 << 3u << 4u << 2u;
    QTest::newRow("IK") << slice_format::IK << 0 << 2 << 1 << 4u << 2u << 3u;
    QTest::newRow("KI") << slice_format::KI << 2 << 0 << 1 << 2u << 4u << 3u;
    QTest::newRow("JK") << slice_format::JK << 1 << 2 << 0 << 3u << 2u << 4u;
    QTest::newRow("KJ") << slice_format::KJ << 2 << 1 << 0 << 2u << 3u << 4u;
  }

  // The axes of each format, and every slice shows the right voxels and writes through to the
  // volume.
  void slice_formats()
  {
    QFETCH(slice_format, format);
    QFETCH(int, column_axis);
    QFETCH(int, row_axis);
    QFETCH(int, normal_axis);
    QFETCH(unsigned, ncols);
    QFETCH(unsigned, nrows);
    QFETCH(unsigned, nslices);
    const std::optional<slice_frame> axes = slice_axes(format);
    QVERIFY(axes);
    QCOMPARE(axes->column, column_axis);
    QCOMPARE(axes->row, row_axis);
    QCOMPARE(axes->normal, normal_axis);

    view3d<int> v = odd_steps_volume();
    QCOMPARE(n_slices(v, format), nslices);
    for (unsigned s = 0; s < nslices; ++s) {
      view2d<int> sl = slice(v, s, format);
      QCOMPARE(sl.ni(), ncols);
      QCOMPARE(sl.nj(), nrows);
      for (unsigned r = 0; r < nrows; ++r)
        for (unsigned c = 0; c < ncols; ++c) {
          unsigned index[3];
          index[column_axis] = c;
          index[row_axis] = r;
          index[normal_axis] = s;
          const unsigned i = index[0], j = index[1], k = index[2];
          QCOMPARE(sl(c, r), int(100 * k + 10 * j + i));
          sl(c, r) = -sl(c, r) - 1;
          QCOMPARE(v(i, j, k), -int(100 * k + 10 * j + i) - 1);
        }
    }
    QVERIFY(slice(v, nslices, format).empty());
  }

  void slice_geometry_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<double>("wx");
    QTest::addColumn<double>("wy");
    QTest::addColumn<double>("wz");
    QTest::addColumn<double>("normal");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("second");
    // Scene point (1, 2) on slice coordinate 3; widths wi 10, wj 20, wk 30.
    QTest::newRow("IJ") << 0 << 1.0 << 2.0 << 3.0 << 30.0 << 10.0 << 20.0;
    QTest::newRow("JI") << 1 << 2.0 << 1.0 << 3.0 << 30.0 << 20.0 << 10.0;
    QTest::newRow("IK") << 2 << 1.0 << 3.0 << 2.0 << 20.0 << 10.0 << 30.0;
    QTest::newRow("KI") << 3 << 2.0 << 3.0 << 1.0 << 20.0 << 30.0 << 10.0;
    QTest::newRow("JK") << 4 << 3.0 << 1.0 << 2.0 << 10.0 << 20.0 << 30.0;
    QTest::newRow("KJ") << 5 << 3.0 << 2.0 << 1.0 << 10.0 << 30.0 << 20.0;
    QTest::newRow("unknown") << 6 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0;
  }
  // World points of scene points, widths along the slice axes, and back from world points to
  // slice pixels.
  void slice_geometry()
  {
    QFETCH(int, format);
    QFETCH(double, wx);
    QFETCH(double, wy);
    QFETCH(double, wz);
    QFETCH(double, normal);
    QFETCH(double, first);
    QFETCH(double, second);
    const auto f = slice_format(format);
    const voxel_grid grid{{10, 20, 30}, {10, 20, 30}};
    QCOMPARE(slice_to_world(f, grid, 1, 2, 3), point3d(wx, wy, wz));
    const along_slice<double> w = slice_widths(f, 10, 20, 30);
    QCOMPARE(w.normal, normal);
    QCOMPARE(w.column, first);
    QCOMPARE(w.row, second);
    view3d<std::uint8_t> v(10, 20, 30);
    QCOMPARE(double(n_slices(v, f)), normal);

    // Voxel (i, j, k) = (1, 2, 3) of widths 10, 20, 30 seen from each format: the pixel and
    // slice that hold it, a little off its centre.
    const std::optional<slice_location> at = locate(f, grid, point3d(12, 38, 93));
    QCOMPARE(bool(at), format < 6);
    if (!at) return;
    const std::optional<along_slice<long>> expected = to_slice_order<long>(f, {1, 2, 3});
    QCOMPARE(cell_index(at->column), expected->column);
    QCOMPARE(cell_index(at->row), expected->row);
    QCOMPARE(at->index, expected->normal);
  }

  // Every format with its columns, rows or both reversed: the slice is a view into the volume
  // whose pixel (c, r) shows the voxel n - 1 - c (or r) along a reversed axis, and the world
  // point of a pixel's centre maps back to that pixel.
  void reversed_axes_count_from_the_other_end()
  {
    const std::array<unsigned, 3> size{4, 3, 2};
    const voxel_grid grid{size, {0.5, 2.0, 3.0}};
    for (int base = 0; base < 6; ++base)
      for (int flips = 0; flips < 4; ++flips) {
        const slice_format f = flipped(slice_format(base), flips & 1, flips & 2);
        const QByteArray name = QByteArray::number(base) + " flips " + QByteArray::number(flips);
        const std::optional<slice_frame> a = slice_axes(f);
        QVERIFY2(a, name);
        QCOMPARE(a->flip_column, bool(flips & 1));
        QCOMPARE(a->flip_row, bool(flips & 2));
        QCOMPARE(unflipped(f), slice_format(base));
        QCOMPARE(slice_widths(f, 0.5, 2.0, 3.0).column, grid.widths[std::size_t(a->column)]);

        view3d<int> v = odd_steps_volume();
        const unsigned nc = size[std::size_t(a->column)], nr = size[std::size_t(a->row)];
        for (unsigned s = 0; s < n_slices(v, f); ++s) {
          view2d<int> sl = slice(v, s, f);
          QCOMPARE(sl.ni(), nc);
          QCOMPARE(sl.nj(), nr);
          for (unsigned r = 0; r < nr; ++r)
            for (unsigned c = 0; c < nc; ++c) {
              long index[3];
              index[a->column] = shown_index(a->flip_column, c, nc);
              index[a->row] = shown_index(a->flip_row, r, nr);
              index[a->normal] = s;
              QVERIFY2(sl(c, r) == int(100 * index[2] + 10 * index[1] + index[0]), name);
              sl(c, r) = -1;  // a view, not a copy
              QVERIFY2(v(unsigned(index[0]), unsigned(index[1]), unsigned(index[2])) == -1, name);

              const along_slice<double> w = slice_widths(f, 0.5, 2.0, 3.0);
              const point3d world = slice_to_world(f, grid, c * w.column, r * w.row, s * w.normal);
              const point3d voxel_world(index[0] * 0.5, index[1] * 2.0, index[2] * 3.0);
              QVERIFY2(qAbs(world.x - voxel_world.x) < 1e-12 && qAbs(world.y - voxel_world.y) < 1e-12 &&
                           qAbs(world.z - voxel_world.z) < 1e-12,
                       name);
              const std::optional<slice_location> at = locate(f, grid, voxel_world);
              QVERIFY2(at && cell_index(at->column) == long(c) && cell_index(at->row) == long(r) && at->index == long(s),
                       name);
            }
        }
      }
    // Bits beyond the two reversals name no format.
    QVERIFY(!slice_axes(slice_format(32)));
    QVERIFY(!slice_axes(slice_format(6 | 8)));
    QVERIFY(slice(odd_steps_volume(), 0, slice_format(64)).empty());
  }

  void cell_index_adds_a_half_and_truncates_data()
  {
    QTest::addColumn<double>("c");
    QTest::addColumn<long>("index");
    QTest::newRow("centre") << 3.0 << 3L;
    QTest::newRow("just below halfway") << 3.49 << 3L;
    QTest::newRow("halfway") << 3.5 << 4L;
    QTest::newRow("slightly below zero") << -0.7 << 0L;  // -0.2 truncates to 0
    QTest::newRow("a voxel and more below") << -1.6 << -1L;
    QTest::newRow("huge") << 1e300 << 1099511627776L;
    QTest::newRow("huge negative") << -1e300 << -1099511627776L;
    QTest::newRow("NaN") << std::nan("") << -1L;
  }
  void cell_index_adds_a_half_and_truncates()
  {
    QFETCH(double, c);
    QFETCH(long, index);
    QCOMPARE(cell_index(c), index);
  }

  void the_pixel_under_a_point_data()
  {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<bool>("inside");
    QTest::addColumn<long>("column");
    QTest::addColumn<long>("row");
    // IJ slices of 10 x 8 pixels of widths 0.5 x 2.
    QTest::newRow("inside") << 1.2 << 3.1 << true << 2L << 2L;  // (2.4, 1.55)
    QTest::newRow("just outside the top left") << -0.2 << -0.9 << true << 0L << 0L;  // (-0.4, -0.45)
    // The right and bottom edges of the picture belong to no pixel.
    QTest::newRow("right edge") << 4.75 << 0.0 << false << 10L << 0L;
    QTest::newRow("bottom edge") << 0.0 << 15.0 << false << 0L << 8L;
    QTest::newRow("left of the picture") << -0.8 << 0.0 << false << -1L << 0L;
    QTest::newRow("not a number") << std::nan("") << 0.0 << false << -1L << 0L;
  }
  void the_pixel_under_a_point()
  {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(bool, inside);
    QFETCH(long, column);
    QFETCH(long, row);
    const std::optional<slice_location> at = locate(slice_format::IJ, {{10, 8, 4}, {0.5, 2.0, 1.0}}, point3d(x, y, 2.6));
    QVERIFY(at);
    QCOMPARE(at->index, 3L);
    QCOMPARE(cell_index(at->column), column);
    QCOMPARE(cell_index(at->row), row);
    QCOMPARE(view2d<std::uint8_t>(10, 8).in_range(column, row), inside);
  }

  // Every pixel type a file can hold is shown; a visit hands over the typed view, and refuses a
  // volume that is not the view its format names.
  void displayable_pixel_types_data()
  {
    QTest::addColumn<int>("format");
    for (int f = int(pixel_format::uint8); f <= int(pixel_format::float64); ++f)
      QTest::newRow(name(pixel_format(f))) << f;
  }
  void displayable_pixel_types()
  {
    QFETCH(int, format);
    const auto f = pixel_format(format);
    QVERIFY(displayable(f));
    const foreign_volume foreign(2, 3, 4, f);
    QVERIFY(!displayable(foreign));
    QVERIFY(!visit_displayable(foreign, [](const auto&) { QFAIL("visited a foreign volume"); }));
    visit_pixel_type(f, [&](auto zero) {
      using T = decltype(zero);
      view3d<T> volume(2, 3, 4);
      const view3d_base& base = volume;
      int calls = 0;
      const bool visited = visit_displayable(base, [&](const auto& typed) {
        ++calls;
        QCOMPARE(static_cast<const void*>(&typed), static_cast<const void*>(&volume));
        QCOMPARE(format_of<typename std::decay_t<decltype(typed)>::pixel_type>(), f);
      });
      QVERIFY(visited);
      QCOMPARE(calls, 1);
      QVERIFY(displayable(base));
    });
  }

  void slice_keeps_planes()
  {
    view3d<std::uint8_t> rgb(3, 2, 2, 3);
    for (unsigned p = 0; p < 3; ++p) rgb(2, 1, 1, p) = std::uint8_t(10 + p);
    view2d<std::uint8_t> s = slice(rgb, 2, slice_format::KJ);
    QCOMPARE(s.nplanes(), 3u);
    QCOMPARE(s(1, 1, 2), std::uint8_t(12));
  }

  // Chords come out seed by seed: the seed's run, then rows above and below scanned left to
  // right, queued in that order.
  void flood_fill_chord_order()
  {
    view2d<std::uint8_t> im = image_from({
        "1.1.",
        "1111",
        "..11",
        "1.1.",
    });
    const std::vector<chord> expected = {{2, 3, 2}, {0, 3, 1}, {2, 2, 3}, {0, 0, 0}, {2, 2, 0}};
    std::vector<chord> chords{{9, 9, 9}};
    // The read-only form gives the same runs in the same order and changes nothing.
    fill_chords(im, 3, 2, std::uint8_t(1), chords);
    QVERIFY(chords == expected);
    QCOMPARE(int(im(1, 1)), 1);
    fill_chords(im, 1, 2, std::uint8_t(1), chords);  // seed not in the region
    QVERIFY(chords.empty());
    flood_fill4(im, 3, 2, std::uint8_t(1), std::uint8_t(5), chords);
    QCOMPARE(chords.size(), expected.size());
    for (std::size_t n = 0; n < expected.size(); ++n) QVERIFY2(chords[n] == expected[n], qPrintable(QString::number(n)));
    QCOMPARE(int(im(0, 3)), 1);  // only diagonally connected: untouched
    QCOMPARE(int(im(1, 1)), 5);
  }

  void flood_fill_edge_cases()
  {
    view2d<std::uint8_t> im = image_from({"XX.", "X.X"});
    std::vector<chord> chords{{1, 1, 1}};
    // Replacing a value by itself would never end; it does nothing instead.
    flood_fill4(im, 0, 0, std::uint8_t(255), std::uint8_t(255), chords);
    QVERIFY(chords.empty());
    // Seed outside the image: nothing, and the list is emptied.
    chords = {{1, 1, 1}};
    flood_fill4(im, 3, 0, std::uint8_t(255), std::uint8_t(2), chords);
    QVERIFY(chords.empty());
    // A seed not holding v fills nothing.
    flood_fill4(im, 2, 0, std::uint8_t(255), std::uint8_t(2), chords);
    QVERIFY(chords.empty());
    // 255 as the replacement marker (as the blob tools use it).
    flood_fill4(im, 1, 1, std::uint8_t(0), std::uint8_t(255), chords);
    QCOMPARE(chords.size(), std::size_t(1));
    QCOMPARE(int(im(1, 1)), 255);
    QCOMPARE(int(im(2, 0)), 0);
  }

  void flood_fill_on_strided_slice()
  {
    view3d<std::uint8_t> v(5, 4, 3);
    v(2, 1, 0) = v(2, 1, 1) = v(2, 1, 2) = 1;
    v(2, 2, 1) = 1;
    view2d<std::uint8_t> s = slice(v, 2, slice_format::KJ);  // columns k, rows j at i = 2
    flood_fill4(s, 0, 1, std::uint8_t(1), std::uint8_t(3));
    QCOMPARE(int(v(2, 1, 0)), 3);
    QCOMPARE(int(v(2, 1, 2)), 3);
    QCOMPARE(int(v(2, 2, 1)), 3);
  }

  void convert_and_range()
  {
    view2d<float> f(3, 1);
    f(0, 0) = -5.7f;
    f(1, 0) = 300.2f;
    f(2, 0) = std::nanf("");
    view2d<std::uint8_t> b;
    convert_cast(f, b);
    QCOMPARE(int(b(0, 0)), 0);
    QCOMPARE(int(b(1, 0)), 255);
    QCOMPARE(int(b(2, 0)), 0);
    float lo, hi;
    value_range(f, lo, hi);
    QCOMPARE(lo, -5.7f);
    QCOMPARE(hi, 300.2f);

    view3d<std::int16_t> s(2, 2, 2);
    s(1, 1, 1) = 259;
    s(0, 1, 0) = -3;
    view3d<std::uint8_t> sb;
    convert_cast(s, sb);
    QCOMPARE(int(sb(1, 1, 1)), 3);  // integer casts wrap as C casts do
    std::int16_t smin, smax;
    value_range(s, smin, smax);
    QCOMPARE(int(smin), -3);
    QCOMPARE(int(smax), 259);
    // Extremes in the first and last voxels of a volume longer than a vector.
    view3d<std::uint16_t> u(17, 3, 5);
    u.fill(700);
    u(0, 0, 0) = 2;
    u(16, 2, 4) = 60000;
    std::uint16_t umin, umax;
    value_range(u, umin, umax);
    QCOMPARE(int(umin), 2);
    QCOMPARE(int(umax), 60000);
    view3d<std::int16_t> empty;
    value_range(empty, smin, smax);
    QCOMPARE(int(smin), 0);
    QCOMPARE(int(smax), 0);
  }

  void gauss_filter_matches_hand_values()
  {
    // A single 1 in a 7 x 7 image: the output is the outer product of the taps.
    view2d<float> src(7, 7);
    src(3, 3) = 1;
    view2d<float> dst;
    gauss_filter_2d(src, dst, 1.0, 2);
    const double w[5] = {std::exp(-2.0), std::exp(-0.5), 1.0, std::exp(-0.5), std::exp(-2.0)};
    const double sum = w[0] + w[1] + w[2] + w[3] + w[4];
    for (int dj = -2; dj <= 2; ++dj)
      for (int di = -2; di <= 2; ++di)
        QVERIFY(std::fabs(dst(3 + di, 3 + dj) - w[di + 2] * w[dj + 2] / (sum * sum)) < 1e-6);
    QCOMPARE(dst(0, 3), 0.0f);

    // Edges count as zero: a constant image loses weight at the border, not renormalised.
    view2d<float> one(5, 5);
    one.fill(1);
    gauss_filter_2d(one, dst, 1.0, 2);
    QVERIFY(std::fabs(dst(2, 2) - 1.0) < 1e-6);
    const double edge = (w[2] + w[3] + w[4]) / sum;
    QVERIFY(std::fabs(dst(0, 2) - edge) < 1e-6);
    QVERIFY(std::fabs(dst(0, 0) - edge * edge) < 1e-6);

    // Writing into one plane of a larger image leaves that image's buffer in place.
    view2d<float> planes(5, 5, 3);
    view2d<float> p2 = plane(planes, 2);
    gauss_filter_2d(one, p2, 1.0, 2);
    QVERIFY(std::fabs(planes(2, 2, 2) - 1.0) < 1e-6);
  }

  void threshold_and_dilate()
  {
    auto offsets = disk_offsets(5.1);
    QCOMPARE(offsets.size(), std::size_t(89));  // lattice points with di^2 + dj^2 <= 26
    QCOMPARE(disk_offsets(1.5).size(), std::size_t(9));
    view2d<std::uint8_t> im = image_from({"....", ".X2.", "...."});
    view2d<bool> t = threshold_inside(im, std::uint8_t(255), std::uint8_t(255));
    QVERIFY(t(1, 1));
    QVERIFY(!t(2, 1));
    view2d<bool> d;
    binary_dilate(t, d, disk_offsets(1.1));  // the cross
    QVERIFY(d(1, 1) && d(0, 1) && d(2, 1) && d(1, 0) && d(1, 2));
    QVERIFY(!d(0, 0) && !d(3, 1) && !d(2, 2));
  }

  void running_stats_arithmetic()
  {
    running_stats s;
    QCOMPARE(s.mean(), 0.0);
    QCOMPARE(s.sd(), 0.0);
    for (double x : {2.0, 4.0, 4.0, 4.0, 5.0, 5.0, 7.0, 9.0}) s.add(x);
    QCOMPARE(s.n(), 8u);
    QCOMPARE(s.mean(), 5.0);
    QCOMPARE(s.variance(), 4.0);
    QCOMPARE(s.sd(), 2.0);
    running_stats same;
    same.add(0.1);
    same.add(0.1);
    same.add(0.1);
    QVERIFY(same.sd() >= 0.0);  // rounding can make the variance slightly negative: sd is 0 then
    s.clear();
    QCOMPARE(s.n(), 0u);
    QCOMPARE(s.variance(), 0.0);
  }

  // The upper bound lands in the last bin; NaN is not entered.
  void histogram_bins()
  {
    histogram h(0.0, 10.0, 5);
    for (double x : {0.0, 1.9, 2.0, 9.99, 10.0, -1.0, 4.0, 10.5, std::nan("")}) h.add(x);
    QCOMPARE(h.total(), 8u);
    const std::vector<unsigned> expected = {2, 1, 1, 0, 2};
    QCOMPARE(h.counts(), expected);
    // Spans whose bin arithmetic puts the maximum at index n_bins (19, 0.3, 4095, 65535) or, by
    // rounding, just below it (17, 67).
    for (double hi : {19.0, 17.0, 0.3, 67.0, 4095.0, 65535.0}) {
      histogram top(0.0, hi, 1000);
      top.add(hi);
      QCOMPARE(top.counts().back(), 1u);
    }
    histogram flat(3.0, 3.0, 10);  // empty span: nothing lands in a bin
    flat.add(3.0);
    QCOMPARE(flat.total(), 1u);
    QCOMPARE(std::accumulate(flat.counts().begin(), flat.counts().end(), 0u), 0u);
  }
};

WELK_TEST_CLASS(test_imaging_core)
#include "test_imaging_core.moc"
