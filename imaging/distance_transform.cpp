#include "imaging/distance_transform.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace imaging {

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();

double usable_width(double w) { return std::isfinite(w) && w > 0 ? w : 1.0; }

// Scratch of one column pass, sized once per transform.
struct envelope_scratch {
  std::vector<unsigned> v;  // rows whose parabolas form the envelope
  std::vector<double> h;    // their f / w² + p², the part of the intersection that depends on p
  std::vector<double> z;    // where each one starts to be the lowest
  explicit envelope_scratch(unsigned n) : v(n), h(n), z(std::size_t(n) + 1) {}
};

// d[q] = min over p of w2 (q - p)² + f[p], over the p with finite f[p]; +infinity when there
// are none. The lower envelope of the parabolas, built left to right, then read off.
void lower_envelope(const float* f, float* d, unsigned n, double w2, envelope_scratch& s)
{
  unsigned k = 0;
  bool any = false;
  for (unsigned q = 0; q < n; ++q) {
    if (!(f[q] < inf)) continue;
    const double hq = double(f[q]) / w2 + double(q) * q;
    if (!any) {
      any = true;
      s.v[0] = q;
      s.h[0] = hq;
      s.z[0] = -std::numeric_limits<double>::infinity();
      s.z[1] = std::numeric_limits<double>::infinity();
      continue;
    }
    double x = (hq - s.h[k]) / (2.0 * (double(q) - s.v[k]));
    // A parabola that the new one undercuts from where it starts on is hidden for good.
    while (k > 0 && x <= s.z[k]) {
      --k;
      x = (hq - s.h[k]) / (2.0 * (double(q) - s.v[k]));
    }
    ++k;
    s.v[k] = q;
    s.h[k] = hq;
    s.z[k] = x;
    s.z[k + 1] = std::numeric_limits<double>::infinity();
  }
  if (!any) {
    for (unsigned q = 0; q < n; ++q) d[q] = inf;
    return;
  }
  k = 0;
  for (unsigned q = 0; q < n; ++q) {
    while (s.z[k + 1] < double(q)) ++k;
    const double dq = double(q) - s.v[k];
    d[q] = float(w2 * dq * dq + double(f[s.v[k]]));
  }
}

enum class result { squared, plain, signed_plain };

// The transform in two passes over dst. Along each row: the squared distance to the nearest
// target pixel of that row, where the target is a feature pixel, or for the signed form the
// pixel of the other side (kept negative inside). Along each column: the lower envelope.
void transform(const view2d<bool>& src, view2d<float>& dst, double wi, double wj, result kind)
{
  const unsigned ni = src.ni(), nj = src.nj();
  dst.set_size(ni, nj, 1);
  if (ni == 0 || nj == 0 || src.nplanes() == 0) return;
  wi = usable_width(wi);
  wj = usable_width(wj);
  const double wi2 = wi * wi, wj2 = wj * wj;

  const bool* const in = src.top_left_ptr();
  const std::ptrdiff_t sis = src.istep(), sjs = src.jstep();
  float* const out = dst.top_left_ptr();
  const std::ptrdiff_t dis = dst.istep(), djs = dst.jstep();
  const bool is_signed = kind == result::signed_plain;

  // Along rows. nearest[i] is the index distance to the nearest target, -1 for none.
  std::vector<long> nearest(ni);
  for (unsigned j = 0; j < nj; ++j) {
    const bool* row = in + j * sjs;
    // Last position seen of a feature (or inside) pixel and of a non-feature (outside) one.
    long last_true = -1, last_false = -1;
    for (unsigned i = 0; i < ni; ++i) {
      const bool b = row[i * sis];
      (b ? last_true : last_false) = long(i);
      const long last = is_signed ? (b ? last_false : last_true) : last_true;
      nearest[i] = last < 0 ? -1 : long(i) - last;
    }
    last_true = last_false = -1;
    for (unsigned i = ni; i-- > 0;) {
      const bool b = row[i * sis];
      (b ? last_true : last_false) = long(i);
      const long last = is_signed ? (b ? last_false : last_true) : last_true;
      if (last >= 0 && (nearest[i] < 0 || last - long(i) < nearest[i])) nearest[i] = last - long(i);
    }
    float* orow = out + j * djs;
    for (unsigned i = 0; i < ni; ++i) {
      const float g = nearest[i] < 0 ? inf : float(wi2 * double(nearest[i]) * double(nearest[i]));
      orow[i * dis] = is_signed && row[i * sis] ? -g : g;
    }
  }

  // Along columns.
  envelope_scratch scratch(nj);
  std::vector<float> column(nj), f_in, f_out, d_in(nj), d_out;
  if (is_signed) {
    f_in.resize(nj);
    f_out.resize(nj);
    d_out.resize(nj);
  }
  for (unsigned i = 0; i < ni; ++i) {
    float* col = out + i * dis;
    for (unsigned j = 0; j < nj; ++j) column[j] = col[j * djs];
    if (!is_signed) {
      lower_envelope(column.data(), d_in.data(), nj, wj2, scratch);
      if (kind == result::squared)
        for (unsigned j = 0; j < nj; ++j) col[j * djs] = d_in[j];
      else
        for (unsigned j = 0; j < nj; ++j) col[j * djs] = std::sqrt(d_in[j]);
      continue;
    }
    // Outside pixels look for the nearest inside pixel (distance 0 to themselves inside), and
    // the other way round.
    const bool* scol = in + i * sis;
    bool has_inside = false, has_outside = false;
    for (unsigned j = 0; j < nj; ++j) {
      const bool inside = scol[j * sjs];
      has_inside |= inside;
      has_outside |= !inside;
      f_in[j] = inside ? 0.0f : column[j];
      f_out[j] = inside ? -column[j] : 0.0f;
    }
    if (has_outside) lower_envelope(f_in.data(), d_in.data(), nj, wj2, scratch);
    if (has_inside) lower_envelope(f_out.data(), d_out.data(), nj, wj2, scratch);
    for (unsigned j = 0; j < nj; ++j)
      col[j * djs] = scol[j * sjs] ? -std::sqrt(d_out[j]) : std::sqrt(d_in[j]);
  }
}

}  // namespace

void squared_distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi, double wj)
{
  transform(features, dst, wi, wj, result::squared);
}

void distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi, double wj)
{
  transform(features, dst, wi, wj, result::plain);
}

void signed_distance(const view2d<bool>& shape, view2d<float>& dst, double wi, double wj)
{
  transform(shape, dst, wi, wj, result::signed_plain);
}

}  // namespace imaging
