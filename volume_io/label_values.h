#pragma once
// A volume read from a file, of any pixel type, taken as labels: every value a whole number from
// 0 to 65535, or the volume is refused. Nothing is cast: a value that is not a label names the
// first voxel holding one.

#include <cstdint>
#include <optional>
#include <string>

#include "imaging/label_volume.h"
#include "imaging/view3d.h"

namespace imaging {

struct label_reading {
  // Bytes when every value fits in one, 16 bits otherwise; empty when refused.
  std::optional<label_volume> labels;
  // One line, without the file's name, when refused: "voxel (i, j, k) holds -1, ...".
  std::string refusal;
  // Float values within 0.001 of a whole number (not on it), taken as that number.
  std::uint64_t rounded = 0;
  // One line when rounded > 0: how many, and the first of them.
  std::string rounding;
};

// Float values within this of a whole number are taken as it: what a float written from
// computed labels strays by.
constexpr double label_rounding = 1e-3;

// The volume's values as labels, or the reason they are not. A contiguous volume of one plane of
// bytes, or of 16 bits with a value above 255, is taken over (its buffer shared, nothing copied);
// any other is converted straight into a label volume of the narrowest width, the only copy made.
// Throws std::bad_alloc.
label_reading read_labels(const view3d_base& volume);

}  // namespace imaging
