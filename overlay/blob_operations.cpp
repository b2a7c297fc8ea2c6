/*
 * Edits the labels of one 2D slice through strided views: it stamps brush disks, traces and
 * rewrites blobs, copies slices and fills enclosed holes. A brush move runs from brush_segment
 * through brush_steps to paint_disk and paint_ellipse, while the stroke's position lives in the
 * caller's last point. Functions that take a value change nothing when the pixel type cannot hold
 * it, so the casts to T lose nothing. The two hole fillers share a byte mask: they mark their
 * walls in it, mark_outside floods it from the border, and fill_unreached writes whatever the
 * flood did not reach.
 */
#include "overlay/blob_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>


namespace blobs {

namespace {

using imaging::truncated_index;

template <class T> inline T& at(const label_slice<T>& s, unsigned i, unsigned j)
{
  return s.top_left_ptr()[std::ptrdiff_t(i) * s.istep() + std::ptrdiff_t(j) * s.jstep()];
}

template <class T> bool has_pixels(const label_slice<T>& s) { return s.ni() > 0 && s.nj() > 0 && s.nplanes() > 0; }

// Lowest and highest address a view can touch, for the overlap test of the copies.
struct extent {
  std::uintptr_t lo, hi;
};
// Sums the negative and the positive spans of the axes separately, so flipped views are covered
// too. With one plane, ni 4, istep 1, nj 3 and jstep -4 the offsets run from lo -8 to hi 3. Both
// ends of the result are inclusive.
template <class T> extent extent_of(const label_slice<T>& s)
{
  std::ptrdiff_t lo = 0, hi = 0;
  auto span = [&](unsigned n, std::ptrdiff_t step) {
    if (n == 0) return;
    const std::ptrdiff_t d = std::ptrdiff_t(n - 1) * step;
    (d < 0 ? lo : hi) += d;
  };
  span(s.ni(), s.istep());
  span(s.nj(), s.jstep());
  span(s.nplanes(), s.planestep());
  const auto base = reinterpret_cast<std::uintptr_t>(s.top_left_ptr());
  // Steps count pixels; the last pixel's bytes reach sizeof(T) - 1 further.
  return {base + std::uintptr_t(lo * std::ptrdiff_t(sizeof(T))), base + std::uintptr_t(hi * std::ptrdiff_t(sizeof(T))) + sizeof(T) - 1};
}

template <class T> bool same_view(const label_slice<T>& a, const label_slice<T>& b)
{
  return a.top_left_ptr() == b.top_left_ptr() && a.istep() == b.istep() && a.jstep() == b.jstep() &&
         a.planestep() == b.planestep();
}

// src itself, or a private copy of it when writing dst could change src before it is read.
template <class T> label_slice<T> readable_source(const label_slice<T>& dst, const label_slice<T>& src)
{
  const extent d = extent_of(dst), s = extent_of(src);
  // The test compares whole address ranges, so two interleaved slices that share no pixel still
  // count as overlapping; that costs a copy but does not change the result.
  if (d.hi < s.lo || s.hi < d.lo) return src;
  label_slice<T> copy;
  copy.deep_copy(src);
  return copy;
}

// Marks in mask (1 = not reached) everything reachable from the border with 255.
void mark_outside(std::vector<std::uint8_t>& mask, unsigned ni, unsigned nj)
{
  auto holds = [&](unsigned i, unsigned j) { return mask[std::size_t(j) * ni + i] == 1; };
  auto take = [&](unsigned i, unsigned j) { mask[std::size_t(j) * ni + i] = 255; };
  auto fill_from = [&](unsigned i, unsigned j) {
    if (holds(i, j)) imaging::scan_fill4(ni, nj, i, j, holds, take, nullptr);
  };
  // Both sizes must be above 0, or nj - 1 and ni - 1 wrap; the callers check has_pixels first.
  // Corners are tried twice, which does no harm because a taken pixel no longer holds.
  for (unsigned i = 0; i < ni; ++i) {
    fill_from(i, 0);
    fill_from(i, nj - 1);
  }
  for (unsigned j = 0; j < nj; ++j) {
    fill_from(0, j);
    fill_from(ni - 1, j);
  }
}

// Every pixel whose mask is not 255 gets value; returns how many changed.
template <class T> std::size_t fill_unreached(label_slice<T>& slice, const std::vector<std::uint8_t>& mask, T value)
{
  const unsigned ni = slice.ni(), nj = slice.nj();
  std::size_t changed = 0;
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) {
      // What is left is 1 (enclosed) or 2 (wall). Walls already hold value, so only enclosed
      // pixels count: a 3 x 3 ring of 7 around a single 0 returns 1.
      if (mask[std::size_t(j) * ni + i] == 255) continue;
      T& p = at(slice, i, j);
      if (p != value) {
        p = value;
        ++changed;
      }
    }
  return changed;
}

}  // namespace

// ---- brush --------------------------------------------------------------------------------

template <class T> void paint_disk(label_slice<T>& slice, double x, double y, double r, label_value value)
{
  paint_ellipse(slice, x, y, r, 1.0, value);
}

template <class T>
void paint_ellipse(label_slice<T>& slice, double x, double y, double r, double row_scale, label_value value)
{
  if (!fits<T>(value) || !has_pixels(slice) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r) ||
      !std::isfinite(row_scale) || !(row_scale > 0))
    return;
  const double rx = std::fabs(r), ry = rx / row_scale;
  if (!std::isfinite(ry)) return;
  const long ilo = std::max(0L, truncated_index(x - rx));
  const long ihi = std::max(0L, std::min(long(slice.ni()) - 1, truncated_index(x + rx + 1)));
  const long jlo = std::max(0L, truncated_index(y - ry));
  const long jhi = std::max(0L, std::min(long(slice.nj()) - 1, truncated_index(y + ry + 1)));
  const double r2 = r * r;
  const unsigned planes = slice.nplanes();
  for (long j = jlo; j <= jhi; ++j) {
    const double dy = row_scale * (double(j) - y);
    if (dy * dy >= r2) continue;
    for (long i = ilo; i <= ihi; ++i) {
      const double dx = double(i) - x;
      // The comparison is strict: centred on a pixel, r 1 paints that pixel alone, while r 1.5
      // paints a 3 x 3 block because the diagonals give 2 < 2.25.
      if (dx * dx + dy * dy >= r2) continue;
      for (unsigned p = 0; p < planes; ++p) slice(unsigned(i), unsigned(j), p) = T(value);
    }
  }
}

double brush_step(double r)
{
  r = std::fabs(r);
  if (!std::isfinite(r)) return 1.0;
  // The floor of 0.05 keeps r 0 from giving step 0, which brush_steps would treat as a broken
  // stroke.
  if (r < 1) return std::max(r, 0.05);
  // Radius 1.5 gives sqrt(0.75), raised to 1; radius 8 gives 2 and radius 50 gives 5.
  return std::max(1.0, std::sqrt(r / 2));
}

template <class T>
std::size_t brush_segment(label_slice<T>& slice, pixel_point& last, pixel_point to, label_value value, double r)
{
  // A move of 10 pixels at r 1.5 has step 1 and places trunc(10.9) = 10 disks; one of 0.05 pixels
  // gives trunc(0.95) = 0 and leaves last alone for the next move to build on.
  return brush_steps(last, to, brush_step(r), r, slice.ni(), slice.nj(),
                     [&](double x, double y) { paint_disk(slice, x, y, r, value); });
}

// ---- blobs --------------------------------------------------------------------------------

template <class T> chords select_blob(const label_slice<T>& slice, long i, long j)
{
  chords out;
  if (!has_pixels(slice) || !slice.in_range(i, j)) return out;
  const T v = at(slice, unsigned(i), unsigned(j));
  if (v == 0) return out;
  imaging::fill_chords(slice, unsigned(i), unsigned(j), v, out);
  return out;
}

template <class T> std::size_t set_chords_value(label_slice<T>& slice, const chords& c, label_value value)
{
  if (!fits<T>(value) || !has_pixels(slice)) return 0;
  std::size_t n = 0;
  for (const imaging::chord& ch : c) {
    if (ch.j >= slice.nj() || ch.ilo >= slice.ni()) continue;
    const unsigned hi = std::min(ch.ihi, slice.ni() - 1);
    for (unsigned i = ch.ilo; i <= hi; ++i, ++n) at(slice, i, ch.j) = T(value);
  }
  return n;
}

// Value 0 is turned away because each background pixel would otherwise be counted as cleared.
template <class T> std::size_t delete_value(label_slice<T>& slice, label_value value)
{
  // A value the slice cannot hold is on none of its pixels.
  if (!fits<T>(value) || !has_pixels(slice) || value == 0) return 0;
  std::size_t n = 0;
  for (unsigned j = 0; j < slice.nj(); ++j)
    for (unsigned i = 0; i < slice.ni(); ++i) {
      T& p = at(slice, i, j);
      if (p == value) {
        p = 0;
        ++n;
      }
    }
  return n;
}

template <class T> bool copy_slice(label_slice<T>& dst, const label_slice<T>& src)
{
  if (dst.ni() != src.ni() || dst.nj() != src.nj() || dst.nplanes() != src.nplanes()) return false;
  if (!has_pixels(dst) || same_view(dst, src)) return true;
  // From here on only s may be read: writing dst can change src when they share memory.
  const label_slice<T> s = readable_source(dst, src);
  for (unsigned p = 0; p < s.nplanes(); ++p)
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) dst(i, j, p) = s(i, j, p);
  return true;
}

// dst and src may be the same view. There is no shortcut for that as in copy_slice, since the
// values change; the overlap copy keeps the reads unaffected by the writes.
template <class T> bool copy_mask(label_slice<T>& dst, const label_slice<T>& src, label_value value)
{
  if (!fits<T>(value)) return false;
  if (dst.ni() != src.ni() || dst.nj() != src.nj() || dst.nplanes() == 0 || src.nplanes() == 0)
    return false;
  if (!has_pixels(dst)) return true;
  const label_slice<T> s = readable_source(dst, src);
  const T v = T(value);
  for (unsigned j = 0; j < s.nj(); ++j)
    for (unsigned i = 0; i < s.ni(); ++i) at(dst, i, j) = at(s, i, j) != 0 ? v : T(0);
  return true;
}

template <class T> std::size_t fill_holes(label_slice<T>& slice, label_value value)
{
  // No pixel holds a value the slice cannot hold, so every other pixel reaches the border.
  if (!fits<T>(value) || !has_pixels(slice)) return 0;
  const unsigned ni = slice.ni(), nj = slice.nj();
  // 1 = not reached yet, 2 = holds value, 255 = reached from the border.
  std::vector<std::uint8_t> mask(std::size_t(ni) * nj, 1);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i)
      if (at(slice, i, j) == value) mask[std::size_t(j) * ni + i] = 2;
  // Pixels marked 2 are walls to the flood. With value 0 the background is the wall, and non-zero
  // regions cut off from the border are cleared.
  mark_outside(mask, ni, nj);
  return fill_unreached(slice, mask, T(value));
}

template <class T> std::size_t fill_blob_holes(label_slice<T>& slice, long column, long row)
{
  if (!has_pixels(slice) || !slice.in_range(column, row)) return 0;
  const T v = at(slice, unsigned(column), unsigned(row));
  if (v == 0) return 0;
  const unsigned ni = slice.ni(), nj = slice.nj();
  // The blob is marked 2 straight in the mask, so no label can collide with a marker.
  std::vector<std::uint8_t> mask(std::size_t(ni) * nj, 1);
  // Only this blob becomes wall. Another blob of the same label stays 1, so a hole closed by two
  // blobs together is reached from the border and keeps its values.
  imaging::scan_fill4(
      ni, nj, unsigned(column), unsigned(row),
      [&](unsigned a, unsigned b) { return mask[std::size_t(b) * ni + a] == 1 && at(slice, a, b) == v; },
      [&](unsigned a, unsigned b) { mask[std::size_t(b) * ni + a] = 2; }, nullptr);
  mark_outside(mask, ni, nj);
  return fill_unreached(slice, mask, v);
}

// ---- both widths ---------------------------------------------------------------------------

#define WELK_BLOB_OPERATIONS(T)                                                                         \
  template void paint_disk(label_slice<T>&, double, double, double, label_value);                      \
  template void paint_ellipse(label_slice<T>&, double, double, double, double, label_value);           \
  template std::size_t brush_segment(label_slice<T>&, pixel_point&, pixel_point, label_value, double); \
  template chords select_blob(const label_slice<T>&, long, long);                                      \
  template std::size_t set_chords_value(label_slice<T>&, const chords&, label_value);                  \
  template std::size_t delete_value(label_slice<T>&, label_value);                                     \
  template bool copy_slice(label_slice<T>&, const label_slice<T>&);                                    \
  template bool copy_mask(label_slice<T>&, const label_slice<T>&, label_value);                        \
  template std::size_t fill_holes(label_slice<T>&, label_value);                                       \
  template std::size_t fill_blob_holes(label_slice<T>&, long, long);
// The template bodies are visible only in this source file, so a new template has to join the
// macro or its callers fail to link.
WELK_BLOB_OPERATIONS(std::uint8_t)
WELK_BLOB_OPERATIONS(std::uint16_t)
#undef WELK_BLOB_OPERATIONS

}  // namespace blobs
