#pragma once
// The scan-line fill of imaging::flood_fill4, with "still to fill" and "mark filled" given as
// functions. The blob operations use it to fill through a private visited mask instead of
// writing a marker value into a copy of the slice: the chords come out the same and in the
// same order, no full copy is needed, and a label equal to the marker cannot stall the fill.

#include <cstddef>
#include <vector>

#include "imaging/flood_fill.h"

namespace blobs::detail {

// holds(i, j): pixel (i, j) belongs to the region and is not filled yet.
// take(i, j): mark it filled; afterwards holds(i, j) must be false.
// Seeds are taken in the order they were queued, so chords (when wanted) come out in the
// order flood_fill4 gives them.
template <class Holds, class Take>
void scan_fill(unsigned ni, unsigned nj, unsigned i0, unsigned j0, Holds&& holds, Take&& take,
               std::vector<imaging::chord>* chords)
{
  if (chords) chords->clear();
  if (i0 >= ni || j0 >= nj) return;

  struct seed {
    unsigned i, j;
  };
  std::vector<seed> queue;
  queue.push_back({i0, j0});
  // Only the first pixel of each run in a scanned row is queued: the run stays whole until one
  // fill takes it entirely, so further seeds in it would be skipped anyway.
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

}  // namespace blobs::detail
