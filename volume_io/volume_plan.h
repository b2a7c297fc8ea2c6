#pragma once
// Private to volume_io/: what a header asks for, checked, and the volume it is read into. Shared
// by the in-process reader and the child-process reader; no ITK here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/geometry.h"
#include "imaging/pixel_format.h"
#include "imaging/view3d.h"

namespace imaging::io_detail {

// What a file's header says, whoever read it.
struct header_info {
  std::vector<std::uint64_t> dims;  // every dimension of the file
  std::vector<double> spacing;      // one per dimension
  std::vector<double> origin;       // one per dimension; may be empty (origin 0)
  // dims.size() columns of dims.size() entries, column after column (column d: axis d's unit
  // vector); may be empty (the identity).
  std::vector<double> direction;
  int format = -1;                  // a pixel_format, or -1 when the component type has no volume type
  std::string component_name;       // the reader's name for the component type, for messages
  std::uint32_t components = 1;     // components per pixel; they become planes
};

// What will be allocated and read: the first 3D volume of the file, planes kept.
struct volume_plan {
  pixel_format format = pixel_format::uint8;
  unsigned ni = 0, nj = 0, nk = 0, nplanes = 0;
  volume_geometry geometry;
  std::uint64_t volume_bytes = 0;  // ni nj nk nplanes elements
  std::uint64_t file_values = 0;   // values in the whole file (every volume, every component)
  std::uint64_t file_bytes = 0;    // bytes of those values
  std::vector<std::string> warnings;
};

// out = a * b; false when that overflows.
inline bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out)
{
  return !__builtin_mul_overflow(a, b, &out);
}

// Checks sizes (zero, overflow, the memory budget) and geometry. Empty with the reason on
// failure; unusable widths, origin or direction give defaults and a warning in the plan.
std::optional<volume_plan> plan_volume(const header_info& info, std::string& reason);

// A zero-filled volume of the plan's type and size; data is its first element. Throws
// std::bad_alloc when the memory cannot be had.
struct new_volume {
  volume_ptr image;
  void* data = nullptr;
};
new_volume make_volume(const volume_plan& plan);
// The plan's volume over values already in memory (a file unpacked into a buffer of its own):
// the view keeps the whole buffer alive and starts at voxels, inside it.
new_volume volume_in_buffer(const volume_plan& plan, std::shared_ptr<void> memory, unsigned char* voxels);

// The geometry of a header's first three axes as it stands (missing axes and entries from the
// defaults), unchecked.
volume_geometry geometry_of(const header_info& info);

// Interleaved components (c fastest) to planes (plane after plane), n pixels of `bytes` each.
void deinterleave(const void* src, void* dst, std::size_t n, unsigned components, unsigned bytes);

}  // namespace imaging::io_detail
