#include "editor/frozen_state.h"

#include <algorithm>
#include <cstring>
#include <thread>

frozen_state::frozen_state(const imaging::label_volume& voxels, std::uint64_t id)
    : voxels_(voxels),
      data_(voxels.visit([](const auto& v) { return reinterpret_cast<const std::uint8_t*>(v.origin_ptr()); })),
      size_(voxels.size() * voxels.bytes_per_voxel()),
      ni_(voxels.ni()),
      nj_(voxels.nj()),
      nk_(voxels.nk()),
      bytes_per_voxel_(voxels.bytes_per_voxel()),
      id_(id),
      pages_((size_ + page_bytes - 1) / page_bytes),
      state_(new std::atomic<std::uint8_t>[pages_]),
      kept_(pages_)
{
  for (std::size_t p = 0; p < pages_; ++p) state_[p].store(untouched, std::memory_order_relaxed);
}

void frozen_state::read(std::size_t begin, std::uint8_t* out, std::size_t n)
{
  const std::size_t end = std::min(size_, begin + n);
  for (std::size_t at = begin; at < end;) {
    const std::size_t page = at / page_bytes;
    const std::size_t page_begin = page * page_bytes, page_end = std::min(size_, page_begin + page_bytes);
    const std::size_t stop = std::min(end, page_end);
    const bool whole = at == page_begin && stop == page_end;
    std::uint8_t s = untouched;
    if (state_[page].compare_exchange_strong(s, reading, std::memory_order_acq_rel)) {
      // The writer waits for this copy before it changes the page.
      std::memcpy(out + (at - begin), data_ + at, stop - at);
      state_[page].store(whole ? read_done : untouched, std::memory_order_release);
    } else if (s == kept) {
      // The writer copied the page before changing it.
      std::memcpy(out + (at - begin), kept_[page].get() + (at - page_begin), stop - at);
      if (whole) kept_[page].reset();
    } else {
      // Read before: the page is the writer's now, and nothing is left to read.
      std::memset(out + (at - begin), 0, stop - at);
    }
    at = stop;
  }
}

void frozen_state::before_change(std::size_t begin, std::size_t end)
{
  end = std::min(end, size_);
  for (std::size_t page = begin / page_bytes; page * page_bytes < end; ++page) {
    for (;;) {
      std::uint8_t s = state_[page].load(std::memory_order_acquire);
      if (s == read_done || s == kept) break;
      if (s == reading) {
        // One page's copy; then it is read, or untouched again after a part of it was read.
        std::this_thread::yield();
        continue;
      }
      const std::size_t page_begin = page * page_bytes, n = std::min(size_, page_begin + page_bytes) - page_begin;
      kept_[page].reset(new std::uint8_t[n]);
      std::memcpy(kept_[page].get(), data_ + page_begin, n);
      if (state_[page].compare_exchange_strong(s, kept, std::memory_order_acq_rel)) break;
      // The reader took the page meanwhile, from the volume.
      kept_[page].reset();
    }
  }
}
