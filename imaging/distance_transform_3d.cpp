/*
 * Turns a grid of zeros and infinities into squared distances by three sweeps over the same array,
 * along i, j and then k. Each sweep takes the values the previous one left as the starting heights
 * of its parabolas, so the squared offsets of the three axes add up. Lines are gathered into
 * double scratch, solved by the envelope routine and written back as float, with work units shared
 * out by parallel_ranges. A stop request ends the current sweep and the whole call.
 */
#include "imaging/distance_transform_3d.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "imaging/parallel.h"

namespace imaging {

namespace {

double usable(double w) { return std::isfinite(w) && w > 0 ? w : 1.0; }

// One line: out[p] = min over q of w²(p - q)² + in[q]. v and z are the envelope's scratch.
void envelope(const double* in, double* out, std::size_t n, double w2, std::vector<std::size_t>& v,
              std::vector<double>& z)
{
  std::size_t k = 0;
  bool any = false;
  for (std::size_t q = 0; q < n; ++q) {
    // An infinite entry has no parabola, and letting it in would put infinity into the crossing
    // computed below.
    if (!(in[q] < std::numeric_limits<double>::infinity())) continue;
    if (!any) {
      v[0] = q;
      z[0] = -std::numeric_limits<double>::infinity();
      z[1] = std::numeric_limits<double>::infinity();
      any = true;
      continue;
    }
    for (;;) {
      const std::size_t r = v[k];
      // Position where the parabolas of q and r are equal; left of it r is lower, right of it q.
      // With w2 = 1 and zeros at 0 and 3 only, s = 9 / 6 = 1.5, so positions 0 and 1 measure to 0,
      // and 2 and 3 to 3.
      const double s = ((in[q] + w2 * double(q) * double(q)) - (in[r] + w2 * double(r) * double(r))) /
                       (2.0 * w2 * (double(q) - double(r)));
      // The top parabola would begin to the right of where q already beats it, so it is dropped
      // and q is tried against the one beneath.
      if (s <= z[k] && k > 0) {
        --k;
        continue;
      }
      if (s <= z[k]) {  // k == 0: q hides r everywhere
        v[0] = q;
        z[1] = std::numeric_limits<double>::infinity();
        break;
      }
      ++k;
      v[k] = q;
      z[k] = s;
      z[k + 1] = std::numeric_limits<double>::infinity();
      break;
    }
  }
  if (!any) {
    for (std::size_t p = 0; p < n; ++p) out[p] = std::numeric_limits<double>::infinity();
    return;
  }
  // Positions only grow, so k never steps back; the infinity closing the last interval stops the
  // search.
  k = 0;
  for (std::size_t p = 0; p < n; ++p) {
    while (z[k + 1] < double(p)) ++k;
    const double d = double(p) - double(v[k]);
    out[p] = w2 * d * d + in[v[k]];
  }
}

}  // namespace

bool squared_distance_3d(std::vector<float>& d, unsigned ni, unsigned nj, unsigned nk,
                         const std::array<double, 3>& widths, const std::atomic<bool>* stop)
{
  const std::array<std::size_t, 3> size{ni, nj, nk};
  const std::array<std::size_t, 3> step{1, std::size_t(ni), std::size_t(ni) * nj};
  const std::size_t total = std::size_t(ni) * nj * nk;
  if (total == 0) return true;
  // Lines along j and k are taken a group of neighbours along i at a time, so that each voxel
  // read or written shares its cache line with the group's others.
  constexpr std::size_t group = 16;
  for (int axis = 0; axis < 3; ++axis) {
    const std::size_t n = size[std::size_t(axis)], s = step[std::size_t(axis)];
    // With one voxel on the axis, each value is already its own minimum.
    if (n == 1) continue;
    const double w = usable(widths[std::size_t(axis)]), w2 = w * w;
    // Lines along axis, numbered by the other two coordinates (a faster than b).
    const int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
    const std::size_t na = size[std::size_t(a)], nb = size[std::size_t(b)];
    // Lines along i are contiguous already, so they gain nothing from grouping.
    const std::size_t width = axis == 0 ? 1 : group;
    // Rounded up: 40 lines in groups of 16 make 3 units, the last holding 8.
    const std::size_t groups_per_b = (na + width - 1) / width;
    std::atomic<bool> stopped{false};
    parallel_ranges(groups_per_b * nb, [&](std::size_t first, std::size_t last) {
      // Scratch belongs to one call of the lambda, so concurrent ranges do not share it.
      std::vector<double> in(n * width), out(n), z(n + 1);
      std::vector<std::size_t> v(n);
      for (std::size_t unit = first; unit < last; ++unit) {
        // Polled only at unit numbers divisible by 64, to keep the atomic read rare.
        if (stop && (unit & 63) == 0 && stop->load()) {
          stopped = true;
          return;
        }
        const std::size_t a0 = (unit % groups_per_b) * width, bb = unit / groups_per_b;
        const std::size_t lines = std::min(width, na - a0);
        float* p = d.data() + a0 * step[std::size_t(a)] + bb * step[std::size_t(b)];
        for (std::size_t q = 0; q < n; ++q) {
          const float* row = p + q * s;
          for (std::size_t g = 0; g < lines; ++g) in[g * n + q] = row[g * step[std::size_t(a)]];
        }
        for (std::size_t g = 0; g < lines; ++g) {
          const double* line = in.data() + g * n;
          bool any = false, all = true;
          for (std::size_t q = 0; q < n; ++q) {
            any = any || line[q] < std::numeric_limits<double>::infinity();
            all = all && line[q] == 0;
          }
          // Both kinds of line would come out unchanged: no finite value to spread, or zero
          // everywhere already.
          if (!any || all) continue;
          envelope(line, out.data(), n, w2, v, z);
          float* target = p + g * step[std::size_t(a)];
          for (std::size_t q = 0; q < n; ++q) target[q * s] = float(out[q]);
        }
      }
    });
    if (stopped) return false;
  }
  return true;
}

}  // namespace imaging
