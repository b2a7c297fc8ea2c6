#include "volume_io/gzip_codec.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace imaging::io_detail {

gunzip_result gunzip_into(const unsigned char* in, std::size_t n, unsigned char* out, std::size_t room,
                          std::size_t& made)
{
  made = 0;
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

namespace {

struct packed_member {
  std::vector<unsigned char> bytes;
  bool ok = false;
};

void pack_one(int level, const unsigned char* in, std::size_t n, packed_member& out)
{
  // Runs on a worker: nothing may escape it, a failed allocation is a failed member.
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  if (!c) return;
  try {
    out.bytes.resize(libdeflate_gzip_compress_bound(c, n));
    const std::size_t got = libdeflate_gzip_compress(c, in, n, out.bytes.data(), out.bytes.size());
    out.bytes.resize(got);
    out.ok = got > 0;
  } catch (const std::bad_alloc&) {
    out.ok = false;
  }
  libdeflate_free_compressor(c);
}

}  // namespace

bool gzip_in_members(const unsigned char* head, std::size_t head_n, const unsigned char* data, std::size_t n,
                     const unsigned char* tail, std::size_t tail_n, int level,
                     const std::function<void(const unsigned char*, std::size_t)>& write,
                     const std::function<void(std::uint64_t)>& packed)
{
  const std::size_t pieces = std::max<std::size_t>(1, (n + gzip_member_bytes - 1) / gzip_member_bytes);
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
  for (std::size_t p = 0; p < pieces; p += workers) {
    const std::size_t count = std::min(workers, pieces - p);
    auto run = [&](std::size_t w) {
      batch[w].ok = false;
      if (p + w == 0) pack_one(level, first.data(), first.size(), batch[w]);
      else if (p + w + 1 == pieces) pack_one(level, last.data(), last.size(), batch[w]);
      else pack_one(level, piece_of(p + w).first, piece_of(p + w).second, batch[w]);
    };
    std::vector<std::thread> threads;
    try {
      for (std::size_t w = 1; w < count; ++w) threads.emplace_back(run, w);
    } catch (const std::system_error&) {
      // No thread to be had: the rest on this one.
    }
    for (std::size_t w = threads.size() + 1; w < count; ++w) run(w);
    run(0);
    for (auto& t : threads) t.join();
    for (std::size_t w = 0; w < count; ++w)
      if (!batch[w].ok) return false;
    for (std::size_t w = 0; w < count; ++w) write(batch[w].bytes.data(), batch[w].bytes.size());
    packed(std::min<std::uint64_t>(n, std::uint64_t(p + count) * gzip_member_bytes));
  }
  return true;
}

}  // namespace imaging::io_detail
