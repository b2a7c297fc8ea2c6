#pragma once
// 3D Slicer's segmentations: NRRD files whose "Segment<N>_..." keys name each segment, its
// colour, its label value and its layer. A file of several layers holds them as the first axis
// (planes here); each layer's values are segments of their own.

#include <optional>
#include <string>
#include <vector>

#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace imaging {

struct slicer_segment {
  std::string id, name;
  std::array<double, 3> colour{0.5, 0.5, 0.5};  // 0 to 1
  bool has_colour = false;
  long long value = 1;  // the label value in its layer
  long long layer = 0;
};

// The segments a NRRD header names, in their order; empty for a plain NRRD file.
std::vector<slicer_segment> slicer_segments(const std::string& header_text);

// Turns a NRRD volume read as it stands into the labels its segments describe: the layers become
// one label volume (values kept where every segment's value is distinct and at most 65535, else
// renumbered 1, 2, ... in segment order; bytes while every value fits in one) with each segment's
// name and colour. The reason when it cannot be: segments that overlap (named), more than 65535
// segments, a value no segment names. A file without segments is left as it is.
std::optional<std::string> apply_slicer_segments(const std::string& path, loaded_volume& volume);

// Writes labels as a segmentation Slicer reads with names and colours: one segment for each value
// present or named, gzip-packed, the whole geometry in LPS; 16-bit values when the labels are.
bool write_seg_nrrd(const label_volume& labels, const volume_geometry& geometry, const std::string& path,
                    const std::vector<label_description>& names);
// Why these labels cannot be written so; empty when they can. A header that names so many segments
// that it takes more than the 64 KB NRRD headers are read from is refused.
std::optional<std::string> seg_nrrd_refuses(const label_volume& labels, const std::vector<label_description>& names);

}  // namespace imaging
