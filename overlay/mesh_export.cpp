/*
 * Writes triangle meshes as binary STL or as text OBJ. Both writers take the same path: in_space
 * turns the geometry into the frame asked for, valid checks the corner indices before a file is
 * opened, world_map moves the vertices, and the bytes gather in a chunk that goes to atomic_file.
 * Nothing replaces the target before commit(). The put_ helpers fix byte order and number text, so
 * the output does not depend on the machine or its locale.
 */
#include "overlay/mesh_export.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "volume_io/atomic_file.h"
#include "volume_io/console.h"

namespace surfaces {

namespace {

// The file readers' and writers' one line, so that a failed export reads like a failed save.
void report(const std::string& path, const std::string& what)
{
  imaging::io_detail::report(path, "cannot write the surface: " + what);
}

// A file written through the program's atomic writer: checked and renamed onto the target by
// commit(); without a commit nothing of it stays.
class atomic_file {
 public:
  explicit atomic_file(std::string target) : target_(std::move(target)) {}

  // Has to return true before write() or commit(), which use out_ without a check.
  bool open()
  {
    save_ = imaging::atomic_save::begin(target_, error_);
    if (save_) out_ = save_->create(save_->name(), error_);
    return out_ != nullptr;
  }

  void write(const char* data, std::size_t n)
  {
    buffer_.append(data, n);
    if (buffer_.size() >= (std::size_t(1) << 20)) flush();
  }
  void write(const std::string& s) { write(s.data(), s.size()); }

  bool commit()
  {
    flush();
    // The steps stop at the first one that fails, so a file that did not finish or verify is not
    // committed.
    return out_->finish(error_) && save_->verify(save_->name(), *out_, error_) && save_->commit(error_);
  }

  const std::string& error() const { return error_; }

 private:
  void flush()
  {
    out_->write(buffer_);
    buffer_.clear();
  }

  std::string target_, buffer_, error_;
  std::unique_ptr<imaging::atomic_save> save_;
  // Declared after save_, so destroyed before it, while the save that created it still exists.
  std::unique_ptr<imaging::checked_output> out_;
};

// Voxel-scaled position to world millimetres.
struct world_map {
  const imaging::volume_geometry& g;
  // The sign of the determinant of the row-major 3 x 3 direction. Negating two rows, as in_space
  // does for RAS, leaves it unchanged, so the corner order does not depend on the frame asked for.
  bool mirrored() const
  {
    const auto& d = g.direction;
    const double det = d[0] * (d[4] * d[8] - d[5] * d[7]) - d[1] * (d[3] * d[8] - d[5] * d[6]) +
                       d[2] * (d[3] * d[7] - d[4] * d[6]);
    return det < 0;
  }
  std::array<float, 3> operator()(const std::array<float, 3>& p) const
  {
    std::array<float, 3> w;
    for (unsigned r = 0; r < 3; ++r)
      w[r] = float(g.origin[r] + g.direction[3 * r] * p[0] + g.direction[3 * r + 1] * p[1] +
                   g.direction[3 * r + 2] * p[2]);
    return w;
  }
};

// Without this check a bad index would read past the vertices, and in write_obj it could also name
// a vertex of the next mesh.
bool valid(const triangle_mesh& mesh)
{
  const std::size_t n = mesh.vertices.size();
  for (const auto& t : mesh.triangles)
    if (t[0] >= n || t[1] >= n || t[2] >= n) return false;
  return true;
}

// Lowest byte first whatever the machine's own order: 258 gives the bytes 2, 1, 0, 0.
void put_u32(std::string& out, std::uint32_t v)
{
  for (unsigned b = 0; b < 4; ++b) out.push_back(char((v >> (8 * b)) & 0xffu));
}

void put_float(std::string& out, float f)
{
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  put_u32(out, bits);
}

void put_number(std::string& out, float f)
{
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, f);
  out.append(text, result.ptr);
}

void put_index(std::string& out, std::uint64_t v)
{
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, v);
  out.append(text, result.ptr);
}

// An object name on one line without spaces.
std::string obj_name(const std::string& name)
{
  std::string out = name.empty() ? std::string("surface") : name;
  for (char& c : out)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '#') c = '_';
  return out;
}

// The geometry in the frame asked for: RAS turns LPS 180 degrees about z (no mirroring).
imaging::volume_geometry in_space(imaging::volume_geometry g, mesh_space space)
{
  if (space == mesh_space::ras) {
    for (std::size_t r = 0; r < 2; ++r) {
      g.origin[r] = -g.origin[r];
      for (std::size_t c = 0; c < 3; ++c) g.direction[3 * r + c] = -g.direction[3 * r + c];
    }
  }
  return g;
}

const char* space_name(mesh_space space) { return space == mesh_space::ras ? "SPACE=RAS" : "SPACE=LPS"; }

}  // namespace

bool write_stl(const triangle_mesh& mesh, const imaging::volume_geometry& world, const std::string& path,
               mesh_space space)
{
  const imaging::volume_geometry geometry = in_space(world, space);
  if (!valid(mesh)) {
    report(path, "the mesh refers to vertices it does not have");
    return false;
  }
  // The format's count field has 32 bits; the cast below would cut off a larger count.
  if (mesh.triangles.size() > std::numeric_limits<std::uint32_t>::max()) {
    report(path, "too many triangles for an STL file");
    return false;
  }
  atomic_file file(path);
  if (!file.open()) {
    report(path, file.error());
    return false;
  }
  // The header must not begin with "solid", which marks the text form.
  std::string header = std::string("binary STL: label surface from welk_overlay_editor, millimetres, ") + space_name(space);
  // Exactly 80 bytes, padded with blanks, since readers expect the triangle count right after
  // them.
  header.resize(80, ' ');
  file.write(header);
  std::string chunk;
  put_u32(chunk, std::uint32_t(mesh.triangles.size()));

  const world_map to_world{geometry};
  const bool mirrored = to_world.mirrored();
  for (const auto& t : mesh.triangles) {
    const std::array<float, 3> a = to_world(mesh.vertices[t[0]]);
    std::array<float, 3> b = to_world(mesh.vertices[t[1]]), c = to_world(mesh.vertices[t[2]]);
    // Swapped before the normal is computed, so that the normal and the written corners agree.
    if (mirrored) std::swap(b, c);
    const double u[3] = {double(b[0]) - a[0], double(b[1]) - a[1], double(b[2]) - a[2]};
    const double v[3] = {double(c[0]) - a[0], double(c[1]) - a[1], double(c[2]) - a[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A triangle without area gets a zero normal instead of a division by zero.
    for (double& x : n) x = length > 0 ? x / length : 0.0;
    for (double x : n) put_float(chunk, float(x));
    for (const auto& p : {a, b, c})
      for (float x : p) put_float(chunk, x);
    // The record's 16-bit attribute count, zero. With twelve floats before it a triangle takes 50
    // bytes, so 100 triangles make a file of 80 + 4 + 5000 = 5084.
    chunk.push_back('\0');
    chunk.push_back('\0');
    if (chunk.size() >= (std::size_t(1) << 16)) {
      file.write(chunk);
      chunk.clear();
    }
  }
  file.write(chunk);
  if (!file.commit()) {
    report(path, file.error());
    return false;
  }
  return true;
}

bool write_obj(const triangle_mesh& mesh, const imaging::volume_geometry& geometry, const std::string& path,
               mesh_space space)
{
  return write_obj(std::vector<named_mesh>{{"surface", &mesh}}, geometry, path, space);
}

bool write_obj(const std::vector<named_mesh>& meshes, const imaging::volume_geometry& world, const std::string& path,
               mesh_space space)
{
  const imaging::volume_geometry geometry = in_space(world, space);
  // All meshes are checked first, a null one counting as invalid, so a bad one late in the list
  // stops the export before a file is opened.
  for (const auto& m : meshes)
    if (!m.mesh || !valid(*m.mesh)) {
      report(path, "the mesh refers to vertices it does not have");
      return false;
    }
  atomic_file file(path);
  if (!file.open()) {
    report(path, file.error());
    return false;
  }
  file.write(std::string("# label surfaces from welk_overlay_editor, millimetres, ") + space_name(space) + "\n");
  const world_map to_world{geometry};
  const bool mirrored = to_world.mirrored();
  // OBJ numbers vertices from 1 through the whole file, not per object: after a first mesh of 8
  // vertices, the second one's vertex 0 is written as 9.
  std::uint64_t first_vertex = 1;
  std::string chunk;
  auto spill = [&] {
    if (chunk.size() >= (std::size_t(1) << 16)) {
      file.write(chunk);
      chunk.clear();
    }
  };
  for (const auto& m : meshes) {
    chunk += "o " + obj_name(m.name) + "\n";
    for (const auto& p : m.mesh->vertices) {
      const std::array<float, 3> w = to_world(p);
      chunk += "v ";
      put_number(chunk, w[0]);
      chunk += ' ';
      put_number(chunk, w[1]);
      chunk += ' ';
      put_number(chunk, w[2]);
      chunk += '\n';
      spill();
    }
    for (const auto& t : m.mesh->triangles) {
      chunk += "f ";
      put_index(chunk, first_vertex + t[0]);
      chunk += ' ';
      // The same corner swap as in write_stl; no normals are written here, so the order alone
      // tells the outside.
      put_index(chunk, first_vertex + (mirrored ? t[2] : t[1]));
      chunk += ' ';
      put_index(chunk, first_vertex + (mirrored ? t[1] : t[2]));
      chunk += '\n';
      spill();
    }
    first_vertex += m.mesh->vertices.size();
  }
  file.write(chunk);
  if (!file.commit()) {
    report(path, file.error());
    return false;
  }
  return true;
}

}  // namespace surfaces
