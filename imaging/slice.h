#pragma once
// 2D slices of a volume in the six axis orders, and the mapping between world points and slice
// pixels. A slice shares the volume's memory.
//
// slice_axes() is the one table of the formats; every function here derives from it, so that
// a view showing an axis reversed needs a new field in that table and its use in these
// functions, nothing in their callers.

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

// The volume axes (0 = i, 1 = j, 2 = k) that a slice's columns and rows run along, and its
// normal, along which the slices are counted.
struct slice_frame {
  int column, row, normal;
};

// The axes of a format; none for a value outside the enumeration.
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
  const auto n = static_cast<std::size_t>(f);
  if (n >= sizeof table / sizeof table[0]) return std::nullopt;
  return table[n];
}

// Three values along a slice's columns, rows and normal.
template <class T> struct along_slice {
  T column, row, normal;
};

// Values given per volume axis (i, j, k) in a format's slice order, and back; none for an
// unknown format.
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
  return view2d<T>(v.memory(), v.origin_ptr() + std::ptrdiff_t(index) * step[n], size[c], size[r], v.nplanes(), step[c],
                   step[r], v.planestep());
}

template <class T> view2d<T> slice_ij(const view3d<T>& v, unsigned k) { return slice(v, k, slice_format::IJ); }
template <class T> view2d<T> slice_jk(const view3d<T>& v, unsigned i) { return slice(v, i, slice_format::JK); }
template <class T> view2d<T> slice_ik(const view3d<T>& v, unsigned j) { return slice(v, j, slice_format::IK); }

// ---- slice pixels and world points ---------------------------------------------------------
//
// World point of voxel (i, j, k): (i*wi, j*wj, k*wk). A slice view shows pixel (column, row) at
// scene point (column * column width, row * row width); the slice at index s lies at world
// coordinate s * normal width along the normal axis.

// Widths along a format's columns, rows and normal from the voxel widths; 0, 0, 0 for an
// unknown format.
along_slice<double> slice_widths(slice_format f, double wi, double wj, double wk);

// World point of scene point (x, y) on the slice at coordinate s along the normal; the origin
// for an unknown format.
point3d slice_to_world(slice_format f, double x, double y, double s);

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
std::optional<slice_location> locate(slice_format f, const point3d& world, double wi, double wj, double wk);

}  // namespace imaging
