#pragma once
// Shared checks of label surfaces: closedness, orientation and enclosed volume.

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "imaging/view3d.h"
#include "overlay/label_surface.h"

namespace surface_test {

// Empty when every edge belongs to exactly two triangles that run along it in opposite
// directions, no triangle repeats a vertex and no two vertices share a position; otherwise what
// is wrong first.
inline std::string closure_fault(const surfaces::triangle_mesh& mesh)
{
  std::set<std::array<float, 3>> positions(mesh.vertices.begin(), mesh.vertices.end());
  if (positions.size() != mesh.vertices.size()) return "two vertices at one position";
  std::map<std::pair<std::uint32_t, std::uint32_t>, int> directed;
  for (const auto& t : mesh.triangles) {
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) return "a triangle repeats a vertex";
    for (unsigned c = 0; c < 3; ++c) {
      if (t[c] >= mesh.vertices.size()) return "a corner beyond the vertices";
      ++directed[{t[c], t[(c + 1) % 3]}];
    }
  }
  for (const auto& [edge, n] : directed) {
    if (n != 1) return "an edge run the same way by " + std::to_string(n) + " triangles";
    const auto back = directed.find({edge.second, edge.first});
    if (back == directed.end()) return "an open edge " + std::to_string(edge.first) + "-" + std::to_string(edge.second);
  }
  return {};
}

// Volume enclosed by a closed mesh; positive when the triangles face outwards.
inline double enclosed_volume(const surfaces::triangle_mesh& mesh)
{
  double sum = 0;
  for (const auto& t : mesh.triangles) {
    const auto& a = mesh.vertices[t[0]];
    const auto& b = mesh.vertices[t[1]];
    const auto& c = mesh.vertices[t[2]];
    sum += double(a[0]) * (double(b[1]) * c[2] - double(b[2]) * c[1]) -
           double(a[1]) * (double(b[0]) * c[2] - double(b[2]) * c[0]) +
           double(a[2]) * (double(b[0]) * c[1] - double(b[1]) * c[0]);
  }
  return sum / 6;
}

// Empty when the surfaces are those built from scratch from the voxels with these widths, on
// the grid chosen for their size; otherwise what differs first.
inline std::string fresh_difference(const surfaces::label_surfaces& s, const imaging::label_volume& v,
                                    const std::array<double, 3>& widths)
{
  const surfaces::label_surfaces fresh(v, widths, surfaces::grid_factor_for(v.ni(), v.nj(), v.nk()));
  if (s.ni() != v.ni() || s.nj() != v.nj() || s.nk() != v.nk()) return "size";
  if (s.widths() != widths) return "widths";
  if (s.labels() != fresh.labels()) return "labels";
  for (const imaging::label_value label : fresh.labels()) {
    const surfaces::triangle_mesh a = s.mesh(label), b = fresh.mesh(label);
    if (a.vertices != b.vertices || a.triangles != b.triangles) return "surface of label " + std::to_string(label);
  }
  return {};
}

// Sets voxels within radius of the centre (index units) to value.
inline void paint_ball(imaging::view3d<std::uint8_t>& v, double ci, double cj, double ck, double radius,
                       std::uint8_t value)
{
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) {
        const double di = i - ci, dj = j - cj, dk = k - ck;
        if (di * di + dj * dj + dk * dk <= radius * radius) v(i, j, k) = value;
      }
}

// A small deterministic generator, so that failures repeat.
struct lcg {
  std::uint64_t state;
  explicit lcg(std::uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  std::uint32_t next()
  {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return std::uint32_t(state >> 33);
  }
};

}  // namespace surface_test
