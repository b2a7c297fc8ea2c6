#include "slices/slice_mapping.h"

#include <cmath>
#include <limits>

namespace slices {

double normal_width(imaging::slice_format f, double wi, double wj, double wk)
{
  switch (f) {
    case imaging::slice_format::IJ:
    case imaging::slice_format::JI: return wk;
    case imaging::slice_format::IK:
    case imaging::slice_format::KI: return wj;
    case imaging::slice_format::JK:
    case imaging::slice_format::KJ: return wi;
  }
  return 0.0;
}

std::pair<double, double> axis_widths(imaging::slice_format f, double wi, double wj, double wk)
{
  switch (f) {
    case imaging::slice_format::IJ: return {wi, wj};
    case imaging::slice_format::JI: return {wj, wi};
    case imaging::slice_format::IK: return {wi, wk};
    case imaging::slice_format::KI: return {wk, wi};
    case imaging::slice_format::JK: return {wj, wk};
    case imaging::slice_format::KJ: return {wk, wj};
  }
  return {0.0, 0.0};
}

imaging::point3d slice_to_world(imaging::slice_format f, double x, double y, double s)
{
  switch (f) {
    case imaging::slice_format::IJ: return {x, y, s};
    case imaging::slice_format::JI: return {y, x, s};
    case imaging::slice_format::IK: return {x, s, y};
    case imaging::slice_format::KI: return {y, s, x};
    case imaging::slice_format::JK: return {s, x, y};
    case imaging::slice_format::KJ: return {s, y, x};
  }
  return {};
}

unsigned nearest_index(double coordinate, double width)
{
  // nearbyint under the default rounding mode rounds halves to even.
  const double r = std::nearbyint(coordinate / width);
  if (!(r > 0.0)) return 0;  // negative, zero or NaN
  if (r >= double(std::numeric_limits<unsigned>::max())) return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(r);
}

namespace detail {

double histogram_level(const imaging::histogram& h, double min, double max, double fraction)
{
  const auto& counts = h.counts();
  const double total = h.total();
  if (!(total > 0)) return min;
  double sum = 0.0;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    sum += counts[j] / total;
    if (sum > fraction) return min + (max - min) * (double(j) + 0.5) / double(counts.size());
  }
  return min;
}

}  // namespace detail
}  // namespace slices
