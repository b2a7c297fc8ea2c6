/*
 * Moves label voxels from one grid to another. same_lattice tests whether two grids differ only in
 * the order and direction of their axes, and the axis_map it returns drives reindexed, which
 * copies voxels without interpolation. resampled_nearest needs no such match and looks up a source
 * voxel for each target voxel. The label_volume overloads reach the template for their storage
 * width through visit().
 */
#include "imaging/regrid.h"

#include <cmath>

namespace imaging {

std::optional<axis_map> same_lattice(const volume_geometry& from, const std::array<unsigned, 3>& n_from,
                                     const volume_geometry& to, const std::array<unsigned, 3>& n_to)
{
  axis_map map;
  std::array<bool, 3> taken{false, false, false};
  for (int b = 0; b < 3; ++b) {
    int found = -1;
    bool backwards = false;
    for (int a = 0; a < 3 && found < 0; ++a) {
      // A source axis may serve one target axis only, so that the map is a permutation.
      if (taken[std::size_t(a)]) continue;
      double dot = 0;
      for (int r = 0; r < 3; ++r) dot += from.direction_at(r, a) * to.direction_at(r, b);
      // The dot product of two unit directions is the cosine between them: 1 when parallel, -1
      // when opposed. A tilt of 2.5 degrees (0.99905) still passes here and is left to the end
      // check below. Written as a negated <= so that NaN counts as no match.
      if (!(std::fabs(std::fabs(dot) - 1) <= 1e-3)) continue;
      const double wa = from.widths[std::size_t(a)], wb = to.widths[std::size_t(b)];
      if (!(std::fabs(wa - wb) <= 1e-4 * std::max(wa, wb))) return std::nullopt;
      if (n_from[std::size_t(a)] != n_to[std::size_t(b)]) return std::nullopt;
      found = a;
      backwards = dot < 0;
    }
    if (found < 0) return std::nullopt;
    taken[std::size_t(found)] = true;
    map.source[std::size_t(b)] = found;
    map.reversed[std::size_t(b)] = backwards;
  }
  // The source's first voxel, and the last along each of its axes, must be the target's voxels
  // the map says: a slight turn shows at the far ends.
  std::array<int, 3> target_of{};
  // The inverse of map.source: which target axis each source axis became.
  for (std::size_t b = 0; b < 3; ++b) target_of[std::size_t(map.source[b])] = int(b);
  // end = -1 tests the source's first voxel, 0 to 2 the last voxel along that source axis.
  for (int end = -1; end < 3; ++end) {
    double source_index[3] = {0, 0, 0};
    if (end >= 0) source_index[end] = double(n_from[std::size_t(end)]) - 1;
    const point3d at = to.index_of(from.world_of(source_index[0], source_index[1], source_index[2]));
    const double got[3] = {at.x, at.y, at.z};
    for (std::size_t b = 0; b < 3; ++b) {
      // On a reversed axis of 10 voxels the source's first voxel must land on index 9, and its
      // last on 9 - 9 = 0.
      double want = map.reversed[b] ? double(n_to[b]) - 1 : 0.0;
      if (end >= 0 && target_of[std::size_t(end)] == int(b))
        want += (map.reversed[b] ? -1.0 : 1.0) * (double(n_to[b]) - 1);
      if (!(std::fabs(got[b] - want) <= 0.01)) return std::nullopt;
    }
  }
  return map;
}

template <class T> view3d<T> reindexed(const view3d<T>& source, const axis_map& map)
{
  const unsigned ns[3] = {source.ni(), source.nj(), source.nk()};
  const std::ptrdiff_t steps[3] = {source.istep(), source.jstep(), source.kstep()};
  unsigned n[3];
  std::ptrdiff_t step[3], start = 0;
  for (std::size_t b = 0; b < 3; ++b) {
    const int a = map.source[b];
    n[b] = ns[a];
    step[b] = map.reversed[b] ? -steps[a] : steps[a];
    // A reversed axis is read from its last voxel with a negative step: with 4 voxels and step 1,
    // the start moves on by 3 and the step becomes -1.
    if (map.reversed[b]) start += steps[a] * std::ptrdiff_t(ns[a] - 1);
  }
  view3d<T> out(n[0], n[1], n[2]);
  const T* base = source.origin_ptr() + start;
  // The target is filled by one running pointer, which relies on a new view3d being contiguous
  // with i fastest.
  T* to = out.origin_ptr();
  for (unsigned k = 0; k < n[2]; ++k)
    for (unsigned j = 0; j < n[1]; ++j) {
      const T* from = base + std::ptrdiff_t(k) * step[2] + std::ptrdiff_t(j) * step[1];
      for (unsigned i = 0; i < n[0]; ++i, from += step[0]) *to++ = *from;
    }
  return out;
}

template <class T>
view3d<T> resampled_nearest(const view3d<T>& source, const volume_geometry& from, const volume_geometry& to,
                            const std::array<unsigned, 3>& n_to)
{
  // Target voxels outside the source are never written, so they keep the new volume's zero.
  view3d<T> out(n_to[0], n_to[1], n_to[2]);
  // The source index moves by a fixed amount per target step along each axis.
  const point3d o = from.index_of(to.world_of(0, 0, 0));
  // Both index mappings are affine, so the difference between neighbouring voxels holds over the
  // whole grid.
  const point3d di = from.index_of(to.world_of(1, 0, 0)), dj = from.index_of(to.world_of(0, 1, 0)),
                dk = from.index_of(to.world_of(0, 0, 1));
  const double si[3] = {di.x - o.x, di.y - o.y, di.z - o.z}, sj[3] = {dj.x - o.x, dj.y - o.y, dj.z - o.z},
               sk[3] = {dk.x - o.x, dk.y - o.y, dk.z - o.z};
  const double limit[3] = {double(source.ni()), double(source.nj()), double(source.nk())};
  T* dest = out.origin_ptr();
  for (unsigned k = 0; k < n_to[2]; ++k)
    for (unsigned j = 0; j < n_to[1]; ++j) {
      // Each row starts afresh from j and k, so the rounding error of the repeated additions
      // builds up along one row only.
      double p[3] = {o.x + j * sj[0] + k * sk[0], o.y + j * sj[1] + k * sk[1], o.z + j * sj[2] + k * sk[2]};
      for (unsigned i = 0; i < n_to[0]; ++i, ++dest) {
        // Rounds halves up: 2.5 gives 3, -0.5 gives 0 and -0.6 gives -1. The range is tested while
        // still in double, because converting a negative or too large value to unsigned is
        // undefined; NaN fails the test too.
        const double x = std::floor(p[0] + 0.5), y = std::floor(p[1] + 0.5), z = std::floor(p[2] + 0.5);
        if (x >= 0 && y >= 0 && z >= 0 && x < limit[0] && y < limit[1] && z < limit[2])
          *dest = source(unsigned(x), unsigned(y), unsigned(z));
        for (int c = 0; c < 3; ++c) p[c] += si[c];
      }
    }
  return out;
}

// The template bodies are in this source file, so other pixel types would need their own
// instantiation here.
template view3d<std::uint8_t> reindexed(const view3d<std::uint8_t>&, const axis_map&);
template view3d<std::uint16_t> reindexed(const view3d<std::uint16_t>&, const axis_map&);
template view3d<std::uint8_t> resampled_nearest(const view3d<std::uint8_t>&, const volume_geometry&,
                                                const volume_geometry&, const std::array<unsigned, 3>&);
template view3d<std::uint16_t> resampled_nearest(const view3d<std::uint16_t>&, const volume_geometry&,
                                                 const volume_geometry&, const std::array<unsigned, 3>&);

label_volume reindexed(const label_volume& source, const axis_map& map)
{
  // v is a view3d, so the call picks the template above and not this overload again.
  return source.visit([&](const auto& v) { return label_volume(reindexed(v, map)); });
}

label_volume resampled_nearest(const label_volume& source, const volume_geometry& from, const volume_geometry& to,
                               const std::array<unsigned, 3>& n_to)
{
  label_volume out = source.visit([&](const auto& v) { return label_volume(resampled_nearest(v, from, to, n_to)); });
  // Values above 255 may all lie outside the target.
  out.narrow_if_fits();
  return out;
}

}  // namespace imaging
