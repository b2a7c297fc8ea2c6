// libFuzzer target for the v3i / v3m reader. Each input is read from memory and, through a
// memory-backed file, by the buffered file reader with a tiny buffer: both must agree. Whatever loads must have
// every voxel addressable and usable widths, and must survive a write and a second read.

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "volume_io/memory_budget.h"
#include "volume_io/v3_formats.h"
#include "volume_io/v3_stream.h"

using namespace imaging;

namespace {

int scratch_fd = -1;
std::string scratch_path;

void put_scratch(const std::uint8_t* data, std::size_t size)
{
  if (ftruncate(scratch_fd, 0) != 0 || pwrite(scratch_fd, data, size, 0) != ssize_t(size)) std::abort();
}

// The voxels in i, j, k, plane order, as bytes.
template <class T> std::string voxel_bytes(const view3d<T>& v)
{
  std::string out;
  out.reserve(v.size() * sizeof(T));
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) {
          T x = v(i, j, k, p);
          out.append(reinterpret_cast<const char*>(&x), sizeof x);
        }
  return out;
}

std::string voxel_bytes(const view3d_base& v)
{
  switch (v.format()) {
    case pixel_format::uint8: return voxel_bytes(static_cast<const view3d<std::uint8_t>&>(v));
    case pixel_format::int8: return voxel_bytes(static_cast<const view3d<std::int8_t>&>(v));
    case pixel_format::uint16: return voxel_bytes(static_cast<const view3d<std::uint16_t>&>(v));
    case pixel_format::int16: return voxel_bytes(static_cast<const view3d<std::int16_t>&>(v));
    case pixel_format::uint32: return voxel_bytes(static_cast<const view3d<std::uint32_t>&>(v));
    case pixel_format::int32: return voxel_bytes(static_cast<const view3d<std::int32_t>&>(v));
    case pixel_format::float32: return voxel_bytes(static_cast<const view3d<float>&>(v));
    case pixel_format::float64: return voxel_bytes(static_cast<const view3d<double>&>(v));
  }
  std::abort();
}

bool same(const loaded_volume& a, const loaded_volume& b)
{
  const view3d_base &x = *a.image, &y = *b.image;
  return x.format() == y.format() && x.ni() == y.ni() && x.nj() == y.nj() && x.nk() == y.nk() &&
         x.nplanes() == y.nplanes() && voxel_bytes(x) == voxel_bytes(y);
}

bool same_widths(const loaded_volume& a, const loaded_volume& b)
{
  return std::memcmp(a.geometry.widths.data(), b.geometry.widths.data(), sizeof a.geometry.widths) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  set_volume_memory_budget(std::uint64_t(64) << 20);
  v3::read_buffer_bytes = 16;  // the file reader refills (and v3m seeks) within every input
  std::cerr.rdbuf(nullptr);  // refusals are expected; sanitizer reports do not go through std::cerr
  scratch_fd = memfd_create("fuzz_v3", 0);
  if (scratch_fd < 0) std::abort();
  scratch_path = "/proc/self/fd/" + std::to_string(scratch_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  auto from_memory = read_v3_volume(data, size, "input");
  put_scratch(data, size);
  auto from_file = read_v3_volume(scratch_path);
  if (bool(from_memory) != bool(from_file)) std::abort();
  if (!from_memory) return 0;
  if (!same(*from_memory, *from_file) || !same_widths(*from_memory, *from_file)) std::abort();

  const loaded_volume& v = *from_memory;
  if (v.image->size() == 0) std::abort();
  for (double w : v.geometry.widths)
    if (!std::isfinite(w) || !(w > 0)) std::abort();

  // Written back in both formats (where the type allows), it reads back the same.
  for (int fmt = 0; fmt < 2; ++fmt) {
    bool v3m_ok = v.image->format() == pixel_format::uint8 || v.image->format() == pixel_format::int16 ||
                  v.image->format() == pixel_format::int32 || v.image->format() == pixel_format::float32 ||
                  v.image->format() == pixel_format::float64;
    if (fmt == 1 && !v3m_ok) continue;
    if (!(fmt == 0 ? write_v3i(*v.image, v.geometry, scratch_path) : write_v3m(*v.image, v.geometry, scratch_path)))
      std::abort();
    auto again = read_v3_volume(scratch_path);
    if (!again || !same(v, *again)) std::abort();
    for (int a = 0; a < 3; ++a)
      if (std::fabs(again->geometry.widths[a] - v.geometry.widths[a]) > 1e-9 * v.geometry.widths[a]) std::abort();
  }
  return 0;
}
