#include "overlay/blob_growing.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "imaging/convert.h"
#include "imaging/displayable.h"
#include "imaging/filters.h"

namespace blobs {

namespace {

template <class T> bool has_pixels(const label_slice<T>& s) { return s.ni() > 0 && s.nj() > 0 && s.nplanes() > 0; }

template <class T> inline T& at(const label_slice<T>& s, unsigned i, unsigned j)
{
  return s.top_left_ptr()[std::ptrdiff_t(i) * s.istep() + std::ptrdiff_t(j) * s.jstep()];
}

// Half-width of each row of the growth disk, for dj = -reach .. reach: row dj of the disk is
// di = -w .. w. A disk is symmetric and convex, so dilating a chord by it is one wider chord
// per row.
struct disk_rows {
  int reach = 0;
  std::vector<int> half_width;
};

const disk_rows& growth_disk()
{
  static const disk_rows rows = [] {
    const auto offsets = imaging::disk_offsets(growth_radius);
    disk_rows r;
    for (const auto& o : offsets) r.reach = std::max({r.reach, std::abs(o.first), std::abs(o.second)});
    r.half_width.assign(std::size_t(2 * r.reach + 1), -1);
    for (const auto& o : offsets) {
      int& w = r.half_width[std::size_t(o.second + r.reach)];
      w = std::max(w, std::abs(o.first));
    }
    return r;
  }();
  return rows;
}

// One plane smoothed by the feature Gaussian with its NaN pixels left out. The filter spreads a
// NaN to every pixel whose taps reach it; those pixels are computed again from their finite taps
// alone, scaled up to the share of the kernel that lies inside the slice (beyond the edges
// pixels count as 0, as in the filter), so that a pixel beside NaN gets a value like its
// neighbours': exactly theirs where they are all equal. A pixel whose taps are all NaN stays NaN.
// Pixels out of reach of NaN keep the filter's values.
void smooth_skipping_nan(const float_slice& src, float_slice& dst)
{
  imaging::gauss_filter_2d(src, dst, feature_sigma, feature_half_width);
  const int hw = int(feature_half_width);
  std::vector<double> taps(std::size_t(2 * hw + 1));
  double sum = 0;
  for (int x = -hw; x <= hw; ++x)
    sum += taps[std::size_t(x + hw)] = std::exp(-double(x) * x / (2 * feature_sigma * feature_sigma));
  for (double& t : taps) t /= sum;
  const int ni = int(src.ni()), nj = int(src.nj());
  for (int j = 0; j < nj; ++j)
    for (int i = 0; i < ni; ++i) {
      if (!std::isnan(dst(unsigned(i), unsigned(j)))) continue;
      double weighted = 0, finite = 0, inside = 0;
      for (int b = std::max(-hw, -j); b <= std::min(hw, nj - 1 - j); ++b)
        for (int a = std::max(-hw, -i); a <= std::min(hw, ni - 1 - i); ++a) {
          const double w = taps[std::size_t(a + hw)] * taps[std::size_t(b + hw)];
          const float x = src(unsigned(i + a), unsigned(j + b));
          inside += w;
          if (std::isnan(x)) continue;
          weighted += w * x;
          finite += w;
        }
      dst(unsigned(i), unsigned(j)) =
          finite > 0 ? float(weighted / finite * inside) : std::numeric_limits<float>::quiet_NaN();
    }
}

}  // namespace

// ---- image slice and features -------------------------------------------------------------

image_slice_status float_image_slice(const imaging::view3d_base& image, long index, imaging::slice_format f,
                                     float_slice& out)
{
  out = float_slice();
  if (index < 0) return image_slice_status::no_slice;
  if (!imaging::displayable(image.format())) return image_slice_status::unsupported_format;
  if (index >= long(imaging::n_slices(image, f))) return image_slice_status::no_slice;
  const bool cut = imaging::visit_displayable(image, [&](const auto& volume) {
    const auto slice = imaging::slice(volume, unsigned(index), f);
    if constexpr (std::is_same_v<typename std::decay_t<decltype(volume)>::pixel_type, float>) {
      out = slice;
    } else {
      // Into fresh memory: out may still share the pixels of an earlier float image.
      float_slice cast;
      imaging::convert_cast(slice, cast);
      out = cast;
    }
  });
  return cut ? image_slice_status::ok : image_slice_status::unsupported_format;
}

void compute_features(const float_slice& image, float_slice& features)
{
  const unsigned ni = image.ni(), nj = image.nj(), np = image.nplanes();
  if (ni == 0 || nj == 0 || np == 0) {
    features = float_slice();
    return;
  }
  const unsigned f = np == 1 ? 3 : 1;
  if (features.ni() != ni || features.nj() != nj || features.nplanes() != np * f)
    features = float_slice(ni, nj, np * f);
  for (unsigned p = 0; p < np; ++p) {
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) features(i, j, p * f) = image(i, j, p);
    if (f == 3) {
      float_slice once = imaging::plane(features, p * f + 1), twice = imaging::plane(features, p * f + 2);
      smooth_skipping_nan(imaging::plane(image, p), once);
      smooth_skipping_nan(once, twice);
    }
  }
}

float_slice compute_features(const float_slice& image_slice)
{
  float_slice features;
  compute_features(image_slice, features);
  return features;
}

// ---- grow ---------------------------------------------------------------------------------

template <class T> std::size_t grow_blob(label_slice<T>& slice, const float_slice& features, long i0, long j0)
{
  if (!has_pixels(slice) || !slice.in_range(i0, j0) || !features_fit(slice, features)) return 0;
  const T v = at(slice, unsigned(i0), unsigned(j0));
  // An empty voxel's "blob" is the empty region around it, and writing 0 over 0 changes nothing.
  if (v == 0) return 0;

  const chords blob = select_blob(slice, i0, j0);
  if (blob.empty()) return 0;

  // Everything below happens within the blob's bounding box widened by the growth disk: the
  // dilated blob, and so every pixel that can be accepted, lies inside it.
  const disk_rows& disk = growth_disk();
  const long ni = slice.ni(), nj = slice.nj();
  long imin = ni, imax = -1, jmin = nj, jmax = -1;
  for (const imaging::chord& c : blob) {
    imin = std::min(imin, long(c.ilo));
    imax = std::max(imax, long(c.ihi));
    jmin = std::min(jmin, long(c.j));
    jmax = std::max(jmax, long(c.j));
  }
  const long bi0 = std::max(0L, imin - disk.reach), bi1 = std::min(ni - 1, imax + disk.reach);
  const long bj0 = std::max(0L, jmin - disk.reach), bj1 = std::min(nj - 1, jmax + disk.reach);
  const long bw = bi1 - bi0 + 1, bh = bj1 - bj0 + 1;

  // near: the blob dilated by the growth disk; mask: the blob, then also the accepted pixels.
  std::vector<std::uint8_t> near(std::size_t(bw * bh), 0), mask(std::size_t(bw * bh), 0);
  for (const imaging::chord& c : blob) {
    const long j = long(c.j) - bj0;
    std::memset(&mask[std::size_t(j * bw + long(c.ilo) - bi0)], 1, std::size_t(c.ihi - c.ilo + 1));
    for (int dj = -disk.reach; dj <= disk.reach; ++dj) {
      const int w = disk.half_width[std::size_t(dj + disk.reach)];
      const long jj = j + dj;
      if (w < 0 || jj < 0 || jj >= bh) continue;
      const long lo = std::max(0L, long(c.ilo) - w - bi0), hi = std::min(bw - 1, long(c.ihi) + w - bi0);
      std::memset(&near[std::size_t(jj * bw + lo)], 1, std::size_t(hi - lo + 1));
    }
  }

  // Feature statistics of the blob, each plane on its own.
  const unsigned m = features.nplanes();
  std::vector<imaging::running_stats> plane_stats(m);
  const float* const fbase = features.top_left_ptr();
  const std::ptrdiff_t fi = features.istep(), fj = features.jstep(), fp = features.planestep();
  for (const imaging::chord& c : blob)
    for (unsigned i = c.ilo; i <= c.ihi; ++i) {
      const float* px = fbase + std::ptrdiff_t(i) * fi + std::ptrdiff_t(c.j) * fj;
      for (unsigned k = 0; k < m; ++k) {
        const float x = px[std::ptrdiff_t(k) * fp];
        if (!std::isnan(x)) plane_stats[k].add(x);
      }
    }
  std::vector<double> mean(m), inv_var(m);
  for (unsigned k = 0; k < m; ++k) {
    mean[k] = plane_stats[k].mean();
    inv_var[k] = 1.0 / std::max(plane_stats[k].variance(), variance_floor);
  }
  auto distance = [&](long i, long j) {
    const float* px = fbase + i * fi + j * fj;
    double d = 0;
    for (unsigned k = 0; k < m; ++k) {
      const double e = double(px[std::ptrdiff_t(k) * fp]) - mean[k];
      d += e * e * inv_var[k];
    }
    return d;
  };

  // Accept distances up to what the blob's own pixels show. A NaN pixel has no distance: it is
  // left out here and never accepted below.
  imaging::running_stats own;
  for (const imaging::chord& c : blob)
    for (unsigned i = c.ilo; i <= c.ihi; ++i) {
      const double d = distance(i, c.j);
      if (!std::isnan(d)) own.add(d);
    }
  const double t = own.mean() + acceptance_factor * own.sd();

  const T* const sbase = slice.top_left_ptr();
  const std::ptrdiff_t si = slice.istep(), sj = slice.jstep();
  for (long j = 0; j < bh; ++j) {
    const std::uint8_t* nrow = &near[std::size_t(j * bw)];
    std::uint8_t* mrow = &mask[std::size_t(j * bw)];
    const T* srow = sbase + (j + bj0) * sj;
    for (long i = 0; i < bw; ++i)
      if (nrow[i] && srow[(i + bi0) * si] == 0 && distance(i + bi0, j + bj0) <= t) mrow[i] = 1;
  }

  // What is connected to the blob through accepted pixels takes its label where it was empty.
  std::size_t written = 0;
  imaging::scan_fill4(
      unsigned(bw), unsigned(bh), unsigned(i0 - bi0), unsigned(j0 - bj0),
      [&](unsigned a, unsigned b) { return mask[std::size_t(b) * bw + a] == 1; },
      [&](unsigned a, unsigned b) {
        mask[std::size_t(b) * bw + a] = 0;
        T& p = at(slice, unsigned(a + bi0), unsigned(b + bj0));
        if (p == 0) {
          p = v;
          ++written;
        }
      },
      nullptr);
  return written;
}

// ---- threshold ----------------------------------------------------------------------------

const char* const no_brighter_label_reason =
    "Threshold: label 65535 is the largest, so its brighter part has no label; choose a smaller one";

template <class T>
chords collect_threshold_blob(const label_slice<T>& slice, long i, long j, const float_slice& features,
                              imaging::running_stats& stats)
{
  if (!has_pixels(slice) || !slice.in_range(i, j) || !features_fit(slice, features)) return {};
  if (brighter_label<T>(at(slice, unsigned(i), unsigned(j))) == 0) return {};
  chords blob = select_blob(slice, i, j);
  for (const imaging::chord& c : blob)
    for (unsigned a = c.ilo; a <= c.ihi; ++a)
      if (!std::isnan(features(a, c.j, 0))) stats.add(features(a, c.j, 0));
  return blob;
}

float drag_threshold(float threshold, const imaging::running_stats& stats, int dx)
{
  return float(double(threshold) + stats.sd() * double(dx) / drag_pixels_per_sd);
}

template <class T>
std::size_t apply_threshold(label_slice<T>& slice, const chords& c, const float_slice& features, float t,
                            label_value label)
{
  const label_value brighter = brighter_label<T>(label);
  if (brighter == 0 || !has_pixels(slice) || features.nplanes() == 0) return 0;
  const unsigned ni = std::min(slice.ni(), features.ni()), nj = std::min(slice.nj(), features.nj());
  const T below = T(label), above = T(brighter);
  const float* const fbase = features.top_left_ptr();
  const std::ptrdiff_t fi = features.istep(), fj = features.jstep();
  std::size_t n = 0;
  for (const imaging::chord& ch : c) {
    if (ch.j >= nj || ch.ilo >= ni) continue;
    const unsigned hi = std::min(ch.ihi, ni - 1);
    const float* frow = fbase + std::ptrdiff_t(ch.j) * fj;
    for (unsigned i = ch.ilo; i <= hi; ++i) {
      // NaN is neither at or below t nor above it: the pixel keeps its label.
      const float x = frow[std::ptrdiff_t(i) * fi];
      if (std::isnan(x)) continue;
      at(slice, i, ch.j) = x <= t ? below : above;
      ++n;
    }
  }
  return n;
}

template <class T>
threshold_result threshold_step(threshold_state& state, label_slice<T>& slice, const float_slice& features, long i,
                                long j, int screen_x, int screen_y, threshold_phase phase)
{
  const bool press = phase == threshold_phase::press;
  if (press) {
    state.press_x = screen_x;
    state.press_y = screen_y;
    state.blob.clear();
    state.label = 0;
    if (has_pixels(slice) && slice.in_range(i, j) && features_fit(slice, features)) {
      state.label = at(slice, unsigned(i), unsigned(j));
      if (state.label != 0 && brighter_label<T>(state.label) == 0) {
        state.label = 0;  // see collect_threshold_blob
        threshold_result refused;
        refused.no_brighter_label = true;
        return refused;
      }
    }
  }
  if (state.label == 0 || !features_fit(slice, features)) return {};

  if (press) {
    state.blob = collect_threshold_blob(slice, i, j, features, state.stats);
    if (!(state.threshold >= -998.0f)) state.threshold = float(state.stats.mean());  // unset (or NaN)
  }
  const long long dx = (long long)screen_x - (long long)state.press_x;
  const float t = drag_threshold(state.threshold, state.stats, int(std::clamp<long long>(dx, INT_MIN, INT_MAX)));
  apply_threshold(slice, state.blob, features, t, state.label);
  if (phase == threshold_phase::release) state.threshold = t;
  return {true, t};
}

// ---- both widths ---------------------------------------------------------------------------

#define WELK_BLOB_GROWING(T)                                                                              \
  template std::size_t grow_blob(label_slice<T>&, const float_slice&, long, long);                       \
  template chords collect_threshold_blob(const label_slice<T>&, long, long, const float_slice&,          \
                                         imaging::running_stats&);                                       \
  template std::size_t apply_threshold(label_slice<T>&, const chords&, const float_slice&, float,        \
                                       label_value);                                                     \
  template threshold_result threshold_step(threshold_state&, label_slice<T>&, const float_slice&, long,  \
                                           long, int, int, threshold_phase);
WELK_BLOB_GROWING(std::uint8_t)
WELK_BLOB_GROWING(std::uint16_t)
#undef WELK_BLOB_GROWING

}  // namespace blobs
