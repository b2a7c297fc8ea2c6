#pragma once
// One state of the edit history, held still for a reader on another thread (the autosave) while
// the history goes on. Nothing is copied up front: the reader takes the voxels page by page, and
// before the history overwrites a page the reader has not taken yet, it keeps that page's old
// contents here. So freezing costs the GUI thread next to nothing, and later edits cost it only
// the pages they touch, never a copy of the whole volume.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/label_volume.h"

class frozen_state {
 public:
  // Small, because a stroke across rows (a JK or IK slice) changes one page per row it crosses,
  // and each such page is copied once.
  static constexpr std::size_t page_bytes = 1024;

  // voxels: contiguous, shared with their writer; id: the history's number for the state.
  frozen_state(const imaging::label_volume& voxels, std::uint64_t id);

  unsigned ni() const { return ni_; }
  unsigned nj() const { return nj_; }
  unsigned nk() const { return nk_; }
  // Bytes a voxel (1 or 2) and bytes of all voxels: the reader and the writer count the bytes of
  // the voxels' memory, in which a two-byte voxel is in the machine's order.
  unsigned bytes_per_voxel() const { return bytes_per_voxel_; }
  std::size_t size() const { return size_; }
  std::uint64_t id() const { return id_; }

  // Reader, one thread: the frozen bytes [begin, begin + n) into out. Each byte is read once: a
  // page read whole is let go of, and the writer may change it from then on.
  void read(std::size_t begin, std::uint8_t* out, std::size_t n);

  // Writer, one thread: the bytes [begin, end) of the shared volume are about to change.
  void before_change(std::size_t begin, std::size_t end);

 private:
  // A page's state, passed between the two threads without a lock, so that neither ever waits
  // for more than the other's copy of that one page.
  enum : std::uint8_t { untouched, reading, read_done, kept };

  imaging::label_volume voxels_;  // keeps the writer's buffer alive
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  unsigned ni_ = 0, nj_ = 0, nk_ = 0;
  unsigned bytes_per_voxel_ = 1;
  std::uint64_t id_ = 0;
  std::size_t pages_ = 0;
  std::unique_ptr<std::atomic<std::uint8_t>[]> state_;
  std::vector<std::unique_ptr<std::uint8_t[]>> kept_;  // a page's old voxels, in state kept
};
