#pragma once
// Private to volume_io/: DICOM Segmentation objects (SEG), read with DCMTK's dcmseg in the reader
// program (DCMTK, like the other DICOM readers, is not trusted with malformed files in the
// editor's own process).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "volume_io/volume_io.h"
#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

struct dicom_seg_read {
  header_info info;                   // bytes, one plane; the frames' grid in LPS
  std::vector<std::uint8_t> voxels;   // i fastest: each voxel its segment's number, 0 for none
  std::vector<label_description> labels;  // one per segment: its number, label and colour
  std::string referenced_series_uid;  // the series its segments label; empty when it names none
  std::vector<std::string> warnings;
};

// Whether the file is a DICOM SEG (its SOP class), read from its first bytes only.
bool is_dicom_seg(const std::string& path);

// Reads a SEG: binary segments as they are, fractional ones where the value is at least half the
// largest. Throws std::runtime_error with the reason for a file that cannot be one label volume
// (overlapping segments, named; frames off a regular grid; more than 255 segments).
dicom_seg_read read_dicom_seg(const std::string& path);

}  // namespace imaging::io_detail
