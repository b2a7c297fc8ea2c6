/*
 * Smooths float views with a separable Gaussian and grows binary masks by a list of offsets. The
 * smoothing runs along rows into a temporary plane and then along columns into the destination,
 * one plane at a time. The offsets from disk_offsets can be handed to binary_dilate, which
 * combines them with each true pixel.
 */
#include "imaging/filters.h"

#include <algorithm>
#include <cmath>

namespace imaging {

void gauss_filter_2d(const view2d<float>& src, view2d<float>& dst, double sigma, unsigned half_width)
{
  const unsigned ni = src.ni(), nj = src.nj(), np = src.nplanes();
  dst.set_size(ni, nj, np);
  if (ni == 0 || nj == 0) return;

  const int hw = int(half_width);
  std::vector<double> taps(2 * half_width + 1);
  double sum = 0;
  // Tap x is stored at index x + hw, so index 0 holds the leftmost one.
  for (int x = -hw; x <= hw; ++x) sum += taps[x + hw] = std::exp(-double(x) * x / (2 * sigma * sigma));
  for (double& t : taps) t /= sum;

  std::vector<float> tmp(std::size_t(ni) * nj);
  for (unsigned p = 0; p < np; ++p) {
    // along i
    for (unsigned j = 0; j < nj; ++j) {
      const float* row = src.top_left_ptr() + p * src.planestep() + j * src.jstep();
      const std::ptrdiff_t is = src.istep();
      float* out = tmp.data() + std::size_t(j) * ni;
      for (unsigned i = 0; i < ni; ++i) {
        double acc = 0;
        // Clips the taps to the row: with ni = 5 and hw = 2, i = 0 uses x from 0 to 2 and i = 4
        // uses -2 to 0.
        int lo = std::max(-hw, -int(i)), hi = std::min(hw, int(ni) - 1 - int(i));
        for (int x = lo; x <= hi; ++x) acc += taps[x + hw] * row[(long(i) + x) * is];
        out[i] = float(acc);
      }
    }
    // along j
    for (unsigned j = 0; j < nj; ++j) {
      float* out = dst.top_left_ptr() + p * dst.planestep() + j * dst.jstep();
      const std::ptrdiff_t os = dst.istep();
      int lo = std::max(-hw, -int(j)), hi = std::min(hw, int(nj) - 1 - int(j));
      for (unsigned i = 0; i < ni; ++i) {
        double acc = 0;
        for (int y = lo; y <= hi; ++y) acc += taps[y + hw] * tmp[std::size_t(long(j) + y) * ni + i];
        out[i * os] = float(acc);
      }
    }
  }
}

// The comparison is strict, so radius 1 gives only (0, 0), radius 1.5 gives the 3 x 3 square, and
// radius 0 gives an empty list, with which binary_dilate marks nothing.
std::vector<std::pair<int, int>> disk_offsets(double radius)
{
  std::vector<std::pair<int, int>> offsets;
  const double r2 = radius * radius;
  const int r = int(std::ceil(radius));
  for (int dj = -r; dj <= r; ++dj)
    for (int di = -r; di <= r; ++di)
      if (double(di) * di + double(dj) * dj < r2) offsets.emplace_back(di, dj);
  return offsets;
}

void binary_dilate(const view2d<bool>& src, view2d<bool>& dst, const std::vector<std::pair<int, int>>& offsets)
{
  const unsigned ni = src.ni(), nj = src.nj();
  // Results gather in a separate view, so pixels set here are not taken for sources later in the
  // scan.
  view2d<bool> out(ni, nj, 1);
  out.fill(false);
  // Each true source pixel marks every destination pixel that would see it through an offset.
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) {
      if (!src(i, j)) continue;
      for (const auto& o : offsets) {
        // The offset is subtracted because the destination looks towards the source: offset (1, 0)
        // makes source i = 5 mark i = 4. Signed arithmetic lets positions left of or above the
        // view show up as negative.
        long a = long(i) - o.first, b = long(j) - o.second;
        if (a >= 0 && b >= 0 && a < long(ni) && b < long(nj)) out(unsigned(a), unsigned(b)) = true;
      }
    }
  dst = out;
}

}  // namespace imaging
