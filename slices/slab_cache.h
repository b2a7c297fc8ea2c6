#pragma once
// Slices cut across a volume's contiguous axis (i fixed: JK, KJ, with their columns or rows in
// either direction) have every voxel in a cache line of its own, so reading one costs as much
// memory traffic as reading a volume's worth of cache lines. The same pass holds the neighbouring
// slices that share those lines: kept here as contiguous pictures (a slab: 64 bytes of
// neighbouring slices, 32 of 16 bits), the next slices along i are then read in row order.
//
// Slabs are filled on worker threads: while the caller steps through a slab, the next one in the
// direction of the last two steps is read ahead, so that stepping on finds it filled. A slice
// whose slab is not filled yet (after a jump, or steps faster than the workers) has the caller
// join the fill: shared, the whole slab takes about as long as cutting the one slice alone, and
// fills of other slabs still under way are stopped. At most three slabs are kept (the one shown,
// the one ahead and the one left last).
//
// The slabs are of an image that does not change while it is shown: clear() when the image is
// replaced or its voxels written. clear() and the destructor stop the fills under way and wait for
// them, so that no worker outlives the cache or reads a volume it no longer serves.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "imaging/slice.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"

namespace slices {

namespace detail {

// Writes rows [r0, r1) of count pictures of columns pixels each, picture t at out + t * pitch
// bytes, from the voxels at top + r * row_step + c * column_step bytes (the slab's first slice)
// and the count - 1 elements after each. Elements of 1, 2, 4 or 8 bytes. Stops between rows once
// stop is set; false when it stopped.
bool fill_slab_rows(const unsigned char* top, std::ptrdiff_t column_step, std::ptrdiff_t row_step,
                    std::size_t columns, std::size_t element, unsigned count, unsigned char* out, std::size_t pitch,
                    std::size_t r0, std::size_t r1, const std::atomic<bool>* stop);

}  // namespace detail

class slab_cache {
 public:
  slab_cache() = default;
  ~slab_cache();
  slab_cache(const slab_cache&) = delete;
  slab_cache& operator=(const slab_cache&) = delete;

  // Drops every slab, stopping and waiting for the fills under way.
  void clear();
  // Waits until the fills under way have ended (for tests and benchmarks).
  void wait_for_fills();

  // Slice index of volume in format f as a contiguous view (columns then rows, the same voxels as
  // imaging::slice gives) from its slab, filled first when needed; starts the read ahead. Nothing
  // for the formats and volumes it does not serve, nor when no buffer or thread could be had.
  template <class T>
  std::optional<imaging::view2d<T>> slice(const imaging::view3d<T>& volume, unsigned index, imaging::slice_format f)
  {
    const std::optional<imaging::slice_frame> axes = imaging::slice_axes(f);
    constexpr bool plain_element = sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8;
    if (!plain_element || !axes || axes->normal != 0 || volume.istep() != 1 || volume.nplanes() != 1 || index >= volume.ni() ||
        volume.nj() < 2 || volume.nk() < 2) {
      // Slabs of another format are not kept while this one is shown.
      if (!slabs_.empty()) clear();
      return std::nullopt;
    }
    const imaging::view2d<T> s0 = imaging::slice(volume, 0, f);
    source from;
    from.memory = volume.memory().get();
    from.origin = volume.origin_ptr();
    from.format = f;
    from.element = sizeof(T);
    from.ni = volume.ni();
    from.nj = volume.nj();
    from.nk = volume.nk();
    from.jstep = volume.jstep();
    from.kstep = volume.kstep();
    from.top = reinterpret_cast<const unsigned char*>(s0.top_left_ptr());
    from.column_step = s0.istep() * std::ptrdiff_t(sizeof(T));
    from.row_step = s0.jstep() * std::ptrdiff_t(sizeof(T));
    from.columns = s0.ni();
    from.rows = s0.nj();
    std::shared_ptr<void> buffer;
    const unsigned char* picture = find_picture(from, volume.memory(), index, buffer);
    if (!picture) return std::nullopt;
    const std::size_t area = from.columns * from.rows;
    return imaging::view2d<T>(std::move(buffer), reinterpret_cast<T*>(const_cast<unsigned char*>(picture)),
                              unsigned(from.columns), unsigned(from.rows), 1, 1, std::ptrdiff_t(from.columns),
                              std::ptrdiff_t(area));
  }

 private:
  // What slabs are cut from, and how its first slice lies in memory (steps in bytes).
  struct source {
    const void* memory = nullptr;
    const void* origin = nullptr;
    imaging::slice_format format = imaging::slice_format::IJ;
    std::size_t element = 0;
    unsigned ni = 0, nj = 0, nk = 0;
    std::ptrdiff_t jstep = 0, kstep = 0;
    const unsigned char* top = nullptr;
    std::ptrdiff_t column_step = 0, row_step = 0;
    std::size_t columns = 0, rows = 0;
    bool same_as(const source& o) const;
  };
  // One fill, shared by the threads that take its rows a few at a time.
  struct fill_state {
    std::shared_ptr<void> memory;  // the volume's, let go of when the fill ends
    const unsigned char* top = nullptr;
    std::ptrdiff_t column_step = 0, row_step = 0;
    std::size_t columns = 0, rows = 0, element = 0, pitch = 0;
    unsigned count = 0;
    unsigned char* out = nullptr;
    std::atomic<std::size_t> next_row{0};
    std::atomic<bool> stop{false};
    // Fills rows until none are left to take; false once stopped.
    bool take_rows();
  };
  struct slab {
    unsigned first = 0;
    std::shared_ptr<void> buffer;
    unsigned char* data = nullptr;
    std::size_t capacity = 0;  // bytes
    std::shared_ptr<fill_state> fill;
    std::future<bool> filling;  // valid until the fill's end has been seen
    bool ready = false;
  };

  // The picture of slice index, with the buffer that holds it; null while its slab is not filled.
  // The fills started hold memory, the volume's, until they end.
  const unsigned char* find_picture(const source& from, const std::shared_ptr<void>& memory, unsigned index,
                                    std::shared_ptr<void>& buffer);
  slab* find(unsigned first);
  // Starts filling the slab that begins at slice first, in place of the slab farthest from
  // keep when there is no room or the caller waits for it; false when no buffer or worker could
  // be had.
  bool start_fill(const std::shared_ptr<void>& memory, unsigned first, unsigned keep, bool waited_for);
  bool poll(slab& s);
  // Joins the slab's fill and waits for its end; true when it is filled.
  bool finish(slab& s);
  static void stop_and_wait(slab& s);
  unsigned width() const { return unsigned(std::max<std::size_t>(1, 64 / source_.element)); }
  std::size_t pitch() const;  // bytes from one picture to the next

  source source_;
  std::vector<slab> slabs_;
  std::optional<unsigned> last_index_;
  int last_direction_ = 0;  // of the last step: 1 forwards, -1 backwards, 0 a jump
};

}  // namespace slices
