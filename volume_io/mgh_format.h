#pragma once
// FreeSurfer's MGH volumes (.mgh, and .mgz: the same gzip-packed): a 284-byte big-endian header
// (sizes, the value type, voxel widths, the axes' directions and the world point of the centre
// voxel, in RAS), then the values, x fastest, frame after frame. Files are untrusted: the header
// is checked, and its data's length against the file (unpacked as far as needed for .mgz), before
// anything is allocated.

#include <cstddef>
#include <optional>
#include <string>

#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace imaging {

// Whether the first n bytes of a file start an MGH header, plain or gzip-packed.
bool is_mgh_header(const unsigned char* head, std::size_t n);

// Reads an .mgh or .mgz file: the first frame, in the file's value type (bytes, 16-bit signed
// and unsigned, 32-bit integers, floats), its geometry from the header's vox2ras. A header
// without a usable geometry (its flag 0) gives FreeSurfer's default: 1 mm, coronal slices.
std::optional<loaded_volume> read_mgh(const std::string& path);

// Writes labels as bytes with the whole geometry; gzip-packed when `packed`.
bool write_mgh(const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path,
               bool packed);

}  // namespace imaging
