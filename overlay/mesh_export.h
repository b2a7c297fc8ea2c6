#pragma once
// Label surfaces as files that other programs open: binary STL and Wavefront OBJ, in world
// millimetres, so that a surface lands on the anatomy where the image lies. In ITK's and DICOM's
// LPS frame (x towards the left, y posterior; 3D Slicer's default) or in RAS (x, y negated: the
// frame of NIfTI-world tools such as NiiVue and FreeSurfer), named in the header as 3D Slicer
// reads it: "SPACE=LPS" or "SPACE=RAS" in the STL header or the OBJ's first comment.
//
// A mesh vertex p in voxel-scaled coordinates (index x width, made with the geometry's widths)
// is written at origin + direction * p. Where the direction mirrors (negative determinant) the
// triangles' corners are written in the other order, so that they still run counter-clockwise
// about the outward normal, as both formats expect.
//
// Files go through the program's atomic writer (volume_io/atomic_file.h): written beside the
// target, read back, then renamed into place, so a failed write leaves an existing file as it was. A failure returns false after one line on
// standard error naming the file and the reason.

#include <string>
#include <vector>

#include "imaging/geometry.h"
#include "overlay/label_surface.h"

namespace surfaces {

enum class mesh_space { lps, ras };

// Binary STL: an 80-byte header, the triangle count, and per triangle its unit normal and
// three corners as little-endian 32-bit floats.
bool write_stl(const triangle_mesh& mesh, const imaging::volume_geometry& geometry, const std::string& path,
               mesh_space space = mesh_space::lps);

// Wavefront OBJ: "v x y z" lines, then "f a b c" lines (1-based), numbers in the C locale.
bool write_obj(const triangle_mesh& mesh, const imaging::volume_geometry& geometry, const std::string& path,
               mesh_space space = mesh_space::lps);

// Several meshes in one OBJ file, each as an object ("o name") of its own.
struct named_mesh {
  std::string name;
  const triangle_mesh* mesh = nullptr;
};
bool write_obj(const std::vector<named_mesh>& meshes, const imaging::volume_geometry& geometry,
               const std::string& path, mesh_space space = mesh_space::lps);

}  // namespace surfaces
