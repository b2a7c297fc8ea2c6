#include "editor/frozen_state.h"

#include <algorithm>
#include <cstring>

frozen_state::frozen_state(const imaging::view3d<std::uint8_t>& voxels, std::uint64_t id)
    : voxels_(voxels),
      data_(voxels.origin_ptr()),
      size_(voxels.size()),
      ni_(voxels.ni()),
      nj_(voxels.nj()),
      nk_(voxels.nk()),
      id_(id)
{
  const std::size_t pages = (size_ + page_bytes - 1) / page_bytes;
  kept_.resize(pages);
  taken_.assign(pages, false);
}

void frozen_state::read(std::size_t begin, std::uint8_t* out, std::size_t n)
{
  const std::size_t end = std::min(size_, begin + n);
  // Page by page, so that the writer never waits for more than one page's copy.
  for (std::size_t at = begin; at < end;) {
    const std::size_t page = at / page_bytes;
    const std::size_t page_begin = page * page_bytes, page_end = std::min(size_, page_begin + page_bytes);
    const std::size_t stop = std::min(end, page_end);
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint8_t* from = kept_[page] ? kept_[page].get() + (at - page_begin) : data_ + at;
    std::memcpy(out + (at - begin), from, stop - at);
    if (at == page_begin && stop == page_end) {
      taken_[page] = true;
      kept_[page].reset();
    }
    at = stop;
  }
}

void frozen_state::before_change(std::size_t begin, std::size_t end)
{
  end = std::min(end, size_);
  if (begin >= end) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t page = begin / page_bytes; page * page_bytes < end; ++page) {
    if (taken_[page] || kept_[page]) continue;
    const std::size_t page_begin = page * page_bytes, n = std::min(size_, page_begin + page_bytes) - page_begin;
    kept_[page].reset(new std::uint8_t[n]);
    std::memcpy(kept_[page].get(), data_ + page_begin, n);
  }
}
