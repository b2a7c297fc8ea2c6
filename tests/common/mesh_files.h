#pragma once
// Small readers of the mesh files the program writes (binary STL, Wavefront OBJ), and a label
// mesh's triangles as those files should hold them in world millimetres.

#include <QFile>
#include <QString>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "imaging/geometry.h"
#include "overlay/label_surface.h"

namespace mesh_files {

using point = std::array<double, 3>;
using triangle = std::array<point, 3>;

inline std::string read_bytes(const QString& path)
{
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A binary STL file: its triangles and their normals; empty with a note when malformed.
struct stl_file {
  std::vector<triangle> triangles;
  std::vector<point> normals;
  std::string fault;
};

inline stl_file read_stl(const QString& path)
{
  stl_file out;
  const std::string bytes = read_bytes(path);
  if (bytes.size() < 84) {
    out.fault = "shorter than the header";
    return out;
  }
  if (bytes.compare(0, 5, "solid") == 0) out.fault = "the header starts like a text STL";
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b) v |= std::uint32_t(std::uint8_t(bytes[at + b])) << (8 * b);
    return v;
  };
  auto f32 = [&](std::size_t at) {
    const std::uint32_t bits = u32(at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return double(f);
  };
  const std::uint32_t n = u32(80);
  if (bytes.size() != 84 + 50 * std::size_t(n)) {
    out.fault = "length does not match the count";
    return out;
  }
  for (std::uint32_t t = 0; t < n; ++t) {
    const std::size_t at = 84 + 50 * std::size_t(t);
    out.normals.push_back({f32(at), f32(at + 4), f32(at + 8)});
    triangle tri;
    for (unsigned c = 0; c < 3; ++c) tri[c] = {f32(at + 12 + 12 * c), f32(at + 16 + 12 * c), f32(at + 20 + 12 * c)};
    out.triangles.push_back(tri);
  }
  return out;
}

// An OBJ file: the triangles of each object in order, and the number of vertices.
struct obj_file {
  std::vector<std::string> names;
  std::map<std::string, std::vector<triangle>> objects;
  std::size_t vertices = 0;
  std::string fault;
};

inline obj_file read_obj(const QString& path)
{
  obj_file out;
  std::istringstream in(read_bytes(path));
  std::vector<point> vertices;
  std::string line, current = "(none)";
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "o") {
      words >> current;
      out.names.push_back(current);
    } else if (kind == "v") {
      point p;
      words >> p[0] >> p[1] >> p[2];
      if (!words) out.fault = "bad vertex line: " + line;
      vertices.push_back(p);
    } else if (kind == "f") {
      std::size_t a = 0, b = 0, c = 0;
      words >> a >> b >> c;
      if (!words || a < 1 || b < 1 || c < 1 || a > vertices.size() || b > vertices.size() || c > vertices.size()) {
        out.fault = "bad face line: " + line;
        continue;
      }
      out.objects[current].push_back({vertices[a - 1], vertices[b - 1], vertices[c - 1]});
    } else if (!kind.empty() && kind[0] != '#') {
      out.fault = "unexpected line: " + line;
    }
  }
  out.vertices = vertices.size();
  return out;
}

// A geometry of these widths and origin whose direction is Rz(turn) * Rx(tilt), its first
// column negated when mirroring.
inline imaging::volume_geometry make_geometry(std::array<double, 3> widths, std::array<double, 3> origin, double turn,
                                              double tilt, bool mirror)
{
  imaging::volume_geometry g;
  g.widths = widths;
  g.origin = origin;
  // Rz(turn) * Rx(tilt), its first column negated when mirroring.
  const double c = std::cos(turn), s = std::sin(turn), ct = std::cos(tilt), st = std::sin(tilt);
  const double m[9] = {c, -s * ct, s * st, s, c * ct, -c * st, 0, st, ct};
  for (unsigned e = 0; e < 9; ++e) g.direction[e] = m[e] * (mirror && e % 3 == 0 ? -1 : 1);
  return g;
}

// The mesh's triangles in world millimetres, corners in the order a file should hold them.
inline std::vector<triangle> expected_triangles(const surfaces::triangle_mesh& mesh, const imaging::volume_geometry& g)
{
  const auto& d = g.direction;
  const double det = d[0] * (d[4] * d[8] - d[5] * d[7]) - d[1] * (d[3] * d[8] - d[5] * d[6]) +
                     d[2] * (d[3] * d[7] - d[4] * d[6]);
  std::vector<triangle> out;
  for (const auto& t : mesh.triangles) {
    triangle tri;
    for (unsigned c = 0; c < 3; ++c) {
      const auto& p = mesh.vertices[t[c]];
      const imaging::point3d w = g.world_of(p[0] / g.widths[0], p[1] / g.widths[1], p[2] / g.widths[2]);
      tri[c] = {w.x, w.y, w.z};
    }
    if (det < 0) std::swap(tri[1], tri[2]);
    out.push_back(tri);
  }
  return out;
}

inline double distance(const point& a, const point& b)
{
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Largest distance between corresponding corners, or infinity when the counts differ.
inline double largest_difference(const std::vector<triangle>& a, const std::vector<triangle>& b)
{
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (std::size_t t = 0; t < a.size(); ++t)
    for (unsigned c = 0; c < 3; ++c) worst = std::max(worst, distance(a[t][c], b[t][c]));
  return worst;
}

}  // namespace mesh_files
