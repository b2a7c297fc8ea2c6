/*
 * Computes 3D edits of a label volume as patches, each a box, the new voxel values inside it and
 * counts of what changes, and writes such a patch back. The effects take the volume as const;
 * apply is the step that changes it. An effect usually finds the bounding box of its label, crops
 * that region, rewrites the copy and has finish count it against the untouched volume. margin and
 * hollow are settings of one shared routine, reshape. A request that cannot be met returns a
 * refusal text and a stopped one sets cancelled, so callers have to look at both before using the
 * values. Boxes have inclusive ends.
 */
#include "overlay/label_effects.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>
#include <type_traits>
#include <vector>

#include "imaging/displayable.h"
#include "imaging/distance_transform_3d.h"
#include "imaging/parallel.h"

namespace label_effects {

namespace {

// The visitors are generic lambdas that receive a view and not its pixel type; this recovers the
// type so that labels can be cast to it.
template <class V> struct pixel_of;
template <class T> struct pixel_of<imaging::view3d<T>> {
  using type = T;
};

// A null stop means the work cannot be stopped.
bool stopped(stop_flag stop) { return stop && stop->load(); }

std::size_t voxels_of(const box& b)
{
  return b.empty() ? 0 : std::size_t(b.i1 - b.i0 + 1) * (b.j1 - b.j0 + 1) * (b.k1 - b.k0 + 1);
}

box whole(const label_volume& v) { return v.empty() ? box::none() : box{0, v.ni() - 1, 0, v.nj() - 1, 0, v.nk() - 1}; }

}  // namespace

// Widens b by r voxels per axis and clamps it to the volume; b must not be empty. On an axis of 98
// voxels, 2 to 95 grown by 5 becomes 0 to 97.
box grown(const box& b, const std::array<unsigned, 3>& r, const label_volume& v)
{
  const std::array<unsigned, 3> n{v.ni(), v.nj(), v.nk()};
  box g = b;
  for (int a = 0; a < 3; ++a) {
    const unsigned ra = r[std::size_t(a)];
    g.lo(a) = g.lo(a) > ra ? g.lo(a) - ra : 0;
    g.hi(a) = std::min<unsigned long long>(n[std::size_t(a)] - 1ull, 0ull + g.hi(a) + ra);
  }
  return g;
}

namespace {

// The voxels of region as a volume of their own, wide when wide is asked or v is.
label_volume crop(const label_volume& v, const box& region, bool wide)
{
  const unsigned ni = region.i1 - region.i0 + 1, nj = region.j1 - region.j0 + 1, nk = region.k1 - region.k0 + 1;
  label_volume out(ni, nj, nk);
  // Widening comes before the visit, which fixes the pixel type D. Since out is wide whenever v
  // is, the cast to D below never cuts a label.
  if (wide || v.wide()) out.widen();
  out.visit([&](auto& d) {
    v.visit([&](const auto& s) {
      using D = typename pixel_of<std::decay_t<decltype(d)>>::type;
      const std::ptrdiff_t step = s.istep();
      using S = typename pixel_of<std::decay_t<decltype(s)>>::type;
      imaging::parallel_ranges(nk, [&](std::size_t k0, std::size_t k1) {
        for (unsigned k = unsigned(k0); k < k1; ++k)
          for (unsigned j = 0; j < nj; ++j) {
            const S* from = &s(region.i0, region.j0 + j, region.k0 + k);
            D* to = &d(0, j, k);
            if constexpr (std::is_same_v<S, D>) {
              if (step == 1) {
                std::memcpy(to, from, ni * sizeof(D));
                continue;
              }
            }
            for (unsigned i = 0; i < ni; ++i) to[i] = D(from[std::ptrdiff_t(i) * step]);
          }
      });
    });
  });
  return out;
}

// Counts what p changes in v for label.
void finish(patch& p, const label_volume& v, label_value label)
{
  p.changed = p.added = p.removed = 0;
  p.largest = 0;
  if (p.where.empty()) return;
  const box& r = p.where;
  p.values.visit([&](const auto& d) {
    v.visit([&](const auto& s) {
      const std::ptrdiff_t step = s.istep();
      const unsigned ni = r.i1 - r.i0 + 1;
      std::mutex joined;
      imaging::parallel_ranges(r.k1 - r.k0 + 1, [&](std::size_t first_k, std::size_t last_k) {
        std::size_t changed = 0, added = 0, removed = 0;
        label_value largest = 0;
        for (unsigned k = r.k0 + unsigned(first_k); k < r.k0 + last_k; ++k)
          for (unsigned j = r.j0; j <= r.j1; ++j) {
            const auto* was = &s(r.i0, j, k);
            const auto* will = &d(0, j - r.j0, k - r.k0);
            for (unsigned i = 0; i < ni; ++i) {
              const label_value now = was[std::ptrdiff_t(i) * step], then = will[i];
              // Taken before unchanged voxels are skipped, so largest covers every value in the
              // patch and not just the new ones.
              largest = std::max(largest, then);
              if (now == then) continue;
              ++changed;
              if (then == label) ++added;
              if (now == label) ++removed;
            }
          }
        const std::lock_guard<std::mutex> hold(joined);
        p.changed += changed;
        p.added += added;
        p.removed += removed;
        p.largest = std::max(p.largest, largest);
      });
    });
  });
}

// Distances (squared, mm²) over region from each voxel to the nearest voxel that is (inside) or
// is not (outside) of label; false when stopped.
bool distances(const label_volume& v, label_value label, const box& region, bool to_label, const widths& w,
               std::vector<float>& d, stop_flag stop)
{
  const unsigned ni = region.i1 - region.i0 + 1, nj = region.j1 - region.j0 + 1, nk = region.k1 - region.k0 + 1;
  d.assign(std::size_t(ni) * nj * nk, 0.0f);
  constexpr float inf = std::numeric_limits<float>::infinity();
  v.visit([&](const auto& s) {
    std::size_t e = 0;
    const std::ptrdiff_t step = s.istep();
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j) {
        const auto* from = &s(region.i0, region.j0 + j, region.k0 + k);
        for (unsigned i = 0; i < ni; ++i, ++e) {
          const bool of_label = from[std::ptrdiff_t(i) * step] == label;
          // Voxels to measure to start at 0 and the others at infinity. Voxels outside region are
          // not seen, so region has to include the neighbours that matter, and the edge of the
          // volume does not count as a surface.
          d[e] = of_label == to_label ? 0.0f : inf;
        }
      }
  });
  return imaging::squared_distance_3d(d, ni, nj, nk, w, stop);
}

double width(const widths& w, int a)
{
  // A width that is 0, negative or not finite counts as 1 mm here, which keeps the division in
  // reshape finite.
  const double x = w[std::size_t(a)];
  return std::isfinite(x) && x > 0 ? x : 1.0;
}

// The shapes margin and hollow make. Empty voxels within grow of the label take it; the
// label's voxels within near of a voxel not of it, or farther than far, become empty
// (near <= 0, far < 0: none; far == 0: all).
patch reshape(const label_volume& v, label_value label, double grow, double near, double far, const widths& w,
              stop_flag stop)
{
  patch p;
  const box lb = bounding_box(v, label);
  if (lb.empty()) {
    p.refusal = "label " + std::to_string(label) + " has no voxels";
    return p;
  }
  std::array<unsigned, 3> reach{1, 1, 1};
  const bool need_out = near > 0 || far > 0, need_in = grow > 0;
  for (int a = 0; a < 3; ++a) {
    // The 1e-9 repairs quotients such as 0.3 / 0.1, which comes out just under 3. One voxel more
    // than the growth is added so that out finds voxels not of the label: 3 mm at 1.5 mm voxels
    // gives 2 + 1 = 3.
    const double r = std::floor(std::max(0.0, grow) / width(w, a) + 1e-9);
    reach[std::size_t(a)] = unsigned(std::min(r + 1.0, 65536.0));
  }
  p.where = grown(lb, reach, v);
  // Squared limits, a hair wide so that a distance equal to the limit counts as within it.
  auto limit = [](double mm) { return mm * mm * (1 + 1e-6); };
  std::vector<float> in, out;
  if (need_in && !distances(v, label, p.where, true, w, in, stop)) {
    p.cancelled = true;
    return p;
  }
  if (need_out && !distances(v, label, p.where, false, w, out, stop)) {
    p.cancelled = true;
    return p;
  }
  if (stopped(stop)) {
    p.cancelled = true;
    return p;
  }
  p.values = crop(v, p.where, false);
  const double g2 = limit(grow), n2 = limit(near), f2 = limit(far);
  p.values.visit([&](auto& d) {
    using T = typename pixel_of<std::decay_t<decltype(d)>>::type;
    T* q = d.origin_ptr();
    const std::size_t total = d.size();
    for (std::size_t e = 0; e < total; ++e) {
      T& x = q[e];
      // need_in is tested first because in stays empty when nothing grows. Only empty voxels are
      // taken, so other labels are neither overwritten nor a barrier. Distances were measured in
      // v, so changes made in this loop do not spread.
      if (x == 0 && need_in && in[e] <= g2)
        x = T(label);
      else if (x == label) {
        // With 1 mm voxels and near 2, a slab 7 voxels thick loses the layers at distance 1 and 2
        // on both sides and keeps 3. With far 2 it is the other way round: those four layers stay
        // and the middle 3 go.
        const bool is_near = near > 0 && out[e] <= n2;
        const bool is_far = far == 0 || (far > 0 && out[e] > f2);
        if (is_near || is_far) x = 0;
      }
    }
  });
  finish(p, v, label);
  return p;
}

}  // namespace

box apply(const patch& p, label_volume& v)
{
  box changed = box::none();
  if (p.where.empty() || p.changed == 0) return changed;
  // Must come before the visit, which picks T. Once the largest value fits, the casts to T below
  // lose nothing.
  if (!v.holds(p.largest)) v.widen();
  const box& r = p.where;
  v.visit([&](auto& d) {
    using T = typename pixel_of<std::decay_t<decltype(d)>>::type;
    p.values.visit([&](const auto& s) {
      const std::ptrdiff_t step = d.istep();
      const unsigned ni = r.i1 - r.i0 + 1;
      std::mutex joined;
      imaging::parallel_ranges(r.k1 - r.k0 + 1, [&](std::size_t first_k, std::size_t last_k) {
        box mine = box::none();
        for (unsigned k = r.k0 + unsigned(first_k); k < r.k0 + last_k; ++k)
          for (unsigned j = r.j0; j <= r.j1; ++j) {
            unsigned first = 1, last = 0;
            T* to = &d(r.i0, j, k);
            const auto* from = &s(0, j - r.j0, k - r.k0);
            for (unsigned i = 0; i < ni; ++i) {
              T& y = to[std::ptrdiff_t(i) * step];
              const T x = T(from[i]);
              // Equal voxels are skipped so that the returned box encloses the voxels that really
              // changed and not all of p.where.
              if (y == x) continue;
              y = x;
              if (first > last) first = i;
              last = i;
            }
            if (first <= last) mine = mine.united(box{r.i0 + first, r.i0 + last, j, j, k, k});
          }
        const std::lock_guard<std::mutex> hold(joined);
        changed = changed.united(mine);
      });
    });
  });
  return changed;
}

// Returns box::none() when it finds no voxel of label, which the effects read as the label being
// absent. Each range of slices builds its own box, and their union is the same in whatever order
// the ranges finish.
box bounding_box(const label_volume& v, label_value label)
{
  box b = box::none();
  std::mutex joined;
  v.visit([&](const auto& s) {
    using T = typename std::decay_t<decltype(s)>::pixel_type;
    // Slabs over threads; a row of bytes searched from both ends by memchr, the fastest scan.
    imaging::parallel_ranges(s.nk(), [&](std::size_t k0, std::size_t k1) {
      box mine = box::none();
      for (std::size_t kk = k0; kk < k1; ++kk)
        for (unsigned j = 0; j < s.nj(); ++j) {
          const unsigned k = unsigned(kk);
          unsigned first = 1, last = 0;
          if constexpr (sizeof(T) == 1) {
            if (s.istep() == 1) {
              const std::uint8_t* row = &s(0, j, k);
              const void* f = std::memchr(row, int(label), s.ni());
              if (f) {
                first = unsigned(static_cast<const std::uint8_t*>(f) - row);
                last = unsigned(static_cast<const std::uint8_t*>(memrchr(row, int(label), s.ni())) - row);
              }
              if (first <= last) mine = mine.united(box{first, last, j, j, k, k});
              continue;
            }
          }
          for (unsigned i = 0; i < s.ni(); ++i)
            if (s(i, j, k) == label) {
              if (first > last) first = i;
              last = i;
            }
          if (first <= last) mine = mine.united(box{first, last, j, j, k, k});
        }
      const std::lock_guard<std::mutex> hold(joined);
      b = b.united(mine);
    });
  });
  return b;
}

patch margin(const label_volume& v, label_value label, double mm, const widths& w, stop_flag stop)
{
  if (!std::isfinite(mm)) {
    patch p;
    p.refusal = "the margin is not a number of millimetres";
    return p;
  }
  // A margin of 0 goes through the growing call with nothing to grow, and the patch reports no
  // change. The far of -1 turns hollowing off.
  if (mm >= 0) return reshape(v, label, mm, 0, -1, w, stop);
  return reshape(v, label, 0, -mm, -1, w, stop);
}

patch hollow(const label_volume& v, label_value label, double mm, shell_side side, const widths& w, stop_flag stop)
{
  if (!(std::isfinite(mm) && mm > 0)) {
    patch p;
    p.refusal = "the shell's thickness must be more than 0 mm";
    return p;
  }
  switch (side) {
    case shell_side::inside:
      return reshape(v, label, 0, 0, mm, w, stop);
    case shell_side::outside:
      // The far of 0 clears the old label voxels. The grown ones survive because reshape either
      // fills or clears a voxel in its one pass, not both.
      return reshape(v, label, mm, 0, 0, w, stop);
    case shell_side::centred:
      break;
  }
  // Half the thickness goes to each side. With 1 mm voxels and 3 mm, each side gets 1.5, so a flat
  // face keeps one layer inside and gains one outside: 2 voxels.
  return reshape(v, label, mm / 2, 0, mm / 2, w, stop);
}

// ---- islands ------------------------------------------------------------------------------

namespace {

// Follows parent links to the set's root, which is its own parent. Links lead to smaller numbers,
// so the walk ends; pointing each visited entry at its grandparent shortens the path for later
// calls.
std::uint32_t root_of(std::vector<std::uint32_t>& parent, std::uint32_t x)
{
  while (parent[x] != x) {
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

}  // namespace

// Finds connected components in two steps: a scan gives the label's voxels provisional numbers and
// merges numbers that meet, then each merged set becomes one island. The requested action decides
// what each island turns into, and only then is the patch filled.
islands_result islands(const label_volume& v, label_value label, const islands_request& r, stop_flag stop)
{
  islands_result out;
  patch& p = out.changes;
  const box lb = bounding_box(v, label);
  if (lb.empty()) {
    p.refusal = "label " + std::to_string(label) + " has no voxels";
    return out;
  }
  const unsigned ni = lb.i1 - lb.i0 + 1, nj = lb.j1 - lb.j0 + 1, nk = lb.k1 - lb.k0 + 1;
  const std::size_t n = std::size_t(ni) * nj * nk;
  // Provisional numbers in scan order; each set's root is its smallest, the island's first voxel.
  std::vector<std::uint32_t> id(n, 0);
  std::vector<std::uint32_t> parent{0};
  struct offset {
    int di, dj, dk;
  };
  std::vector<offset> before;
  for (int dk = -1; dk <= 0; ++dk)
    for (int dj = -1; dj <= 1; ++dj)
      for (int di = -1; di <= 1; ++di) {
        // Only neighbours already scanned are looked at: 3 of them for faces, 13 otherwise. Each
        // touching pair is seen from its later voxel, so no contact is lost.
        const bool earlier = dk < 0 || (dk == 0 && (dj < 0 || (dj == 0 && di < 0)));
        if (!earlier) continue;
        const int touching = std::abs(di) + std::abs(dj) + std::abs(dk);
        if (r.connected == connectivity::faces && touching != 1) continue;
        before.push_back({di, dj, dk});
      }
  const std::ptrdiff_t sj = ni, sk = std::ptrdiff_t(ni) * nj;
  bool was_stopped = false;
  v.visit([&](const auto& s) {
    std::size_t e = 0;
    for (unsigned k = 0; k < nk; ++k) {
      if (stopped(stop)) {
        was_stopped = true;
        return;
      }
      for (unsigned j = 0; j < nj; ++j) {
        const auto* row = &s(lb.i0, lb.j0 + j, lb.k0 + k);
        for (unsigned i = 0; i < ni; ++i, ++e) {
          if (row[std::ptrdiff_t(i) * s.istep()] != label) continue;
          std::uint32_t mine = 0;
          for (const offset& o : before) {
            // The test is on coordinates and not on the index, because at i 0 the entry e - 1 is
            // the end of the row before.
            const long ii = long(i) + o.di, jj = long(j) + o.dj, kk = long(k) + o.dk;
            if (ii < 0 || jj < 0 || kk < 0 || ii >= long(ni) || jj >= long(nj)) continue;
            const std::uint32_t other = id[std::size_t(std::ptrdiff_t(e) + o.di + o.dj * sj + o.dk * sk)];
            if (other == 0) continue;
            const std::uint32_t ro = root_of(parent, other);
            if (mine == 0)
              mine = ro;
            else if (ro != mine) {
              // The smaller root wins, which keeps each root the number of the set's first voxel.
              // In a U whose arms were numbered 1 and 2, the voxel joining them sets parent[2] = 1
              // and takes 1.
              const std::uint32_t lo = std::min(ro, mine), hi = std::max(ro, mine);
              parent[hi] = lo;
              mine = lo;
            }
          }
          if (mine == 0) {
            mine = std::uint32_t(parent.size());
            parent.push_back(mine);
          }
          // This may stop being a root when sets merge later, so it is read through island, filled
          // below.
          id[e] = mine;
        }
      }
    }
  });
  if (was_stopped) {
    p.cancelled = true;
    return out;
  }
  // Islands numbered 1.. in the order of their first voxels, with their sizes.
  std::vector<std::uint32_t> island(parent.size(), 0);
  std::vector<std::size_t> size{0};
  for (std::uint32_t x = 1; x < parent.size(); ++x) {
    const std::uint32_t root = root_of(parent, x);
    if (root == x) {
      island[x] = std::uint32_t(size.size());
      size.push_back(0);
    }
  }
  // Numbers that were merged away take their root's island: with parent {0, 1, 1, 3} the islands
  // are {0, 1, 1, 2}.
  for (std::uint32_t x = 1; x < parent.size(); ++x) island[x] = island[root_of(parent, x)];
  for (std::size_t e = 0; e < n; ++e)
    if (id[e]) ++size[island[id[e]]];
  out.islands = size.size() - 1;

  // By decreasing size; ties by first voxel.
  std::vector<std::uint32_t> order(out.islands);
  std::iota(order.begin(), order.end(), 1u);
  // order[0] is the largest island from here on; keep_largest and split leave it its label by
  // starting at 1.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return size[a] > size[b]; });

  // What each island becomes: its label kept, 0, or a new label.
  std::vector<label_value> becomes(size.size(), label);
  switch (r.action) {
    case island_action::keep_largest:
      for (std::size_t x = 1; x < order.size(); ++x) becomes[order[x]] = 0;
      break;
    case island_action::remove_small:
      for (std::uint32_t x = 1; x < size.size(); ++x)
        if (size[x] < r.min_voxels) becomes[x] = 0;
      break;
    case island_action::keep_at: {
      const auto& a = r.at;
      const bool inside =
          a[0] >= lb.i0 && a[0] <= lb.i1 && a[1] >= lb.j0 && a[1] <= lb.j1 && a[2] >= lb.k0 && a[2] <= lb.k1;
      // id is laid out over the box, so the position is taken relative to its corner; outside the
      // box the subtraction could wrap, hence the test first.
      const std::uint32_t at_id =
          inside ? id[(a[0] - lb.i0) + std::size_t(a[1] - lb.j0) * ni + std::size_t(a[2] - lb.k0) * ni * nj] : 0;
      if (at_id == 0) {
        p.refusal = "the voxel under the mouse is not of label " + std::to_string(label);
        return out;
      }
      for (std::uint32_t x = 1; x < size.size(); ++x)
        if (x != island[at_id]) becomes[x] = 0;
      break;
    }
    case island_action::split: {
      const unsigned top = v.max_value();
      // New labels start above the highest one in use, so they cannot collide. With top 9 and 4
      // islands the largest keeps label and the others become 10, 11 and 12 by decreasing size.
      if (top + (out.islands - 1) > imaging::max_label) {
        p.refusal = "splitting needs " + std::to_string(out.islands - 1) + " new labels past " + std::to_string(top) +
                    ", more than the largest label (" + std::to_string(imaging::max_label) + ") allows";
        return out;
      }
      for (std::size_t x = 1; x < order.size(); ++x) becomes[order[x]] = label_value(top + x);
      out.new_labels = out.islands - 1;
      if (out.new_labels) out.first_new = label_value(top + 1);
      break;
    }
  }
  // Counts islands, not voxels; one that got a new label by splitting is in neither count.
  for (std::uint32_t x = 1; x < size.size(); ++x) {
    if (becomes[x] == 0)
      ++out.emptied;
    else if (becomes[x] == label)
      ++out.kept;
  }
  p.where = lb;
  // The last new label decides the width: without wide storage the cast to T below would cut
  // labels past the byte range.
  const bool wide = out.new_labels && out.first_new + out.new_labels - 1 > imaging::max_byte_label;
  p.values = crop(v, lb, wide);
  p.values.visit([&](auto& d) {
    using T = typename pixel_of<std::decay_t<decltype(d)>>::type;
    T* q = d.origin_ptr();
    for (std::size_t e = 0; e < n; ++e)
      if (id[e]) q[e] = T(becomes[island[id[e]]]);
  });
  finish(p, v, label);
  return out;
}

// ---- logic --------------------------------------------------------------------------------

patch logic(const label_volume& v, label_value a, label_value b, logic_op op, stop_flag stop)
{
  patch p;
  const bool between =
      op == logic_op::copy || op == logic_op::add || op == logic_op::subtract || op == logic_op::intersect;
  if (between && (b == 0 || b == a)) {
    p.refusal = "choose another label than the active one (" + std::to_string(a) + ")";
    return p;
  }
  box region = box::none();
  switch (op) {
    case logic_op::copy:
    case logic_op::add:
      // The box spans both labels because copy empties a's voxels and hands b's to a; after copy
      // or add, b has none left.
      region = bounding_box(v, a).united(bounding_box(v, b));
      break;
    // A voxel holds one label, so a and b never overlap: subtracting changes nothing, and
    // intersecting leaves a empty, which is why intersect shares clear's region and, below, the
    // default case.
    case logic_op::subtract:
      return p;  // never shared
    case logic_op::intersect:
    case logic_op::clear:
      region = bounding_box(v, a);
      break;
    case logic_op::invert:
      region = whole(v);
      break;
  }
  if (region.empty()) return p;
  if (stopped(stop)) {
    p.cancelled = true;
    return p;
  }
  p.where = region;
  p.values = crop(v, region, false);
  // Counted as it goes: the volume may be the whole image.
  std::size_t added = 0, removed = 0;
  p.values.visit([&](auto& d) {
    using T = typename pixel_of<std::decay_t<decltype(d)>>::type;
    T* q = d.origin_ptr();
    std::mutex joined;
    T top = 0;
    imaging::parallel_ranges(d.size(), [&](std::size_t first, std::size_t last) {
      std::size_t my_added = 0, my_removed = 0;
      T my_top = 0;
      for (std::size_t e = first; e < last; ++e) {
        T& x = q[e];
        const T was = x;
        switch (op) {
          case logic_op::copy:
            if (x == a)
              x = 0;
            else if (x == b)
              x = T(a);
            break;
          case logic_op::add:
            if (x == b) x = T(a);
            break;
          case logic_op::invert:
            if (x == a)
              x = 0;
            else if (x == 0)
              x = T(a);
            break;
          default:
            if (x == a) x = 0;
            break;
        }
        my_added += x != was && x == a;
        my_removed += x != was && was == a;
        my_top = std::max(my_top, x);
      }
      const std::lock_guard<std::mutex> hold(joined);
      added += my_added;
      removed += my_removed;
      top = std::max(top, my_top);
    });
    p.largest = top;
  });
  if (stopped(stop)) {
    p.cancelled = true;
    return p;
  }
  // Every change is to or from a.
  p.added = added;
  p.removed = removed;
  p.changed = added + removed;
  (void)voxels_of;
  return p;
}

// ---- threshold ----------------------------------------------------------------------------

namespace {

// Otsu's threshold of values over 256 bins from lo to hi: the bin edge that best splits them
// into two classes (largest between-class variance).
double otsu_threshold(const std::vector<std::uint64_t>& bins, double lo, double hi)
{
  std::uint64_t total = 0;
  double sum = 0;
  for (std::size_t b = 0; b < bins.size(); ++b) {
    total += bins[b];
    sum += double(b) * double(bins[b]);
  }
  double best = -1, sum_below = 0;
  std::uint64_t below = 0;
  std::size_t cut = 0;
  for (std::size_t b = 0; b + 1 < bins.size(); ++b) {
    below += bins[b];
    sum_below += double(b) * double(bins[b]);
    const std::uint64_t above = total - below;
    if (below == 0 || above == 0) continue;
    const double m0 = sum_below / double(below), m1 = (sum - sum_below) / double(above);
    const double between = double(below) * double(above) * (m0 - m1) * (m0 - m1);
    // The strict test keeps the lowest of equal cuts: with only the first and last of 256 bins
    // filled, cut is 1 and the result lies 1/256 of the range above lo.
    if (between > best) {
      best = between;
      cut = b + 1;
    }
  }
  // If all values share one bin, no cut is accepted and the result is lo.
  return lo + (hi - lo) * double(cut) / double(bins.size());
}

}  // namespace

threshold_result threshold(const label_volume& v, const imaging::view3d_base& image, label_value label,
                           const threshold_request& r, stop_flag stop)
{
  threshold_result out;
  patch& p = out.changes;
  if (image.ni() != v.ni() || image.nj() != v.nj() || image.nk() != v.nk()) {
    p.refusal = "the image and the labels differ in size";
    return out;
  }
  if (!r.otsu && !(std::isfinite(r.low) && std::isfinite(r.high) && r.low <= r.high)) {
    p.refusal = "the range's low end must be a number no larger than its high end";
    return out;
  }
  if (r.within == label) {
    p.refusal = "choose another label than the active one to threshold within";
    return out;
  }
  const box region = r.within ? bounding_box(v, r.within) : whole(v);
  if (region.empty()) {
    p.refusal = "label " + std::to_string(r.within) + " has no voxels";
    return out;
  }
  bool shown = imaging::visit_displayable(image, [&](const auto& img) {
    // Whether (i, j, k) may change at all.
    auto candidate = [&](label_value x) { return r.within ? x == r.within : (x == 0 || x == label); };
    double low = r.low, high = r.high;
    if (r.otsu) {
      double lo = std::numeric_limits<double>::infinity(), hi = -lo;
      for (unsigned k = region.k0; k <= region.k1; ++k)
        for (unsigned j = region.j0; j <= region.j1; ++j)
          for (unsigned i = region.i0; i <= region.i1; ++i)
            if (!r.within || v.at(i, j, k) == r.within) {
              const double x = double(img(i, j, k));
              if (std::isfinite(x)) {
                lo = std::min(lo, x);
                hi = std::max(hi, x);
              }
            }
      // lo and hi start crossed, so this catches the case where no finite value was seen.
      if (!(lo <= hi)) {
        p.refusal = "no image values to find a threshold in";
        return;
      }
      std::vector<std::uint64_t> bins(256, 0);
      // An image of one value gets scale 0, which puts everything in bin 0 and makes the threshold
      // that value.
      const double scale = hi > lo ? 256.0 / (hi - lo) : 0.0;
      for (unsigned k = region.k0; k <= region.k1; ++k)
        for (unsigned j = region.j0; j <= region.j1; ++j)
          for (unsigned i = region.i0; i <= region.i1; ++i)
            if (!r.within || v.at(i, j, k) == r.within) {
              const double x = double(img(i, j, k));
              // The highest value lands on 256 and is put back in bin 255: with lo 0 and hi 512
              // the scale is 0.5, and 512 gives 256.
              if (std::isfinite(x)) ++bins[std::min<std::size_t>(255, std::size_t((x - lo) * scale))];
            }
      low = otsu_threshold(bins, lo, hi);
      high = hi;
    }
    out.low = low;
    out.high = high;
    if (stopped(stop)) {
      p.cancelled = true;
      return;
    }
    p.where = region;
    p.values = crop(v, region, false);
    p.values.visit([&](auto& d) {
      using T = typename pixel_of<std::decay_t<decltype(d)>>::type;
      const std::ptrdiff_t step = img.istep();
      imaging::parallel_ranges(d.nk(), [&](std::size_t k0, std::size_t k1) {
        for (unsigned k = unsigned(k0); k < k1; ++k)
          for (unsigned j = 0; j < d.nj(); ++j) {
            T* row = &d(0, j, k);
            const auto* from = &img(region.i0, region.j0 + j, region.k0 + k);
            for (unsigned i = 0; i < d.ni(); ++i) {
              T& x = row[i];
              // Without within, empty voxels and those of label are decided anew and other labels
              // stay; with it, only voxels of that label can change.
              if (!candidate(x)) continue;
              const double value = double(from[std::ptrdiff_t(i) * step]);
              // NaN fails both comparisons and counts as out of range. An out-of-range voxel is
              // emptied when within is not set and keeps its label when it is.
              if (value >= low && value <= high)
                x = T(label);
              else if (!r.within)
                x = 0;
            }
          }
      });
    });
  });
  if (!shown) p.refusal = "the image's pixel type is not one the editor reads";
  // A return inside the visitor leaves only the lambda, so its refusal or cancellation is acted on
  // here; finish needs p.values filled.
  if (!p.refusal.empty() || p.cancelled) return out;
  finish(p, v, label);
  return out;
}

}  // namespace label_effects
