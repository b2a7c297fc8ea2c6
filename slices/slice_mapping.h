#pragma once
// Coordinates of slice displays and the intensity window that turns a slice into grey bytes.
//
// World point of voxel (i, j, k): (i*wi, j*wj, k*wk). A display shows the slice's first axis as
// scene x and its second as scene y, at index times width along that axis; the slice coordinate
// is the slice index times the width along the normal axis.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <vector>

#include "imaging/convert.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/stats.h"
#include "imaging/view2d.h"

namespace slices {

using imaging::n_slices;

// Width along the format's normal axis: wk for IJ/JI, wj for IK/KI, wi for JK/KJ, else 0.
double normal_width(imaging::slice_format f, double wi, double wj, double wk);

// Widths along the format's first (scene x) and second (scene y) axes; 0, 0 for an unknown format.
std::pair<double, double> axis_widths(imaging::slice_format f, double wi, double wj, double wk);

// World point of scene point (x, y) on the slice at coordinate s; the origin for an unknown format.
imaging::point3d slice_to_world(imaging::slice_format f, double x, double y, double s);

// Voxel index of a world coordinate: coordinate / width rounded to the nearest integer, halves to
// even. Negative results and NaN give 0; results beyond the unsigned range saturate.
unsigned nearest_index(double coordinate, double width);

namespace detail {

// (t rounded half up) clamped to [0, 255]; NaN, which a zero-width window produces at its edge,
// counts as below the window.
inline std::uint8_t window_byte(double t)
{
  if (!(t >= 0.0)) return 0;
  if (t > 255.0) return 255;
  return static_cast<std::uint8_t>(t + 0.5);
}

// Value of the histogram below which more than fraction of all entered values lie.
double histogram_level(const imaging::histogram& h, double min, double max, double fraction);

// The same pixels with the axes swapped, so that walking its rows follows the source's columns.
template <class T> imaging::view2d<T> transposed(const imaging::view2d<T>& v)
{
  return imaging::view2d<T>(v.memory(), v.top_left_ptr(), v.nj(), v.ni(), v.nplanes(), v.jstep(), v.istep(),
                            v.planestep());
}

// Applies f to every source value, writing dst at the same place; walks memory along the
// source's smaller step so that a slice cut across the volume's contiguous axis is read in as
// few cache lines and pages as possible.
template <class T, class F>
void map_pixels(const imaging::view2d<T>& src, imaging::view2d<std::uint8_t>& dst, F f)
{
  const bool by_columns = std::labs(long(src.istep())) > std::labs(long(src.jstep())) && src.nj() > 1;
  const unsigned n_outer = by_columns ? src.ni() : src.nj();
  const unsigned n_inner = by_columns ? src.nj() : src.ni();
  const std::ptrdiff_t s_outer = by_columns ? src.istep() : src.jstep();
  const std::ptrdiff_t s_inner = by_columns ? src.jstep() : src.istep();
  const std::ptrdiff_t d_outer = by_columns ? dst.istep() : dst.jstep();
  const std::ptrdiff_t d_inner = by_columns ? dst.jstep() : dst.istep();
  for (unsigned p = 0; p < src.nplanes(); ++p) {
    const T* s_plane = src.top_left_ptr() + p * src.planestep();
    std::uint8_t* d_plane = dst.top_left_ptr() + p * dst.planestep();
    for (unsigned o = 0; o < n_outer; ++o) {
      const T* s = s_plane + o * s_outer;
      std::uint8_t* d = d_plane + o * d_outer;
      if (s_inner == 1 && d_inner == 1) {
        for (unsigned n = 0; n < n_inner; ++n) d[n] = f(s[n]);
      } else {
        for (unsigned n = 0; n < n_inner; ++n) d[n * d_inner] = f(s[n * s_inner]);
      }
    }
  }
}

// Integer types narrow enough that a table over [min, max] is cheaper than arithmetic per pixel.
template <class T> constexpr bool use_table = std::is_integral_v<T> && sizeof(T) <= 2;

}  // namespace detail

// Maps src to bytes in dst (resized to src's columns, rows and planes) through a window [L, H]:
// L and H lie at fractions lo and hi of the span from the minimum to the maximum of src, or, with
// auto_window and a maximum other than 0, of the span from the 5 % to the 95 % value of a
// 1000-bin histogram over [minimum, maximum]. A value v becomes (v - L) * 255 / (H - L) rounded
// half up and clamped to [0, 255]. With H = L values at or below L become 0 and values above 255;
// lo > hi inverts the grey scale.
template <class T>
void map_to_byte(const imaging::view2d<T>& src, double lo, double hi, imaging::view2d<std::uint8_t>& dst,
                 bool auto_window)
{
  const bool by_columns = std::labs(long(src.istep())) > std::labs(long(src.jstep()));
  const imaging::view2d<T> walk = by_columns ? detail::transposed(src) : src;

  T min_value, max_value;
  imaging::value_range(walk, min_value, max_value);
  const double min = double(min_value), max = double(max_value);

  double window_lo, window_hi;
  if (auto_window && max != 0.0) {
    imaging::histogram h(min, max, 1000);
    for (unsigned p = 0; p < walk.nplanes(); ++p)
      for (unsigned j = 0; j < walk.nj(); ++j) {
        const T* row = walk.top_left_ptr() + p * walk.planestep() + j * walk.jstep();
        for (unsigned i = 0; i < walk.ni(); ++i) h.add(double(row[i * walk.istep()]));
      }
    const double p5 = detail::histogram_level(h, min, max, 0.05);
    const double p95 = detail::histogram_level(h, min, max, 0.95);
    window_lo = p5 + (p95 - p5) * lo;
    window_hi = p5 + (p95 - p5) * hi;
  } else {
    window_lo = min + (max - min) * lo;
    window_hi = min + (max - min) * hi;
  }

  dst.set_size(src.ni(), src.nj(), src.nplanes());
  if (src.empty()) return;
  const double scale = 255.0 / (window_hi - window_lo);

  if constexpr (detail::use_table<T>) {
    // One entry per value in [min, max]: at most 65536 entries, built once per slice.
    const long first = long(min_value);
    std::vector<std::uint8_t> table(std::size_t(long(max_value) - first + 1));
    for (std::size_t n = 0; n < table.size(); ++n)
      table[n] = detail::window_byte((double(first + long(n)) - window_lo) * scale);
    const std::uint8_t* t = table.data();
    detail::map_pixels(src, dst, [t, first](T v) { return t[long(v) - first]; });
  } else {
    detail::map_pixels(src, dst, [window_lo, scale](T v) {
      return detail::window_byte((double(v) - window_lo) * scale);
    });
  }
}

}  // namespace slices
