#include "overlay/slice_interpolation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "imaging/distance_transform.h"

namespace blobs {

namespace {

using byte = std::uint8_t;

// The volume's three axes (0 i, 1 j, 2 k), seen as the slices along one of them.
template <class T> struct slicing {
  unsigned size[3];
  std::ptrdiff_t step[3];
  int col, row, normal;  // the slice's column and row axes, and its normal
  T* origin;
};

// Whether any of n pixels from row (contiguous, step 1) holds label.
inline bool row_holds(const std::uint8_t* row, unsigned n, std::uint8_t label)
{
  return std::memchr(row, label, n) != nullptr;
}
inline bool row_holds(const std::uint16_t* row, unsigned n, std::uint16_t label)
{
  return std::find(row, row + n, label) != row + n;
}

// The slices along f's normal, with the in-slice axis of the smaller step as columns: the
// transform then reads rows in memory order, and the two formats of one normal agree exactly.
template <class T> bool slicing_of(const imaging::view3d<T>& v, imaging::slice_format f, slicing<T>& s)
{
  if (!imaging::slice_axes(f)) return false;
  switch (imaging::unflipped(f)) {  // reversed columns or rows cut the same slices
    case imaging::slice_format::IJ:
    case imaging::slice_format::JI: s.normal = 2; break;
    case imaging::slice_format::IK:
    case imaging::slice_format::KI: s.normal = 1; break;
    case imaging::slice_format::JK:
    case imaging::slice_format::KJ: s.normal = 0; break;
    default: return false;
  }
  s.size[0] = v.ni(); s.size[1] = v.nj(); s.size[2] = v.nk();
  s.step[0] = v.istep(); s.step[1] = v.jstep(); s.step[2] = v.kstep();
  s.origin = v.origin_ptr();
  const int a = s.normal == 0 ? 1 : 0, b = s.normal == 2 ? 1 : 2;
  const bool a_first = std::abs(s.step[a]) <= std::abs(s.step[b]);
  s.col = a_first ? a : b;
  s.row = a_first ? b : a;
  return true;
}

// holds[n] is 1 when slice n along the normal holds label. One pass in memory order (the axes
// by falling step), since slices across the fastest axis would each touch every cache line.
template <class T> std::vector<byte> slices_holding(const slicing<T>& s, T label)
{
  int order[3] = {0, 1, 2};
  std::sort(order, order + 3, [&](int x, int y) { return std::abs(s.step[x]) > std::abs(s.step[y]); });
  const int outer = order[0], middle = order[1], inner = order[2];
  const unsigned n_in = s.size[inner];
  const std::ptrdiff_t in_step = s.step[inner];
  std::vector<byte> holds(s.size[s.normal], 0);
  for (unsigned a = 0; a < s.size[outer]; ++a)
    for (unsigned b = 0; b < s.size[middle]; ++b) {
      const unsigned n = s.normal == outer ? a : b;
      if (s.normal != inner && holds[n]) {
        if (s.normal == outer) break;
        continue;
      }
      const T* row = s.origin + a * s.step[outer] + b * s.step[middle];
      if (s.normal == inner) {
        if (in_step == 1)
          for (unsigned c = 0; c < n_in; ++c) holds[c] |= byte(row[c] == label);
        else
          for (unsigned c = 0; c < n_in; ++c) holds[c] |= byte(row[c * in_step] == label);
      } else if (in_step == 1 || in_step == -1) {
        const T* first = in_step == 1 ? row : row - std::ptrdiff_t(n_in - 1);
        holds[n] = row_holds(first, n_in, label);
      } else {
        bool any = false;
        for (unsigned c = 0; c < n_in; ++c) any |= row[c * in_step] == label;
        holds[n] = any;
      }
    }
  return holds;
}

// Signed distance to the label's outline on slice n, in mm, into sd (contiguous, x fastest).
template <class T>
void slice_distance(const slicing<T>& s, unsigned n, T label, double wc, double wr,
                    imaging::view2d<bool>& mask, imaging::view2d<float>& sd)
{
  const unsigned nx = s.size[s.col], ny = s.size[s.row];
  const std::ptrdiff_t sc = s.step[s.col], sr = s.step[s.row];
  mask.set_size(nx, ny, 1);
  const T* base = s.origin + n * s.step[s.normal];
  bool* m = mask.top_left_ptr();
  for (unsigned y = 0; y < ny; ++y) {
    const T* row = base + y * sr;
    bool* mrow = m + std::size_t(y) * nx;
    if (sc == 1)
      for (unsigned x = 0; x < nx; ++x) mrow[x] = row[x] == label;
    else
      for (unsigned x = 0; x < nx; ++x) mrow[x] = row[x * sc] == label;
  }
  imaging::signed_distance(mask, sd, wc, wr);
}

// The voxels written so far; the box's axes are the slice's column (i), row (j) and normal (k).
struct written_box {
  std::size_t voxels = 0;
  // Empty, and every voxel added sets both ends of each axis at once.
  imaging::box b{~0u, 0, ~0u, 0, ~0u, 0};
  void add(unsigned x, unsigned y, unsigned n)
  {
    ++voxels;
    b.i0 = std::min(b.i0, x); b.i1 = std::max(b.i1, x);
    b.j0 = std::min(b.j0, y); b.j1 = std::max(b.j1, y);
    b.k0 = std::min(b.k0, n); b.k1 = std::max(b.k1, n);
  }
};

// Fills the slices strictly between lo and hi, whose signed distances are da and db. filled[m]
// becomes 1 for each slice lo + 1 + m that took the label somewhere.
template <class T>
void fill_gap(const slicing<T>& s, unsigned lo, unsigned hi, T label, const float* da, const float* db,
              std::vector<byte>& filled, written_box& box)
{
  const unsigned nx = s.size[s.col], ny = s.size[s.row], gap = hi - lo - 1;
  const std::ptrdiff_t sc = s.step[s.col], sr = s.step[s.row], sn = s.step[s.normal];
  // The weights of the two ends for each slice between, the same in both loop orders below so
  // that the result does not depend on the volume's layout.
  std::vector<float> wa(gap), wb(gap);
  for (unsigned m = 0; m < gap; ++m) {
    wa[m] = float(hi - (lo + 1 + m)) / float(hi - lo);
    wb[m] = float(lo + 1 + m - lo) / float(hi - lo);
  }
  filled.assign(gap, 0);
  T* const first = s.origin + (lo + 1) * sn;

  if (std::abs(sn) < std::abs(sc)) {
    // The normal is the fastest axis: walk along it for each pixel.
    for (unsigned y = 0; y < ny; ++y)
      for (unsigned x = 0; x < nx; ++x) {
        const std::size_t e = std::size_t(y) * nx + x;
        const float a = da[e], b = db[e];
        if (a > 0 && b > 0) continue;  // outside both: every blend is positive
        T* p = first + x * sc + y * sr;
        for (unsigned m = 0; m < gap; ++m) {
          T& v = p[m * sn];
          if (v == 0 && wa[m] * a + wb[m] * b <= 0) {
            v = label;
            filled[m] = 1;
            box.add(x, y, lo + 1 + m);
          }
        }
      }
    return;
  }
  for (unsigned m = 0; m < gap; ++m) {
    const float ka = wa[m], kb = wb[m];
    T* const slice = first + m * sn;
    for (unsigned y = 0; y < ny; ++y) {
      T* row = slice + y * sr;
      const float* ra = da + std::size_t(y) * nx;
      const float* rb = db + std::size_t(y) * nx;
      for (unsigned x = 0; x < nx; ++x) {
        T& v = row[x * sc];
        if (v == 0 && ka * ra[x] + kb * rb[x] <= 0) {
          v = label;
          filled[m] = 1;
          box.add(x, y, lo + 1 + m);
        }
      }
    }
  }
}

// Slices lo and hi hold the label, those between do not.
struct gap {
  unsigned lo, hi;
};

// Fills the gaps in order, counting the slices that took the label somewhere.
template <class T>
void fill_gaps(const slicing<T>& s, const std::vector<gap>& gaps, T label, double wc, double wr,
               unsigned& slices_filled, written_box& box)
{
  imaging::view2d<bool> mask;
  imaging::view2d<float> da, db;  // signed distances on the lower and upper slice of a gap
  long da_slice = -1;             // the slice da belongs to
  std::vector<byte> filled;
  for (const gap& g : gaps) {
    if (da_slice != long(g.lo)) slice_distance(s, g.lo, label, wc, wr, mask, da);
    slice_distance(s, g.hi, label, wc, wr, mask, db);
    fill_gap(s, g.lo, g.hi, label, da.top_left_ptr(), db.top_left_ptr(), filled, box);
    for (byte b : filled) slices_filled += b;
    // The upper end of this gap is the lower end of the next one when that follows at once.
    std::swap(da, db);
    da_slice = long(g.hi);
  }
}

}  // namespace

template <class T>
interpolation_result interpolate_label(imaging::view3d<T>& labels, imaging::slice_format f, imaging::label_value label,
                                       const std::array<double, 3>& widths_mm)
{
  interpolation_result result;
  slicing<T> s;
  // A value the volume cannot hold is on none of its slices.
  if (label == 0 || label > std::numeric_limits<T>::max() || labels.empty() || !slicing_of(labels, f, s)) return result;
  const T value = T(label);

  const std::vector<byte> holds = slices_holding(s, value);
  std::vector<gap> gaps;
  long last = -1;  // the last slice seen that holds the label
  for (unsigned n = 0; n < holds.size(); ++n) {
    if (!holds[n]) continue;
    if (last >= 0 && n - unsigned(last) > 1) gaps.push_back({unsigned(last), n});
    last = long(n);
  }
  result.gaps = unsigned(gaps.size());

  written_box box;
  fill_gaps(s, gaps, value, widths_mm[s.col], widths_mm[s.row], result.slices_filled, box);

  result.voxels_written = box.voxels;
  if (box.voxels) {
    // From the slice's axes to the volume's.
    imaging::box& w = result.written;
    w.lo(s.col) = box.b.i0;
    w.hi(s.col) = box.b.i1;
    w.lo(s.row) = box.b.j0;
    w.hi(s.row) = box.b.j1;
    w.lo(s.normal) = box.b.k0;
    w.hi(s.normal) = box.b.k1;
  }
  return result;
}

template interpolation_result interpolate_label(imaging::view3d<std::uint8_t>&, imaging::slice_format, imaging::label_value,
                                                const std::array<double, 3>&);
template interpolation_result interpolate_label(imaging::view3d<std::uint16_t>&, imaging::slice_format,
                                                imaging::label_value, const std::array<double, 3>&);

interpolation_result interpolate_label(imaging::label_volume& labels, imaging::slice_format f, imaging::label_value label,
                                       const std::array<double, 3>& widths_mm)
{
  return labels.visit([&](auto& v) { return interpolate_label(v, f, label, widths_mm); });
}

}  // namespace blobs
