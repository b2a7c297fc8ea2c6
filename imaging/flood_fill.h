#pragma once
// 4-connected scan-line flood fill. Seeds are taken in the order they were queued: the seed's
// run is filled and extended left and right, its chord appended, then the row above and the
// row below are scanned for seeds from ilo to ihi. Chords therefore come out in that order.

#include <vector>

#include "imaging/view2d.h"

namespace imaging {

struct chord {
  unsigned ilo, ihi, j;
  bool operator==(const chord& o) const { return ilo == o.ilo && ihi == o.ihi && j == o.j; }
};

namespace detail {
template <class T> void flood_fill4_impl(view2d<T>& image, unsigned i0, unsigned j0, T v, T new_v,
                                         std::vector<chord>* chords)
{
  if (chords) chords->clear();
  if (i0 >= image.ni() || j0 >= image.nj() || image.nplanes() == 0) return;
  if (v == new_v) return;  // would never terminate: nothing to replace

  const unsigned ni = image.ni(), nj = image.nj();
  const std::ptrdiff_t is = image.istep(), js = image.jstep();
  T* const base = image.top_left_ptr();
  auto at = [&](unsigned i, unsigned j) -> T& { return base[i * is + j * js]; };

  // A run of contiguous v pixels stays whole until one fill removes it entirely, so queueing
  // the first pixel of each such run in a scanned row gives the same chords as queueing each.
  struct seed { unsigned i, j; };
  std::vector<seed> queue;
  queue.push_back({i0, j0});
  auto scan_row = [&](unsigned ilo, unsigned ihi, unsigned j) {
    bool in_run = false;
    for (unsigned i = ilo; i <= ihi; ++i) {
      bool hit = at(i, j) == v;
      if (hit && !in_run) queue.push_back({i, j});
      in_run = hit;
    }
  };

  for (std::size_t head = 0; head < queue.size(); ++head) {
    const seed s = queue[head];
    if (at(s.i, s.j) != v) continue;
    unsigned lo = s.i, hi = s.i;
    at(s.i, s.j) = new_v;
    while (lo > 0 && at(lo - 1, s.j) == v) at(--lo, s.j) = new_v;
    while (hi + 1 < ni && at(hi + 1, s.j) == v) at(++hi, s.j) = new_v;
    if (chords) chords->push_back({lo, hi, s.j});
    if (s.j > 0) scan_row(lo, hi, s.j - 1);
    if (s.j + 1 < nj) scan_row(lo, hi, s.j + 1);
  }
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

}  // namespace imaging
