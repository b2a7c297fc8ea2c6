#pragma once
// Slices cut across a volume's contiguous axis (i fixed: JK, KJ, with their columns or rows in
// either direction) have every voxel in a cache line of its own, so reading one costs as much
// memory traffic as reading a volume's worth of cache lines. The same pass holds the neighbouring
// slices that share those lines: kept here as contiguous pictures, the next slices along i are then
// read in row order. A display keeps one slab (64 bytes of neighbouring slices: 32 of 16 bits) of
// an image that does not change while it is shown; it must be cleared when the image is replaced
// or its voxels written.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "imaging/slice.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"

namespace slices {

class slab_cache {
 public:
  void clear() { *this = slab_cache(); }

  // Slice index of volume in format f as a contiguous view (columns then rows, the same voxels as
  // imaging::slice gives), read from the slab that holds it, which is filled first when needed.
  // Nothing for the formats and volumes it does not serve.
  template <class T>
  std::optional<imaging::view2d<T>> slice(const imaging::view3d<T>& volume, unsigned index, imaging::slice_format f)
  {
    const std::optional<imaging::slice_frame> axes = imaging::slice_axes(f);
    if (!axes || axes->normal != 0 || volume.istep() != 1 || volume.nplanes() != 1 || index >= volume.ni() ||
        volume.nj() < 2 || volume.nk() < 2)
      return std::nullopt;
    constexpr unsigned width = std::max<unsigned>(1, 64 / sizeof(T));
    const unsigned first = index / width * width;
    const bool same = memory_ == volume.memory().get() && origin_ == volume.origin_ptr() && format_ == f &&
                      element_ == sizeof(T) && ni_ == volume.ni() && nj_ == volume.nj() && nk_ == volume.nk() &&
                      jstep_ == volume.jstep() && kstep_ == volume.kstep() && first_ == first && buffer_;
    const imaging::view2d<T> s0 = imaging::slice(volume, first, f);
    const std::size_t columns = s0.ni(), rows = s0.nj(), area = columns * rows;
    // Each picture starts a cache line after a multiple of the lines before it, so that the
    // pictures' rows, written side by side, do not fall into the same cache sets.
    constexpr std::size_t line = std::max<std::size_t>(1, 64 / sizeof(T));
    const std::size_t pitch = (area + line - 1) / line * line + line;
    if (!same) {
      const unsigned count = std::min(width, volume.ni() - first);
      const std::size_t bytes = pitch * count * sizeof(T);
      // The last slab's buffer is filled again unless a view of it is still held.
      if (!buffer_ || buffer_.use_count() > 1 || capacity_ < bytes) {
        imaging::view2d<T> pictures(unsigned(pitch), width);
        buffer_ = pictures.memory();
        data_ = pictures.top_left_ptr();
        capacity_ = pitch * width * sizeof(T);
      }
      T* out = static_cast<T*>(data_);
      const std::ptrdiff_t cs = s0.istep(), rs = s0.jstep();
      for (std::size_t r = 0; r < rows; ++r) {
        const T* row = s0.top_left_ptr() + std::ptrdiff_t(r) * rs;
        T* at = out + r * columns;
        for (std::size_t c = 0; c < columns; ++c, ++at) {
          // The slab's voxels of this pixel lie side by side along i.
          const T* v = row + std::ptrdiff_t(c) * cs;
          for (unsigned t = 0; t < count; ++t) at[t * pitch] = v[t];
        }
      }
      memory_ = volume.memory().get();
      origin_ = volume.origin_ptr();
      format_ = f;
      element_ = sizeof(T);
      ni_ = volume.ni();
      nj_ = volume.nj();
      nk_ = volume.nk();
      jstep_ = volume.jstep();
      kstep_ = volume.kstep();
      first_ = first;
    }
    T* top_left = static_cast<T*>(data_) + std::size_t(index - first) * pitch;
    return imaging::view2d<T>(buffer_, top_left, unsigned(columns), unsigned(rows), 1, 1, std::ptrdiff_t(columns),
                              std::ptrdiff_t(area));
  }

 private:
  std::shared_ptr<void> buffer_;
  void* data_ = nullptr;
  std::size_t capacity_ = 0;  // bytes
  // What the slab was cut from.
  const void* memory_ = nullptr;
  const void* origin_ = nullptr;
  imaging::slice_format format_ = imaging::slice_format::IJ;
  std::size_t element_ = 0;
  unsigned ni_ = 0, nj_ = 0, nk_ = 0, first_ = 0;
  std::ptrdiff_t jstep_ = 0, kstep_ = 0;
};

}  // namespace slices
