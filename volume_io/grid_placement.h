#pragma once
// Labels that cover part of an image's grid (a segmentation cropped to its segments' extent, as
// Slicer saves them) placed into a volume of the image's size.

#include <optional>
#include <string>

#include "imaging/geometry.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"

namespace imaging {

// Where part's voxel (0, 0, 0) lies in the grid of `grid`, when part lies on that grid: the same
// widths and direction, its origin a whole number of voxels away. Empty otherwise.
std::optional<std::array<long long, 3>> offset_on_grid(const volume_geometry& grid, const volume_geometry& part);

// part, at offset, in a zero volume of ni x nj x nk. Empty with the reason when labelled voxels
// of part fall outside (unlabelled ones may). Throws std::bad_alloc.
template <class T>
std::optional<view3d<T>> place_on_grid(const view3d<T>& part, const std::array<long long, 3>& offset, unsigned ni,
                                       unsigned nj, unsigned nk, std::string& reason);
// The same at the labels' width.
std::optional<label_volume> place_on_grid(const label_volume& part, const std::array<long long, 3>& offset, unsigned ni,
                                          unsigned nj, unsigned nk, std::string& reason);

}  // namespace imaging
