#pragma once
// Software renderer of the projection view: a depth-buffered rasteriser that draws the three
// orthogonal slices through a voxel, as textured planes, and the wire-frame box of the volume
// into a byte canvas under an orthographic view.
//
// Display coordinates: x is the canvas column (0 at the left), y the canvas row (0 at the top),
// z the depth; a greater depth is nearer. Every operation writes a pixel only where its depth is
// strictly greater than the stored one and then stores its own depth there as a float, so equal
// depths keep what was drawn first.
//
// Voxel types: the displayable ones (imaging/displayable.h).

#include <cstdint>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/point3d.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"

namespace projection {

// Canvas planes a slice is written into.
enum class writer_kind {
  first_plane,  // slice plane 0 into canvas plane 0
  grey,         // slice plane 0 into canvas planes 0, 1 and 2
  colour        // slice plane p into canvas plane p, p = 0, 1, 2
};

// The byte shown for a mapped value: rounded half away from zero (values <= 0 go down), then
// the low eight bits of that integer. Infinite and NaN values give 0.
std::uint8_t mapped_byte(double value);

// The view of a volume of ni x nj x nk voxels of widths wi, wj, wk turned by theta about its j
// axis and tilted by phi: (s Rx(phi)) Ry(theta), where s makes the volume's diagonal span the
// 250-pixel canvas.
vnl_matrix<double> view_matrix(unsigned ni, unsigned nj, unsigned nk, double wi, double wj, double wk, double theta,
                               double phi);
// The canvas centre (124.5, 124.5, 0), where the volume centre lands.
vnl_vector<double> view_offset();

// Draws the slices ij at k0, jk at i0 and ik at j0, in that order. The volume's world point
// (i*wi, j*wj, k*wk) goes to E*(w - h) + F, h being the half extents of the volume. The caller
// keeps i0 < ni, j0 < nj, k0 < nk. A voxel value v is shown as mapped_byte(v*gain + offset).
template <class T>
void draw_orthogonal_slices(const imaging::view3d<T>& volume, double gain, double offset, double wi, double wj,
                            double wk, unsigned i0, unsigned j0, unsigned k0, const vnl_matrix<double>& E,
                            const vnl_vector<double>& F, imaging::view2d<std::uint8_t>& canvas,
                            imaging::view2d<float>& depth);

// Draws a slice as a textured quadrilateral. M (3 x 3) maps slice coordinates (u, v, 1) to
// display (x, y, z); slice pixel (u, v) is sampled at the nearest voxel. On a three-plane canvas a
// three-plane slice is drawn in colour and any other in grey from its first plane.
template <class T>
void draw_slice(const imaging::view2d<T>& slice, double gain, double offset, const vnl_matrix<double>& M,
                imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth);

// Rows of the inverse slice map: u = inv[0][0]*x + inv[0][1]*y + inv[0][2], v likewise with
// inv[1].
using inverse_map = double[2][3];

struct point2 {
  double x = 0, y = 0;
};

// Fills one triangle of a slice: depth zx*x + zy*y + z0, slice position by the inverse map,
// both evaluated incrementally along each row.
template <class T>
void fill_triangle(const imaging::view2d<T>& slice, double gain, double offset, const inverse_map& inv, double zx,
                   double zy, double z0, point2 c0, point2 c1, point2 c2, imaging::view2d<std::uint8_t>& canvas,
                   imaging::view2d<float>& depth, writer_kind kind);

// The rows and, for each row, the columns that a triangle covers.
class triangle_scanner {
 public:
  triangle_scanner(point2 a, point2 b, point2 c);

  // ceil of the lowest and floor of the highest corner y. Rows beyond +-1e9 are clamped there;
  // corners that are not numbers give an empty range (first > last).
  int first_row() const { return first_row_; }
  int last_row() const { return last_row_; }

  // Span [lo, hi] of the triangle at the real row y.
  void span(double y, double& lo, double& hi) const;
  // Columns [first, last] at the integer row y, widened to the corners lying within half a row;
  // first > last when there are none.
  void integer_span(int y, int& first, int& last) const;

  // Corners ordered by y, greatest first.
  const point2& corner(int n) const { return p_[n]; }

 private:
  struct edge {
    double slope = 0, intercept = 0;
    double at(double y) const { return slope * y + intercept; }
  };
  static edge make_edge(point2 start, point2 end);

  point2 p_[3];
  edge e01_, e02_, e12_;
  int first_row_ = 1, last_row_ = 0;
};

// Draws the twelve edges of the box with corner a and opposite corner d (world offsets from the
// volume centre, turned into display coordinates by E*p + F) into plane 0 of target.
void draw_box(const imaging::point3d& a, const imaging::point3d& d, const vnl_matrix<double>& E,
              const vnl_vector<double>& F, std::uint8_t colour, imaging::view2d<std::uint8_t>& target,
              imaging::view2d<float>& depth);

// Draws the segment between two display points into plane 0 of target.
void draw_line(imaging::point3d p, imaging::point3d q, std::uint8_t colour, imaging::view2d<std::uint8_t>& target,
               imaging::view2d<float>& depth);

// Clips the segment to x in [0, width - 1] and y in [0, height - 1], moving all three coordinates
// along it. False when nothing is left to draw (also for an empty target or a point whose x or y
// is not finite).
bool clip_line(imaging::point3d& p, imaging::point3d& q, unsigned width, unsigned height);

}  // namespace projection

#include <cstddef>

namespace projection {

// ---- Surfaces -------------------------------------------------------------------------------

// Colour of a surface where it faces the viewer.
struct rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Share of its colour that a surface keeps where it is seen edge-on: light falls from the viewer
// (Lambert), with this much ambient light so that the silhouette stays visible.
constexpr double ambient_light = 0.25;

// Draws the triangles of a mesh whose vertices are display points: display[3*v .. 3*v+2] are x,
// y and z of vertex v, and corners[3*t .. 3*t+2] the vertices of triangle t (indices below
// n_vertices; a triangle with another index is skipped). A triangle's outward side is the one
// about which its corners a, b, c run counter-clockwise; with n = (b - a) x (c - a) it faces the
// viewer when n.z > 0 (n.z < 0 when reversed, for a view that mirrors). Triangles facing away are
// skipped: the meshes are closed, so their near side hides them. Each drawn triangle is flat,
// shaded by the cosine between n and the viewing direction, and covers the canvas pixels that
// triangle_scanner gives it, with its depth plane (clamped to its corners' depths) through the
// shared depth buffer. Canvas planes 0, 1 and 2 (those present) take red, green and blue.
template <class Index>
void draw_triangles(const float* display, std::size_t n_vertices, const Index* corners, std::size_t n_triangles,
                    rgb colour, bool reversed, imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth);

// A mesh in voxel-scaled world coordinates (index x width, millimetres) drawn like the slices:
// vertex w (positions[3*v .. 3*v+2]) goes to E*(w - h) + F. Triangles as in draw_triangles.
void draw_mesh(const float* positions, std::size_t n_vertices, const std::uint32_t* corners, std::size_t n_triangles,
               const vnl_matrix<double>& E, const imaging::point3d& h, const vnl_vector<double>& F, rgb colour,
               imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth);

}  // namespace projection
