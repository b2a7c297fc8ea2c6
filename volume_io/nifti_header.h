#pragma once
// Private to volume_io/: NIfTI-1 and NIfTI-2 headers read and written by the program itself, for
// what ITK's copy of the NIfTI library cannot do: follow the sform, keep both placements with
// their codes and units when labels are saved, and read and write NIfTI-2. No ITK here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/geometry.h"

namespace imaging::io_detail {

// The fields of either version that the program uses.
struct nifti_fields {
  int version = 1;
  bool little_endian = true;
  std::array<std::int64_t, 8> dim{};  // dim[0] is the rank
  int datatype = 0, bitpix = 0;
  std::array<double, 8> pixdim{};
  double vox_offset = 0;
  double scl_slope = 0, scl_inter = 0;
  nifti_placement placement;  // codes, quaternion, offsets, srow, units; follows_sform unset
};

// Parses a header from its first bytes (unpacked); empty with the reason when they are no
// NIfTI-1 or NIfTI-2 header. An Analyze header (no NIfTI magic) gives codes 0.
std::optional<nifti_fields> parse_nifti_header(const std::vector<unsigned char>& head, std::string& reason);

// The first 540 bytes of a file (fewer when shorter), unpacked when it is gzip.
std::vector<unsigned char> read_nifti_head(const std::string& path);

// Whether these bytes start a NIfTI-2 header (either byte order).
bool is_nifti2_header(const std::vector<unsigned char>& head);

// The header file of a NIfTI or Analyze volume: the .hdr of an .img, the file itself otherwise.
std::string nifti_header_file(const std::string& path);

// The placement a header gives in the program's (LPS) geometry, by the NIfTI standard's reading:
// the sform when its code is above 0, else the qform when its code is above 0, else the widths
// alone. Empty when the matrix followed has no usable axes (not finite, zero or not at right
// angles within 0.001).
struct nifti_reading {
  volume_geometry geometry;  // with .nifti set
  // One warning line when the qform and the sform both have codes and place the image apart.
  std::string disagreement;
};
std::optional<nifti_reading> read_nifti_placement(const nifti_fields& fields);

// The placement made from a geometry alone, as labels over an image of another format get it:
// qform and sform both the geometry, code 1 (scanner), millimetres.
nifti_placement placement_of(const volume_geometry& geometry);

// The placement to write for labels of this geometry: the image's own when it came with one and
// still gives this geometry, else one made from the geometry.
nifti_placement placement_to_write(const volume_geometry& geometry);

// A header for labels of these sizes, 8-bit unsigned or with `wide` 16-bit unsigned, version 1
// unless the placement's is 2 or a size does not fit NIfTI-1's 16 bits. `pair` writes the ".hdr"
// of an .hdr/.img pair (magic "ni1", data at 0). The 4 bytes of the empty extension list follow a
// single-file header.
std::vector<unsigned char> nifti_label_header(const unsigned (&n)[3], const nifti_placement& placement, bool pair,
                                              bool wide = false);

}  // namespace imaging::io_detail
