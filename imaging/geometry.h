#pragma once
// Where a volume's voxels lie in the world: millimetres, in ITK's LPS frame (x towards the
// patient's left, y posterior, z superior).
//
// World point of voxel (i, j, k) = origin + direction * (i*wi, j*wj, k*wk), where the columns of
// direction are the world unit vectors of the i, j and k axes.

#include <array>
#include <cmath>

#include "imaging/point3d.h"

namespace imaging {

struct volume_geometry {
  std::array<double, 3> widths{1.0, 1.0, 1.0};  // spacing along i, j, k
  std::array<double, 3> origin{0.0, 0.0, 0.0};  // world point of the centre of voxel (0, 0, 0)
  // Row-major 3 x 3: direction[3 * r + c] is row r of column c (column c: the axis c's unit vector).
  std::array<double, 9> direction{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};

  double direction_at(int row, int column) const { return direction[std::size_t(3 * row + column)]; }

  // World point of a (possibly fractional) voxel index.
  point3d world_of(double i, double j, double k) const
  {
    const double a = i * widths[0], b = j * widths[1], c = k * widths[2];
    return {origin[0] + direction[0] * a + direction[1] * b + direction[2] * c,
            origin[1] + direction[3] * a + direction[4] * b + direction[5] * c,
            origin[2] + direction[6] * a + direction[7] * b + direction[8] * c};
  }

  // Voxel index (fractional) of a world point; the inverse of world_of for an orthonormal direction.
  point3d index_of(const point3d& p) const
  {
    const double d[3] = {p.x - origin[0], p.y - origin[1], p.z - origin[2]};
    double out[3];
    for (int c = 0; c < 3; ++c)
      out[c] = (direction_at(0, c) * d[0] + direction_at(1, c) * d[1] + direction_at(2, c) * d[2]) / widths[std::size_t(c)];
    return {out[0], out[1], out[2]};
  }
};

}  // namespace imaging
