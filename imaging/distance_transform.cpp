#include "imaging/distance_transform.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace imaging {

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double dinf = std::numeric_limits<double>::infinity();

// Rows and columns are handled this many at a time, so that turning rows into columns and back
// moves whole cache lines.
constexpr unsigned block = 16;

double usable_width(double w) { return std::isfinite(w) && w > 0 ? w : 1.0; }

// Distance along a row of n positions to the nearest one whose flag is set, for the positions
// that are multiples of stride: out[p / stride], +infinity for none.
template <unsigned stride> void nearest_in_row(const std::uint8_t* flag, unsigned n, float* out)
{
  const long far = 1L << 40;
  long last = -far;
  for (unsigned p = 0; p < n; ++p) {
    last = flag[p] ? long(p) : last;
    if (p % stride == 0) out[p / stride] = float(long(p) - last);
  }
  long next = far + n;
  for (unsigned p = n; p-- > 0;) {
    next = flag[p] ? long(p) : next;
    if (p % stride == 0) {
      float& o = out[p / stride];
      o = std::min(o, float(next - long(p)));
      if (o > float(n)) o = inf;
    }
  }
}

// The second pass of the separable transform, along columns. Its sites are rows at positions
// 0, 1, ..., n_sites - 1 (in units of site_width mm); site s holds, for the column, the
// distance g[s] to the nearest feature of that row, in units of g_width mm (+infinity for none).
// For q < n_out this gives the squared distance from the point at position q * stride of the
// column to the nearest feature of any row:
//   min over s of (site_width (q stride - s))² + (g_width g[s])².
// The lower envelope of one parabola per site, built top to bottom, then read off. g holds
// whole numbers, so each value is one sum formed once, the same in either axis order.
class column_pass {
 public:
  column_pass(unsigned n_sites, double site_width, double g_width)
      : n_(n_sites), w2_(site_width * site_width), g2_(g_width * g_width), v_(n_sites), h_(n_sites),
        z_(std::size_t(n_sites) + 1)
  {
  }

  void run(const float* g, unsigned n_out, unsigned stride, float* d)
  {
    auto f = [&](unsigned s) { return g2_ * double(g[s]) * double(g[s]); };
    unsigned k = 0;
    bool any = false;
    for (unsigned s = 0; s < n_; ++s) {
      if (!(g[s] < inf)) continue;
      const double hs = f(s) / w2_ + double(s) * s;
      if (!any) {
        any = true;
        v_[0] = s;
        h_[0] = hs;
        z_[0] = -dinf;
        z_[1] = dinf;
        continue;
      }
      // The new parabola meets the lowest one so far at x; one that it undercuts from where
      // that one starts being lowest is hidden for good.
      double x = (hs - h_[k]) / (2.0 * (double(s) - v_[k]));
      while (k > 0 && x <= z_[k]) {
        --k;
        x = (hs - h_[k]) / (2.0 * (double(s) - v_[k]));
      }
      ++k;
      v_[k] = s;
      h_[k] = hs;
      z_[k] = x;
      z_[k + 1] = dinf;
    }
    if (!any) {
      for (unsigned q = 0; q < n_out; ++q) d[q] = inf;
      return;
    }
    k = 0;
    for (unsigned q = 0; q < n_out; ++q) {
      const double at = double(q) * stride;
      while (z_[k + 1] < at) ++k;
      const double dq = at - v_[k];
      d[q] = float(w2_ * dq * dq + f(v_[k]));
    }
  }

 private:
  unsigned n_;
  double w2_, g2_;
  std::vector<unsigned> v_;  // sites whose parabolas form the envelope
  std::vector<double> h_;    // their f / w² + s², the part of the intersection that depends on s
  std::vector<double> z_;    // where each one starts to be the lowest
};

// The separable transform of ni columns: row_distances(s, out) gives row s's distances (ni
// values) for s < n_rows; the squared distances at column positions 0, stride, ... go to
// finish(i, j, d) for j < nj.
template <class RowDistances, class Finish>
void separable_transform(unsigned ni, unsigned nj, unsigned n_rows, unsigned stride, double site_width,
                         double g_width, RowDistances&& row_distances, Finish&& finish)
{
  // Row results, turned into one contiguous run per column.
  std::vector<float> columns(std::size_t(ni) * n_rows), rows(std::size_t(block) * ni);
  for (unsigned s0 = 0; s0 < n_rows; s0 += block) {
    const unsigned nb = std::min(block, n_rows - s0);
    for (unsigned b = 0; b < nb; ++b) row_distances(s0 + b, rows.data() + std::size_t(b) * ni);
    for (unsigned i = 0; i < ni; ++i) {
      float* col = columns.data() + std::size_t(i) * n_rows + s0;
      for (unsigned b = 0; b < nb; ++b) col[b] = rows[std::size_t(b) * ni + i];
    }
  }
  column_pass pass(n_rows, site_width, g_width);
  std::vector<float> out(std::size_t(block) * nj);
  for (unsigned i0 = 0; i0 < ni; i0 += block) {
    const unsigned nb = std::min(block, ni - i0);
    for (unsigned b = 0; b < nb; ++b)
      pass.run(columns.data() + std::size_t(i0 + b) * n_rows, nj, stride, out.data() + std::size_t(b) * nj);
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned b = 0; b < nb; ++b) finish(i0 + b, j, out[std::size_t(b) * nj + j]);
  }
}

// The shape's pixels as one byte each, rows contiguous.
std::vector<std::uint8_t> contiguous_copy(const view2d<bool>& v)
{
  const unsigned ni = v.ni(), nj = v.nj();
  std::vector<std::uint8_t> px(std::size_t(ni) * nj);
  const bool* const top = v.top_left_ptr();
  const std::ptrdiff_t is = v.istep(), js = v.jstep();
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) px[std::size_t(j) * ni + i] = top[i * is + j * js];
  return px;
}

void feature_transform(const view2d<bool>& src, view2d<float>& dst, double wi, double wj, bool squared)
{
  const unsigned ni = src.ni(), nj = src.nj();
  dst.set_size(ni, nj, 1);
  if (ni == 0 || nj == 0 || src.nplanes() == 0) return;
  const std::vector<std::uint8_t> px = contiguous_copy(src);
  float* const out = dst.top_left_ptr();
  const std::ptrdiff_t dis = dst.istep(), djs = dst.jstep();
  separable_transform(
      ni, nj, nj, 1, usable_width(wj), usable_width(wi),
      [&](unsigned j, float* row) { nearest_in_row<1>(px.data() + std::size_t(j) * ni, ni, row); },
      [&](unsigned i, unsigned j, float d) { out[i * dis + j * djs] = squared ? d : std::sqrt(d); });
}

}  // namespace

void squared_distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi, double wj)
{
  feature_transform(features, dst, wi, wj, true);
}

void distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi, double wj)
{
  feature_transform(features, dst, wi, wj, false);
}

// The outline is made of the edges between 4-neighbours of which one is inside and one not. The
// nearest point of an edge to a pixel centre is its midpoint when the pixel lies in the edge's
// row (or column), else one of its ends, a corner of four pixels that are not all alike. So the
// distance to the outline is the distance to the nearest of these points. On a grid of half
// pixels the midpoints of edges across a row lie on the pixel rows, the midpoints of edges
// across a column and the corners on the half rows between: one exact transform over those
// 2 nj - 1 rows, in half-pixel units, gives it.
void signed_distance(const view2d<bool>& shape, view2d<float>& dst, double wi, double wj)
{
  const unsigned ni = shape.ni(), nj = shape.nj();
  dst.set_size(ni, nj, 1);
  if (ni == 0 || nj == 0 || shape.nplanes() == 0) return;
  const std::vector<std::uint8_t> px = contiguous_copy(shape);
  const unsigned n_pos = 2 * ni - 1;  // half-pixel positions along a row
  std::vector<std::uint8_t> flag(n_pos);

  auto row_distances = [&](unsigned s, float* row) {
    const std::uint8_t* a = px.data() + std::size_t(s / 2) * ni;
    if (s % 2 == 0) {
      // Pixel row s / 2: midpoints of the edges between (x, j) and (x + 1, j).
      for (unsigned x = 0; x + 1 < ni; ++x) {
        flag[2 * x] = 0;
        flag[2 * x + 1] = a[x] != a[x + 1];
      }
    } else {
      // Between rows j and j + 1: midpoints of the edges between (x, j) and (x, j + 1), and the
      // corners of pixels x, x + 1 on both rows where these are not all alike.
      const std::uint8_t* b = a + ni;
      for (unsigned x = 0; x + 1 < ni; ++x) {
        flag[2 * x] = a[x] != b[x];
        flag[2 * x + 1] = a[x] != b[x] || a[x + 1] != b[x + 1] || a[x] != a[x + 1];
      }
      flag[n_pos - 1] = a[ni - 1] != b[ni - 1];
    }
    if (s % 2 == 0) flag[n_pos - 1] = 0;
    nearest_in_row<2>(flag.data(), n_pos, row);
  };

  float* const out = dst.top_left_ptr();
  const std::ptrdiff_t dis = dst.istep(), djs = dst.jstep();
  // Pixel row j lies at half row 2 j.
  separable_transform(ni, nj, 2 * nj - 1, 2, usable_width(wj) / 2, usable_width(wi) / 2, row_distances,
                      [&](unsigned i, unsigned j, float d) {
                        const float r = std::sqrt(d);
                        out[i * dis + j * djs] = px[std::size_t(j) * ni + i] ? -r : r;
                      });
}

}  // namespace imaging
