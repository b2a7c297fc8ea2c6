#pragma once
// Label volumes moved onto another grid: exactly, when the two grids are the same lattice with
// the axes in another order or running the other way; by nearest neighbour otherwise.

#include <array>
#include <cstdint>
#include <optional>

#include "imaging/geometry.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"

namespace imaging {

// For each axis of the target grid: the source axis along it and whether it runs backwards.
struct axis_map {
  std::array<int, 3> source{0, 1, 2};
  std::array<bool, 3> reversed{false, false, false};
  bool identity() const { return source == std::array<int, 3>{0, 1, 2} && reversed == std::array<bool, 3>{}; }
};

// Whether a volume of n_from voxels on `from` covers exactly the voxels of `to` (n_to voxels):
// every source axis along a target axis (direction within 0.001), of the same width (within
// 1e-4) and size, and the corners meeting within a hundredth of a voxel. The map when so.
std::optional<axis_map> same_lattice(const volume_geometry& from, const std::array<unsigned, 3>& n_from,
                                     const volume_geometry& to, const std::array<unsigned, 3>& n_to);

// The source's voxels in the target's index order, at the source's width (T is std::uint8_t or
// std::uint16_t). Throws std::bad_alloc.
template <class T> view3d<T> reindexed(const view3d<T>& source, const axis_map& map);
label_volume reindexed(const label_volume& source, const axis_map& map);

// Each target voxel takes the label of the source voxel nearest to its centre (0 outside the
// source); a label volume comes back narrow when every value left fits. Throws std::bad_alloc.
template <class T>
view3d<T> resampled_nearest(const view3d<T>& source, const volume_geometry& from, const volume_geometry& to,
                            const std::array<unsigned, 3>& n_to);
label_volume resampled_nearest(const label_volume& source, const volume_geometry& from, const volume_geometry& to,
                               const std::array<unsigned, 3>& n_to);

}  // namespace imaging
