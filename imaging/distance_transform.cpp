#include "imaging/distance_transform.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace imaging {

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr double dinf = std::numeric_limits<double>::infinity();

double usable_width(double w) { return std::isfinite(w) && w > 0 ? w : 1.0; }

// The second pass of the separable transform, along columns. Its sites are rows at positions
// 0, 1, ..., n_sites - 1 (in units of site_width mm); site s holds, for every column, the
// distance g to the nearest feature of that row, in units of g_width mm (+infinity for none).
// For each column i and each q < n_out this gives the squared distance from the point at
// position q * stride of column i to the nearest feature of any row:
//   min over s of (site_width (q stride - s))² + (g_width g(s, i))².
// The lower envelope of one parabola per site, built top to bottom, then read off; g holds
// whole numbers, so each value is one sum formed once, the same in either axis order.
class column_pass {
 public:
  column_pass(unsigned n_sites, double site_width, double g_width)
      : n_(n_sites), w2_(site_width * site_width), g2_(g_width * g_width), g_(n_sites), v_(n_sites),
        h_(n_sites), z_(std::size_t(n_sites) + 1)
  {
  }

  // The column's g values, one per site, to be filled before run().
  float* g() { return g_.data(); }

  // Squared distances at q = 0 .. n_out - 1 into d.
  void run(unsigned n_out, unsigned stride, float* d)
  {
    auto f = [&](unsigned s) { return g2_ * double(g_[s]) * double(g_[s]); };
    unsigned k = 0;
    bool any = false;
    for (unsigned s = 0; s < n_; ++s) {
      if (!(g_[s] < inf)) continue;
      const double hs = f(s) / w2_ + double(s) * s;
      if (!any) {
        any = true;
        v_[0] = s;
        h_[0] = hs;
        z_[0] = -dinf;
        z_[1] = dinf;
        continue;
      }
      double x = (hs - h_[k]) / (2.0 * (double(s) - v_[k]));
      // A parabola that the new one undercuts from where it starts on is hidden for good.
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
  std::vector<float> g_;
  std::vector<unsigned> v_;  // sites whose parabolas form the envelope
  std::vector<double> h_;    // their f / w² + s², the part of the intersection that depends on s
  std::vector<double> z_;    // where each one starts to be the lowest
};

// Distance along a row of n positions to the nearest feature, where feature(p) says which hold
// one: out[p / stride] for the positions p that are multiples of stride; -1 for none.
template <class Feature>
void row_distances(unsigned n, unsigned stride, Feature&& feature, std::vector<long>& out)
{
  long last = -1;
  for (unsigned p = 0; p < n; ++p) {
    if (feature(p)) last = long(p);
    if (p % stride == 0) out[p / stride] = last < 0 ? -1 : long(p) - last;
  }
  last = -1;
  for (unsigned p = n; p-- > 0;) {
    if (feature(p)) last = long(p);
    if (p % stride == 0 && last >= 0) {
      long& o = out[p / stride];
      if (o < 0 || last - long(p) < o) o = last - long(p);
    }
  }
}

float as_g(long d) { return d < 0 ? inf : float(d); }

void feature_transform(const view2d<bool>& src, view2d<float>& dst, double wi, double wj, bool squared)
{
  const unsigned ni = src.ni(), nj = src.nj();
  dst.set_size(ni, nj, 1);
  if (ni == 0 || nj == 0 || src.nplanes() == 0) return;
  const bool* const in = src.top_left_ptr();
  const std::ptrdiff_t sis = src.istep(), sjs = src.jstep();
  float* const out = dst.top_left_ptr();
  const std::ptrdiff_t dis = dst.istep(), djs = dst.jstep();

  // Rows: distance in pixels to the nearest feature of the row, kept in dst meanwhile.
  std::vector<long> near(ni);
  for (unsigned j = 0; j < nj; ++j) {
    const bool* row = in + j * sjs;
    row_distances(ni, 1, [&](unsigned i) { return row[i * sis]; }, near);
    float* orow = out + j * djs;
    for (unsigned i = 0; i < ni; ++i) orow[i * dis] = as_g(near[i]);
  }
  // Columns.
  column_pass pass(nj, wj, wi);
  std::vector<float> d(nj);
  for (unsigned i = 0; i < ni; ++i) {
    float* col = out + i * dis;
    for (unsigned j = 0; j < nj; ++j) pass.g()[j] = col[j * djs];
    pass.run(nj, 1, d.data());
    if (squared)
      for (unsigned j = 0; j < nj; ++j) col[j * djs] = d[j];
    else
      for (unsigned j = 0; j < nj; ++j) col[j * djs] = std::sqrt(d[j]);
  }
}

}  // namespace

void squared_distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi, double wj)
{
  feature_transform(features, dst, usable_width(wi), usable_width(wj), true);
}

void distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi, double wj)
{
  feature_transform(features, dst, usable_width(wi), usable_width(wj), false);
}

// The outline is made of the edges between 4-neighbours of which one is inside and one not. The
// nearest point of an edge to a pixel centre is its midpoint when the pixel lies in the edge's
// row (or column), else one of its ends, a corner of four pixels that are not all alike. So the
// distance to the outline is the distance to the nearest of these points: on a grid of half
// pixels, the midpoints of edges across a row lie on the pixel rows, the midpoints of edges
// across a column and the corners on the half rows between. One exact transform over those
// 2 nj - 1 rows, in half-pixel units, gives it.
void signed_distance(const view2d<bool>& shape, view2d<float>& dst, double wi, double wj)
{
  const unsigned ni = shape.ni(), nj = shape.nj();
  dst.set_size(ni, nj, 1);
  if (ni == 0 || nj == 0 || shape.nplanes() == 0) return;
  wi = usable_width(wi);
  wj = usable_width(wj);
  const bool* const in = shape.top_left_ptr();
  const std::ptrdiff_t sis = shape.istep(), sjs = shape.jstep();
  auto inside = [&](unsigned i, unsigned j) { return in[i * sis + j * sjs]; };

  // Rows of half pixels: row s lies at pixel row s / 2; along it, half-pixel position p lies at
  // column p / 2. g(s, i) is the distance in half pixels from column i to the nearest outline
  // point on row s.
  const unsigned n_rows = 2 * nj - 1, n_pos = 2 * ni - 1;
  std::vector<float> g(std::size_t(n_rows) * ni);
  std::vector<long> near(ni);
  for (unsigned s = 0; s < n_rows; ++s) {
    const unsigned j = s / 2;
    if (s % 2 == 0) {
      // Midpoints of the edges between (x, j) and (x + 1, j), at odd positions.
      row_distances(n_pos, 2, [&](unsigned p) { return p % 2 == 1 && inside(p / 2, j) != inside(p / 2 + 1, j); },
                    near);
    } else {
      // Midpoints of the edges between (x, j) and (x, j + 1), at even positions; corners of
      // pixels x, x + 1 on rows j, j + 1 that differ somewhere, at odd positions.
      row_distances(n_pos, 2,
                    [&](unsigned p) {
                      const unsigned x = p / 2;
                      const bool a = inside(x, j), b = inside(x, j + 1);
                      if (p % 2 == 0) return a != b;
                      const bool c = inside(x + 1, j), e = inside(x + 1, j + 1);
                      return !(a == b && b == c && c == e);
                    },
                    near);
    }
    float* row = g.data() + std::size_t(s) * ni;
    for (unsigned i = 0; i < ni; ++i) row[i] = as_g(near[i]);
  }

  // Columns: pixel row q lies at half row 2q.
  column_pass pass(n_rows, wj / 2, wi / 2);
  std::vector<float> d(nj);
  float* const out = dst.top_left_ptr();
  const std::ptrdiff_t dis = dst.istep(), djs = dst.jstep();
  for (unsigned i = 0; i < ni; ++i) {
    for (unsigned s = 0; s < n_rows; ++s) pass.g()[s] = g[std::size_t(s) * ni + i];
    pass.run(nj, 2, d.data());
    float* col = out + i * dis;
    for (unsigned j = 0; j < nj; ++j) col[j * djs] = inside(i, j) ? -std::sqrt(d[j]) : std::sqrt(d[j]);
  }
}

}  // namespace imaging
