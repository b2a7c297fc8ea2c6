#pragma once
/// A box of voxels, both ends included along each axis; lo > hi along an axis holds no voxels.
/// The one box type of the program: changed regions of the labels, the history's compared
/// region, the surfaces' regions to rebuild and what an interpolation wrote.

#include <algorithm>
#include <cstddef>

namespace imaging {

struct box {
  unsigned i0 = 0, i1 = 0, j0 = 0, j1 = 0, k0 = 0, k1 = 0;

  /// The ends along axis 0 (i), 1 (j) or 2 (k): a slice format's column, row and normal axes
  /// give the box's rectangle on its slices and the slices it spans.
  unsigned lo(int axis) const { return axis == 0 ? i0 : axis == 1 ? j0 : k0; }
  unsigned hi(int axis) const { return axis == 0 ? i1 : axis == 1 ? j1 : k1; }
  unsigned& lo(int axis) { return axis == 0 ? i0 : axis == 1 ? j0 : k0; }
  unsigned& hi(int axis) { return axis == 0 ? i1 : axis == 1 ? j1 : k1; }

  /// A box holding no voxel, which adds nothing to a union.
  static constexpr box none() { return {1, 0, 1, 0, 1, 0}; }
  bool empty() const { return i0 > i1 || j0 > j1 || k0 > k1; }

  /// The smallest box holding both.
  box united(const box& o) const
  {
    if (o.empty()) return *this;
    if (empty()) return o;
    return {std::min(i0, o.i0), std::max(i1, o.i1), std::min(j0, o.j0),
            std::max(j1, o.j1), std::min(k0, o.k0), std::max(k1, o.k1)};
  }
  /// The voxels in both (empty when they do not meet).
  box intersected(const box& o) const
  {
    const box b{std::max(i0, o.i0), std::min(i1, o.i1), std::max(j0, o.j0),
                std::min(j1, o.j1), std::max(k0, o.k0), std::min(k1, o.k1)};
    return b.empty() ? none() : b;
  }

  /// The smallest box holding the voxels at offsets first to last (both included) of a
  /// contiguous volume with ni voxels per row and nj rows per plane: whole planes when the range
  /// spans several, whole rows when it spans several rows of one plane.
  static box of_offsets(std::size_t first, std::size_t last, unsigned ni, unsigned nj)
  {
    const std::size_t row = ni, plane = row * nj;
    box b{0, ni - 1, 0, nj - 1, unsigned(first / plane), unsigned(last / plane)};
    if (b.k0 == b.k1) {
      b.j0 = unsigned(first % plane / row);
      b.j1 = unsigned(last % plane / row);
      if (b.j0 == b.j1) {
        b.i0 = unsigned(first % row);
        b.i1 = unsigned(last % row);
      }
    }
    return b;
  }
};

}  // namespace imaging
