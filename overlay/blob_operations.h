#pragma once
// Label editing on one 2D slice of the overlay: the brush, blob selection, recolouring,
// deleting, copying between slices and hole filling. Plain functions on imaging views, which
// overlay_editing calls on the overlay's slices.
//
// Each is a template over the slice's pixel type, std::uint8_t or std::uint16_t (the two widths
// of an imaging::label_volume), so both widths run the same loop. A value the slice's type
// cannot hold (above 255 on a byte slice) is never written: the operation then changes nothing
// (the caller widens the storage first).
//
// Labels are read from plane 0; paint_disk and copy_slice write every plane, the other
// operations plane 0 (an overlay has one plane).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/flood_fill.h"
#include "imaging/label_volume.h"
#include "imaging/slice.h"
#include "imaging/view2d.h"

namespace blobs {

template <class T> using label_slice = imaging::view2d<T>;
using byte_slice = label_slice<std::uint8_t>;
using word_slice = label_slice<std::uint16_t>;
using imaging::label_value;
using chords = std::vector<imaging::chord>;

// The brush's radius in pixels: the default, and the range and step the user chooses it in.
constexpr double brush_radius = 1.5;
constexpr double min_brush_radius = 0.5;
constexpr double max_brush_radius = 50.0;
constexpr double brush_radius_step = 0.5;

// A point in pixel units of a slice (not rounded).
struct pixel_point {
  double x = 0, y = 0;
};

// ---- brush --------------------------------------------------------------------------------

// Every pixel (i, j) with (i - x)^2 + (j - y)^2 < r^2 gets value in every plane; x and y are
// pixel coordinates, not rounded.
template <class T> void paint_disk(label_slice<T>& slice, double x, double y, double r, label_value value);

// The same with rows scaled: (i - x)^2 + (row_scale * (j - y))^2 < r^2, a disk of radius r
// measured in columns when rows are row_scale columns wide (a cut through a ball of anisotropic
// voxels). row_scale 1 is paint_disk.
template <class T>
void paint_ellipse(label_slice<T>& slice, double x, double y, double r, double row_scale, label_value value);

// The longest distance between two disks of a stroke of radius r, in pixels: r below 1, 1 up to
// r = 2 (the classic one-pixel step), sqrt(r / 2) beyond. Stamps at most 1.1 steps apart (see
// brush_steps) paint every pixel closer to the path than 0.8 r, and from r = 2 on every pixel
// closer than r - 0.1, so a fast drag leaves no gap and a large brush paints few disks.
double brush_step(double r);

// The centres of one brush move at step length step: last + m * (to - last) / n for m = 1 .. n,
// where n = trunc(|to - last| / step + 0.9), so none at last itself and the last one at to.
// stamp(x, y) is called for the centres that lie within reach of the rectangle [0, ni - 1] x
// [0, nj - 1] (the others cannot paint), so a huge jump is cheap. Returns n.
//
// last is the centre of the stroke's last disk. It becomes to when a disk was placed there, and
// stays when the move was too short for one, so that a slow drag adds up to a disk instead of
// slipping by unpainted. A point that is not finite breaks the stroke: last becomes to, nothing
// is painted, and the next finite point starts again without a disk.
template <class Stamp>
std::size_t brush_steps(pixel_point& last, pixel_point to, double step, double reach, unsigned ni, unsigned nj,
                        Stamp stamp);

// One brush move of disks of radius r (brush_steps at brush_step(r)). Returns the number of
// disks placed (0 for a move under a tenth of a step).
template <class T>
std::size_t brush_segment(label_slice<T>& slice, pixel_point& last, pixel_point to, label_value value,
                          double r = brush_radius);

// ---- blobs --------------------------------------------------------------------------------

// The 4-connected blob of the label at pixel (i, j), as the chords a scan-line fill of that
// label from (i, j) finds them, in its order. Empty when (i, j) lies outside the slice or holds
// 0. Any other label, 255 and 65535 included, is a blob; the slice is not changed.
template <class T> chords select_blob(const label_slice<T>& slice, long i, long j);

// Every pixel of the chords gets value (chords, or parts of them, outside the slice are
// ignored). Returns the number of pixels written (0 when value does not fit T).
template <class T> std::size_t set_chords_value(label_slice<T>& slice, const chords& c, label_value value);

// Every pixel holding value becomes 0. Returns the number of pixels cleared.
template <class T> std::size_t delete_value(label_slice<T>& slice, label_value value);

// dst takes src's values in every plane. Both must have the same size (else false, nothing
// copied); they may be different slices of one volume, even in formats whose slices interleave.
template <class T> bool copy_slice(label_slice<T>& dst, const label_slice<T>& src);

// dst(i, j) = value where src(i, j) is not 0, else 0. Same size rule as copy_slice; false, with
// nothing copied, when value does not fit T.
template <class T> bool copy_mask(label_slice<T>& dst, const label_slice<T>& src, label_value value);

// Every region of pixels that do not hold value and cannot reach the slice border through
// edge-connected pixels that do not hold value becomes value, whatever label it held. Acts on
// all blobs of that label at once. Returns the number of pixels changed.
template <class T> std::size_t fill_holes(label_slice<T>& slice, label_value value);

// The same for the single blob at (column, row): its enclosed pixels take its label, pixels
// reachable from the border around it keep theirs. Nothing happens when the point lies outside
// the slice or holds 0. Returns the number of pixels changed.
template <class T> std::size_t fill_blob_holes(label_slice<T>& slice, long column, long row);

// Whether a slice of pixel type T can hold value.
template <class T> constexpr bool fits(label_value value) { return value <= std::numeric_limits<T>::max(); }

// ---- brush steps --------------------------------------------------------------------------

template <class Stamp>
std::size_t brush_steps(pixel_point& last, pixel_point to, double step, double reach, unsigned ni, unsigned nj,
                        Stamp stamp)
{
  const pixel_point from = last;
  if (!std::isfinite(from.x) || !std::isfinite(from.y) || !std::isfinite(to.x) || !std::isfinite(to.y)) {
    last = to;
    return 0;
  }
  const double dx = to.x - from.x, dy = to.y - from.y;
  const double d = std::sqrt(dx * dx + dy * dy);
  if (!std::isfinite(d) || !(step > 0)) {
    last = to;
    return 0;
  }
  const double n = std::floor(d / step + 0.9);  // >= 0, so floor is truncation
  if (!(n >= 1)) return 0;
  last = to;
  const double sx = dx / n, sy = dy / n;

  // Only the centres within reach of the slice. The margin keeps rounding from dropping one.
  reach = std::fabs(reach) + 2;
  double mlo = 1, mhi = n;
  auto clip = [&](double start, double along, double lo, double hi) {
    if (along == 0) {
      if (start < lo || start > hi) mhi = 0;
      return;
    }
    double a = (lo - start) / along, b = (hi - start) / along;
    if (a > b) std::swap(a, b);
    mlo = std::max(mlo, std::ceil(a));
    mhi = std::min(mhi, std::floor(b));
  };
  clip(from.x, sx, -reach, double(ni) + reach);
  clip(from.y, sy, -reach, double(nj) + reach);
  if (mlo <= mhi) {
    // Counted with an integer: near 2^53 adding 1 to m would no longer move it.
    const double steps = std::min(mhi - mlo, 1e8);
    for (long long k = 0; k <= (long long)steps; ++k) {
      const double m = mlo + double(k);
      // The last centre exactly at to, whatever the rounding of m * step.
      if (m == n) stamp(to.x, to.y);
      else stamp(from.x + m * sx, from.y + m * sy);
    }
  }

  constexpr double most = 1e18;
  return n < most ? std::size_t(n) : std::size_t(most);
}

}  // namespace blobs
