#include "overlay/label_smoothing.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/distance_transform_3d.h"
#include "imaging/parallel.h"

namespace label_smoothing {

namespace {

using imaging::box;

template <class V> struct pixel_of;
template <class T> struct pixel_of<imaging::view3d<T>> {
  using type = T;
};

constexpr unsigned most_reach = 128;

bool stopped(stop_flag stop) { return stop && stop->load(); }

double width(const widths& w, int a)
{
  const double x = w[std::size_t(a)];
  return std::isfinite(x) && x > 0 ? x : 1.0;
}

struct region {
  box b;
  unsigned ni, nj, nk;
  std::size_t size() const { return std::size_t(ni) * nj * nk; }
};

region around(const box& lb, const std::array<unsigned, 3>& r, const label_volume& v)
{
  const box g = label_effects::grown(lb, r, v);
  return {g, g.i1 - g.i0 + 1, g.j1 - g.j0 + 1, g.k1 - g.k0 + 1};
}

// The label's mask over r, i fastest.
std::vector<std::uint8_t> mask_of(const label_volume& v, label_value label, const region& r)
{
  std::vector<std::uint8_t> m(r.size());
  v.visit([&](const auto& s) {
    imaging::parallel_ranges(r.nk, [&](std::size_t k0, std::size_t k1) {
      for (std::size_t k = k0; k < k1; ++k)
        for (unsigned j = 0; j < r.nj; ++j) {
          std::uint8_t* to = &m[(k * r.nj + j) * r.ni];
          for (unsigned i = 0; i < r.ni; ++i) to[i] = s(r.b.i0 + i, r.b.j0 + j, r.b.k0 + unsigned(k)) == label;
        }
    });
  });
  return m;
}

// The patch giving label exactly the voxels of want over r, as far as it may: it claims empty
// voxels only and leaves other labels as they are.
patch write(const label_volume& v, label_value label, const region& r, const std::vector<std::uint8_t>& want)
{
  patch p;
  p.where = r.b;
  p.values = label_volume(r.ni, r.nj, r.nk);
  if (v.wide()) p.values.widen();
  std::mutex joined;
  p.values.visit([&](auto& d) {
    using T = typename pixel_of<std::decay_t<decltype(d)>>::type;
    v.visit([&](const auto& s) {
      imaging::parallel_ranges(r.nk, [&](std::size_t k0, std::size_t k1) {
        std::size_t changed = 0, added = 0, removed = 0;
        label_value largest = 0;
        for (std::size_t k = k0; k < k1; ++k)
          for (unsigned j = 0; j < r.nj; ++j) {
            const std::uint8_t* on = &want[(k * r.nj + j) * r.ni];
            for (unsigned i = 0; i < r.ni; ++i) {
              const label_value was = s(r.b.i0 + i, r.b.j0 + j, r.b.k0 + unsigned(k));
              label_value now = was;
              if (on[i] && was == 0) now = label;
              else if (!on[i] && was == label) now = 0;
              d(i, j, unsigned(k)) = T(now);
              largest = std::max(largest, now);
              if (now == was) continue;
              ++changed;
              if (now == label) ++added;
              else ++removed;
            }
          }
        const std::lock_guard<std::mutex> hold(joined);
        p.changed += changed;
        p.added += added;
        p.removed += removed;
        p.largest = std::max(p.largest, largest);
      });
    });
  });
  return p;
}

// Voxels of reach along each axis for a ball of mm; false when one passes most_reach.
bool reach_of(double mm, const widths& w, std::array<unsigned, 3>& reach)
{
  for (int a = 0; a < 3; ++a) {
    const double r = std::floor(mm / width(w, a) + 1e-9);
    if (r > most_reach) return false;
    reach[std::size_t(a)] = unsigned(r);
  }
  return true;
}

// Squared limit, a hair wide so that a distance equal to it counts as within.
double limit(double mm) { return mm * mm * (1 + 1e-6); }

patch median(const label_volume& v, label_value label, double mm, const widths& w, const box& lb,
             const std::array<unsigned, 3>& a, stop_flag stop)
{
  const region r = around(lb, a, v);
  const std::vector<std::uint8_t> m = mask_of(v, label, r);
  // The ball as rows along i: for each (dj, dk), the half length along i.
  struct row {
    int dj, dk, half;
  };
  std::vector<row> rows;
  const double r2 = limit(mm), wi = width(w, 0), wj = width(w, 1), wk = width(w, 2);
  for (int dk = -int(a[2]); dk <= int(a[2]); ++dk)
    for (int dj = -int(a[1]); dj <= int(a[1]); ++dj) {
      const double left = r2 - (dj * wj) * (dj * wj) - (dk * wk) * (dk * wk);
      if (left < 0) continue;
      rows.push_back({dj, dk, int(std::min<double>(a[0], std::floor(std::sqrt(left / (wi * wi)) + 1e-9)))});
    }
  // Running counts of the label along each row of the region.
  const std::size_t stride = std::size_t(r.ni) + 1;
  std::vector<std::uint32_t> sum(stride * r.nj * r.nk);
  imaging::parallel_ranges(std::size_t(r.nj) * r.nk, [&](std::size_t first, std::size_t last) {
    for (std::size_t n = first; n < last; ++n) {
      std::uint32_t* s = &sum[n * stride];
      const std::uint8_t* x = &m[n * r.ni];
      s[0] = 0;
      for (unsigned i = 0; i < r.ni; ++i) s[i + 1] = s[i] + x[i];
    }
  });
  const long NI = v.ni(), NJ = v.nj(), NK = v.nk();
  std::vector<std::uint8_t> want(r.size());
  // Line by line along i, each row of the ball added over the whole line at once.
  imaging::parallel_ranges(r.nk, [&](std::size_t k0, std::size_t k1) {
    std::vector<std::int32_t> count(r.ni), total(r.ni);
    for (std::size_t k = k0; k < k1 && !stopped(stop); ++k)
      for (unsigned j = 0; j < r.nj; ++j) {
        std::fill(count.begin(), count.end(), 0);
        std::fill(total.begin(), total.end(), 0);
        const long gj = long(r.b.j0) + j, gk = long(r.b.k0) + long(k);
        for (const row& q : rows) {
          const long yj = gj + q.dj, yk = gk + q.dk;
          if (yj < 0 || yj >= NJ || yk < 0 || yk >= NK) continue;
          for (unsigned i = 0; i < r.ni; ++i) {
            const long gi = long(r.b.i0) + i;
            total[i] += std::int32_t(std::min(gi + q.half, NI - 1) - std::max(gi - q.half, 0L) + 1);
          }
          const long lj = yj - long(r.b.j0), lk = yk - long(r.b.k0);
          if (lj < 0 || lj >= long(r.nj) || lk < 0 || lk >= long(r.nk)) continue;
          const std::uint32_t* s = &sum[(std::size_t(lk) * r.nj + std::size_t(lj)) * stride];
          const long last = long(r.ni) - 1;
          for (unsigned i = 0; i < r.ni; ++i) {
            const long hi = std::min<long>(long(i) + q.half, last), lo = std::max<long>(long(i) - q.half, 0);
            count[i] += std::int32_t(s[hi + 1] - s[lo]);
          }
        }
        const std::size_t e0 = (k * r.nj + j) * r.ni;
        for (unsigned i = 0; i < r.ni; ++i) {
          const std::int32_t twice = 2 * count[i];
          want[e0 + i] = twice > total[i] ? 1 : twice < total[i] ? 0 : m[e0 + i];
        }
      }
  });
  if (stopped(stop)) {
    patch p;
    p.cancelled = true;
    return p;
  }
  return write(v, label, r, want);
}

// Squared distances over r from each voxel to the nearest voxel whose mask is is; false when stopped.
bool distances_to(const std::vector<std::uint8_t>& m, std::uint8_t is, const region& r, const widths& w,
                  std::vector<float>& d, stop_flag stop)
{
  constexpr float inf = std::numeric_limits<float>::infinity();
  d.resize(m.size());
  for (std::size_t e = 0; e < m.size(); ++e) d[e] = m[e] == is ? 0.0f : inf;
  return imaging::squared_distance_3d(d, r.ni, r.nj, r.nk, w, stop);
}

// Opening or closing: the two steps of a margin by mm, each on the mask alone (other labels
// count as empty for it, only the writing spares them).
patch morphology(const label_volume& v, label_value label, bool open, double mm, const widths& w, const box& lb,
                 std::array<unsigned, 3> a, stop_flag stop)
{
  for (unsigned& x : a) ++x;  // one layer beyond the grown mask, so that the region's edge lies outside it
  const region r = around(lb, a, v);
  std::vector<std::uint8_t> m = mask_of(v, label, r);
  const double r2 = limit(mm);
  std::vector<float> d;
  patch cancelled;
  cancelled.cancelled = true;
  // Shrinking keeps the voxels farther than mm from any voxel outside the mask (beyond the
  // image counts as inside it); growing takes those within mm of the mask.
  for (int step = 0; step < 2; ++step) {
    const bool shrink = (step == 0) == open;
    if (!distances_to(m, shrink ? 0 : 1, r, w, d, stop) || stopped(stop)) return cancelled;
    for (std::size_t e = 0; e < m.size(); ++e) m[e] = shrink ? (m[e] && d[e] > r2) : (m[e] || d[e] <= r2);
  }
  return write(v, label, r, m);
}

// One pass of a 1D Gaussian along axis over r, weighed over the image's voxels only.
void blur_axis(std::vector<float>& f, const region& r, int axis, const std::vector<float>& kernel, unsigned n_image,
               unsigned first_global, stop_flag stop)
{
  const int R = int(kernel.size() / 2);
  const unsigned n = axis == 0 ? r.ni : axis == 1 ? r.nj : r.nk;
  const std::size_t step = axis == 0 ? 1 : axis == 1 ? r.ni : std::size_t(r.ni) * r.nj;
  const unsigned lines_a = axis == 0 ? r.nj : r.ni, lines_b = axis == 2 ? r.nj : r.nk;
  const std::size_t step_a = axis == 0 ? r.ni : 1, step_b = axis == 2 ? r.ni : std::size_t(r.ni) * r.nj;
  // The weight of the image's voxels around each place along the axis.
  std::vector<float> weight(n);
  for (unsigned x = 0; x < n; ++x) {
    double s = 0;
    for (int t = -R; t <= R; ++t) {
      const long g = long(first_global) + long(x) + t;
      if (g >= 0 && g < long(n_image)) s += kernel[std::size_t(t + R)];
    }
    weight[x] = float(1.0 / s);
  }
  imaging::parallel_ranges(lines_b, [&](std::size_t b0, std::size_t b1) {
    std::vector<float> line(n);
    for (std::size_t b = b0; b < b1 && !stopped(stop); ++b)
      for (unsigned la = 0; la < lines_a; ++la) {
        float* p = &f[b * step_b + la * step_a];
        for (unsigned x = 0; x < n; ++x) line[x] = p[x * step];
        for (unsigned x = 0; x < n; ++x) {
          const int lo = std::max(-R, -int(x)), hi = std::min(R, int(n) - 1 - int(x));
          float s = 0;
          for (int t = lo; t <= hi; ++t) s += kernel[std::size_t(t + R)] * line[std::size_t(int(x) + t)];
          p[x * step] = s * weight[x];
        }
      }
  });
}

patch gaussian(const label_volume& v, label_value label, double sigma, const widths& w, const box& lb,
               stop_flag stop)
{
  std::array<unsigned, 3> reach{};
  std::array<std::vector<float>, 3> kernels;
  for (int a = 0; a < 3; ++a) {
    const double s = sigma / width(w, a);
    const unsigned R = unsigned(std::ceil(3 * s - 1e-9));
    reach[std::size_t(a)] = R;
    auto& k = kernels[std::size_t(a)];
    k.resize(2 * R + 1);
    for (int t = -int(R); t <= int(R); ++t) k[std::size_t(t + int(R))] = float(std::exp(-0.5 * t * t / (s * s)));
  }
  const region r = around(lb, reach, v);
  const std::vector<std::uint8_t> m = mask_of(v, label, r);
  std::vector<float> f(m.begin(), m.end());
  const std::array<unsigned, 3> n{v.ni(), v.nj(), v.nk()};
  for (int a = 0; a < 3; ++a) {
    if (reach[std::size_t(a)] > 0)
      blur_axis(f, r, a, kernels[std::size_t(a)], n[std::size_t(a)], r.b.lo(a), stop);
    if (stopped(stop)) {
      patch p;
      p.cancelled = true;
      return p;
    }
  }
  std::vector<std::uint8_t> want(m.size());
  for (std::size_t e = 0; e < m.size(); ++e) want[e] = f[e] >= 0.5f;
  return write(v, label, r, want);
}


}  // namespace

patch smooth(const label_volume& v, label_value label, method m, double size, const widths& w, stop_flag stop)
{
  patch p;
  const bool sigma = m == method::gaussian;
  if (!(std::isfinite(size) && size > 0)) {
    p.refusal = sigma ? "the Gaussian's sigma must be more than 0 mm" : "the radius must be more than 0 mm";
    return p;
  }
  std::array<unsigned, 3> reach{};
  if (!reach_of(sigma ? 3 * size : size, w, reach)) {
    p.refusal = (sigma ? "3 sigma spans more than " : "the radius spans more than ") + std::to_string(most_reach) +
                " voxels";
    return p;
  }
  const box lb = label_effects::bounding_box(v, label);
  if (lb.empty()) {
    p.refusal = "label " + std::to_string(label) + " has no voxels";
    return p;
  }
  switch (m) {
    case method::median:
      return median(v, label, size, w, lb, reach, stop);
    case method::opening:
    case method::closing:
      return morphology(v, label, m == method::opening, size, w, lb, reach, stop);
    case method::gaussian:
      break;
  }
  return gaussian(v, label, size, w, lb, stop);
}

}  // namespace label_smoothing
