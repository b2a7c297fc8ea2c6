/*
 * Packs and unpacks gzip data held in memory, using several threads where the data allow it.
 * gzip_in_members cuts its input into pieces and writes each as a gzip member that states its own
 * packed length. When unpacking, indexed_members follows those lengths to find where each member
 * starts and where its output goes, and unpack_in_parallel spreads the members over threads. Files
 * without that index, or whose index proves wrong, are unpacked one member after another.
 */
#include "volume_io/gzip_codec.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/parallel.h"

namespace imaging::io_detail {

namespace {

// A member's place and packed length in the input, then the place and length of its unpacked bytes
// in the output.
struct member {
  std::size_t at, n, out_at, out_n;
};

// The members of a file whose every member states its length: those filling out exactly, or
// (whole_input) every member of the input, fitting in out; empty for any other file.
std::vector<member> indexed_members(const unsigned char* in, std::size_t n, std::size_t room, bool whole_input);

bool unpack_in_parallel(const unsigned char* in, const std::vector<member>& members, unsigned char* out);

}  // namespace

// Fills out with exactly room bytes. The result is full once they are made, even if input remains;
// longer when a member does not fit in what is left; short_data when the input ends after at least
// one member; damaged otherwise. made counts complete members only.
gunzip_result gunzip_into(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room,
                          std::size_t& made)
{
  made = 0;
  const std::vector<member> members = indexed_members(in, n, room, false);
  // A failed parallel attempt may have written parts of out; the loop below starts again from the
  // beginning and overwrites them.
  if (!members.empty() && unpack_in_parallel(in, members, out)) {
    made = room;
    return gunzip_result::full;
  }
  // Member after member; also where the lengths stated were wrong, which settles what the file is.
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                              libdeflate_free_decompressor);
  if (!d) throw std::bad_alloc();
  std::size_t used = 0;
  while (made < room) {
    if (used >= n) return made ? gunzip_result::short_data : gunzip_result::damaged;
    std::size_t in_n = 0, out_n = 0;
    const libdeflate_result rc =
        libdeflate_gzip_decompress_ex(d.get(), in + used, n - used, out + made, room - made, &in_n, &out_n);
    if (rc == LIBDEFLATE_INSUFFICIENT_SPACE) return gunzip_result::longer;
    if (rc != LIBDEFLATE_SUCCESS) return gunzip_result::damaged;
    used += in_n;
    made += out_n;
  }
  return gunzip_result::full;
}

// Unpacks the whole input, where gunzip_into stops at room. False when the input is empty, a
// member is damaged or the output does not fit; made then covers the members finished before.
bool gunzip_all(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room, std::size_t& made)
{
  made = 0;
  const std::vector<member> members = indexed_members(in, n, room, true);
  if (!members.empty() && unpack_in_parallel(in, members, out)) {
    made = members.back().out_at + members.back().out_n;
    return true;
  }
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                              libdeflate_free_decompressor);
  if (!d) throw std::bad_alloc();
  std::size_t used = 0;
  while (used < n) {
    std::size_t in_n = 0, out_n = 0;
    if (libdeflate_gzip_decompress_ex(d.get(), in + used, n - used, out + made, room - made, &in_n, &out_n) !=
        LIBDEFLATE_SUCCESS)
      return false;
    used += in_n;
    made += out_n;
  }
  return n > 0;
}

// Reads what the file says of its unpacked length without unpacking, so the number is a claim and
// not a check. Without an index only the last member's size field is read, which holds the length
// modulo 2^32: a single member of 5 GiB states 1 GiB.
std::uint64_t gunzip_stated_length(const unsigned char* in, std::size_t n)
{
  const std::vector<member> members = indexed_members(in, n, SIZE_MAX, true);
  if (!members.empty()) return members.back().out_at + members.back().out_n;
  // The fixed gzip header of 10 bytes and the trailer of 8 are the least a member can have.
  if (n < 18) return 0;
  const unsigned char* t = in + n - 4;
  return std::uint32_t(t[0]) | std::uint32_t(t[1]) << 8 | std::uint32_t(t[2]) << 16 | std::uint32_t(t[3]) << 24;
}

bool unzlib_exactly(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room)
{
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(libdeflate_alloc_decompressor(),
                                                                              libdeflate_free_decompressor);
  if (!d) throw std::bad_alloc();
  std::size_t in_n = 0, out_n = 0;
  // Output that is too long fails for lack of space; output that is too short succeeds in
  // libdeflate because out_n is asked for, so the length is compared as well.
  return libdeflate_zlib_decompress_ex(d.get(), in, n, out, room, &in_n, &out_n) == LIBDEFLATE_SUCCESS &&
         out_n == room;
}

namespace {

struct packed_member {
  std::vector<unsigned char> bytes;
  bool ok = false;
};

// Each member's header carries its own length in an extra field (as BGZF does), so that a reader
// can find every member without unpacking the ones before it; readers that do not know the field
// skip it, as RFC 1952 has them do.
constexpr unsigned char length_field[2] = {'W', 'l'};
// The head is the 10 fixed bytes, 2 for the length of the extra field and 8 for the field itself:
// 2 of name, 2 of size, 4 of value. The trailer is the CRC-32 and the unpacked length.
// indexed_members reads at these same offsets, so both must change together.
constexpr std::size_t member_head = 20, member_trail = 8;

void put_le32(unsigned char* p, std::uint32_t v)
{
  for (int b = 0; b < 4; ++b) p[b] = static_cast<unsigned char>(v >> (8 * b));
}

std::uint32_t le32(const unsigned char* p)
{
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void pack_one(int level, const unsigned char* in, std::size_t n, packed_member& out)
{
  // Runs on a worker: nothing may escape it, a failed allocation is a failed member.
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) return;
  try {
    // With the worst-case size as room, the compressed data always fit; the surplus is cut off
    // once the real length is known.
    const std::size_t bound = libdeflate_deflate_compress_bound(c, n);
    out.bytes.resize(member_head + bound + member_trail);
    const std::size_t got = libdeflate_deflate_compress(c, in, n, out.bytes.data() + member_head, bound);
    const std::size_t total = member_head + got + member_trail;
    // Both lengths are stored in 32 bits; a larger one would wrap, so the member is left as
    // failed.
    if (got > 0 && total <= UINT32_MAX && n <= UINT32_MAX) {
      unsigned char* h = out.bytes.data();
      const unsigned char head[12] = {0x1f, 0x8b, 8, 4 /* FEXTRA */, 0, 0, 0, 0, 0, 3 /* Unix */, 8, 0};
      std::memcpy(h, head, sizeof head);
      h[12] = length_field[0];
      h[13] = length_field[1];
      h[14] = 4;
      h[15] = 0;
      // The total includes head and trailer, so adding it to a member's start gives the start of
      // the next.
      put_le32(h + 16, std::uint32_t(total));
      put_le32(h + member_head + got, libdeflate_crc32(0, in, n));
      put_le32(h + member_head + got + 4, std::uint32_t(n));
      out.bytes.resize(total);
      out.ok = true;
    }
  } catch (const std::bad_alloc&) {
    out.ok = false;
  }
  libdeflate_free_compressor(c);
}

}  // namespace

// Writes head, data and tail as consecutive gzip members, which unpack to one continuous stream.
// On false, members of earlier batches have already gone to write, so the output is incomplete and
// the caller must discard it.
bool gzip_in_members(const unsigned char* head, std::size_t head_n, const unsigned char* data, std::size_t n,
                     const unsigned char* tail, std::size_t tail_n, int level,
                     const std::function<void(const unsigned char*, std::size_t)>& write,
                     const std::function<void(std::uint64_t)>& packed)
{
  // Rounded up, so two and a half members' worth of data makes 3 pieces. Empty data still makes
  // one, which carries the head and tail.
  const std::size_t pieces = std::max<std::size_t>(1, (n + gzip_member_bytes - 1) / gzip_member_bytes);
  // hardware_concurrency may return 0 when it does not know; the outer max keeps one worker.
  const std::size_t workers =
      std::max<std::size_t>(1, std::min<std::size_t>({pieces, std::thread::hardware_concurrency(), 8}));
  // The head joins the first piece and the tail the last, so that a file of one piece is one
  // member as before.
  const std::size_t last_at = (pieces - 1) * gzip_member_bytes;
  auto piece_of = [&](std::size_t p) {
    const std::size_t at = p * gzip_member_bytes;
    return std::pair<const unsigned char*, std::size_t>(data + at, std::min(gzip_member_bytes, n - std::min(n, at)));
  };
  std::vector<unsigned char> first(head, head + head_n), last;
  first.insert(first.end(), data, data + piece_of(0).second);
  if (pieces == 1) first.insert(first.end(), tail, tail + tail_n);
  else {
    last.assign(data + last_at, data + n);
    last.insert(last.end(), tail, tail + tail_n);
  }
  std::vector<packed_member> batch(workers);
  // Ten pieces with four workers go as 0-3, 4-7 and 8-9. Only one batch of packed pieces is held
  // in memory at a time.
  for (std::size_t p = 0; p < pieces; p += workers) {
    const std::size_t count = std::min(workers, pieces - p);
    auto run = [&](std::size_t w) {
      batch[w].ok = false;
      if (p + w == 0) pack_one(level, first.data(), first.size(), batch[w]);
      else if (p + w + 1 == pieces) pack_one(level, last.data(), last.size(), batch[w]);
      else pack_one(level, piece_of(p + w).first, piece_of(p + w).second, batch[w]);
    };
    parallel_for(count, unsigned(count), run);
    // The whole batch is checked before any of it is written. Writing then goes by piece number,
    // whichever worker finished first.
    for (std::size_t w = 0; w < count; ++w)
      if (!batch[w].ok) return false;
    for (std::size_t w = 0; w < count; ++w) write(batch[w].bytes.data(), batch[w].bytes.size());
    // Progress counts bytes of data, without head and tail; the last piece may be shorter than a
    // full one, hence the cap at n.
    packed(std::min<std::uint64_t>(n, std::uint64_t(p + count) * gzip_member_bytes));
  }
  return true;
}

namespace {

// Walks from header to header without unpacking. Two members of 100 and 80 bytes stating 300 and
// 200, with a room of 500, give {0, 100, 0, 300} and {100, 80, 300, 200}. One foreign header
// anywhere on the way gives up the whole index.
std::vector<member> indexed_members(const unsigned char* in, std::size_t n, std::size_t room, bool whole_input)
{
  std::vector<member> members;
  std::size_t at = 0, out_at = 0;
  while (whole_input ? at < n : out_at < room) {
    if (n - at < member_head + member_trail) return {};
    const unsigned char* h = in + at;
    if (h[0] != 0x1f || h[1] != 0x8b || h[2] != 8 || h[3] != 4 || h[10] != 8 || h[11] != 0 ||
        h[12] != length_field[0] || h[13] != length_field[1] || h[14] != 4 || h[15] != 0)
      return {};
    const std::size_t length = le32(h + 16);
    // The lower bound keeps the trailer inside the member and the walk moving forward; the upper
    // one keeps at within n, so that n - at cannot wrap.
    if (length < member_head + member_trail || length > n - at) return {};
    const std::size_t size = le32(h + length - 4);
    // Compared by subtraction because out_at + size could overflow when room is SIZE_MAX.
    if (size > room - out_at) return {};
    members.push_back({at, length, out_at, size});
    at += length;
    out_at += size;
  }
  // A single member offers nothing to share out, so it is left to the caller's sequential path.
  return members.size() > 1 ? members : std::vector<member>{};
}

// Threads draw member numbers from a shared counter, so a slow member does not hold up the rest.
// Their output ranges do not overlap and need no lock. On false, out may be partly written.
bool unpack_in_parallel(const unsigned char* in, const std::vector<member>& members, unsigned char* out)
{
  const std::size_t workers = std::max<std::size_t>(
      1, std::min<std::size_t>({members.size(), std::thread::hardware_concurrency(), 8}));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  auto run = [&] {
    // A libdeflate decompressor must not be used by two threads at once, so each run allocates its
    // own.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) {
      ok = false;
      return;
    }
    for (std::size_t m; ok && (m = next++) < members.size();) {
      const member& e = members[m];
      std::size_t in_n = 0, out_n = 0;
      const libdeflate_result rc =
          libdeflate_gzip_decompress_ex(d, in + e.at, e.n, out + e.out_at, e.out_n, &in_n, &out_n);
      // Both stated lengths must be met exactly; a shorter output would leave a gap before the
      // next member. Clearing ok also stops the other threads from taking more members.
      if (rc != LIBDEFLATE_SUCCESS || in_n != e.n || out_n != e.out_n) ok = false;
    }
    libdeflate_free_decompressor(d);
  };
  on_threads(unsigned(workers), run);
  return ok;
}

}  // namespace

}  // namespace imaging::io_detail
