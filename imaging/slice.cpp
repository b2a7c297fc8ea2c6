/*
 * Converts between world points and slice pixels and gives slice counts and widths, taking the
 * axis order from slice_axes() through to_slice_order() and to_axis_order(). Those only reorder
 * values, so slice_to_world and locate undo reversed axes themselves.
 */
#include "imaging/slice.h"

namespace imaging {

unsigned n_slices(const view3d_base& v, slice_format f)
{
  const auto n = to_slice_order<unsigned>(f, {v.ni(), v.nj(), v.nk()});
  return n ? n->normal : 0;
}

along_slice<double> slice_widths(slice_format f, double wi, double wj, double wk)
{
  return to_slice_order<double>(f, {wi, wj, wk}).value_or(along_slice<double>{0.0, 0.0, 0.0});
}

namespace {

// Where the last voxel along each axis lies (n - 1 widths), for the reversed axes of a format.
double last_centre(const voxel_grid& grid, int axis)
{
  const auto a = std::size_t(axis);
  // Converted to double before subtracting, so that a size of 0 gives -1 and does not wrap around.
  return (double(grid.size[a]) - 1.0) * grid.widths[a];
}

}  // namespace

point3d slice_to_world(slice_format f, const voxel_grid& grid, double x, double y, double s)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a) return point3d();
  // Must come before the reordering, while x still belongs to the column axis. With 10 voxels of
  // width 2 the last centre is 18, so x = 12 becomes 6.
  if (a->flip_column) x = last_centre(grid, a->column) - x;
  if (a->flip_row) y = last_centre(grid, a->row) - y;
  const auto w = to_axis_order<double>(f, {x, y, s});
  return point3d((*w)[0], (*w)[1], (*w)[2]);
}

std::optional<slice_location> locate(slice_format f, const voxel_grid& grid, const point3d& world)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a) return std::nullopt;
  const auto& w = grid.widths;
  // Dereferenced unchecked below, since slice_axes() has already accepted f.
  const auto p = to_slice_order<double>(f, {world.x / w[0], world.y / w[1], world.z / w[2]});
  slice_location at{p->column, p->row, cell_index(p->normal)};
  // The inverse of slice_to_world, in pixels: world 6 at width 2 is index 3, shown at column 10 -
  // 1 - 3 = 6.
  if (a->flip_column) at.column = double(grid.size[std::size_t(a->column)]) - 1.0 - at.column;
  if (a->flip_row) at.row = double(grid.size[std::size_t(a->row)]) - 1.0 - at.row;
  return at;
}

}  // namespace imaging
