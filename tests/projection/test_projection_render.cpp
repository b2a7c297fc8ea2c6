// The software renderer: slice orientation, depth ties, value mapping, sampling at the slice
// border, triangle scanning, clipping and the box.

#include <QtTest>
#include <cmath>
#include <cstdint>
#include <limits>

#include "common/test_registry.h"
#include "imaging/slice.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "projection/projection_render.h"

using imaging::point3d;
using imaging::view2d;
using imaging::view3d;
using namespace projection;

Q_DECLARE_METATYPE(imaging::slice_format)
Q_DECLARE_METATYPE(imaging::point3d)

namespace {

constexpr unsigned canvas_side = 250;
constexpr float far_depth = -999.9f;

struct frame {
  view2d<std::uint8_t> canvas{canvas_side, canvas_side, 3};
  view2d<float> depth{canvas_side, canvas_side, 1};
  frame()
  {
    canvas.fill(63);
    depth.fill(far_depth);
  }
  unsigned drawn_pixels() const
  {
    unsigned n = 0;
    for (unsigned y = 0; y < depth.nj(); ++y)
      for (unsigned x = 0; x < depth.ni(); ++x) n += depth(x, y) != far_depth;
    return n;
  }
  QVector<int> rgb(unsigned x, unsigned y) const { return {canvas(x, y, 0), canvas(x, y, 1), canvas(x, y, 2)}; }
};

vnl_matrix<double> matrix3(std::initializer_list<double> rows)
{
  vnl_matrix<double> m(3, 3);
  auto it = rows.begin();
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c) m(r, c) = *it++;
  return m;
}

vnl_vector<double> centre_offset()
{
  vnl_vector<double> f(3);
  f(0) = 124.5;
  f(1) = 124.5;
  f(2) = 0;
  return f;
}

// Every voxel of the test volume has its own value below 256.
int voxel_value(unsigned i, unsigned j, unsigned k) { return int(1 + i + 5 * j + 20 * k); }

view3d<std::int16_t> numbered_volume(unsigned ni, unsigned nj, unsigned nk)
{
  view3d<std::int16_t> v(ni, nj, nk);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = std::int16_t(voxel_value(i, j, k));
  return v;
}

view2d<std::int16_t> constant_slice(unsigned ni, unsigned nj, std::int16_t value)
{
  view2d<std::int16_t> s(ni, nj);
  s.fill(value);
  return s;
}

}  // namespace

class test_projection_render : public QObject {
  Q_OBJECT

 private slots:
  // Views that look straight along one volume axis: the slice across that axis faces the viewer
  // and the other two are edge-on. With 20 pixels per voxel and the volume centre at 124.5, every
  // voxel centre falls on a half-integer, where an edge-on slice covers no pixel.
  void facing_slice_shows_each_voxel_data()
  {
    QTest::addColumn<QVector<double>>("view");  // E, row by row
    QTest::addColumn<imaging::slice_format>("facing");
    QTest::addColumn<unsigned>("index");  // of the facing slice along its axis
    QTest::addColumn<float>("expected_depth");
    QTest::addColumn<unsigned>("expected_pixels");

    // Both angles 0: i to the right, j down, greater k nearer.
    const QVector<double> front{20, 0, 0, 0, 20, 0, 0, 0, 20};
    QTest::newRow("ij, k0 = 0") << front << imaging::slice_format::IJ << 0u << -20.0f << 80u * 60u;
    QTest::newRow("ij, k0 = 1") << front << imaging::slice_format::IJ << 1u << 0.0f << 80u * 60u;
    QTest::newRow("ij, k0 = 2") << front << imaging::slice_format::IJ << 2u << 20.0f << 80u * 60u;
    // Turned a quarter about j: k to the left, j down, greater i nearer.
    const QVector<double> side{0, 0, -20, 0, 20, 0, 20, 0, 0};
    QTest::newRow("jk, i0 = 0") << side << imaging::slice_format::JK << 0u << -40.0f << 40u * 60u;
    QTest::newRow("jk, i0 = 4") << side << imaging::slice_format::JK << 4u << 40.0f << 40u * 60u;
    // Tilted a quarter about x: i to the right, k down, smaller j nearer.
    const QVector<double> top{20, 0, 0, 0, 0, 20, 0, -20, 0};
    QTest::newRow("ik, j0 = 0") << top << imaging::slice_format::IK << 0u << 30.0f << 80u * 40u;
    QTest::newRow("ik, j0 = 3") << top << imaging::slice_format::IK << 3u << -30.0f << 80u * 40u;
  }
  void facing_slice_shows_each_voxel()
  {
    QFETCH(QVector<double>, view);
    QFETCH(imaging::slice_format, facing);
    QFETCH(unsigned, index);
    QFETCH(float, expected_depth);
    QFETCH(unsigned, expected_pixels);

    const unsigned ni = 5, nj = 4, nk = 3;
    const view3d<std::int16_t> volume = numbered_volume(ni, nj, nk);
    const vnl_matrix<double> E =
        matrix3({view[0], view[1], view[2], view[3], view[4], view[5], view[6], view[7], view[8]});
    unsigned i0 = 2, j0 = 1, k0 = 1;
    if (facing == imaging::slice_format::IJ) k0 = index;
    if (facing == imaging::slice_format::JK) i0 = index;
    if (facing == imaging::slice_format::IK) j0 = index;

    frame f;
    draw_orthogonal_slices(volume, 1.0, 0.0, 1.0, 1.0, 1.0, i0, j0, k0, E, centre_offset(), f.canvas, f.depth);

    // Only the facing slice is drawn, over the whole square between its corner voxel centres.
    QCOMPARE(f.drawn_pixels(), expected_pixels);

    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) {
          if ((facing == imaging::slice_format::IJ && k != k0) || (facing == imaging::slice_format::JK && i != i0) ||
              (facing == imaging::slice_format::IK && j != j0))
            continue;
          const double w[3] = {i - 2.0, j - 1.5, k - 1.0};
          const double x = E(0, 0) * w[0] + E(0, 1) * w[1] + E(0, 2) * w[2] + 124.5;
          const double y = E(1, 0) * w[0] + E(1, 1) * w[1] + E(1, 2) * w[2] + 124.5;
          // The pixel next to the voxel centre on the side of the picture's centre.
          const unsigned px = unsigned(std::floor(x)) + (x < 124.5 ? 1 : 0);
          const unsigned py = unsigned(std::floor(y)) + (y < 124.5 ? 1 : 0);
          const int v = voxel_value(i, j, k);
          QCOMPARE(f.rgb(px, py), (QVector<int>{v, v, v}));
          QCOMPARE(f.depth(px, py), expected_depth);
        }
  }

  // The three slices come out exactly as each slice drawn on its own map, one after the other in
  // the order ij, jk, ik. (Where two slices tie in depth they sample the same voxel, so the order
  // itself shows only in the depth tie rule, tested on single slices below.)
  void orthogonal_slices_follow_their_maps()
  {
    const unsigned n = 24;
    view3d<std::int16_t> volume(n, n, n);
    std::uint32_t seed = 12345;
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          seed = seed * 1664525u + 1013904223u;
          volume(i, j, k) = std::int16_t(seed >> 24);
        }
    const unsigned i0 = 9, j0 = 13, k0 = 11;
    // A turned and tilted view with exact entries.
    const vnl_matrix<double> E = matrix3({4, 0, -4, 2, 4, 2, 2, -4, 2});
    const vnl_vector<double> F = centre_offset();

    frame all;
    draw_orthogonal_slices(volume, 1.0, 0.0, 1.0, 1.0, 1.0, i0, j0, k0, E, F, all.canvas, all.depth);

    const double c = (n - 1) / 2.0;
    auto with_offset = [&](vnl_matrix<double> m) {
      for (unsigned r = 0; r < 3; ++r) m(r, 2) += F(r);
      return m;
    };
    // Columns of each slice's map: display step per u, per v, and the display point of (0, 0).
    auto column = [&](double a, double b, double d) {
      vnl_vector<double> w(3);
      w(0) = a;
      w(1) = b;
      w(2) = d;
      return E * w;
    };
    auto slice_map = [&](const vnl_vector<double>& du, const vnl_vector<double>& dv, const vnl_vector<double>& o) {
      vnl_matrix<double> m(3, 3);
      m.set_column(0, du);
      m.set_column(1, dv);
      m.set_column(2, o);
      return with_offset(m);
    };
    const vnl_matrix<double> m_ij = slice_map(column(1, 0, 0), column(0, 1, 0), column(-c, -c, k0 - c));
    const vnl_matrix<double> m_jk = slice_map(column(0, 1, 0), column(0, 0, 1), column(i0 - c, -c, -c));
    const vnl_matrix<double> m_ik = slice_map(column(1, 0, 0), column(0, 0, 1), column(-c, j0 - c, -c));
    const view2d<std::int16_t> s_ij = imaging::slice_ij(volume, k0), s_jk = imaging::slice_jk(volume, i0),
                               s_ik = imaging::slice_ik(volume, j0);
    frame one_by_one;
    draw_slice(s_ij, 1.0, 0.0, m_ij, one_by_one.canvas, one_by_one.depth);
    draw_slice(s_jk, 1.0, 0.0, m_jk, one_by_one.canvas, one_by_one.depth);
    draw_slice(s_ik, 1.0, 0.0, m_ik, one_by_one.canvas, one_by_one.depth);

    QVERIFY(all.drawn_pixels() > 5000);
    for (unsigned y = 0; y < canvas_side; ++y)
      for (unsigned x = 0; x < canvas_side; ++x) {
        QCOMPARE(all.rgb(x, y), one_by_one.rgb(x, y));
        QCOMPARE(all.depth(x, y), one_by_one.depth(x, y));
      }
  }

  // Volumes seen through views with negative or unusual steps (flipped axes, a sub-volume) draw
  // exactly as their contiguous copies.
  void any_steps_draw_as_contiguous_copy()
  {
    const unsigned ni = 7, nj = 6, nk = 5;
    view3d<std::int16_t> store(ni + 1, nj, nk);
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i <= ni; ++i) store(i, j, k) = std::int16_t(voxel_value(i % 5, j % 4, k % 3) * 3);
    // i flipped, k flipped, one spare column per row.
    const view3d<std::int16_t> flipped(store.memory(), &store(ni - 1, 0, nk - 1), ni, nj, nk, 1, -1, store.jstep(),
                                       -store.kstep(), store.planestep());
    view3d<std::int16_t> copy;
    copy.deep_copy(flipped);
    QVERIFY(copy.is_contiguous());

    const double c = std::cos(0.7), s = std::sin(0.7);
    const vnl_matrix<double> E = matrix3({9 * c, 0, -9 * s, 9 * s * s, 9 * c, 9 * s * c, 9 * s * c, -9 * s, 9 * c * c});
    frame a, b;
    draw_orthogonal_slices(flipped, 1.0, 0.0, 1.0, 1.5, 2.0, 2, 3, 1, E, centre_offset(), a.canvas, a.depth);
    draw_orthogonal_slices(copy, 1.0, 0.0, 1.0, 1.5, 2.0, 2, 3, 1, E, centre_offset(), b.canvas, b.depth);
    QVERIFY(a.drawn_pixels() > 1000);
    for (unsigned y = 0; y < canvas_side; ++y)
      for (unsigned x = 0; x < canvas_side; ++x) QCOMPARE(a.rgb(x, y), b.rgb(x, y));
  }

  // A slice drawn over pixels of exactly its own depth replaces nothing; nearer by a little, it
  // replaces everything.
  void equal_depth_keeps_first_data()
  {
    QTest::addColumn<QVector<double>>("map");
    QTest::newRow("facing") << QVector<double>{3, 0, 60, 0, 3, 70, 0, 0, 5};
    QTest::newRow("tilted") << QVector<double>{3, 1, 60, 0.5, 2, 70, 0.25, -0.5, 5};
    QTest::newRow("sheared") << QVector<double>{2, 2.5, 20, -1, 2, 130, 0.125, 0.125, 0};
  }
  void equal_depth_keeps_first()
  {
    QFETCH(QVector<double>, map);
    vnl_matrix<double> M = matrix3({map[0], map[1], map[2], map[3], map[4], map[5], map[6], map[7], map[8]});
    frame f;
    draw_slice(constant_slice(30, 20, 100), 1.0, 0.0, M, f.canvas, f.depth);
    const unsigned drawn = f.drawn_pixels();
    QVERIFY(drawn > 300);
    view2d<float> depth_before;
    depth_before.deep_copy(f.depth);

    draw_slice(constant_slice(30, 20, 200), 1.0, 0.0, M, f.canvas, f.depth);
    unsigned hundred = 0, two_hundred = 0;
    for (unsigned y = 0; y < canvas_side; ++y)
      for (unsigned x = 0; x < canvas_side; ++x) {
        hundred += f.canvas(x, y, 0) == 100;
        two_hundred += f.canvas(x, y, 0) == 200;
        QCOMPARE(f.depth(x, y), depth_before(x, y));
      }
    QCOMPARE(hundred, drawn);
    QCOMPARE(two_hundred, 0u);

    M(2, 2) += 0.01;
    draw_slice(constant_slice(30, 20, 50), 1.0, 0.0, M, f.canvas, f.depth);
    unsigned fifty = 0;
    for (unsigned y = 0; y < canvas_side; ++y)
      for (unsigned x = 0; x < canvas_side; ++x) fifty += f.canvas(x, y, 0) == 50;
    QCOMPARE(fifty, drawn);
  }

  // Rounding half away from zero, values <= 0 going down, then the low eight bits.
  void mapped_byte_rounds_and_wraps_data()
  {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    // Mapping of the range -1000 ... 3000.
    const double gain = 255.0 / (3000.0 - -1000.0 + 1e-6), offset = 1000.0 * gain;
    QTest::newRow("-1000 -> 0") << -1000.0 * gain + offset << 0;
    QTest::newRow("3000 -> 255") << 3000.0 * gain + offset << 255;
    QTest::newRow("1000 -> 127, just below 127.5") << 1000.0 * gain + offset << 127;
    QTest::newRow("0 -> offset 63.75") << offset << 64;
    QTest::newRow("half up") << 2.5 << 3;
    QTest::newRow("just below half") << 2.4999 << 2;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("-0.4 rounds to 0") << -0.4 << 0;
    QTest::newRow("-0.5 rounds to -1, low byte 255") << -0.5 << 255;
    QTest::newRow("256 wraps to 0") << 255.6 << 0;
    QTest::newRow("-255 gives 1") << -255.0 << 1;
    QTest::newRow("large, low byte of the integer") << 1e12 + 7.0 << int((1000000000000LL + 7) & 0xff);
    QTest::newRow("beyond 2^63") << 1e30 << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0;
  }
  void mapped_byte_rounds_and_wraps()
  {
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(int(mapped_byte(value)), expected);
  }

  // One pixel at (10, 5) sampling the slice at u = 10 + du: the position is rounded by adding 0.5
  // and truncating toward zero, and a sample outside takes the offset value.
  void sample_outside_takes_offset_data()
  {
    QTest::addColumn<double>("u");
    QTest::addColumn<double>("offset");
    QTest::addColumn<int>("expected");
    // Slice values 10, 20, 30; bytes are value + offset, rounded.
    QTest::newRow("first voxel") << 0.2 << 5.0 << 15;
    QTest::newRow("-1.4 still rounds to voxel 0") << -1.4 << 5.0 << 15;
    QTest::newRow("-1.5 is outside") << -1.5 << 5.0 << 5;
    QTest::newRow("last voxel") << 2.4 << 5.0 << 35;
    QTest::newRow("2.5 is outside") << 2.5 << 5.0 << 5;
    QTest::newRow("far outside") << -1e12 << 5.0 << 5;
    QTest::newRow("outside, offset 63.75") << 40.0 << 63.75 << 64;
    QTest::newRow("outside, negative offset") << 40.0 << -0.7 << 255;
  }
  void sample_outside_takes_offset()
  {
    QFETCH(double, u);
    QFETCH(double, offset);
    QFETCH(int, expected);
    view2d<float> slice(3, 1);
    slice(0, 0) = 10;
    slice(1, 0) = 20;
    slice(2, 0) = 30;
    const inverse_map inv = {{1, 0, u - 10}, {0, 0, 0}};
    frame f;
    fill_triangle(slice, 1.0, offset, inv, 0, 0, 1.0, point2{10, 5}, point2{10, 5}, point2{10, 5}, f.canvas, f.depth,
                  writer_kind::grey);
    QCOMPARE(f.drawn_pixels(), 1u);
    QCOMPARE(f.rgb(10, 5), (QVector<int>{expected, expected, expected}));
    QCOMPARE(f.depth(10, 5), 1.0f);
  }

  void scanner_spans_data()
  {
    QTest::addColumn<QVector<double>>("corners");  // ax, ay, bx, by, cx, cy
    QTest::addColumn<int>("first_row");
    QTest::addColumn<int>("last_row");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    const QVector<double> right{0, 0, 10, 0, 0, 10};
    QTest::newRow("right triangle, top row") << right << 0 << 10 << 0 << 0 << 10;
    QTest::newRow("right triangle, middle") << right << 0 << 10 << 5 << 0 << 5;
    QTest::newRow("right triangle, apex") << right << 0 << 10 << 10 << 0 << 0;
    // All corners on one integer row: the run from the leftmost to the rightmost corner.
    const QVector<double> flat{3, 7, 9, 7, 5, 7};
    QTest::newRow("one integer row") << flat << 7 << 7 << 7 << 3 << 9;
    // Fractional columns: the first is rounded up (by 0.999), the last down.
    const QVector<double> frac{2.5, 1.2, 8.7, 1.2, 2.5, 6.8};
    QTest::newRow("fractional corners") << frac << 2 << 6 << 2 << 3 << 7;
    // A corner within half a row widens the row to include it: without that, row 3 (span
    // 27.65 ... 27.88) would have no pixel at all.
    const QVector<double> spike{10, 0, 12, 0, 30, 3.4};
    QTest::newRow("corner within half a row") << spike << 0 << 3 << 3 << 28 << 30;
  }
  void scanner_spans()
  {
    QFETCH(QVector<double>, corners);
    QFETCH(int, first_row);
    QFETCH(int, last_row);
    QFETCH(int, row);
    QFETCH(int, first);
    QFETCH(int, last);
    const triangle_scanner s(point2{corners[0], corners[1]}, point2{corners[2], corners[3]},
                             point2{corners[4], corners[5]});
    QCOMPARE(s.first_row(), first_row);
    QCOMPARE(s.last_row(), last_row);
    int f = 0, l = 0;
    s.integer_span(row, f, l);
    QCOMPARE(f, first);
    QCOMPARE(l, last);
  }

  void corners_on_one_row_data()
  {
    QTest::addColumn<double>("y");
    QTest::addColumn<unsigned>("pixels");
    QTest::newRow("on an integer row") << 7.0 << 7u;
    QTest::newRow("between two rows") << 7.5 << 0u;
  }
  void corners_on_one_row()
  {
    QFETCH(double, y);
    QFETCH(unsigned, pixels);
    const inverse_map inv = {{0, 0, 0}, {0, 0, 0}};
    frame f;
    fill_triangle(constant_slice(1, 1, 90), 1.0, 0.0, inv, 0, 0, 0, point2{9, y}, point2{3, y}, point2{5, y},
                  f.canvas, f.depth, writer_kind::grey);
    QCOMPARE(f.drawn_pixels(), pixels);
    if (pixels)
      for (unsigned x = 3; x <= 9; ++x) QCOMPARE(f.rgb(x, 7), (QVector<int>{90, 90, 90}));
  }

  // Corners far outside the canvas or not numbers at all draw within the canvas or nothing.
  void wild_corners_stay_on_the_canvas()
  {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const inverse_map inv = {{0, 0, 0}, {0, 0, 0}};
    frame f;
    fill_triangle(constant_slice(1, 1, 90), 1.0, 0.0, inv, 0, 0, 0, point2{-1e15, -1e15}, point2{1e15, 5},
                  point2{3, 1e15}, f.canvas, f.depth, writer_kind::grey);
    QVERIFY(f.drawn_pixels() > 0);
    frame g;
    fill_triangle(constant_slice(1, 1, 90), 1.0, 0.0, inv, 0, 0, 0, point2{nan, 3}, point2{inf, nan},
                  point2{3, -inf}, g.canvas, g.depth, writer_kind::grey);
    vnl_matrix<double> M = matrix3({nan, 0, 0, 0, inf, 0, 0, 0, 0});
    draw_slice(constant_slice(4, 4, 90), 1.0, 0.0, M, g.canvas, g.depth);
    QCOMPARE(g.drawn_pixels(), 0u);
  }

  void clip_line_cases_data()
  {
    QTest::addColumn<point3d>("p");
    QTest::addColumn<point3d>("q");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<point3d>("clipped_p");
    QTest::addColumn<point3d>("clipped_q");
    // 10 x 10 target: columns and rows 0 ... 9.
    QTest::newRow("inside") << point3d(2, 3, 1) << point3d(7, 6, 2) << true << point3d(2, 3, 1) << point3d(7, 6, 2);
    QTest::newRow("starts on the last column") << point3d(9, 5, 0) << point3d(12, 5, 0) << false << point3d()
                                               << point3d();
    QTest::newRow("ends on the last column") << point3d(5, 5, 0) << point3d(9, 5, 0) << true << point3d(5, 5, 0)
                                             << point3d(9, 5, 0);
    QTest::newRow("ends on the last column, given backwards") << point3d(9, 5, 0) << point3d(5, 5, 0) << true
                                                              << point3d(5, 5, 0) << point3d(9, 5, 0);
    QTest::newRow("on the last column") << point3d(9, 2, 0) << point3d(9, 7, 0) << false << point3d() << point3d();
    QTest::newRow("starts on the last row") << point3d(5, 9, 0) << point3d(5, 12, 0) << false << point3d()
                                            << point3d();
    QTest::newRow("ends on the last row") << point3d(5, 3, 0) << point3d(5, 9, 0) << true << point3d(5, 3, 0)
                                          << point3d(5, 9, 0);
    QTest::newRow("zero length") << point3d(4, 4, 1) << point3d(4, 4, 1) << true << point3d(4, 4, 1)
                                 << point3d(4, 4, 1);
    QTest::newRow("from the left, depth follows") << point3d(-5, 5, 0) << point3d(5, 5, 10) << true
                                                  << point3d(1e-8, 5, 5.00000001) << point3d(5, 5, 10);
    QTest::newRow("out to the right") << point3d(5, 5, 0) << point3d(15, 5, 10) << true << point3d(5, 5, 0)
                                      << point3d(9 - 1e-8, 5, 3.99999999);
    QTest::newRow("through the top") << point3d(3, -3, 0) << point3d(3, 3, 6) << true << point3d(3, 1e-8, 3.00000001)
                                     << point3d(3, 3, 6);
    QTest::newRow("left of the target") << point3d(-5, 5, 0) << point3d(-1, 5, 0) << false << point3d() << point3d();
    QTest::newRow("above the target") << point3d(2, -5, 0) << point3d(8, -1, 0) << false << point3d() << point3d();
    QTest::newRow("not a number") << point3d(std::nan(""), 5, 0) << point3d(5, 5, 0) << false << point3d()
                                  << point3d();
    QTest::newRow("infinite") << point3d(-std::numeric_limits<double>::infinity(), 5, 0) << point3d(5, 5, 0) << false
                              << point3d() << point3d();
  }
  void clip_line_cases()
  {
    QFETCH(point3d, p);
    QFETCH(point3d, q);
    QFETCH(bool, accepted);
    QFETCH(point3d, clipped_p);
    QFETCH(point3d, clipped_q);
    QCOMPARE(clip_line(p, q, 10, 10), accepted);
    if (!accepted) return;
    for (auto [got, want] : {std::pair{p, clipped_p}, std::pair{q, clipped_q}}) {
      QVERIFY2(std::fabs(got.x - want.x) < 1e-12 && std::fabs(got.y - want.y) < 1e-12 &&
                   std::fabs(got.z - want.z) < 1e-9,
               qPrintable(QString("(%1, %2, %3)").arg(got.x, 0, 'g', 17).arg(got.y, 0, 'g', 17).arg(got.z, 0, 'g', 17)));
    }
  }

  void clip_line_rejects_empty_target()
  {
    point3d p(0, 0, 0), q(3, 3, 0);
    QVERIFY(!clip_line(p, q, 0, 10));
    QVERIFY(!clip_line(p, q, 10, 0));
  }

  void draw_line_pixels_data()
  {
    QTest::addColumn<point3d>("p");
    QTest::addColumn<point3d>("q");
    QTest::addColumn<unsigned>("pixels");
    QTest::newRow("ends on the last column") << point3d(5, 3, 1) << point3d(9, 3, 1) << 5u;
    QTest::newRow("starts on the last column") << point3d(9, 2, 1) << point3d(9, 7, 1) << 0u;
    QTest::newRow("zero length") << point3d(4, 4, 1) << point3d(4, 4, 1) << 1u;
    QTest::newRow("diagonal") << point3d(0, 0, 1) << point3d(8, 8, 1) << 9u;
  }
  void draw_line_pixels()
  {
    QFETCH(point3d, p);
    QFETCH(point3d, q);
    QFETCH(unsigned, pixels);
    view2d<std::uint8_t> target(10, 10);
    view2d<float> depth(10, 10);
    depth.fill(far_depth);
    draw_line(p, q, 255, target, depth);
    unsigned n = 0;
    for (unsigned y = 0; y < 10; ++y)
      for (unsigned x = 0; x < 10; ++x) {
        QCOMPARE(target(x, y) == 255, depth(x, y) == 1.0f);
        n += target(x, y) == 255;
      }
    QCOMPARE(n, pixels);
    if (pixels) {
      QCOMPARE(int(target(unsigned(p.x + 0.5), unsigned(p.y + 0.5))), 255);
      QCOMPARE(int(target(unsigned(q.x + 0.5), unsigned(q.y + 0.5))), 255);
    }
  }

  // The box goes into the green plane: green over the background, and over a grey slice where
  // it is strictly nearer than the slice. The slice covers x 100 ... 139, y 150 ... 189; the box
  // edge on row 175 lies at depth 50.
  void box_over_background_and_slice_data()
  {
    QTest::addColumn<double>("slice_depth");
    QTest::addColumn<QVector<int>>("over_slice");
    QTest::newRow("box nearer") << 0.0 << QVector<int>{200, 255, 200};
    QTest::newRow("same depth: slice stays") << 50.0 << QVector<int>{200, 200, 200};
    QTest::newRow("slice nearer") << 60.0 << QVector<int>{200, 200, 200};
  }
  void box_over_background_and_slice()
  {
    QFETCH(double, slice_depth);
    QFETCH(QVector<int>, over_slice);
    frame f;
    draw_slice(constant_slice(40, 40, 200), 1.0, 0.0, matrix3({1, 0, 100, 0, 1, 150, 0, 0, slice_depth}), f.canvas,
               f.depth);
    vnl_matrix<double> E(3, 3);
    E.set_identity();
    view2d<std::uint8_t> green = imaging::plane(f.canvas, 1);
    draw_box(point3d(50, 50, 50), point3d(-50, -50, -50), E, centre_offset(), 255, green, f.depth);

    QCOMPARE(f.rgb(120, 175), over_slice);
    QCOMPARE(f.rgb(80, 175), (QVector<int>{63, 255, 63}));
    QCOMPARE(f.rgb(120, 165), (QVector<int>{200, 200, 200}));  // slice, no edge
    QCOMPARE(f.rgb(80, 165), (QVector<int>{63, 63, 63}));      // background
    // The four sides of the box's outline, seen head-on.
    for (unsigned t = 75; t <= 174; t += 11) {
      QCOMPARE(int(f.canvas(t, 75, 1)), 255);
      QCOMPARE(int(f.canvas(75, t, 1)), 255);
      QCOMPARE(int(f.canvas(175, t, 1)), 255);
    }
  }

  // Twelve edges of a turned box: each edge's middle is green (within a pixel).
  void box_draws_twelve_edges()
  {
    const double c = std::cos(0.5), s = std::sin(0.5);
    // Turned about j, then tilted about x.
    const vnl_matrix<double> Ry = matrix3({c, 0, -s, 0, 1, 0, s, 0, c});
    const vnl_matrix<double> Rx = matrix3({1, 0, 0, 0, c, -s, 0, s, c});
    const vnl_matrix<double> E = Rx * Ry;
    frame f;
    view2d<std::uint8_t> green = imaging::plane(f.canvas, 1);
    const point3d a(60, 40, 30);
    draw_box(a, point3d(-60, -40, -30), E, centre_offset(), 255, green, f.depth);
    unsigned edges = 0;
    for (unsigned m = 0; m < 8; ++m)
      for (unsigned n = m + 1; n < 8; ++n) {
        const unsigned diff = m ^ n;
        if (diff != 1 && diff != 2 && diff != 4) continue;
        auto corner = [&](unsigned k) {
          vnl_vector<double> w(3);
          w(0) = (k & 1) ? -a.x : a.x;
          w(1) = (k & 2) ? -a.y : a.y;
          w(2) = (k & 4) ? -a.z : a.z;
          return E * w;
        };
        const vnl_vector<double> mid = (corner(m) + corner(n)) * 0.5;
        const unsigned cx = unsigned(mid(0) + 124.5 + 0.5), cy = unsigned(mid(1) + 124.5 + 0.5);
        bool green_near = false;
        for (unsigned y = cy - 1; y <= cy + 1; ++y)
          for (unsigned x = cx - 1; x <= cx + 1; ++x) green_near = green_near || f.canvas(x, y, 1) == 255;
        QVERIFY2(green_near, qPrintable(QString("edge %1-%2").arg(m).arg(n)));
        ++edges;
      }
    QCOMPARE(edges, 12u);
  }

  // Three-plane slices keep their colours; a slice of other planes shows its first in grey.
  void writers_follow_the_planes()
  {
    view2d<std::uint8_t> rgb(2, 2, 3);
    for (unsigned y = 0; y < 2; ++y)
      for (unsigned x = 0; x < 2; ++x) {
        rgb(x, y, 0) = 10;
        rgb(x, y, 1) = 20;
        rgb(x, y, 2) = 30;
      }
    const vnl_matrix<double> M = matrix3({10, 0, 20, 0, 10, 20, 0, 0, 0});
    frame f;
    draw_slice(rgb, 1.0, 0.0, M, f.canvas, f.depth);
    QCOMPARE(f.rgb(25, 25), (QVector<int>{10, 20, 30}));

    view2d<std::uint8_t> two(2, 2, 2);
    two.fill(90);
    frame g;
    draw_slice(two, 1.0, 0.0, M, g.canvas, g.depth);
    QCOMPARE(g.rgb(25, 25), (QVector<int>{90, 90, 90}));

    // A one-plane canvas takes the first plane.
    view2d<std::uint8_t> grey_canvas(50, 50);
    view2d<float> depth(50, 50);
    depth.fill(far_depth);
    draw_slice(constant_slice(2, 2, 77), 1.0, 0.0, M, grey_canvas, depth);
    QCOMPARE(int(grey_canvas(25, 25)), 77);
  }
};

WELK_TEST_CLASS(test_projection_render)
#include "test_projection_render.moc"
