/*
 * Measures how much memory new buffers may take and decides whether a given size fits. Limits and
 * usage come from getrlimit, /proc and sysconf, are reduced by the reserve and gathered in a
 * memory_room, which is measured afresh on each call. The yes-or-no checks all end in
 * io_detail::fits, which compares the size with the tightest figure and can report the shortfall
 * that messages are built from. Nothing is reserved by a check, so two buffers checked one after
 * the other can both be granted the same room.
 */
#include "volume_io/memory_budget.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "volume_io/io_progress.h"

namespace imaging {

namespace {

// Zero means no override, so a budget of zero bytes cannot be set.
std::atomic<std::uint64_t> budget_override{0};

// A small /proc file read whole; empty when it cannot be read.
std::string read_proc(const char* path)
{
  std::string text;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // An error ends the loop just as the end of the file does, and the text read so far is
    // returned.
    if (got <= 0) break;
    text.append(buffer, std::size_t(got));
  }
  close(fd);
  return text;
}

std::uint64_t page_bytes()
{
  const long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? std::uint64_t(p) : 4096;
}

// The soft limit of a resource; unlimited when there is none.
std::uint64_t limit_of(int resource)
{
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return memory_room::unlimited;
  return std::uint64_t(limit.rlim_cur);
}

std::uint64_t less_reserve(std::uint64_t room)
{
  // Unlimited has to pass through unchanged: less the reserve it would look like a real, finite
  // limit.
  if (room == memory_room::unlimited) return room;
  return room > program_reserve_bytes ? room - program_reserve_bytes : 0;
}

std::uint64_t physical_available()
{
  const std::string info = read_proc("/proc/meminfo");
  const char* key = "MemAvailable:";
  const std::size_t at = info.find(key);
  unsigned long long kb = 0;
  if (at != std::string::npos && std::sscanf(info.c_str() + at + std::strlen(key), "%llu", &kb) == 1)
    return std::uint64_t(kb) * 1024;
  // Older kernels: free pages only, which leaves out the page cache the system would give up.
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  return pages > 0 ? std::uint64_t(pages) * page_bytes() : memory_room::unlimited;
}

}  // namespace

memory_room memory_room_left()
{
  memory_room room;
  // A fixed budget is taken as given, without holding back the reserve.
  if (const std::uint64_t b = budget_override.load()) {
    room.address_space = room.data = room.physical = b;
    return room;
  }
  const std::uint64_t as_limit = limit_of(RLIMIT_AS), data_limit = limit_of(RLIMIT_DATA);
  if (as_limit != memory_room::unlimited || data_limit != memory_room::unlimited) {
    // statm: total program size, resident, shared, text, library, data + stack, in pages.
    unsigned long long size = 0, resident = 0, shared = 0, text = 0, lib = 0, data = 0;
    const std::string statm = read_proc("/proc/self/statm");
    const bool known =
        std::sscanf(statm.c_str(), "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text, &lib, &data) == 6;
    const std::uint64_t page = page_bytes();
    // Without the figures, half of each limit, as if half were in use.
    auto left = [&](std::uint64_t limit, unsigned long long pages) -> std::uint64_t {
      if (limit == memory_room::unlimited) return limit;
      // With a 1000 MB limit and 700 MB mapped, 300 MB is left, and 172 MB after the 128 MB
      // reserve. If statm could not be parsed, 500 MB counts as used and 372 MB remains.
      const std::uint64_t used = known ? std::uint64_t(pages) * page : limit / 2;
      return limit > used ? limit - used : 0;
    };
    room.address_space = less_reserve(left(as_limit, size));
    room.data = less_reserve(left(data_limit, data));
  }
  room.physical = less_reserve(physical_available());
  return room;
}

std::uint64_t memory_left()
{
  const memory_room room = memory_room_left();
  // Unlimited is the largest value, so it loses to any measured figure.
  return std::min({room.address_space, room.data, room.physical});
}

std::uint64_t volume_memory_budget() { return memory_left(); }

void set_volume_memory_budget(std::uint64_t bytes) { budget_override.store(bytes); }

std::string io_detail::megabytes(std::uint64_t bytes)
{
  // One byte gives "1 MB", and exactly 1048576 bytes also gives "1 MB".
  return std::to_string(bytes / (1u << 20) + (bytes % (1u << 20) ? 1 : 0)) + " MB";
}

std::string io_detail::memory_shortfall::more_than() const
{
  // What is left rounded down, so that it never reads as enough.
  const std::string amount =
      left >= (1u << 20) ? std::to_string(left >> 20) + " MB" : std::to_string(left >> 10) + " KB";
  return "more than the " + amount + " " + room;
}

bool io_detail::fits(std::uint64_t bytes, bool written, memory_shortfall* shortfall)
{
  const memory_room room = memory_room_left();
  const bool fixed = budget_override.load() != 0;
  struct candidate {
    std::uint64_t left;
    const char* words;
  };
  const candidate candidates[] = {
      {room.address_space, fixed ? "of memory allowed" : "left under the address-space limit"},
      {room.data, "left under the data-size limit"},
      {written ? room.physical : memory_room::unlimited, "of physical memory available"},
  };
  const candidate* tightest = &candidates[0];
  // Strictly less, so the earlier candidate wins a tie. Under a fixed budget the figures are
  // equal, and the first one's "of memory allowed" is the wording reported.
  for (const candidate& c : candidates)
    if (c.left < tightest->left) tightest = &c;
  if (bytes <= tightest->left) return true;
  if (shortfall) *shortfall = {bytes, tightest->left, tightest->words};
  return false;
}

std::uint64_t io_detail::extra_bytes_per_voxel() { return current_progress().extra_bytes_per_voxel; }

bool io_detail::read_fits(std::uint64_t bytes, std::uint64_t voxels, memory_shortfall* shortfall)
{
  std::uint64_t extra = 0, need = 0;
  // On overflow the need becomes the largest value instead of wrapping round to a small one that
  // would seem to fit.
  if (__builtin_mul_overflow(voxels, extra_bytes_per_voxel(), &extra) || __builtin_add_overflow(bytes, extra, &need))
    need = memory_room::unlimited;
  return fits(need, true, shortfall);
}

namespace {

// The reason is written only on refusal; on success the caller's string keeps what it held.
bool check(std::uint64_t bytes, bool written, std::string& reason)
{
  io_detail::memory_shortfall s;
  if (io_detail::fits(bytes, written, &s)) return true;
  reason = "it needs " + io_detail::megabytes(s.needed) + ", " + s.more_than();
  return false;
}

}  // namespace

bool can_allocate(std::uint64_t bytes, std::string& reason) { return check(bytes, true, reason); }

bool can_map(std::uint64_t bytes, std::string& reason) { return check(bytes, false, reason); }

}  // namespace imaging
