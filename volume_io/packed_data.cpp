/*
 * Turns one gzip or zlib stream in a file into a volume without a second copy of the unpacked
 * bytes. unpack_volume weighs the sizes first, reads the packed bytes through read_file_range,
 * tells the two kinds of stream apart by their first bytes and unpacks into one block that becomes
 * the volume's own memory. Byte order is put right inside that block before it is handed over.
 */
#include "volume_io/packed_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/parallel.h"
#include "imaging/view3d.h"
#include "volume_io/gzip_codec.h"
#include "volume_io/io_progress.h"
#include "volume_io/length_checks.h"
#include "volume_io/memory_budget.h"

namespace imaging::io_detail {

bool read_file_range(const std::string& path, std::uint64_t offset, unsigned char* out, std::size_t n)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr std::size_t stretch = std::size_t(32) << 20;
  // One part for each 32 MiB begun, from 1 to 4: 40 MiB gives 2, 200 MiB gives 4. With n = 0 the
  // single part has an empty range and succeeds.
  const std::size_t parts = std::max<std::size_t>(1, std::min<std::size_t>(4, (n + stretch - 1) / stretch));
  // Not vector<bool>: its packed bits would make the threads write to the same word.
  std::vector<char> ok(parts, 0);
  auto run = [&](std::size_t p) {
    // n / parts rounds down, so the last part runs to n and takes the remainder.
    const std::size_t from = n / parts * p, to = p + 1 == parts ? n : n / parts * (p + 1);
    std::size_t at = from;
    while (at < to) {
      // pread carries its own offset, so the threads can share fd. It may return less than asked,
      // hence the loop; end of file or an error leaves the part short and its ok at 0.
      const ssize_t got = pread(fd, out + at, to - at, off_t(offset + at));
      if (got <= 0) break;
      at += std::size_t(got);
    }
    ok[p] = at == to;
  };
  parallel_for(parts, unsigned(parts), run);
  close(fd);
  return std::all_of(ok.begin(), ok.end(), [](char c) { return c != 0; });
}

namespace {

template <class U, U (*swap)(U)> void swap_each(unsigned char* p, std::size_t values)
{
  // Through a copy: the values need not be aligned. Written so, the compiler swaps many at a time.
  for (std::size_t e = 0; e < values; ++e, p += sizeof(U)) {
    U v;
    std::memcpy(&v, p, sizeof v);
    v = swap(v);
    std::memcpy(p, &v, sizeof v);
  }
}

std::uint16_t swap16(std::uint16_t v) { return __builtin_bswap16(v); }
std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint64_t swap64(std::uint64_t v) { return __builtin_bswap64(v); }

void swap_bytes(unsigned char* p, std::size_t values, unsigned bytes)
{
  if (bytes == 2) swap_each<std::uint16_t, swap16>(p, values);
  else if (bytes == 4) swap_each<std::uint32_t, swap32>(p, values);
  else if (bytes == 8) swap_each<std::uint64_t, swap64>(p, values);
}

bool zlib_header(const unsigned char* p, std::size_t n)
{
  // Deflate with a window of at most 32 KB, a header that is a multiple of 31, and no preset
  // dictionary. 0x78 0x9c passes: 120 * 256 + 156 = 30876 = 31 * 996.
  return n >= 2 && (p[0] & 0x0f) == 8 && (p[0] >> 4) <= 7 && (unsigned(p[0]) * 256 + p[1]) % 31 == 0 && !(p[1] & 0x20);
}

}  // namespace

std::optional<new_volume> unpack_volume(const std::string& path, const packed_layout& layout, const volume_plan& plan)
{
  if (plan.nplanes != 1 || plan.file_bytes != plan.volume_bytes) return std::nullopt;
  const unsigned bytes = bytes_per_pixel(plan.format);
  if (layout.skip % bytes || layout.length == 0) return std::nullopt;
  const std::uint64_t want = layout.skip + plan.volume_bytes;
  // Nothing is allocated for a volume its stream cannot hold.
  if (want > layout.length * max_deflate_ratio + 4096) return std::nullopt;
  // The packed stream and the volume are alive at once.
  std::string short_of;
  if (!can_allocate(layout.length + want, short_of)) return std::nullopt;
  std::unique_ptr<unsigned char[]> packed(new (std::nothrow) unsigned char[std::size_t(layout.length)]);
  if (!packed || !read_file_range(path, layout.offset, packed.get(), std::size_t(layout.length))) return std::nullopt;
  if (cancelled()) throw cancelled_error();
  const unsigned char* in = packed.get();
  const std::size_t n = std::size_t(layout.length);
  const bool gzip = n >= 2 && in[0] == 0x1f && in[1] == 0x8b;
  if (!gzip && !zlib_header(in, n)) return std::nullopt;

  // A gzip stream unpacks whole members only: room for what it says follows the volume.
  std::uint64_t room = want;
  if (gzip && layout.tail_limit > 0) {
    const std::uint64_t stated = gunzip_stated_length(in, n);
    // With want = 1000 and tail_limit = 100, a stated 1050 makes room for 1050, while a stated
    // 1200 leaves room at 1000.
    if (stated > want && stated - want <= layout.tail_limit) room = stated;
  }
  if (room > want && !can_allocate(layout.length + room, short_of)) return std::nullopt;
  std::shared_ptr<void> memory = detail::allocate_zeroed(std::size_t(room));
  unsigned char* all = static_cast<unsigned char*>(memory.get());
  std::size_t made = 0;
  const bool ok = gzip ? gunzip_into(in, n, all, std::size_t(room), made) == gunzip_result::full
                       : unzlib_exactly(in, n, all, std::size_t(room));
  if (!ok) return std::nullopt;
  // The packed bytes are no longer needed, so they go before the swap; in dangles from here on.
  packed.reset();
  if (cancelled()) throw cancelled_error();
  unsigned char* voxels = all + layout.skip;
  constexpr bool host_big = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  if (layout.big_endian != host_big && bytes > 1) swap_bytes(voxels, std::size_t(plan.volume_bytes / bytes), bytes);
  progress_meter(plan.volume_bytes).set(plan.volume_bytes);

  // The whole block is handed over with a pointer past the skipped bytes, so header and tail live
  // as long as the voxels.
  return volume_in_buffer(plan, std::move(memory), voxels);
}

}  // namespace imaging::io_detail
