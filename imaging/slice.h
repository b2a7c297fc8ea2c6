#pragma once
// 2D slices of a volume in the six axis orders, and the mapping between world points and slice
// pixels. A slice shares the volume's memory.
//
// slice_axes() is the one table of the formats; every function here derives from it. A format
// may show its columns or rows reversed (flipped()): the slice is then a view with a negative
// step along that axis, and its pixel 0 shows the axis's last voxel.

#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "imaging/point3d.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"

namespace imaging {

// Columns/rows of the slice: IJ = (i, j) at k, JI = (j, i) at k, IK = (i, k) at j,
// KI = (k, i) at j, JK = (j, k) at i, KJ = (k, j) at i.
enum class slice_format { IJ = 0, JI = 1, IK = 2, KI = 3, JK = 4, KJ = 5 };

namespace detail {
constexpr int flip_columns_bit = 8, flip_rows_bit = 16, base_format_bits = 7;
}  // namespace detail

// Format f with its columns (right to left) and/or rows (bottom to top) reversed.
constexpr slice_format flipped(slice_format f, bool columns, bool rows)
{
  return slice_format(int(f) | (columns ? detail::flip_columns_bit : 0) | (rows ? detail::flip_rows_bit : 0));
}
// One of the six formats, without reversed axes.
constexpr slice_format unflipped(slice_format f) { return slice_format(int(f) & detail::base_format_bits); }

// The volume axes (0 = i, 1 = j, 2 = k) that a slice's columns and rows run along, and its
// normal, along which the slices are counted; and whether the columns or rows are reversed.
struct slice_frame {
  int column, row, normal;
  bool flip_column = false, flip_row = false;
};

// The axes of a format; none for a value that is not one of the six, flipped or not.
inline std::optional<slice_frame> slice_axes(slice_format f)
{
  static constexpr slice_frame table[] = {
      {0, 1, 2},  // IJ
      {1, 0, 2},  // JI
      {0, 2, 1},  // IK
      {2, 0, 1},  // KI
      {1, 2, 0},  // JK
      {2, 1, 0},  // KJ
  };
  const int n = int(f), flips = detail::flip_columns_bit | detail::flip_rows_bit;
  const auto base = static_cast<std::size_t>(n & detail::base_format_bits);
  if ((n & ~(detail::base_format_bits | flips)) != 0 || base >= sizeof table / sizeof table[0]) return std::nullopt;
  slice_frame frame = table[base];
  frame.flip_column = (n & detail::flip_columns_bit) != 0;
  frame.flip_row = (n & detail::flip_rows_bit) != 0;
  return frame;
}

// Three values along a slice's columns, rows and normal.
template <class T> struct along_slice {
  T column, row, normal;
};

// Values given per volume axis (i, j, k) in a format's slice order, and back (a reordering only:
// reversed axes change nothing here); none for an unknown format.
template <class T> std::optional<along_slice<T>> to_slice_order(slice_format f, const std::array<T, 3>& by_axis)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a) return std::nullopt;
  return along_slice<T>{by_axis[std::size_t(a->column)], by_axis[std::size_t(a->row)], by_axis[std::size_t(a->normal)]};
}
template <class T> std::optional<std::array<T, 3>> to_axis_order(slice_format f, const along_slice<T>& v)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a) return std::nullopt;
  std::array<T, 3> out{};
  out[std::size_t(a->column)] = v.column;
  out[std::size_t(a->row)] = v.row;
  out[std::size_t(a->normal)] = v.normal;
  return out;
}

// Number of slices along the format's normal axis (0 for an unknown format).
unsigned n_slices(const view3d_base& volume, slice_format f);

// The slice at index along the normal axis; an empty view when index is out of range.
template <class T> view2d<T> slice(const view3d<T>& v, unsigned index, slice_format f)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a || index >= n_slices(v, f)) return view2d<T>();
  const std::array<unsigned, 3> size{v.ni(), v.nj(), v.nk()};
  const std::array<std::ptrdiff_t, 3> step{v.istep(), v.jstep(), v.kstep()};
  const auto c = std::size_t(a->column), r = std::size_t(a->row), n = std::size_t(a->normal);
  T* top_left = v.origin_ptr() + std::ptrdiff_t(index) * step[n];
  // A reversed axis starts at its last voxel and steps back.
  if (a->flip_column && size[c] > 0) top_left += std::ptrdiff_t(size[c] - 1) * step[c];
  if (a->flip_row && size[r] > 0) top_left += std::ptrdiff_t(size[r] - 1) * step[r];
  return view2d<T>(v.memory(), top_left, size[c], size[r], v.nplanes(), a->flip_column ? -step[c] : step[c],
                   a->flip_row ? -step[r] : step[r], v.planestep());
}

template <class T> view2d<T> slice_ij(const view3d<T>& v, unsigned k) { return slice(v, k, slice_format::IJ); }
template <class T> view2d<T> slice_jk(const view3d<T>& v, unsigned i) { return slice(v, i, slice_format::JK); }
template <class T> view2d<T> slice_ik(const view3d<T>& v, unsigned j) { return slice(v, j, slice_format::IK); }

// ---- slice pixels and world points ---------------------------------------------------------
//
// World point of voxel (i, j, k): (i*wi, j*wj, k*wk). A slice view shows pixel (column, row) at
// scene point (column * column width, row * row width); the slice at index s lies at world
// coordinate s * normal width along the normal axis. Pixel column c of a format with reversed
// columns shows voxel n - 1 - c of the n along its axis (rows likewise), so that the mapping
// needs the volume's size.

// The voxels that slices are cut from: their numbers along i, j, k and their widths.
struct voxel_grid {
  std::array<unsigned, 3> size{0, 0, 0};
  std::array<double, 3> widths{1.0, 1.0, 1.0};
};

// Widths along a format's columns, rows and normal from the voxel widths; 0, 0, 0 for an
// unknown format.
along_slice<double> slice_widths(slice_format f, double wi, double wj, double wk);

// The index along an axis of n voxels that pixel p of a slice shows, the axis reversed or not;
// the same function maps an index back to its pixel.
inline long shown_index(bool reversed, long p, unsigned n) { return reversed ? long(n) - 1 - p : p; }

// World point of scene point (x, y) on the slice at coordinate s along the normal; the origin
// for an unknown format.
point3d slice_to_world(slice_format f, const voxel_grid& grid, double x, double y, double s);

// Truncation toward zero that is defined for every double: results beyond +-2^40 are clamped
// (no image is that large), NaN gives -1.
inline long truncated_index(double c)
{
  constexpr double limit = 1099511627776.0;  // 2^40
  if (std::isnan(c)) return -1;
  if (c >= limit) return long(limit);
  if (c <= -limit) return -long(limit);
  return long(c);  // truncates toward zero
}

// The index of the pixel or slice whose cell holds c (in pixel or slice units): c + 0.5
// truncated toward zero, so -0.7 still gives 0 and -1.6 gives -1. Non-finite and huge values
// give an index outside any image (negative for NaN).
inline long cell_index(double c) { return truncated_index(c + 0.5); }

// Where a world point lies on the slices of a format: column and row in pixel units (not
// rounded) and the index of the slice that holds it (cell_index of its normal coordinate,
// which may lie outside the volume). None for an unknown format.
struct slice_location {
  double column = 0, row = 0;
  long index = -1;
};
std::optional<slice_location> locate(slice_format f, const voxel_grid& grid, const point3d& world);

}  // namespace imaging
