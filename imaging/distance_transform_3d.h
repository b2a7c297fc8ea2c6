#pragma once
// Exact Euclidean distance transform of a 3D grid in millimetres, for voxels of any widths:
// separable (along i, then j, then k, each line the lower envelope of one parabola per voxel),
// linear in the voxels, the lines shared among threads.

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <vector>

namespace imaging {

// d holds ni × nj × nk values, i fastest: 0 at the features, +infinity elsewhere. Each becomes the
// squared distance in mm² from its voxel's centre to the centre of the nearest feature (+infinity
// when there is none). widths: mm along i, j, k (one that is not finite and positive counts as
// 1). When stop is set part way, gives false and d is left in no particular state.
bool squared_distance_3d(std::vector<float>& d, unsigned ni, unsigned nj, unsigned nk,
                         const std::array<double, 3>& widths, const std::atomic<bool>* stop = nullptr);

}  // namespace imaging
