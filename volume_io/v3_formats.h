#pragma once
// The v3i and v3m volume formats of VXL-based tools: binary streams holding a volume and its
// world-to-voxel transform. Files are untrusted: every size is checked against the file's
// length and the memory budget (volume_memory_budget) before anything is allocated, and each
// refusal is one line on standard error naming the file and the reason.

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace imaging {

// Whether the first n bytes of a file are the start of a v3i / v3m file (stream header and
// magic number; needs at least 11 bytes).
bool is_v3i_header(const unsigned char* head, std::size_t n);
bool is_v3m_header(const unsigned char* head, std::size_t n);

// Reads a v3i or v3m file, told apart by the magic number. The volume comes back in the file's
// pixel type with its planes, contiguous; its geometry from the world transform (metres there,
// millimetres here). A transform that is not a rotation with zooms gives origin 0 and the
// identity direction, with a warning line.
std::optional<loaded_volume> read_v3_volume(const std::string& path);
// The same from bytes in memory; name stands for the file in messages.
std::optional<loaded_volume> read_v3_volume(const unsigned char* data, std::size_t size,
                                            const std::string& name);

// Write exactly to path (a failed write removes what it wrote). v3i takes every pixel type;
// v3m takes bytes, 16- and 32-bit signed integers, float and double. Widths must be finite
// and positive, the direction orthonormal; the whole geometry is written.
bool write_v3i(const view3d_base& volume, const volume_geometry& geometry, const std::string& path);
bool write_v3m(const view3d_base& volume, const volume_geometry& geometry, const std::string& path);
// Labels as bytes, or (v3m has no 16-bit unsigned type) as 32-bit signed values.
bool write_v3m(const label_volume& labels, const volume_geometry& geometry, const std::string& path);

}  // namespace imaging
