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

point3d slice_to_world(slice_format f, double x, double y, double s)
{
  const auto w = to_axis_order<double>(f, {x, y, s});
  return w ? point3d((*w)[0], (*w)[1], (*w)[2]) : point3d();
}

std::optional<slice_location> locate(slice_format f, const point3d& world, double wi, double wj, double wk)
{
  const auto p = to_slice_order<double>(f, {world.x / wi, world.y / wj, world.z / wk});
  if (!p) return std::nullopt;
  return slice_location{p->column, p->row, cell_index(p->normal)};
}

}  // namespace imaging
