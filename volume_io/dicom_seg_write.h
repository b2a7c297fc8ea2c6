#pragma once
// DICOM Segmentation objects (SEG) written over the DICOM series the image was read from, with
// DCMTK's dcmseg: one binary segment per label value present, named and coloured as the labels
// are, every frame referring to the source series.

#include <optional>
#include <string>
#include <vector>

#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace imaging {

// source: the image's DICOM file or folder (its series with the most files is referenced). The
// segments are numbered 1, 2, ... in the order of their values; a warning line says so where
// that changes a value.
bool write_dicom_seg(const label_volume& labels, const volume_geometry& geometry, const std::string& path,
                     const std::vector<label_description>& names, const std::string& source);

// The segments a SEG written here may hold: as many as the program reads back into one label
// volume of segment numbers.
constexpr unsigned max_dicom_segments = 255;

// Why these labels cannot be one DICOM SEG (more values than segments it may hold, more pixel
// data than it can), before anything is written; empty when they can.
std::optional<std::string> dicom_seg_refuses(const label_volume& labels);

// Whether the SEG at path holds the labels, up to that renumbering; the reason when not.
std::optional<std::string> verify_dicom_seg(const std::string& path, const label_volume& labels);

}  // namespace imaging
