#pragma once
// Gaussian smoothing, thresholding and binary dilation of 2D views.

#include <utility>
#include <vector>

#include "imaging/view2d.h"

namespace imaging {

// Taps exp(-x^2 / (2 sigma^2)) for x = -half_width .. half_width, normalised to sum 1; applied
// along i, then along j, to every plane. Pixels beyond the edges count as 0 and the taps are not
// renormalised there. dst keeps its memory when it already has src's size (it may be a plane
// of a larger image), and may not share memory with src.
void gauss_filter_2d(const view2d<float>& src, view2d<float>& dst, double sigma, unsigned half_width);

// True where lo <= value <= hi (plane 0).
template <class T> view2d<bool> threshold_inside(const view2d<T>& src, T lo, T hi)
{
  view2d<bool> out(src.ni(), src.nj(), 1);
  if (src.nplanes() == 0) return out;
  for (unsigned j = 0; j < src.nj(); ++j)
    for (unsigned i = 0; i < src.ni(); ++i) {
      T x = src(i, j);
      out(i, j) = lo <= x && x <= hi;
    }
  return out;
}

// All offsets (di, dj) with di^2 + dj^2 < radius^2.
std::vector<std::pair<int, int>> disk_offsets(double radius);

// dst(i, j) is true when src(i + di, j + dj) is true for some offset; outside src counts false.
void binary_dilate(const view2d<bool>& src, view2d<bool>& dst, const std::vector<std::pair<int, int>>& offsets);

}  // namespace imaging
