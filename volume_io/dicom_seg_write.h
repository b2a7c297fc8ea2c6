#pragma once
// DICOM Segmentation objects (SEG) written over the DICOM series the image was read from, with
// DCMTK's dcmseg: one binary segment per label value present, named and coloured as the labels
// are, every frame referring to the source series.

#include <optional>
#include <string>
#include <vector>

#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace imaging {

// source: the image's DICOM file or folder (its series with the most files is referenced). The
// segments are numbered 1, 2, ... in the order of their values; a warning line says so where
// that changes a value.
bool write_dicom_seg(const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path,
                     const std::vector<label_description>& names, const std::string& source);

// Whether the SEG at path holds the labels, up to that renumbering; the reason when not.
std::optional<std::string> verify_dicom_seg(const std::string& path, const view3d<std::uint8_t>& labels);

}  // namespace imaging
