#pragma once
// How much memory is left for new buffers: checked before a large buffer is allocated (a volume
// read, a copy for background work, a read-back), so that work which cannot have it is refused
// with one line instead of failing part way.

#include <cstdint>
#include <limits>
#include <string>

namespace imaging {

// Kept back from every figure below for the program's own small allocations: the views'
// pictures, thread stacks, the libraries' buffers.
constexpr std::uint64_t program_reserve_bytes = std::uint64_t(128) << 20;

// Room for new allocations, each figure less program_reserve_bytes (0 when less than that is
// left); "unlimited" is the largest value.
struct memory_room {
  static constexpr std::uint64_t unlimited = std::numeric_limits<std::uint64_t>::max();
  // Under the address-space and data-size limits (RLIMIT_AS, RLIMIT_DATA), beyond what the
  // process maps already (/proc/self/statm). A mapping past them fails at once, whether or not its
  // pages are ever written.
  std::uint64_t address_space = unlimited;
  std::uint64_t data = unlimited;
  // What the system can hand out without swapping (MemAvailable in /proc/meminfo). Going past it
  // fails nothing at once: pages are taken as they are written, and the system then swaps or ends
  // a process to find them.
  std::uint64_t physical = unlimited;
};
memory_room memory_room_left();

// What a new buffer that is written in full may take: the least of the three.
std::uint64_t memory_left();

// Whether a buffer of `bytes` that is written in full (a copy, a read-back, a volume read) fits in
// what is left; otherwise false with the reason: "it needs 600 MB, more than the 400 MB left
// under the address-space limit".
bool can_allocate(std::uint64_t bytes, std::string& reason);
// The same for a fresh zeroed buffer whose pages stay untouched until used: only the limits
// count, as pages never written take no physical memory.
bool can_map(std::uint64_t bytes, std::string& reason);

// Bytes one read may hold at once, the volume and any scratch buffer or second copy the reader
// needs on the way, beside what its caller adds (io_progress::extra_bytes_per_voxel):
// memory_left().
std::uint64_t volume_memory_budget();

// Puts a fixed figure in place of each of what is left (for tests and fuzzing); 0 goes back to
// measuring.
void set_volume_memory_budget(std::uint64_t bytes);

namespace io_detail {

// Bytes as whole megabytes, rounded up: "12 MB".
std::string megabytes(std::uint64_t bytes);

// A buffer that does not fit: how much it needs, the room it was measured against, and that
// room as words ("left under the address-space limit", "of physical memory available").
struct memory_shortfall {
  std::uint64_t needed = 0;
  std::uint64_t left = 0;
  std::string room;
  // "more than the 400 MB left under the address-space limit"
  std::string more_than() const;
};

// Whether `bytes` fit, against the limits alone or against physical memory too; the shortfall
// when they do not.
bool fits(std::uint64_t bytes, bool written, memory_shortfall* shortfall);

// Whether a read may hold `bytes` at once for a volume of `voxels` voxels beside the bytes per
// voxel its caller adds (the current io_progress's extra_bytes_per_voxel). On false, shortfall's
// `needed` counts both.
bool read_fits(std::uint64_t bytes, std::uint64_t voxels, memory_shortfall* shortfall);
// The caller's bytes per voxel of the current read (0 when it added none).
std::uint64_t extra_bytes_per_voxel();

}  // namespace io_detail

}  // namespace imaging
