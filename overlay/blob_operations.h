#pragma once
// Label editing on one 2D slice of the overlay: the brush, blob selection, recolouring,
// deleting, copying between slices and hole filling. Plain functions on imaging views, which
// overlay_editing calls on the overlay's slices.
//
// Labels are read from plane 0; paint_disk and copy_slice write every plane, the other
// operations plane 0 (an overlay has one plane).

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/flood_fill.h"
#include "imaging/slice.h"
#include "imaging/view2d.h"

namespace blobs {

using byte_slice = imaging::view2d<std::uint8_t>;
using chords = std::vector<imaging::chord>;

constexpr double brush_radius = 1.5;

// A point in pixel units of a slice (not rounded).
struct pixel_point {
  double x = 0, y = 0;
};

// ---- brush --------------------------------------------------------------------------------

// Every pixel (i, j) with (i - x)^2 + (j - y)^2 < r^2 gets value in every plane; x and y are
// pixel coordinates, not rounded.
void paint_disk(byte_slice& slice, double x, double y, double r, std::uint8_t value);

// One brush move: disks of radius r at last + m * (to - last) / n for m = 1 .. n, where
// n = trunc(|to - last| + 0.9), so none at last itself and the last one at to. last becomes to
// whether or not anything was painted. Returns n (0 for a move under 0.1 pixel). Disks that
// cannot touch the slice are skipped without changing the result, so a huge jump is cheap.
std::size_t brush_segment(byte_slice& slice, pixel_point& last, pixel_point to, std::uint8_t value,
                          double r = brush_radius);

// ---- blobs --------------------------------------------------------------------------------

// The 4-connected blob of the label at pixel (i, j), as the chords a scan-line fill of that
// label from (i, j) finds them, in its order. Empty when (i, j) lies outside the slice or holds
// 0. Any other label, 255 included, is a blob; the slice is not changed.
chords select_blob(const byte_slice& slice, long i, long j);

// Every pixel of the chords gets value (chords, or parts of them, outside the slice are
// ignored). Returns the number of pixels written.
std::size_t set_chords_value(byte_slice& slice, const chords& c, std::uint8_t value);

// Every pixel holding value becomes 0. Returns the number of pixels cleared.
std::size_t delete_value(byte_slice& slice, std::uint8_t value);

// dst takes src's values in every plane. Both must have the same size (else false, nothing
// copied); they may be different slices of one volume, even in formats whose slices interleave.
bool copy_slice(byte_slice& dst, const byte_slice& src);

// dst(i, j) = value where src(i, j) is not 0, else 0. Same size rule as copy_slice.
bool copy_mask(byte_slice& dst, const byte_slice& src, std::uint8_t value);

// Every region of pixels that do not hold value and cannot reach the slice border through
// edge-connected pixels that do not hold value becomes value, whatever label it held. Acts on
// all blobs of that label at once. Returns the number of pixels changed.
std::size_t fill_holes(byte_slice& slice, std::uint8_t value);

// The same for the single blob at (column, row): its enclosed pixels take its label, pixels
// reachable from the border around it keep theirs. Nothing happens when the point lies outside
// the slice or holds 0. Returns the number of pixels changed.
std::size_t fill_blob_holes(byte_slice& slice, long column, long row);

}  // namespace blobs
