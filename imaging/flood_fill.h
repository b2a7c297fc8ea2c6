#pragma once
// 4-connected scan-line flood fill. Seeds are taken in the order they were queued: the seed's
// run is filled and extended left and right, its chord appended, then the row above and the
// row below are scanned for seeds from ilo to ihi. Chords therefore come out in that order.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/view2d.h"

namespace imaging {

struct chord {
  unsigned ilo, ihi, j;
  bool operator==(const chord& o) const { return ilo == o.ilo && ihi == o.ihi && j == o.j; }
};

// The scan-line fill itself, with "still to fill" and "mark filled" given as functions, so a
// caller can fill through a private mask instead of writing into the image.
// holds(i, j): pixel (i, j) belongs to the region and is not filled yet.
// take(i, j): mark it filled; afterwards holds(i, j) must be false.
// chords, when given, is emptied first and receives the filled runs in the order above.
template <class Holds, class Take>
void scan_fill4(unsigned ni, unsigned nj, unsigned i0, unsigned j0, Holds&& holds, Take&& take,
                std::vector<chord>* chords)
{
  if (chords) chords->clear();
  if (i0 >= ni || j0 >= nj) return;

  // A run of contiguous region pixels stays whole until one fill takes it entirely, so queueing
  // the first pixel of each such run in a scanned row gives the same chords as queueing each.
  struct seed { unsigned i, j; };
  std::vector<seed> queue;
  queue.push_back({i0, j0});
  auto scan_row = [&](unsigned ilo, unsigned ihi, unsigned j) {
    bool in_run = false;
    for (unsigned i = ilo; i <= ihi; ++i) {
      const bool hit = holds(i, j);
      if (hit && !in_run) queue.push_back({i, j});
      in_run = hit;
    }
  };

  for (std::size_t head = 0; head < queue.size(); ++head) {
    const seed s = queue[head];
    if (!holds(s.i, s.j)) continue;
    unsigned lo = s.i, hi = s.i;
    take(s.i, s.j);
    while (lo > 0 && holds(lo - 1, s.j)) take(--lo, s.j);
    while (hi + 1 < ni && holds(hi + 1, s.j)) take(++hi, s.j);
    if (chords) chords->push_back({lo, hi, s.j});
    if (s.j > 0) scan_row(lo, hi, s.j - 1);
    if (s.j + 1 < nj) scan_row(lo, hi, s.j + 1);
  }
}

namespace detail {
template <class T> void flood_fill4_impl(view2d<T>& image, unsigned i0, unsigned j0, T v, T new_v,
                                         std::vector<chord>* chords)
{
  if (chords) chords->clear();
  if (image.nplanes() == 0) return;
  if (v == new_v) return;  // would never terminate: nothing to replace

  const std::ptrdiff_t is = image.istep(), js = image.jstep();
  T* const base = image.top_left_ptr();
  auto at = [&](unsigned i, unsigned j) -> T& { return base[i * is + j * js]; };
  scan_fill4(
      image.ni(), image.nj(), i0, j0, [&](unsigned i, unsigned j) { return at(i, j) == v; },
      [&](unsigned i, unsigned j) { at(i, j) = new_v; }, chords);
}
}  // namespace detail

// Replaces the 4-connected region of value v containing (i0, j0) by new_v (plane 0).
// Nothing happens when the seed lies outside the image or new_v equals v.
template <class T> void flood_fill4(view2d<T>& image, unsigned i0, unsigned j0, T v, T new_v)
{
  detail::flood_fill4_impl(image, i0, j0, v, new_v, static_cast<std::vector<chord>*>(nullptr));
}

// As above, collecting the filled runs; the list is emptied first.
template <class T> void flood_fill4(view2d<T>& image, unsigned i0, unsigned j0, T v, T new_v,
                                    std::vector<chord>& chords)
{
  detail::flood_fill4_impl(image, i0, j0, v, new_v, &chords);
}


// The runs of the 4-connected region of value v containing (i0, j0) (plane 0), in the order
// flood_fill4 would fill them, leaving the image as it is; the list is emptied first. Empty
// when the seed lies outside the image or does not hold v.
template <class T> void fill_chords(const view2d<T>& image, unsigned i0, unsigned j0, T v,
                                    std::vector<chord>& chords)
{
  chords.clear();
  if (image.nplanes() == 0 || i0 >= image.ni() || j0 >= image.nj()) return;
  const unsigned ni = image.ni();
  const std::ptrdiff_t is = image.istep(), js = image.jstep();
  const T* const base = image.top_left_ptr();
  std::vector<std::uint8_t> taken(std::size_t(ni) * image.nj(), 0);
  scan_fill4(
      ni, image.nj(), i0, j0,
      [&](unsigned i, unsigned j) { return !taken[std::size_t(j) * ni + i] && base[i * is + j * js] == v; },
      [&](unsigned i, unsigned j) { taken[std::size_t(j) * ni + i] = 1; }, &chords);
}

}  // namespace imaging
