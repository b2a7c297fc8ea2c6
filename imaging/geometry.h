#pragma once
// Where a volume's voxels lie in the world: millimetres, in ITK's LPS frame (x towards the
// patient's left, y posterior, z superior).
//
// World point of voxel (i, j, k) = origin + direction * (i*wi, j*wj, k*wk), where the columns of
// direction are the world unit vectors of the i, j and k axes.

#include <array>
#include <cmath>
#include <optional>

#include "imaging/point3d.h"

namespace imaging {

// A NIfTI header's two placements as the file states them (its RAS frame), kept with the image so
// that labels saved over it as NIfTI carry them unchanged and every tool places the labels where
// it places the image, whichever of the two it goes by.
struct nifti_placement {
  int version = 1;  // 1 or 2
  int qform_code = 0, sform_code = 0;
  std::array<double, 3> quatern{0.0, 0.0, 0.0};  // b, c, d
  std::array<double, 3> qoffset{0.0, 0.0, 0.0};
  double qfac = 1.0;                              // pixdim[0]
  std::array<double, 3> pixdim{1.0, 1.0, 1.0};    // pixdim[1..3]
  std::array<double, 12> srow{};                  // srow_x, srow_y, srow_z
  int xyzt_units = 0;
  bool follows_sform = false;                     // which one the geometry was made from
};

struct volume_geometry {
  std::array<double, 3> widths{1.0, 1.0, 1.0};  // spacing along i, j, k
  std::array<double, 3> origin{0.0, 0.0, 0.0};  // world point of the centre of voxel (0, 0, 0)
  // Row-major 3 x 3: direction[3 * r + c] is row r of column c (column c: the axis c's unit vector).
  std::array<double, 9> direction{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
  // Only for a NIfTI image: its header's placements (the geometry above is the one followed).
  std::optional<nifti_placement> nifti;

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

  // Whether every width, origin and direction entry is a finite number.
  bool is_finite() const
  {
    for (double v : widths)
      if (!std::isfinite(v)) return false;
    for (double v : origin)
      if (!std::isfinite(v)) return false;
    for (double v : direction)
      if (!std::isfinite(v)) return false;
    return true;
  }

  // Whether the direction's columns are unit vectors at right angles to each other: every entry
  // of its transpose times itself within tolerance of the identity's.
  bool has_orthonormal_direction(double tolerance = 1e-3) const
  {
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        double dot = 0;
        for (int r = 0; r < 3; ++r) dot += direction_at(r, a) * direction_at(r, b);
        if (!(std::fabs(dot - (a == b ? 1.0 : 0.0)) <= tolerance)) return false;
      }
    return true;
  }

  bool has_identity_direction() const { return direction == volume_geometry{}.direction; }
};

// The largest difference between corresponding entries of two directions.
inline double direction_difference(const volume_geometry& a, const volume_geometry& b)
{
  double most = 0;
  for (std::size_t e = 0; e < 9; ++e) most = std::fmax(most, std::fabs(a.direction[e] - b.direction[e]));
  return most;
}

// How far b's origin lies from a's, in a's voxels along each of a's axes.
inline point3d origin_offset_in_voxels(const volume_geometry& a, const volume_geometry& b)
{
  const point3d p = a.index_of({b.origin[0], b.origin[1], b.origin[2]});
  return {std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)};
}

}  // namespace imaging
