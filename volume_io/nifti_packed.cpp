#include "volume_io/nifti_packed.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "imaging/view2d.h"
#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/gzip_codec.h"
#include "volume_io/io_progress.h"
#include "volume_io/memory_budget.h"
#include "volume_io/nifti_header.h"
#include "volume_io/packed_data.h"

namespace imaging::io_detail {

namespace {

std::optional<pixel_format> format_of_datatype(int datatype)
{
  switch (datatype) {
    case 2: return pixel_format::uint8;
    case 256: return pixel_format::int8;
    case 4: return pixel_format::int16;
    case 512: return pixel_format::uint16;
    case 8: return pixel_format::int32;
    case 768: return pixel_format::uint32;
    case 16: return pixel_format::float32;
    case 64: return pixel_format::float64;
    default: return std::nullopt;
  }
}

void swap_bytes(unsigned char* p, std::size_t values, unsigned bytes)
{
  for (std::size_t e = 0; e < values; ++e, p += bytes)
    for (unsigned b = 0; b < bytes / 2; ++b) std::swap(p[b], p[bytes - 1 - b]);
}

}  // namespace

std::optional<new_volume> read_packed_nifti(const std::string& path, const volume_plan& plan)
{
  if (!ends_with(lower(path), ".nii.gz") || nifti_header_file(path) != path) return std::nullopt;
  if (!has_gzip_magic(read_head(path, 2))) return std::nullopt;
  std::string reason;
  const std::optional<nifti_fields> f = parse_nifti_header(read_nifti_head(path), reason);
  if (!f || f->version != 1) return std::nullopt;
  // As ITK decides it: a slope other than 0 and 1, or an intercept, makes it scale to float.
  const double tiny = std::numeric_limits<double>::epsilon();
  if (std::abs(f->scl_slope) > tiny && (std::abs(f->scl_slope - 1) > tiny || std::abs(f->scl_inter) > tiny))
    return std::nullopt;
  if (format_of_datatype(f->datatype) != plan.format || plan.nplanes != 1 || plan.file_bytes != plan.volume_bytes)
    return std::nullopt;
  const unsigned bytes = bytes_per_pixel(plan.format);
  if (!(f->vox_offset >= 348 && f->vox_offset <= double(1 << 20)) || f->vox_offset != std::floor(f->vox_offset))
    return std::nullopt;
  const std::size_t offset = std::size_t(f->vox_offset);
  if (offset % bytes) return std::nullopt;  // the voxels must start aligned in the buffer
  const std::uint64_t want = offset + plan.volume_bytes;
  // Gzip grows data that does not pack by a few bytes in 16 K; a file far longer than that has
  // more than this volume in it, and is read by pieces.
  const std::optional<std::uint64_t> length = file_length(path);
  if (!length || *length > want + want / 64 + (1 << 20)) return std::nullopt;
  // The packed file and the volume are alive at once; where that does not fit, by pieces.
  std::string short_of;
  if (!can_allocate(*length + want, short_of)) return std::nullopt;

  std::unique_ptr<unsigned char[]> packed(new (std::nothrow) unsigned char[std::size_t(*length)]);
  if (!packed || !read_file_range(path, 0, packed.get(), std::size_t(*length))) return std::nullopt;
  if (cancelled()) throw cancelled_error();
  std::shared_ptr<void> memory = detail::allocate_zeroed(std::size_t(want));
  unsigned char* all = static_cast<unsigned char*>(memory.get());
  std::size_t made = 0;
  if (gunzip_into(packed.get(), std::size_t(*length), all, std::size_t(want), made) != gunzip_result::full)
    return std::nullopt;
  packed.reset();
  if (cancelled()) throw cancelled_error();
  unsigned char* voxels = all + offset;
  constexpr bool host_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  if (f->little_endian != host_little && bytes > 1) swap_bytes(voxels, std::size_t(plan.volume_bytes / bytes), bytes);
  progress_meter(plan.volume_bytes).set(plan.volume_bytes);

  return volume_in_buffer(plan, std::move(memory), voxels);
}

}  // namespace imaging::io_detail
