#pragma once
// The pixel types that the views show: the slice displays, the projection and the blob tools
// that read the image. The set is WELK_DISPLAYABLE_TYPES alone; everything that dispatches on it
// (is_displayable, visit_displayable and the renderer's instances) follows when it changes.

#include <cstdint>
#include <type_traits>

#include "imaging/pixel_format.h"
#include "imaging/view3d.h"

// Applies X to each displayable pixel type; a macro, so that explicit template instances can be
// made from it too.
#define WELK_DISPLAYABLE_TYPES(X) \
  X(std::uint8_t) X(std::int8_t) X(std::uint16_t) X(std::int16_t) X(std::uint32_t) X(std::int32_t) X(float) X(double)

namespace imaging {

#define WELK_OR_SAME_AS(T) || std::is_same_v<U, T>
template <class U> constexpr bool is_displayable = false WELK_DISPLAYABLE_TYPES(WELK_OR_SAME_AS);
#undef WELK_OR_SAME_AS

// Whether volumes of this pixel format are shown.
inline bool displayable(pixel_format f)
{
  return visit_pixel_type(f, [](auto zero) { return is_displayable<decltype(zero)>; });
}

// Calls fn with the volume as the view3d<T> it is when its pixel type T is displayable, and
// returns true; returns false without calling fn for any other type, and for a volume that is
// not the view3d<T> its format names.
template <class F> bool visit_displayable(const view3d_base& volume, F&& fn)
{
  return visit_pixel_type(volume.format(), [&](auto zero) {
    using T = decltype(zero);
    if constexpr (is_displayable<T>) {
      const auto* typed = dynamic_cast<const view3d<T>*>(&volume);
      if (!typed) return false;
      fn(*typed);
      return true;
    } else {
      return false;
    }
  });
}

// Whether the views can show this volume.
inline bool displayable(const view3d_base& volume)
{
  return visit_displayable(volume, [](const auto&) {});
}

}  // namespace imaging
