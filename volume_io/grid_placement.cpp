/*
 * Puts a cropped label volume back into the full image grid. offset_on_grid first decides whether
 * the two grids coincide and by how many whole voxels they are shifted; place_on_grid then copies
 * the voxels by that offset, which may be negative. Labels are never dropped silently: a nonzero
 * voxel outside the image makes the placement fail.
 */
#include "volume_io/grid_placement.h"

#include <cmath>

namespace imaging {

std::optional<std::array<long long, 3>> offset_on_grid(const volume_geometry& grid, const volume_geometry& part)
{
  for (std::size_t d = 0; d < 3; ++d) {
    const double a = grid.widths[d], b = part.widths[d];
    // The tolerance is relative: 0.5 and 0.50004 pass, 0.5 and 0.50006 do not. Written as a
    // negated <=, here and below, so that a NaN is refused.
    if (!(std::fabs(a - b) <= 1e-4 * std::fmax(std::fabs(a), std::fabs(b)))) return std::nullopt;
  }
  if (!(direction_difference(grid, part) <= 1e-3)) return std::nullopt;
  const point3d p = grid.index_of({part.origin[0], part.origin[1], part.origin[2]});
  std::array<long long, 3> out{};
  const double at[3] = {p.x, p.y, p.z};
  for (int d = 0; d < 3; ++d) {
    // A position of 12.004 is taken as 12; 12.02 is refused as lying between voxels.
    const double r = std::round(at[d]);
    // Within a hundredth of a voxel, and a size a volume can have.
    if (!(std::fabs(at[d] - r) <= 0.01) || !(std::fabs(r) < 4e9)) return std::nullopt;
    out[std::size_t(d)] = (long long)r;
  }
  return out;
}

template <class T>
std::optional<view3d<T>> place_on_grid(const view3d<T>& part, const std::array<long long, 3>& offset,
                                                  unsigned ni, unsigned nj, unsigned nk, std::string& reason)
{
  view3d<T> out(ni, nj, nk, 1);
  const long long n[3] = {ni, nj, nk};
  std::uint64_t outside = 0;
  for (unsigned k = 0; k < part.nk(); ++k)
    for (unsigned j = 0; j < part.nj(); ++j)
      for (unsigned i = 0; i < part.ni(); ++i) {
        const T v = part(i, j, k);
        // Signed 64-bit sums: with an offset of -2, voxel 1 lands at -1 and is seen to be outside
        // instead of wrapping.
        const long long at[3] = {offset[0] + i, offset[1] + j, offset[2] + k};
        const bool inside = at[0] >= 0 && at[0] < n[0] && at[1] >= 0 && at[1] < n[1] && at[2] >= 0 && at[2] < n[2];
        if (inside) out(unsigned(at[0]), unsigned(at[1]), unsigned(at[2])) = v;
        else if (v) ++outside;
      }
  if (outside) {
    reason = std::to_string(outside) + " labelled voxels lie outside the image";
    return std::nullopt;
  }
  return out;
}

// The template's body is in this file, so a width that other files call directly must be
// instantiated here.
template std::optional<view3d<std::uint8_t>> place_on_grid(const view3d<std::uint8_t>&, const std::array<long long, 3>&,
                                                           unsigned, unsigned, unsigned, std::string&);

std::optional<label_volume> place_on_grid(const label_volume& part, const std::array<long long, 3>& offset, unsigned ni,
                                          unsigned nj, unsigned nk, std::string& reason)
{
  return part.visit([&](const auto& v) -> std::optional<label_volume> {
    auto placed = place_on_grid(v, offset, ni, nj, nk, reason);
    if (!placed) return std::nullopt;
    return label_volume(std::move(*placed));
  });
}

}  // namespace imaging
