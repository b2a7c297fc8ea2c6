#pragma once
// Element-wise type conversion and value ranges of views.

#include <cmath>
#include <limits>
#include <type_traits>

#include "imaging/view2d.h"
#include "imaging/view3d.h"

namespace imaging {

// One value cast to D. Integers convert as C casts do (modulo for narrower unsigned types);
// a floating value is truncated toward zero after clamping to D's range, and NaN gives 0,
// because casting an out-of-range float to an integer is undefined.
template <class D, class S> inline D cast_value(S s)
{
  if constexpr (std::is_floating_point_v<S> && std::is_integral_v<D>) {
    if (std::isnan(s)) return D(0);
    if (s <= S(std::numeric_limits<D>::lowest())) return std::numeric_limits<D>::lowest();
    if (s >= S(std::numeric_limits<D>::max())) return std::numeric_limits<D>::max();
    return static_cast<D>(s);
  } else {
    return static_cast<D>(s);
  }
}

template <class S, class D> void convert_cast(const view2d<S>& src, view2d<D>& dst)
{
  dst.set_size(src.ni(), src.nj(), src.nplanes());
  for (unsigned p = 0; p < src.nplanes(); ++p)
    for (unsigned j = 0; j < src.nj(); ++j)
      for (unsigned i = 0; i < src.ni(); ++i) dst(i, j, p) = cast_value<D>(src(i, j, p));
}

template <class S, class D> void convert_cast(const view3d<S>& src, view3d<D>& dst)
{
  dst.set_size(src.ni(), src.nj(), src.nk(), src.nplanes());
  if (src.is_contiguous() && dst.is_contiguous()) {
    const S* s = src.origin_ptr();
    D* d = dst.origin_ptr();
    const std::size_t n = src.size();
    for (std::size_t e = 0; e < n; ++e) d[e] = cast_value<D>(s[e]);
    return;
  }
  for (unsigned p = 0; p < src.nplanes(); ++p)
    for (unsigned k = 0; k < src.nk(); ++k)
      for (unsigned j = 0; j < src.nj(); ++j)
        for (unsigned i = 0; i < src.ni(); ++i) dst(i, j, k, p) = cast_value<D>(src(i, j, k, p));
}

namespace detail {
template <class T> inline void update_range(T x, T& lo, T& hi, bool& any)
{
  if constexpr (std::is_floating_point_v<T>)
    if (std::isnan(x)) return;
  if (!any) { lo = hi = x; any = true; return; }
  if (x < lo) lo = x;
  if (x > hi) hi = x;
}
}  // namespace detail

// Minimum and maximum over all planes; 0, 0 for an empty view. NaNs are skipped.
template <class T> void value_range(const view2d<T>& v, T& min, T& max)
{
  bool any = false;
  min = max = T(0);
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned j = 0; j < v.nj(); ++j) {
      const T* row = v.top_left_ptr() + p * v.planestep() + j * v.jstep();
      for (unsigned i = 0; i < v.ni(); ++i) detail::update_range(row[i * v.istep()], min, max, any);
    }
}

template <class T> void value_range(const view3d<T>& v, T& min, T& max)
{
  bool any = false;
  min = max = T(0);
  if (v.is_contiguous()) {
    const T* s = v.origin_ptr();
    const std::size_t n = v.size();
    if constexpr (std::is_integral_v<T>) {
      // No NaNs to skip: plain selects, which the compiler vectorises (a 1024^3 image is scanned
      // on every load).
      if (n == 0) return;
      T lo = s[0], hi = s[0];
      for (std::size_t e = 1; e < n; ++e) {
        const T x = s[e];
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
      }
      min = lo;
      max = hi;
      return;
    }
    for (std::size_t e = 0; e < n; ++e) detail::update_range(s[e], min, max, any);
    return;
  }
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) detail::update_range(v(i, j, k, p), min, max, any);
}

}  // namespace imaging
