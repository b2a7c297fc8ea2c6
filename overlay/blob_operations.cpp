#include "overlay/blob_operations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>


namespace blobs {

namespace {

using imaging::truncated_index;

inline std::uint8_t& at(const byte_slice& s, unsigned i, unsigned j)
{
  return s.top_left_ptr()[std::ptrdiff_t(i) * s.istep() + std::ptrdiff_t(j) * s.jstep()];
}

bool has_pixels(const byte_slice& s) { return s.ni() > 0 && s.nj() > 0 && s.nplanes() > 0; }

// Lowest and highest address a view can touch, for the overlap test of the copies.
struct extent {
  std::uintptr_t lo, hi;
};
extent extent_of(const byte_slice& s)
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
  return {base + std::uintptr_t(lo), base + std::uintptr_t(hi)};
}

bool same_view(const byte_slice& a, const byte_slice& b)
{
  return a.top_left_ptr() == b.top_left_ptr() && a.istep() == b.istep() && a.jstep() == b.jstep() &&
         a.planestep() == b.planestep();
}

// src itself, or a private copy of it when writing dst could change src before it is read.
byte_slice readable_source(const byte_slice& dst, const byte_slice& src)
{
  const extent d = extent_of(dst), s = extent_of(src);
  if (d.hi < s.lo || s.hi < d.lo) return src;
  byte_slice copy;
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
std::size_t fill_unreached(byte_slice& slice, const std::vector<std::uint8_t>& mask, std::uint8_t value)
{
  const unsigned ni = slice.ni(), nj = slice.nj();
  std::size_t changed = 0;
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i) {
      if (mask[std::size_t(j) * ni + i] == 255) continue;
      std::uint8_t& p = at(slice, i, j);
      if (p != value) {
        p = value;
        ++changed;
      }
    }
  return changed;
}

}  // namespace

// ---- brush --------------------------------------------------------------------------------

void paint_disk(byte_slice& slice, double x, double y, double r, std::uint8_t value)
{
  paint_ellipse(slice, x, y, r, 1.0, value);
}

void paint_ellipse(byte_slice& slice, double x, double y, double r, double row_scale, std::uint8_t value)
{
  if (!has_pixels(slice) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r) ||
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
      if (dx * dx + dy * dy >= r2) continue;
      for (unsigned p = 0; p < planes; ++p) slice(unsigned(i), unsigned(j), p) = value;
    }
  }
}

double brush_step(double r)
{
  r = std::fabs(r);
  if (!std::isfinite(r)) return 1.0;
  if (r < 1) return std::max(r, 0.05);
  return std::max(1.0, std::sqrt(r / 2));
}

std::size_t brush_segment(byte_slice& slice, pixel_point& last, pixel_point to, std::uint8_t value, double r)
{
  return brush_steps(last, to, brush_step(r), r, slice.ni(), slice.nj(),
                     [&](double x, double y) { paint_disk(slice, x, y, r, value); });
}

// ---- blobs --------------------------------------------------------------------------------

chords select_blob(const byte_slice& slice, long i, long j)
{
  chords out;
  if (!has_pixels(slice) || !slice.in_range(i, j)) return out;
  const std::uint8_t v = at(slice, unsigned(i), unsigned(j));
  if (v == 0) return out;
  imaging::fill_chords(slice, unsigned(i), unsigned(j), v, out);
  return out;
}

std::size_t set_chords_value(byte_slice& slice, const chords& c, std::uint8_t value)
{
  if (!has_pixels(slice)) return 0;
  std::size_t n = 0;
  for (const imaging::chord& ch : c) {
    if (ch.j >= slice.nj() || ch.ilo >= slice.ni()) continue;
    const unsigned hi = std::min(ch.ihi, slice.ni() - 1);
    for (unsigned i = ch.ilo; i <= hi; ++i, ++n) at(slice, i, ch.j) = value;
  }
  return n;
}

std::size_t delete_value(byte_slice& slice, std::uint8_t value)
{
  if (!has_pixels(slice) || value == 0) return 0;
  std::size_t n = 0;
  for (unsigned j = 0; j < slice.nj(); ++j)
    for (unsigned i = 0; i < slice.ni(); ++i) {
      std::uint8_t& p = at(slice, i, j);
      if (p == value) {
        p = 0;
        ++n;
      }
    }
  return n;
}

bool copy_slice(byte_slice& dst, const byte_slice& src)
{
  if (dst.ni() != src.ni() || dst.nj() != src.nj() || dst.nplanes() != src.nplanes()) return false;
  if (!has_pixels(dst) || same_view(dst, src)) return true;
  const byte_slice s = readable_source(dst, src);
  for (unsigned p = 0; p < s.nplanes(); ++p)
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) dst(i, j, p) = s(i, j, p);
  return true;
}

bool copy_mask(byte_slice& dst, const byte_slice& src, std::uint8_t value)
{
  if (dst.ni() != src.ni() || dst.nj() != src.nj() || dst.nplanes() == 0 || src.nplanes() == 0)
    return false;
  if (!has_pixels(dst)) return true;
  const byte_slice s = readable_source(dst, src);
  for (unsigned j = 0; j < s.nj(); ++j)
    for (unsigned i = 0; i < s.ni(); ++i) at(dst, i, j) = at(s, i, j) != 0 ? value : 0;
  return true;
}

std::size_t fill_holes(byte_slice& slice, std::uint8_t value)
{
  if (!has_pixels(slice)) return 0;
  const unsigned ni = slice.ni(), nj = slice.nj();
  // 1 = not reached yet, 2 = holds value, 255 = reached from the border.
  std::vector<std::uint8_t> mask(std::size_t(ni) * nj, 1);
  for (unsigned j = 0; j < nj; ++j)
    for (unsigned i = 0; i < ni; ++i)
      if (at(slice, i, j) == value) mask[std::size_t(j) * ni + i] = 2;
  mark_outside(mask, ni, nj);
  return fill_unreached(slice, mask, value);
}

std::size_t fill_blob_holes(byte_slice& slice, long column, long row)
{
  if (!has_pixels(slice) || !slice.in_range(column, row)) return 0;
  const std::uint8_t v = at(slice, unsigned(column), unsigned(row));
  if (v == 0) return 0;
  const unsigned ni = slice.ni(), nj = slice.nj();
  // The blob is marked 2 straight in the mask, so no label can collide with a marker.
  std::vector<std::uint8_t> mask(std::size_t(ni) * nj, 1);
  imaging::scan_fill4(
      ni, nj, unsigned(column), unsigned(row),
      [&](unsigned a, unsigned b) { return mask[std::size_t(b) * ni + a] == 1 && at(slice, a, b) == v; },
      [&](unsigned a, unsigned b) { mask[std::size_t(b) * ni + a] = 2; }, nullptr);
  mark_outside(mask, ni, nj);
  return fill_unreached(slice, mask, v);
}

}  // namespace blobs
