#pragma once
// Closed triangle surfaces of the labels (1 to 65535) of a label volume, for the 3D view and for
// export. The functions that read voxels are templates over the volume's pixel type,
// std::uint8_t or std::uint16_t (the two widths of an imaging::label_volume), instantiated for
// both.
//
// A label's surface is the marching-cubes surface of its voxels, vertices halfway between the
// centre of a voxel of the label and that of a neighbour that is not (a voxel of another label
// or of none). Voxels beyond the volume's border count as none, so every surface is closed.
// Where a face of a cube of eight voxel centres holds the label at two opposite corners only,
// the two corners stay apart (6-connected labels); both cubes of the face see the same face, so
// neighbouring cubes always agree and no surface has holes. Each edge of a surface belongs to
// exactly two of its triangles, and every triangle runs counter-clockwise about the normal that
// points out of the label.
//
// Coordinates are voxel-scaled (index x width, millimetres, as the slice views' world points):
// the centre of voxel (i, j, k) lies at (i*wi, j*wj, k*wk).
//
// On a coarser grid (factor 2 or 4) each cell of factor^3 voxels takes its most frequent value
// (a tie between none and a label goes to the label, between labels to the smaller value) and
// the surface runs between the cells' centres. A 512^3 overlay then makes about as many
// triangles as the 250-pixel canvas of the 3D view can show.
//
// label_surfaces keeps the surfaces per brick of 16^3 cubes, so that after an edit only the
// bricks around the changed voxels are rebuilt. Bricks are immutable and shared between copies:
// copying a label_surfaces is cheap, and a copy can be rebuilt on another thread while the
// original is drawn.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/box.h"
#include "imaging/label_volume.h"
#include "imaging/point3d.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "projection/projection_render.h"

namespace surfaces {

// A box of voxels, both ends included along each axis; lo > hi along an axis holds no voxels.
using voxel_region = imaging::box;

// A triangle mesh with shared vertices: positions in voxel-scaled coordinates, each triangle as
// three vertex indices, counter-clockwise about its outward normal.
struct triangle_mesh {
  std::vector<std::array<float, 3>> vertices;
  std::vector<std::array<std::uint32_t, 3>> triangles;
};

using imaging::label_value;

// The labels (1 ... 65535) that occur in plane 0 of the volume, ascending.
template <class T> std::vector<label_value> labels_present(const imaging::view3d<T>& labels);
std::vector<label_value> labels_present(const imaging::label_volume& labels);

// The grid factor for a volume of this size: 1 up to full_grid_limit voxels, else 2 or 4, the
// smallest that brings the cells within the limit (4 beyond that).
constexpr std::size_t default_full_grid_limit = std::size_t(1) << 23;  // 8 Mi voxels, e.g. 203^3
unsigned grid_factor_for(unsigned ni, unsigned nj, unsigned nk, std::size_t full_grid_limit = default_full_grid_limit);

// The surface of one label, on the full grid (factor 1) or a coarser one (2 or 4; other
// factors are taken as 1). widths: wi, wj, wk in millimetres.
template <class T>
triangle_mesh label_surface(const imaging::view3d<T>& labels, label_value label, const std::array<double, 3>& widths,
                            unsigned factor = 1);
triangle_mesh label_surface(const imaging::label_volume& labels, label_value label,
                            const std::array<double, 3>& widths, unsigned factor = 1);

class label_surfaces {
 public:
  // Cubes along each side of a brick.
  static constexpr unsigned brick_cubes = 16;

  // No volume, no surfaces.
  label_surfaces() = default;
  // The surfaces of the labels in plane 0 of labels (of every label, or of those listed in only).
  template <class T>
  label_surfaces(const imaging::view3d<T>& labels, const std::array<double, 3>& widths, unsigned factor = 1);
  template <class T>
  label_surfaces(const imaging::view3d<T>& labels, const std::array<double, 3>& widths, unsigned factor,
                 std::vector<label_value> only);
  label_surfaces(const imaging::label_volume& labels, const std::array<double, 3>& widths, unsigned factor = 1);

  // The voxels a rebuild after a change in `changed` reads: the changed voxels, the rest of the
  // bricks around them and one cell more, clipped to the volume. Empty when nothing is to do.
  voxel_region rebuild_reads(const voxel_region& changed) const;

  // Rebuilds the bricks whose surfaces can depend on the voxels in `changed` (clipped to the
  // volume), from labels of the size the surfaces were built for. False, with nothing changed,
  // when labels has another size. The labels' width need not be the one the surfaces were built
  // from (the storage may have widened since).
  template <class T> bool rebuild(const imaging::view3d<T>& labels, const voxel_region& changed);
  bool rebuild(const imaging::label_volume& labels, const voxel_region& changed);
  // The same from a part of the volume: part(i, j, k) is voxel (i + i0, j + j0, k + k0), and
  // part must hold at least rebuild_reads(changed) (false otherwise), so that a background
  // rebuild can work on a copy of just those voxels.
  template <class T>
  bool rebuild(const imaging::view3d<T>& part, unsigned i0, unsigned j0, unsigned k0, const voxel_region& changed);

  // Labels that have a surface, ascending (on a coarse grid a label of a few voxels may have
  // none).
  std::vector<label_value> labels() const;
  std::size_t triangle_count(label_value label) const;
  // The label's whole surface, bricks joined (vertices on brick faces shared).
  triangle_mesh mesh(label_value label) const;

  // Draws the label's surface into the 3D view's canvas: voxel-scaled point w goes to
  // E*(w - h) + F, as the slices (see projection_render.h).
  void draw(label_value label, const vnl_matrix<double>& E, const imaging::point3d& h, const vnl_vector<double>& F,
            projection::rgb colour, imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth) const;

  unsigned ni() const { return n_[0]; }
  unsigned nj() const { return n_[1]; }
  unsigned nk() const { return n_[2]; }
  const std::array<double, 3>& widths() const { return widths_; }
  unsigned factor() const { return factor_; }
  // Approximate heap bytes of the surfaces (bricks shared with copies counted in full).
  std::size_t memory_bytes() const;

  // One label's surface within one brick. Vertices are packed half-cell positions from the
  // brick's origin (x | y << 8 | z << 16); corners: three vertex indices per triangle.
  struct brick_mesh {
    label_value label = 0;
    std::vector<std::uint32_t> vertices;
    std::vector<std::uint16_t> corners;
  };
  struct brick {
    std::vector<brick_mesh> meshes;  // ascending labels
  };

 private:
  template <class T> struct source;
  void set_up(unsigned ni, unsigned nj, unsigned nk, const std::array<double, 3>& widths, unsigned factor);
  template <class T>
  void build_bricks(const source<T>& src, const std::array<unsigned, 3>& lo, const std::array<unsigned, 3>& hi);
  // Adds delta (which may be negative) to the label's triangle count.
  void count_triangles(label_value label, std::ptrdiff_t delta);

  std::array<unsigned, 3> n_{0, 0, 0};      // voxels
  std::array<unsigned, 3> grid_{0, 0, 0};   // grid cells (voxels / factor, rounded up)
  std::array<unsigned, 3> bricks_{0, 0, 0};  // bricks along each axis
  std::array<double, 3> widths_{1, 1, 1};
  unsigned factor_ = 1;
  // The labels to build, ascending; every label when every_label_.
  bool every_label_ = true;
  std::vector<label_value> only_;
  std::vector<std::shared_ptr<const brick>> brick_grid_;  // null: no surface in the brick
  // (label, triangles) of the labels that have any, ascending: as short as the labels present,
  // so that copying the surfaces for a rebuild costs nothing per possible label.
  std::vector<std::pair<label_value, std::size_t>> triangles_per_label_;
};

}  // namespace surfaces
