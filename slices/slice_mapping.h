#pragma once
// The slice index a cross-hair position selects, and the intensity window that turns a slice into
// grey bytes. Slice geometry itself (axes, widths, world points) is in imaging/slice.h.

#include <array>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <utility>

#include "imaging/displayable.h"
#include "imaging/slice.h"
#include "imaging/stats.h"
#include "imaging/view2d.h"

namespace slices {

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

// Hot loops over n contiguous values, vectorised for the processor at hand, for each displayable
// pixel type. fold_range narrows lo/hi to the values' minimum and maximum, skipping NaNs; map_row
// writes window_byte((v - window_lo) * scale) for each value v.
#define WELK_ROW_LOOPS(T)                                                                           \
  void fold_range(const T* s, std::size_t n, T& lo, T& hi);                                        \
  void map_row(const T* s, std::size_t n, double window_lo, double scale, std::uint8_t* d);
WELK_DISPLAYABLE_TYPES(WELK_ROW_LOOPS)
#undef WELK_ROW_LOOPS

// Integer pixels of up to 16 bits, which a float holds exactly: whether the window computed in
// single precision gives the same byte as the double form for every integer from min to max
// (checked on both sides of every step of the double form), and the single-precision row loop,
// about twice as fast, to use when it does.
template <class T> constexpr bool has_single_window = std::is_integral_v<T> && sizeof(T) <= 2;
#define WELK_SINGLE_WINDOW(T)                                                                       \
  bool float_window_exact(T min, T max, double window_lo, double scale);                           \
  void map_row_float(const T* s, std::size_t n, float window_lo, float scale, std::uint8_t* d);
WELK_SINGLE_WINDOW(std::uint8_t)
WELK_SINGLE_WINDOW(std::int8_t)
WELK_SINGLE_WINDOW(std::uint16_t)
WELK_SINGLE_WINDOW(std::int16_t)
#undef WELK_SINGLE_WINDOW

// Caps the vector width the row loops may use (512, 256, or 0 for plain loops), so that every
// variant can be checked on one machine; returns the previous cap.
unsigned limit_vector_bits(unsigned bits);

// Starting values that any value narrows (infinities for floating types, so that NaNs never do).
template <class T> T range_start_lo()
{
  return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
}
template <class T> T range_start_hi()
{
  return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
}

// Minimum and maximum over all planes of a view whose rows are contiguous; 0, 0 when it has no
// value (empty, or only NaNs), as imaging::value_range gives.
template <class T> void row_range(const imaging::view2d<T>& v, T& min, T& max)
{
  T lo = range_start_lo<T>(), hi = range_start_hi<T>();
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned j = 0; j < v.nj(); ++j) fold_range(v.top_left_ptr() + p * v.planestep() + j * v.jstep(), v.ni(), lo, hi);
  if (!(lo <= hi)) lo = hi = T(0);
  min = lo;
  max = hi;
}

// A contiguous copy of src, tile by tile, each tile written row by row. A slice whose columns
// cross the volume's rows while its rows run along them (JI, KI) then reads few source rows per
// tile, all cached until the tile is done, and writes contiguously; walked along whole rows or
// columns instead, it pays a cache line (or, at 2 KB strides, a cache set) per element written.
// A slice cut across the volume's contiguous axis (JK, KJ) has every element in a cache line of
// its own whatever the order, so it is walked once here rather than once per pass below. 16
// elements a side: source rows 2 KB apart still fit the cache sets a tile falls into.
template <class T> imaging::view2d<T> gathered(const imaging::view2d<T>& src)
{
  constexpr unsigned tile = 16;
  imaging::view2d<T> out(src.ni(), src.nj(), src.nplanes());
  const unsigned ni = src.ni(), nj = src.nj();
  const std::ptrdiff_t is = src.istep(), js = src.jstep();
  for (unsigned p = 0; p < src.nplanes(); ++p) {
    const T* s_plane = src.top_left_ptr() + p * src.planestep();
    T* d_plane = out.top_left_ptr() + p * out.planestep();
    for (unsigned j0 = 0; j0 < nj; j0 += tile)
      for (unsigned i0 = 0; i0 < ni; i0 += tile) {
        const unsigned j1 = std::min(nj, j0 + tile), i1 = std::min(ni, i0 + tile);
        for (unsigned j = j0; j < j1; ++j) {
          const T* s = s_plane + std::ptrdiff_t(j) * js;
          T* d = d_plane + std::size_t(j) * ni;
          for (unsigned i = i0; i < i1; ++i) d[i] = s[std::ptrdiff_t(i) * is];
        }
      }
  }
  return out;
}

}  // namespace detail

// Maps src to bytes in dst (resized to src's columns, rows and planes) through a window [L, H]:
// L and H lie at fractions lo and hi of the span from the minimum to the maximum of src, or, with
// auto_window and a maximum other than 0, of the span from the 5 % to the 95 % value of a
// 1000-bin histogram over [minimum, maximum]. A value v becomes (v - L) * 255 / (H - L) rounded
// half up and clamped to [0, 255]. With H = L values at or below L become 0 and values above 255;
// lo > hi inverts the grey scale. NaN becomes 0. With window, L and H are written there.
template <class T>
void map_to_byte(const imaging::view2d<T>& src, double lo, double hi, imaging::view2d<std::uint8_t>& dst,
                 bool auto_window, std::array<double, 2>* window = nullptr)
{
  // Strided slices are copied once so that the passes below read contiguous rows.
  const imaging::view2d<T> rows = src.istep() == 1 ? src : detail::gathered(src);

  T min_value, max_value;
  detail::row_range(rows, min_value, max_value);
  const double min = double(min_value), max = double(max_value);

  double window_lo, window_hi;
  if (auto_window && max != 0.0) {
    imaging::histogram h(min, max, 1000);
    for (unsigned p = 0; p < rows.nplanes(); ++p)
      for (unsigned j = 0; j < rows.nj(); ++j) {
        const T* row = rows.top_left_ptr() + p * rows.planestep() + j * rows.jstep();
        for (unsigned i = 0; i < rows.ni(); ++i) h.add(double(row[i]));
      }
    const double p5 = detail::histogram_level(h, min, max, 0.05);
    const double p95 = detail::histogram_level(h, min, max, 0.95);
    window_lo = p5 + (p95 - p5) * lo;
    window_hi = p5 + (p95 - p5) * hi;
  } else {
    window_lo = min + (max - min) * lo;
    window_hi = min + (max - min) * hi;
  }
  if (window) *window = {window_lo, window_hi};

  dst.set_size(src.ni(), src.nj(), src.nplanes());
  if (src.empty()) return;
  const double scale = 255.0 / (window_hi - window_lo);
  bool single = false;
  if constexpr (detail::has_single_window<T>)
    single = dst.istep() == 1 && detail::float_window_exact(min_value, max_value, window_lo, scale);
  for (unsigned p = 0; p < rows.nplanes(); ++p)
    for (unsigned j = 0; j < rows.nj(); ++j) {
      const T* s = rows.top_left_ptr() + p * rows.planestep() + j * rows.jstep();
      std::uint8_t* d = dst.top_left_ptr() + p * dst.planestep() + j * dst.jstep();
      if (single) {
        if constexpr (detail::has_single_window<T>)
          detail::map_row_float(s, rows.ni(), float(window_lo), float(scale), d);
      } else if (dst.istep() == 1) {
        detail::map_row(s, rows.ni(), window_lo, scale, d);
      } else {
        for (unsigned i = 0; i < rows.ni(); ++i) d[i * dst.istep()] = detail::window_byte((double(s[i]) - window_lo) * scale);
      }
    }
}

}  // namespace slices
