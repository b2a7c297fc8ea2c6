#pragma once
// Filling the slices between outlined slices of a label by shape-based interpolation. A plain
// function on the label volume, so the editor only calls it and tests need no widget.

#include <array>
#include <cstddef>
#include <cstdint>

#include "imaging/box.h"
#include "imaging/label_volume.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"

namespace blobs {

// What an interpolation changed.
struct interpolation_result {
  unsigned gaps = 0;               // runs of slices without the label between two with it
  unsigned slices_filled = 0;      // slices in which at least one voxel took the label
  std::size_t voxels_written = 0;
  // The box of the voxels written; empty when none was.
  imaging::box written = imaging::box::none();
};

// Along the normal of slice format f: for every two slices that hold label with only slices
// without it between them, each slice between gets the label where the signed distances to the
// label's outline on the two bounding slices (negative inside, in mm within the slice), blended
// linearly by position, are at most 0. All of a slice's blobs count as one shape. Only voxels
// holding 0 are written. widths_mm are the voxel widths along i, j, k. Reads and writes plane
// 0. Nothing changes for label 0, a label the volume's type cannot hold, an empty volume or an
// unknown format. Instantiated for std::uint8_t and std::uint16_t; only label is written, so a
// byte volume never needs to widen.
template <class T>
interpolation_result interpolate_label(imaging::view3d<T>& labels, imaging::slice_format f, imaging::label_value label,
                                       const std::array<double, 3>& widths_mm);
// The same on the label volume's storage, whichever width it has.
interpolation_result interpolate_label(imaging::label_volume& labels, imaging::slice_format f, imaging::label_value label,
                                       const std::array<double, 3>& widths_mm);

}  // namespace blobs
