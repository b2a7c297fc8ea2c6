#include "projection/projection_render.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "imaging/displayable.h"
#include "imaging/slice.h"

namespace projection {

namespace {

// Rows and columns far outside any canvas are clamped here, so that casting never overflows.
constexpr double coordinate_limit = 1e9;

// Truncation toward zero of v, clamped to +-coordinate_limit; NaN gives if_nan.
int truncate_clamped(double v, int if_nan)
{
  if (std::isnan(v)) return if_nan;
  if (v > coordinate_limit) return int(coordinate_limit);
  if (v < -coordinate_limit) return -int(coordinate_limit);
  return int(v);
}

bool is_square3(const vnl_matrix<double>& m) { return m.rows() == 3 && m.cols() == 3; }

// Offset standing for a sample outside the slice. Offsets inside may be negative too (views with
// negative steps), but never this one.
constexpr std::ptrdiff_t outside_slice = PTRDIFF_MIN;

// Everything a row of a triangle needs to sample and write one slice.
template <class T> struct slice_source {
  const T* origin;
  std::ptrdiff_t istep, jstep, planestep;
  double ni, nj;  // as doubles, for the range test on the rounded position
  double gain, offset;
  std::uint8_t outside;  // byte of a sample outside the slice

  // Offset of the voxel nearest to (u, v), or outside_slice. The position is rounded by
  // adding 0.5 and truncating toward zero, so it is inside when -1 < u + 0.5 < ni (likewise v);
  // the test is done before the cast so that far-away positions never overflow it.
  std::ptrdiff_t offset_of(double u, double v) const
  {
    const double su = u + 0.5, sv = v + 0.5;
    if (!(su > -1.0 && su < ni && sv > -1.0 && sv < nj)) return outside_slice;
    return std::ptrdiff_t(su) * istep + std::ptrdiff_t(sv) * jstep;
  }

  std::uint8_t byte_at(std::ptrdiff_t at, unsigned p) const
  {
    if (at == outside_slice) return outside;
    return mapped_byte(double(origin[at + std::ptrdiff_t(p) * planestep]) * gain + offset);
  }
};

struct canvas_target {
  std::uint8_t* origin;
  std::ptrdiff_t istep, jstep, planestep;
};

// Rows between the depth test and the voxel fetches of a row (see fill_rows).
constexpr unsigned row_lag = 1;

// A pixel that passed the depth test, and the offset of its voxel (or outside_slice).
struct row_hit {
  int x;
  std::ptrdiff_t at;
};

// The pixels of one row that passed the depth test, waiting for their voxels.
struct row_hits {
  int y = 0, n = 0;
  std::vector<row_hit> hits;
};

// The depth test of one row of a triangle, columns first ... last (all inside the canvas): stores
// the depth of the pixels it wins and records them with their voxel offsets. u, v and z advance by
// one addition per pixel; z is kept as a float, as it is stored.
template <class T>
void test_row(const slice_source<T>& src, float* depth_row, std::ptrdiff_t depth_istep, int y, int first, int last,
              double u, double v, float z, double du, double dv, float dz, row_hits& out)
{
  out.y = y;
  int n = 0;
  row_hit* hits = out.hits.data();
  for (int x = first; x <= last; ++x) {
    float& stored = depth_row[std::ptrdiff_t(x) * depth_istep];
    if (stored < z) {
      stored = z;
      const std::ptrdiff_t at = src.offset_of(u, v);
      if (at != outside_slice) __builtin_prefetch(src.origin + at);
      hits[n++] = row_hit{x, at};
    }
    u += du;
    v += dv;
    z += dz;
  }
  out.n = n;
}

// Writes the voxels of the pixels a row has won.
template <class T, writer_kind Kind>
void write_row(const slice_source<T>& src, const canvas_target& dst, const row_hits& in)
{
  std::uint8_t* row = dst.origin + std::ptrdiff_t(in.y) * dst.jstep;
  const row_hit* hits = in.hits.data();
  for (int h = 0; h < in.n; ++h) {
    const std::ptrdiff_t at = hits[h].at;
    std::uint8_t* px = row + std::ptrdiff_t(hits[h].x) * dst.istep;
    if constexpr (Kind == writer_kind::first_plane) {
      px[0] = src.byte_at(at, 0);
    } else if constexpr (Kind == writer_kind::grey) {
      const std::uint8_t b = src.byte_at(at, 0);
      px[0] = b;
      px[dst.planestep] = b;
      px[2 * dst.planestep] = b;
    } else {
      px[0] = src.byte_at(at, 0);
      px[dst.planestep] = src.byte_at(at, 1);
      px[2 * dst.planestep] = src.byte_at(at, 2);
    }
  }
}

// The rows of one triangle. The voxels of a row are fetched only after the depth test of the next
// row: in a large volume every sample of a slice across the rows (jk, ik) lies on a cache line and
// page of its own, and fetching pixel by pixel would wait for memory each time, while prefetching
// a row ahead lets those misses overlap. Depth and canvas writes of different rows never meet and
// each pixel of a row is visited once, so the picture is the same as drawing pixel by pixel.
template <class T, writer_kind Kind>
void fill_rows(const slice_source<T>& src, const inverse_map& inv, double zx, double zy, double z0,
               const triangle_scanner& scanner, const canvas_target& dst, imaging::view2d<float>& depth, int width,
               int height)
{
  const int y_first = std::max(scanner.first_row(), 0);
  const int y_last = std::min(scanner.last_row(), height - 1);
  if (y_first > y_last) return;
  const float dz = float(zx);
  // A ring of rows: the depth test runs row_lag rows ahead of the voxel fetches.
  row_hits rows[row_lag + 1];
  for (row_hits& r : rows) r.hits.resize(static_cast<std::size_t>(width));
  unsigned tested = 0, written = 0;
  for (int y = y_first; y <= y_last; ++y) {
    int first = 0, last = -1;
    scanner.integer_span(y, first, last);
    if (first < 0) first = 0;
    if (first >= width) continue;
    if (last > width - 1) last = width - 1;
    if (last < first) continue;
    const double u = inv[0][0] * first + inv[0][1] * y + inv[0][2];
    const double v = inv[1][0] * first + inv[1][1] * y + inv[1][2];
    const float z = float(zx * first + zy * y + z0);
    float* depth_row = depth.top_left_ptr() + std::ptrdiff_t(y) * depth.jstep();
    test_row(src, depth_row, depth.istep(), y, first, last, u, v, z, inv[0][0], inv[1][0], dz,
             rows[tested % (row_lag + 1)]);
    ++tested;
    if (tested - written > row_lag) write_row<T, Kind>(src, dst, rows[written++ % (row_lag + 1)]);
  }
  while (written < tested) write_row<T, Kind>(src, dst, rows[written++ % (row_lag + 1)]);
}

}  // namespace

std::uint8_t mapped_byte(double value)
{
  const double r = value > 0 ? value + 0.5 : value - 0.5;
  // Beyond 9.2e18 a double is a multiple of 1024, so its low eight bits are 0.
  if (r > -9.2e18 && r < 9.2e18) return std::uint8_t(std::int64_t(r));
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Triangle scanner

triangle_scanner::edge triangle_scanner::make_edge(point2 start, point2 end)
{
  edge e;
  if (end.y == start.y) {
    e.slope = 0;
    e.intercept = start.x;
  } else {
    e.slope = (end.x - start.x) / (end.y - start.y);
    e.intercept = start.x - e.slope * start.y;
  }
  return e;
}

triangle_scanner::triangle_scanner(point2 a, point2 b, point2 c)
{
  if (a.y < b.y) std::swap(a, b);
  if (c.y > a.y) {
    p_[0] = c; p_[1] = a; p_[2] = b;
  } else if (c.y > b.y) {
    p_[0] = a; p_[1] = c; p_[2] = b;
  } else {
    p_[0] = a; p_[1] = b; p_[2] = c;
  }
  e01_ = make_edge(p_[0], p_[1]);
  e02_ = make_edge(p_[0], p_[2]);
  e12_ = make_edge(p_[1], p_[2]);
  if (std::isnan(p_[0].y) || std::isnan(p_[1].y) || std::isnan(p_[2].y)) {
    first_row_ = 1;
    last_row_ = 0;
  } else {
    first_row_ = truncate_clamped(std::ceil(p_[2].y), 1);
    last_row_ = truncate_clamped(std::floor(p_[0].y), 0);
  }
}

void triangle_scanner::span(double y, double& lo, double& hi) const
{
  if (y > p_[0].y) {
    lo = hi = p_[0].x;
  } else if (y < p_[2].y) {
    lo = hi = p_[2].x;
  } else {
    const double xa = e02_.at(y);
    const double xb = y > p_[1].y ? e01_.at(y) : e12_.at(y);
    lo = std::min(xa, xb);
    hi = std::max(xa, xb);
  }
}

void triangle_scanner::integer_span(int y, int& first, int& last) const
{
  const double yd = y;
  double lo = 0, hi = 0;
  span(yd, lo, hi);
  // Corners within half a row belong to it, so that thin triangles still show their corners.
  auto widen = [&](double x) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  };
  if (yd - p_[0].y > -0.5) widen(p_[0].x);
  if (std::fabs(yd - p_[1].y) < 0.5) widen(p_[1].x);
  if (yd - p_[2].y < 0.5) widen(p_[2].x);
  first = truncate_clamped(lo + 0.999, int(coordinate_limit));
  last = truncate_clamped(hi, -int(coordinate_limit));
}

// ---------------------------------------------------------------------------------------------
// Slices

template <class T>
void fill_triangle(const imaging::view2d<T>& slice, double gain, double offset, const inverse_map& inv, double zx,
                   double zy, double z0, point2 c0, point2 c1, point2 c2, imaging::view2d<std::uint8_t>& canvas,
                   imaging::view2d<float>& depth, writer_kind kind)
{
  const int width = int(std::min(canvas.ni(), depth.ni()));
  const int height = int(std::min(canvas.nj(), depth.nj()));
  if (width == 0 || height == 0 || slice.nplanes() == 0 || canvas.nplanes() == 0) return;
  // A writer never reads or writes planes that are not there.
  if (kind == writer_kind::colour && (slice.nplanes() < 3 || canvas.nplanes() < 3)) kind = writer_kind::first_plane;
  if (kind == writer_kind::grey && canvas.nplanes() < 3) kind = writer_kind::first_plane;

  slice_source<T> src{slice.top_left_ptr(), slice.istep(), slice.jstep(), slice.planestep(),
                      double(slice.ni()), double(slice.nj()), gain, offset, mapped_byte(offset)};
  const canvas_target dst{canvas.top_left_ptr(), canvas.istep(), canvas.jstep(), canvas.planestep()};
  const triangle_scanner scanner(c0, c1, c2);
  switch (kind) {
    case writer_kind::first_plane:
      fill_rows<T, writer_kind::first_plane>(src, inv, zx, zy, z0, scanner, dst, depth, width, height);
      break;
    case writer_kind::grey:
      fill_rows<T, writer_kind::grey>(src, inv, zx, zy, z0, scanner, dst, depth, width, height);
      break;
    case writer_kind::colour:
      fill_rows<T, writer_kind::colour>(src, inv, zx, zy, z0, scanner, dst, depth, width, height);
      break;
  }
}

template <class T>
void draw_slice(const imaging::view2d<T>& slice, double gain, double offset, const vnl_matrix<double>& M,
                imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth)
{
  if (!is_square3(M) || slice.empty()) return;
  const double m00 = M(0, 0), m01 = M(0, 1), m02 = M(0, 2);
  const double m10 = M(1, 0), m11 = M(1, 1), m12 = M(1, 2);
  const double m20 = M(2, 0), m21 = M(2, 1), m22 = M(2, 2);

  const double u_last = double(slice.ni()) - 1, v_last = double(slice.nj()) - 1;
  auto corner = [&](double u, double v) { return point2{m00 * u + m01 * v + m02, m10 * u + m11 * v + m12}; };
  const point2 c00 = corner(0, 0), c10 = corner(u_last, 0), c01 = corner(0, v_last), c11 = corner(u_last, v_last);

  // A slice seen edge-on has no inverse; the floor keeps the numbers finite.
  double det = m00 * m11 - m01 * m10;
  if (std::fabs(det) < 1e-8) det = 1e-8;
  const double a = m11 / det, b = -m01 / det, c = -m10 / det, d = m00 / det;
  const inverse_map inv = {{a, b, -m02 * a - m12 * b}, {c, d, -m02 * c - m12 * d}};

  const double zx = m20 * a + m21 * c;
  const double zy = m20 * b + m21 * d;
  const double z0 = m20 * inv[0][2] + m21 * inv[1][2] + m22;

  // Slices of other plane counts than three show their first plane in grey, as the slice views do.
  writer_kind kind = writer_kind::first_plane;
  if (slice.nplanes() == 3 && canvas.nplanes() == 3)
    kind = writer_kind::colour;
  else if (canvas.nplanes() == 3)
    kind = writer_kind::grey;

  fill_triangle(slice, gain, offset, inv, zx, zy, z0, c00, c10, c01, canvas, depth, kind);
  fill_triangle(slice, gain, offset, inv, zx, zy, z0, c11, c10, c01, canvas, depth, kind);
}

template <class T>
void draw_orthogonal_slices(const imaging::view3d<T>& volume, double gain, double offset, double wi, double wj,
                            double wk, unsigned i0, unsigned j0, unsigned k0, const vnl_matrix<double>& E,
                            const vnl_vector<double>& F, imaging::view2d<std::uint8_t>& canvas,
                            imaging::view2d<float>& depth)
{
  if (!is_square3(E) || F.size() != 3) return;
  if (i0 >= volume.ni() || j0 >= volume.nj() || k0 >= volume.nk()) return;

  vnl_matrix<double> D(3, 3, 0.0);
  D(0, 0) = wi;
  D(1, 1) = wj;
  D(2, 2) = wk;
  const double ci = (double(volume.ni()) - 1) / 2;
  const double cj = (double(volume.nj()) - 1) / 2;
  const double ck = (double(volume.nk()) - 1) / 2;

  // Plane matrices: slice (u, v, 1) to voxel coordinates from the volume centre.
  vnl_matrix<double> K_ij(3, 3, 0.0), K_jk(3, 3, 0.0), K_ik(3, 3, 0.0);
  K_ij(0, 0) = 1; K_ij(0, 2) = -ci;
  K_ij(1, 1) = 1; K_ij(1, 2) = -cj;
  K_ij(2, 2) = double(k0) - ck;

  K_jk(0, 2) = double(i0) - ci;
  K_jk(1, 0) = 1; K_jk(1, 2) = -cj;
  K_jk(2, 1) = 1; K_jk(2, 2) = -ck;

  K_ik(0, 0) = 1; K_ik(0, 2) = -ci;
  K_ik(1, 2) = double(j0) - cj;
  K_ik(2, 1) = 1; K_ik(2, 2) = -ck;

  auto draw = [&](const imaging::view2d<T>& view, const vnl_matrix<double>& K) {
    vnl_matrix<double> M = E * (D * K);
    for (unsigned r = 0; r < 3; ++r) M(r, 2) += F(r);
    draw_slice(view, gain, offset, M, canvas, depth);
  };
  draw(imaging::slice_ij(volume, k0), K_ij);
  draw(imaging::slice_jk(volume, i0), K_jk);
  draw(imaging::slice_ik(volume, j0), K_ik);
}

// ---------------------------------------------------------------------------------------------
// Lines and the box

bool clip_line(imaging::point3d& p, imaging::point3d& q, unsigned width, unsigned height)
{
  if (width == 0 || height == 0) return false;
  if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(q.x) || !std::isfinite(q.y)) return false;
  const double x_max = double(width) - 1, y_max = double(height) - 1;

  auto move_p = [&](double t) {
    p.x = p.x + t * (q.x - p.x);
    p.y = p.y + t * (q.y - p.y);
    p.z = p.z + t * (q.z - p.z);
  };
  auto move_q = [&](double t) {
    q.x = q.x - t * (q.x - p.x);
    q.y = q.y - t * (q.y - p.y);
    q.z = q.z - t * (q.z - p.z);
  };

  if (q.x < p.x) std::swap(p, q);
  if (q.x < 0 || p.x >= x_max) return false;
  if (p.x < 0) move_p((1e-8 - p.x) / (q.x - p.x));
  if (q.x > x_max) move_q((q.x - x_max + 1e-8) / (q.x - p.x));

  if (q.y < p.y) std::swap(p, q);
  if (q.y < 0 || p.y >= y_max) return false;
  if (p.y < 0) move_p((1e-8 - p.y) / (q.y - p.y));
  if (q.y > y_max) move_q((q.y - y_max + 1e-8) / (q.y - p.y));
  return true;
}

void draw_line(imaging::point3d p, imaging::point3d q, std::uint8_t colour, imaging::view2d<std::uint8_t>& target,
               imaging::view2d<float>& depth)
{
  const unsigned width = std::min(target.ni(), depth.ni());
  const unsigned height = std::min(target.nj(), depth.nj());
  if (target.nplanes() == 0 || !clip_line(p, q, width, height)) return;

  // After clipping both ends lie on the target, so n stays below 2 * (width + height).
  const double dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
  const int n = std::max(1, truncate_clamped(2 * std::max(std::fabs(dx), std::fabs(dy)) + 1, 1));
  const double sx = dx / n, sy = dy / n, sz = dz / n;
  double x = p.x, y = p.y, z = p.z;
  for (int m = 0; m <= n; ++m) {
    const double cx = x + 0.5, cy = y + 0.5;
    // Rounding along the clipped segment cannot leave the target; the test is a guard only.
    if (cx >= 0 && cy >= 0 && cx < width && cy < height) {
      const unsigned col = unsigned(cx), row = unsigned(cy);
      float& stored = depth(col, row);
      if (stored < z) {
        stored = float(z);
        target(col, row) = colour;
      }
    }
    x += sx;
    y += sy;
    z += sz;
  }
}

void draw_box(const imaging::point3d& a, const imaging::point3d& d, const vnl_matrix<double>& E,
              const vnl_vector<double>& F, std::uint8_t colour, imaging::view2d<std::uint8_t>& target,
              imaging::view2d<float>& depth)
{
  if (!is_square3(E) || F.size() != 3) return;
  imaging::point3d corners[8];
  for (unsigned n = 0; n < 8; ++n) {
    const double kx = n & 1, ky = (n >> 1) & 1, kz = (n >> 2) & 1;
    vnl_vector<double> w(3);
    w(0) = a.x + kx * (d.x - a.x);
    w(1) = a.y + ky * (d.y - a.y);
    w(2) = a.z + kz * (d.z - a.z);
    const vnl_vector<double> s = E * w + F;
    corners[n] = imaging::point3d(s(0), s(1), s(2));
  }
  auto edge = [&](unsigned m, unsigned n) { draw_line(corners[m], corners[n], colour, target, depth); };
  for (unsigned n = 0; n < 4; ++n) {
    edge(n, n + 4);
    edge(2 * n, 2 * n + 1);
  }
  for (unsigned m = 0; m < 2; ++m) {
    edge(m, m + 2);
    edge(m + 4, m + 6);
  }
}

// ---------------------------------------------------------------------------------------------
// Instances for the voxel types the projection view shows

#define WELK_PROJECTION_INSTANCES(T)                                                                                 \
  template void draw_orthogonal_slices<T>(const imaging::view3d<T>&, double, double, double, double, double,        \
                                          unsigned, unsigned, unsigned, const vnl_matrix<double>&,                  \
                                          const vnl_vector<double>&, imaging::view2d<std::uint8_t>&,                 \
                                          imaging::view2d<float>&);                                                  \
  template void draw_slice<T>(const imaging::view2d<T>&, double, double, const vnl_matrix<double>&,                  \
                              imaging::view2d<std::uint8_t>&, imaging::view2d<float>&);                              \
  template void fill_triangle<T>(const imaging::view2d<T>&, double, double, const inverse_map&, double, double,      \
                                 double, point2, point2, point2, imaging::view2d<std::uint8_t>&,                     \
                                 imaging::view2d<float>&, writer_kind);

WELK_DISPLAYABLE_TYPES(WELK_PROJECTION_INSTANCES)

#undef WELK_PROJECTION_INSTANCES

vnl_matrix<double> view_matrix(unsigned ni, unsigned nj, unsigned nk, double wi, double wj, double wk, double theta,
                               double phi)
{
  const double s = 250.0 / std::sqrt((ni * wi) * (ni * wi) + (nj * wj) * (nj * wj) + (nk * wk) * (nk * wk));
  vnl_matrix<double> Ry(3, 3, 0.0), Rx(3, 3, 0.0);
  Ry(0, 0) = std::cos(theta);
  Ry(0, 2) = -std::sin(theta);
  Ry(1, 1) = 1;
  Ry(2, 0) = std::sin(theta);
  Ry(2, 2) = std::cos(theta);
  Rx(0, 0) = 1;
  Rx(1, 1) = std::cos(phi);
  Rx(1, 2) = -std::sin(phi);
  Rx(2, 1) = std::sin(phi);
  Rx(2, 2) = std::cos(phi);
  return (s * Rx) * Ry;
}

vnl_vector<double> view_offset()
{
  vnl_vector<double> F(3);
  F(0) = 124.5;
  F(1) = 124.5;
  F(2) = 0.0;
  return F;
}

}  // namespace projection

// ---------------------------------------------------------------------------------------------
// Surfaces

namespace projection {

namespace {

// triangle_scanner's rows and spans for the many triangles that cover a pixel or two, with the
// same arithmetic (so the same pixels) but each edge's slope worked out only once a row needs it.
struct small_scanner {
  point2 p[3];  // by y, greatest first
  double slope[3] = {0, 0, 0}, intercept[3] = {0, 0, 0};  // edges 0-1, 0-2, 1-2
  bool made[3] = {false, false, false};

  small_scanner(point2 a, point2 b, point2 c)
  {
    if (a.y < b.y) std::swap(a, b);
    if (c.y > a.y) {
      p[0] = c; p[1] = a; p[2] = b;
    } else if (c.y > b.y) {
      p[0] = a; p[1] = c; p[2] = b;
    } else {
      p[0] = a; p[1] = b; p[2] = c;
    }
  }

  double at(int e, double y)
  {
    if (!made[e]) {
      static constexpr int from[3] = {0, 0, 1}, to[3] = {1, 2, 2};
      const point2 s = p[from[e]], t = p[to[e]];
      if (t.y == s.y) {
        slope[e] = 0;
        intercept[e] = s.x;
      } else {
        slope[e] = (t.x - s.x) / (t.y - s.y);
        intercept[e] = s.x - slope[e] * s.y;
      }
      made[e] = true;
    }
    return slope[e] * y + intercept[e];
  }

  // As triangle_scanner::integer_span, for a row between the lowest and the highest corner.
  void integer_span(int y, int& first, int& last)
  {
    const double yd = y;
    double lo, hi;
    if (yd > p[0].y) {
      lo = hi = p[0].x;
    } else if (yd < p[2].y) {
      lo = hi = p[2].x;
    } else {
      const double xa = at(1, yd);
      const double xb = yd > p[1].y ? at(0, yd) : at(2, yd);
      lo = std::min(xa, xb);
      hi = std::max(xa, xb);
    }
    auto widen = [&](double x) {
      if (x < lo) lo = x;
      if (x > hi) hi = x;
    };
    if (yd - p[0].y > -0.5) widen(p[0].x);
    if (std::fabs(yd - p[1].y) < 0.5) widen(p[1].x);
    if (yd - p[2].y < 0.5) widen(p[2].x);
    first = truncate_clamped(lo + 0.999, int(coordinate_limit));
    last = truncate_clamped(hi, -int(coordinate_limit));
  }
};

}  // namespace

template <class Index>
void draw_triangles(const float* display, std::size_t n_vertices, const Index* corners, std::size_t n_triangles,
                    rgb colour, bool reversed, imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth)
{
  const int width = int(std::min(canvas.ni(), depth.ni()));
  const int height = int(std::min(canvas.nj(), depth.nj()));
  if (width == 0 || height == 0 || canvas.nplanes() == 0 || !display || !corners) return;
  const unsigned planes = std::min(canvas.nplanes(), 3u);
  const std::uint8_t channels[3] = {colour.r, colour.g, colour.b};
  const double facing = reversed ? -1.0 : 1.0;
  std::uint8_t* const canvas_origin = canvas.top_left_ptr();
  const std::ptrdiff_t c_istep = canvas.istep(), c_jstep = canvas.jstep(), c_planestep = canvas.planestep();
  float* const depth_origin = depth.top_left_ptr();
  const std::ptrdiff_t d_istep = depth.istep(), d_jstep = depth.jstep();

  if (n_vertices == 0) return;
  // Two passes over each batch: the cheap tests without branches, which leave a few triangles
  // in four (a fine mesh's triangles are mostly smaller than a pixel, cover no row at all or
  // face away), then the scan of those. Branching on each test costs more than the tests.
  constexpr std::size_t batch = 512;
  std::uint32_t kept[batch];
  const float last_row = float(height - 1), columns = float(width);
  for (std::size_t t0 = 0; t0 < n_triangles; t0 += batch) {
    const std::size_t t1 = std::min(n_triangles, t0 + batch);
    std::size_t n_kept = 0;
    for (std::size_t t = t0; t < t1; ++t) {
      std::size_t ia = std::size_t(corners[3 * t]), ib = std::size_t(corners[3 * t + 1]),
                  ic = std::size_t(corners[3 * t + 2]);
      const bool known = (ia < n_vertices) & (ib < n_vertices) & (ic < n_vertices);
      ia = known ? ia : 0;
      ib = known ? ib : 0;
      ic = known ? ic : 0;
      const float* a = display + 3 * ia;
      const float* b = display + 3 * ib;
      const float* c = display + 3 * ic;
      // Written so that NaN corners fail the comparisons.
      const float y_lo = std::min(std::min(a[1], b[1]), c[1]), y_hi = std::max(std::max(a[1], b[1]), c[1]);
      const float x_lo = std::min(std::min(a[0], b[0]), c[0]), x_hi = std::max(std::max(a[0], b[0]), c[0]);
      // The floor of the highest row the triangle may cover (clamped first, so the cast is safe).
      float top = y_hi > 0 ? y_hi : 0.0f;
      top = top < last_row ? top : last_row;
      const bool on_rows = (y_hi >= 0) & (y_lo <= last_row) & !(y_lo > float(int(top)));
      // Likewise a column: a span takes a column up to a thousandth beyond its left end.
      float right = x_hi > 0 ? x_hi : 0.0f;
      right = right < columns ? right : columns;
      const bool on_columns = (x_hi >= 0) & (x_lo < columns) & !(x_lo > float(int(right)) + 0.002f);
      const double nz = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
      kept[n_kept] = std::uint32_t(t - t0);
      n_kept += std::size_t(known & on_rows & on_columns & (nz * facing > 0));
    }
    for (std::size_t k = 0; k < n_kept; ++k) {
    const std::size_t t = t0 + kept[k];
    const float* a = display + 3 * std::size_t(corners[3 * t]);
    const float* b = display + 3 * std::size_t(corners[3 * t + 1]);
    const float* c = display + 3 * std::size_t(corners[3 * t + 2]);

    const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1], uz = double(b[2]) - a[2];
    const double vx = double(c[0]) - a[0], vy = double(c[1]) - a[1], vz = double(c[2]) - a[2];
    const double nz = ux * vy - uy * vx;

    // Most of what is left covers no pixel centre either: the depth plane and the shade are
    // worked out once a row has columns, and once a pixel is nearer than what is there.
    small_scanner scanner(point2{a[0], a[1]}, point2{b[0], b[1]}, point2{c[0], c[1]});
    const int y_first = std::max(truncate_clamped(std::ceil(scanner.p[2].y), 1), 0);
    const int y_last = std::min(truncate_clamped(std::floor(scanner.p[0].y), 0), height - 1);
    bool planed = false, lit = false;
    double nx = 0, ny = 0, zx = 0, zy = 0, z0 = 0, z_lo = 0, z_hi = 0;
    std::uint8_t shaded[3] = {0, 0, 0};
    for (int y = y_first; y <= y_last; ++y) {
      int first = 0, last = -1;
      scanner.integer_span(y, first, last);
      first = std::max(first, 0);
      last = std::min(last, width - 1);
      if (first > last) continue;
      if (!planed) {
        // Depth plane n.(p - a) = 0. Near-edge-on triangles have steep planes, and the scanner
        // hands out pixels up to half a row beyond a corner: the clamp keeps such pixels from
        // taking a depth far outside the triangle.
        nx = uy * vz - uz * vy;
        ny = uz * vx - ux * vz;
        zx = -nx / nz;
        zy = -ny / nz;
        z0 = a[2] - zx * a[0] - zy * a[1];
        z_lo = std::min({double(a[2]), double(b[2]), double(c[2])});
        z_hi = std::max({double(a[2]), double(b[2]), double(c[2])});
        planed = true;
      }
      float* depth_row = depth_origin + std::ptrdiff_t(y) * d_jstep;
      std::uint8_t* canvas_row = canvas_origin + std::ptrdiff_t(y) * c_jstep;
      for (int x = first; x <= last; ++x) {
        const float z = float(std::clamp(zx * x + zy * y + z0, z_lo, z_hi));
        float& stored = depth_row[std::ptrdiff_t(x) * d_istep];
        if (stored < z) {
          if (!lit) {
            const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
            const double shade = ambient_light + (1 - ambient_light) * std::fabs(nz) / length;
            for (unsigned p = 0; p < 3; ++p) shaded[p] = std::uint8_t(std::min(255.0, channels[p] * shade + 0.5));
            lit = true;
          }
          stored = z;
          std::uint8_t* px = canvas_row + std::ptrdiff_t(x) * c_istep;
          for (unsigned p = 0; p < planes; ++p) px[std::ptrdiff_t(p) * c_planestep] = shaded[p];
        }
      }
    }
    }
  }
}

template void draw_triangles<std::uint16_t>(const float*, std::size_t, const std::uint16_t*, std::size_t, rgb, bool,
                                            imaging::view2d<std::uint8_t>&, imaging::view2d<float>&);
template void draw_triangles<std::uint32_t>(const float*, std::size_t, const std::uint32_t*, std::size_t, rgb, bool,
                                            imaging::view2d<std::uint8_t>&, imaging::view2d<float>&);

void draw_mesh(const float* positions, std::size_t n_vertices, const std::uint32_t* corners, std::size_t n_triangles,
               const vnl_matrix<double>& E, const imaging::point3d& h, const vnl_vector<double>& F, rgb colour,
               imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth)
{
  if (!is_square3(E) || F.size() != 3 || !positions) return;
  double e[3][3], f[3];
  for (unsigned r = 0; r < 3; ++r) {
    f[r] = F(r);
    for (unsigned c = 0; c < 3; ++c) e[r][c] = E(r, c);
  }
  std::vector<float> display(3 * n_vertices);
  for (std::size_t v = 0; v < n_vertices; ++v) {
    const double w[3] = {positions[3 * v] - h.x, positions[3 * v + 1] - h.y, positions[3 * v + 2] - h.z};
    for (unsigned r = 0; r < 3; ++r) display[3 * v + r] = float(e[r][0] * w[0] + e[r][1] * w[1] + e[r][2] * w[2] + f[r]);
  }
  const double det = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) - e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                     e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
  draw_triangles(display.data(), n_vertices, corners, n_triangles, colour, det < 0, canvas, depth);
}

}  // namespace projection
