#include "imaging/orientation.h"

#include <algorithm>
#include <cmath>

namespace imaging {

namespace {

// Letter of a patient direction: the positive and the negative end of each axis.
char letter(int axis, bool positive)
{
  static constexpr char ends[3][2] = {{'R', 'L'}, {'A', 'P'}, {'I', 'S'}};
  return ends[axis][positive ? 1 : 0];
}

// The format whose columns and rows run along these volume axes.
slice_format format_with(int column, int row)
{
  for (int f = 0; f < 6; ++f) {
    const slice_frame a = *slice_axes(slice_format(f));
    if (a.column == column && a.row == row) return slice_format(f);
  }
  return slice_format::IJ;  // not reached for two different axes
}

}  // namespace

std::array<patient_direction, 3> nearest_patient_axes(const volume_geometry& g)
{
  // The six ways of giving the three voxel axes three different patient axes; the first of equal
  // sums wins, so that ties keep the voxel axes' own order.
  std::array<int, 3> best{0, 1, 2}, p{0, 1, 2};
  double best_sum = -1.0;
  do {
    double sum = 0.0;
    for (int a = 0; a < 3; ++a) sum += std::fabs(g.direction_at(p[std::size_t(a)], a));
    if (sum > best_sum) {
      best_sum = sum;
      best = p;
    }
  } while (std::next_permutation(p.begin(), p.end()));
  std::array<patient_direction, 3> out;
  for (int a = 0; a < 3; ++a) {
    const int axis = best[std::size_t(a)];
    out[std::size_t(a)] = {axis, g.direction_at(axis, a) >= 0.0};
  }
  return out;
}

slice_format anatomical_format(const volume_geometry& g, anatomical_plane plane, side_convention c)
{
  const std::array<patient_direction, 3> m = nearest_patient_axes(g);
  int voxel_axis[3] = {0, 1, 2};  // the voxel axis along each patient axis
  for (int a = 0; a < 3; ++a) voxel_axis[m[std::size_t(a)].axis] = a;
  // Whether an index runs towards the end that columns (rows) should run to, left to right (top
  // to bottom) on the screen.
  auto runs_towards = [&](int patient, bool positive_end) {
    return m[std::size_t(voxel_axis[patient])].positive == positive_end;
  };
  // Columns towards the patient's left (radiological) or right; rows towards posterior (axial)
  // or inferior; sagittal columns towards posterior.
  const bool to_left = c == side_convention::radiological;
  int column = 0, row = 0;
  bool column_ok = true, row_ok = true;
  switch (plane) {
    case anatomical_plane::axial:
      column = 0;
      row = 1;
      column_ok = runs_towards(0, to_left);
      row_ok = runs_towards(1, true);
      break;
    case anatomical_plane::coronal:
      column = 0;
      row = 2;
      column_ok = runs_towards(0, to_left);
      row_ok = runs_towards(2, false);
      break;
    case anatomical_plane::sagittal:
      column = 1;
      row = 2;
      column_ok = runs_towards(1, true);
      row_ok = runs_towards(2, false);
      break;
  }
  return flipped(format_with(voxel_axis[column], voxel_axis[row]), !column_ok, !row_ok);
}

std::optional<edge_letters> side_letters(const volume_geometry& g, slice_format f)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a) return std::nullopt;
  const std::array<patient_direction, 3> m = nearest_patient_axes(g);
  const patient_direction c = m[std::size_t(a->column)], r = m[std::size_t(a->row)];
  // Screen x grows along the column axis, or against it when the columns are reversed.
  const bool right_positive = c.positive != a->flip_column, bottom_positive = r.positive != a->flip_row;
  return edge_letters{letter(c.axis, !right_positive), letter(c.axis, right_positive), letter(r.axis, !bottom_positive),
                      letter(r.axis, bottom_positive)};
}

}  // namespace imaging
