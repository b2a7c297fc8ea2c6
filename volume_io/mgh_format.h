#pragma once
// FreeSurfer's MGH volumes (.mgh, and .mgz: the same gzip-packed): a 284-byte big-endian header
// (sizes, the value type, voxel widths, the axes' directions and the world point of the centre
// voxel, in RAS), then the values, x fastest, frame after frame. Files are untrusted: the header
// is checked, and its data's length against the file (unpacked as far as needed for .mgz), before
// anything is allocated.

#include <cstddef>
#include <optional>
#include <string>

#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace imaging {

// Whether the first n bytes of a file start an MGH header, plain or gzip-packed.
bool is_mgh_header(const unsigned char* head, std::size_t n);

// Reads an .mgh or .mgz file: the first frame, in the file's value type (bytes, 16-bit signed
// and unsigned, 32-bit integers, floats), its geometry from the header's vox2ras. A header
// without a usable geometry (its flag 0) gives FreeSurfer's default: 1 mm, coronal slices.
std::optional<loaded_volume> read_mgh(const std::string& path);

// Writes labels with the whole geometry, as bytes, or as 32-bit integers when they are 16 bits
// wide (MGH has no 16-bit unsigned type); gzip-packed when `packed`.
bool write_mgh(const label_volume& labels, const volume_geometry& geometry, const std::string& path, bool packed);

}  // namespace imaging
