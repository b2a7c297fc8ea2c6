#include "overlay/label_surface.h"

#include <algorithm>
#include <bitset>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_map>

namespace surfaces {

namespace {

constexpr unsigned B = label_surfaces::brick_cubes;

// ---------------------------------------------------------------------------------------------
// The cube table
//
// Corner n of a cube lies at (n & 1, n >> 1 & 1, n >> 2 & 1). Edge e runs along axis e / 4 from
// the corner whose other two coordinates (axes a + 1 and a + 2, modulo 3) are the bits of e % 4.

struct cube_edge {
  unsigned axis;
  unsigned lo;  // corner where the edge starts
};

cube_edge edge_info(unsigned e)
{
  const unsigned a = e / 4, b = (a + 1) % 3, c = (a + 2) % 3;
  const unsigned lo = ((e & 1u) << b) | (((e >> 1) & 1u) << c);
  return {a, lo};
}

unsigned edge_between(unsigned n1, unsigned n2)
{
  const unsigned diff = n1 ^ n2;
  const unsigned a = diff == 1 ? 0 : diff == 2 ? 1 : 2;
  const unsigned lo = n1 & ~diff, b = (a + 1) % 3, c = (a + 2) % 3;
  return 4 * a + ((lo >> b) & 1u) + 2 * ((lo >> c) & 1u);
}

std::array<double, 3> corner_point(unsigned n) { return {double(n & 1u), double((n >> 1) & 1u), double((n >> 2) & 1u)}; }

std::array<double, 3> edge_point(unsigned e)
{
  const cube_edge info = edge_info(e);
  std::array<double, 3> p = corner_point(info.lo);
  p[info.axis] = 0.5;
  return p;
}

struct cube_case {
  std::uint8_t n_triangles = 0;
  std::uint8_t corners[8][3] = {};  // edges; at most five triangles are needed
};

// Builds the cases from the faces: on each face the crossing edges are joined in pairs so that
// the corners inside the label lie to the right of each segment seen from outside the cube (two
// inside corners on a diagonal each get a segment of their own). Every crossing edge then starts
// one segment and ends another, and the segments close into loops, which are cut into triangles.
std::array<cube_case, 256> make_cube_table()
{
  std::array<cube_case, 256> table{};
  // The two faces of each edge, as (axis, side).
  auto faces_of = [](unsigned e, unsigned f[2]) {
    const cube_edge info = edge_info(e);
    const unsigned b = (info.axis + 1) % 3, c = (info.axis + 2) % 3;
    f[0] = 2 * b + ((info.lo >> b) & 1u);
    f[1] = 2 * c + ((info.lo >> c) & 1u);
  };
  auto share_face = [&](unsigned e1, unsigned e2) {
    unsigned f1[2], f2[2];
    faces_of(e1, f1);
    faces_of(e2, f2);
    return f1[0] == f2[0] || f1[0] == f2[1] || f1[1] == f2[0] || f1[1] == f2[1];
  };

  for (unsigned config = 0; config < 256; ++config) {
    auto inside = [&](unsigned n) { return ((config >> n) & 1u) != 0; };
    int next[12];
    std::fill(std::begin(next), std::end(next), -1);

    auto add_segment = [&](unsigned e1, unsigned e2, unsigned reference, bool reference_inside, unsigned face_axis,
                           unsigned side) {
      const auto p = edge_point(e1), q = edge_point(e2), r = corner_point(reference);
      const double d[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
      const double w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
      const double cross[3] = {d[1] * w[2] - d[2] * w[1], d[2] * w[0] - d[0] * w[2], d[0] * w[1] - d[1] * w[0]};
      const double along_normal = (side ? 1.0 : -1.0) * cross[face_axis];
      // Inside to the right seen from outside: the reference corner, when inside, turns the
      // segment clockwise about the outward normal.
      const bool keep = reference_inside ? along_normal < 0 : along_normal > 0;
      if (keep) {
        assert(next[e1] < 0);
        next[e1] = int(e2);
      } else {
        assert(next[e2] < 0);
        next[e2] = int(e1);
      }
    };

    for (unsigned a = 0; a < 3; ++a)
      for (unsigned side = 0; side < 2; ++side) {
        const unsigned b = (a + 1) % 3, c = (a + 2) % 3;
        const unsigned ring[4] = {side << a, (side << a) | (1u << b), (side << a) | (1u << b) | (1u << c),
                                  (side << a) | (1u << c)};
        unsigned crossing[4], n_crossing = 0;
        for (unsigned q = 0; q < 4; ++q)
          if (inside(ring[q]) != inside(ring[(q + 1) % 4])) crossing[n_crossing++] = q;  // edge ring[q] - ring[q+1]
        auto ring_edge = [&](unsigned q) { return edge_between(ring[q % 4], ring[(q + 1) % 4]); };
        if (n_crossing == 2) {
          const unsigned q1 = crossing[0], q2 = crossing[1];
          if (q2 == q1 + 1 || (q1 == 0 && q2 == 3)) {
            // Adjacent edges: they cut off the corner between them.
            const unsigned corner = q2 == q1 + 1 ? ring[q2] : ring[0];
            add_segment(ring_edge(q1), ring_edge(q2), corner, inside(corner), a, side);
          } else {
            // Opposite edges: any inside corner is on the inside.
            unsigned corner = ring[0];
            for (unsigned q = 0; q < 4; ++q)
              if (inside(ring[q])) corner = ring[q];
            add_segment(ring_edge(q1), ring_edge(q2), corner, true, a, side);
          }
        } else if (n_crossing == 4) {
          // Diagonal corners inside: each is cut off on its own.
          for (unsigned q = 0; q < 4; ++q)
            if (inside(ring[q])) add_segment(ring_edge(q + 3), ring_edge(q), ring[q], true, a, side);
        }
      }

    cube_case& out = table[config];
    bool used[12] = {};
    for (unsigned start = 0; start < 12; ++start) {
      if (next[start] < 0 || used[start]) continue;
      std::vector<unsigned> loop;
      for (unsigned e = start; !used[e]; e = unsigned(next[e])) {
        used[e] = true;
        loop.push_back(e);
        assert(next[e] >= 0);
      }
      assert(loop.size() >= 3);
      // A fan from a corner whose diagonals join edges on no common face: such a diagonal
      // belongs to this cube alone, so every edge of the surface stays shared by exactly two
      // triangles. Every loop of this table has such a corner.
      const std::size_t m = loop.size();
      std::size_t apex = m;
      for (std::size_t s = 0; s < m && apex == m; ++s) {
        bool clean = true;
        for (std::size_t t = 2; t + 1 < m; ++t) clean = clean && !share_face(loop[s], loop[(s + t) % m]);
        if (clean) apex = s;
      }
      assert(apex < m);
      if (apex == m) apex = 0;
      for (std::size_t t = 1; t + 1 < m; ++t) {
        assert(out.n_triangles < 8);
        if (out.n_triangles == 8) break;
        std::uint8_t* tri = out.corners[out.n_triangles++];
        tri[0] = std::uint8_t(loop[apex]);
        tri[1] = std::uint8_t(loop[(apex + t) % m]);
        tri[2] = std::uint8_t(loop[(apex + t + 1) % m]);
      }
    }
  }
  return table;
}

const std::array<cube_case, 256>& cube_table()
{
  static const std::array<cube_case, 256> table = make_cube_table();
  return table;
}

// ---------------------------------------------------------------------------------------------
// Reading the grid

int clamp_factor(unsigned factor) { return factor == 2 || factor == 4 ? int(factor) : 1; }

unsigned cells_along(unsigned n, unsigned factor) { return n / factor + (n % factor ? 1 : 0); }

// Scratch of one brick build, kept between bricks, for voxels of type T.
template <class T> struct brick_scratch {
  std::vector<T> lattice;
  struct active_cube {
    std::uint32_t at;  // x + lx * (y + ly * z)
    T values[8];
  };
  std::vector<active_cube> active;
  std::vector<std::uint32_t> slot_stamp, slot_vertex;
  std::uint32_t stamp = 0;
  // Byte voxels: the counts of block_mode, and nothing else.
  std::uint16_t counts[sizeof(T) == 1 ? 256 : 1] = {};
  // 16-bit voxels: the labels a brick's active cubes hold (a bit each, all clear between bricks)
  // and their list.
  std::vector<std::uint64_t> seen_bits;
  std::vector<T> seen;
};

// The word of a block row of F voxels of type T.
template <unsigned F, class T> struct row_word;
template <> struct row_word<2, std::uint8_t> { using type = std::uint16_t; };
template <> struct row_word<4, std::uint8_t> { using type = std::uint32_t; };
template <> struct row_word<2, std::uint16_t> { using type = std::uint32_t; };
template <> struct row_word<4, std::uint16_t> { using type = std::uint64_t; };

// True when a whole block of F x F x F voxels with contiguous rows holds one value: rows read as
// words, without a branch per voxel (most blocks of an overlay are uniform).
template <unsigned F, class T>
bool uniform_block(const T* base, std::ptrdiff_t jstep, std::ptrdiff_t kstep)
{
  using word = typename row_word<F, T>::type;
  static_assert(sizeof(word) == F * sizeof(T), "one word per row");
  T row[F];
  std::fill(row, row + F, *base);
  word pattern;
  std::memcpy(&pattern, row, sizeof pattern);
  word differ = 0;
  for (unsigned k = 0; k < F; ++k)
    for (unsigned j = 0; j < F; ++j) {
      word w;
      std::memcpy(&w, base + std::ptrdiff_t(k) * kstep + std::ptrdiff_t(j) * jstep, sizeof w);
      differ |= w ^ pattern;
    }
  return differ == 0;
}

// Most frequent value of a block of voxels (ties: see the header).
std::uint8_t block_mode(const std::uint8_t* base, std::ptrdiff_t is, std::ptrdiff_t jstep, std::ptrdiff_t kstep,
                        unsigned bi, unsigned bj, unsigned bk, std::uint16_t* counts)
{
  std::uint8_t seen[64];
  unsigned n_seen = 0;
  for (unsigned k = 0; k < bk; ++k)
    for (unsigned j = 0; j < bj; ++j) {
      const std::uint8_t* row = base + std::ptrdiff_t(k) * kstep + std::ptrdiff_t(j) * jstep;
      for (unsigned i = 0; i < bi; ++i) {
        const std::uint8_t v = row[std::ptrdiff_t(i) * is];
        if (counts[v]++ == 0) seen[n_seen++] = v;
      }
    }
  std::uint8_t best = seen[0];
  for (unsigned s = 0; s < n_seen; ++s) {
    const std::uint8_t v = seen[s];
    const bool better = counts[v] > counts[best] ||
                        (counts[v] == counts[best] && (best == 0 || (v != 0 && v < best)));
    if (better) best = v;
  }
  for (unsigned s = 0; s < n_seen; ++s) counts[seen[s]] = 0;
  return best;
}

// The same for 16-bit voxels, whose values are too many for a table of counts: the block's at
// most 64 values sorted, each run a value and its count.
std::uint16_t block_mode(const std::uint16_t* base, std::ptrdiff_t is, std::ptrdiff_t jstep, std::ptrdiff_t kstep,
                         unsigned bi, unsigned bj, unsigned bk, std::uint16_t*)
{
  std::uint16_t v[64];
  unsigned n = 0;
  for (unsigned k = 0; k < bk; ++k)
    for (unsigned j = 0; j < bj; ++j) {
      const std::uint16_t* row = base + std::ptrdiff_t(k) * kstep + std::ptrdiff_t(j) * jstep;
      for (unsigned i = 0; i < bi; ++i) v[n++] = row[std::ptrdiff_t(i) * is];
    }
  std::sort(v, v + n);
  // Ascending runs: a later run wins on more voxels, or on as many when the best is none.
  std::uint16_t best = v[0];
  unsigned best_count = 0;
  for (unsigned a = 0; a < n;) {
    unsigned b = a + 1;
    while (b < n && v[b] == v[a]) ++b;
    const unsigned c = b - a;
    if (c > best_count || (c == best_count && best == 0)) {
      best = v[a];
      best_count = c;
    }
    a = b;
  }
  return best;
}

}  // namespace

// Where the voxels come from: voxel (i, j, k) of the volume is view(i - off[0], ...).
template <class T> struct label_surfaces::source {
  const imaging::view3d<T>& view;
  std::array<unsigned, 3> off;

  const T* at(unsigned i, unsigned j, unsigned k) const
  {
    return view.origin_ptr() + std::ptrdiff_t(i - off[0]) * view.istep() + std::ptrdiff_t(j - off[1]) * view.jstep() +
           std::ptrdiff_t(k - off[2]) * view.kstep();
  }
};

namespace {

// The grid values of the lattice of grid cells from `origin` (which may be -1 along an axis)
// with `size` points per axis; cells beyond the grid are 0.
template <class Source, class T>
void fill_lattice(const Source& src, int factor, const std::array<unsigned, 3>& n, const std::array<unsigned, 3>& grid,
                  const std::array<int, 3>& origin, const std::array<unsigned, 3>& size, brick_scratch<T>& s)
{
  const unsigned lx = size[0], ly = size[1], lz = size[2];
  s.lattice.assign(std::size_t(lx) * ly * lz, 0);
  // Grid cells of the lattice that exist: x from x_lo to x_hi - 1.
  const unsigned x_lo = origin[0] < 0 ? 1u : 0u;
  const unsigned x_hi = unsigned(std::min<long>(long(lx), long(grid[0]) - origin[0]));
  if (x_hi <= x_lo) return;
  const std::ptrdiff_t istep = src.view.istep(), jstep = src.view.jstep(), kstep = src.view.kstep();
  for (unsigned z = 0; z < lz; ++z) {
    const long gz = long(origin[2]) + z;
    if (gz < 0 || gz >= long(grid[2])) continue;
    for (unsigned y = 0; y < ly; ++y) {
      const long gy = long(origin[1]) + y;
      if (gy < 0 || gy >= long(grid[1])) continue;
      T* out = s.lattice.data() + std::size_t(lx) * (y + std::size_t(ly) * z);
      const unsigned gx0 = unsigned(long(origin[0]) + x_lo);
      if (factor == 1) {
        const T* in = src.at(gx0, unsigned(gy), unsigned(gz));
        if (istep == 1) {
          std::memcpy(out + x_lo, in, (x_hi - x_lo) * sizeof(T));
        } else {
          for (unsigned x = x_lo; x < x_hi; ++x) out[x] = in[std::ptrdiff_t(x - x_lo) * istep];
        }
        continue;
      }
      const unsigned f = unsigned(factor);
      const unsigned j0 = unsigned(gy) * f, k0 = unsigned(gz) * f;
      const unsigned bj = std::min(f, n[1] - j0), bk = std::min(f, n[2] - k0);
      for (unsigned x = x_lo; x < x_hi; ++x) {
        const unsigned i0 = (gx0 + (x - x_lo)) * f;
        const unsigned bi = std::min(f, n[0] - i0);
        const T* base = src.at(i0, j0, k0);
        const bool whole = istep == 1 && bi == f && bj == f && bk == f;
        if (whole && (f == 4 ? uniform_block<4>(base, jstep, kstep) : uniform_block<2>(base, jstep, kstep)))
          out[x] = *base;
        else
          out[x] = block_mode(base, istep, jstep, kstep, bi, bj, bk, s.counts);
      }
    }
  }
}

// Which labels a build makes surfaces of: every label, or those of a sorted list (also as a
// bitset for byte voxels).
struct label_filter {
  bool every = true;
  const std::vector<label_value>* only = nullptr;
  std::bitset<256> bytes;

  label_filter(bool every_label, const std::vector<label_value>& list) : every(every_label), only(&list)
  {
    if (every) bytes.set();
    else
      for (const label_value v : list)
        if (v < 256) bytes.set(v);
  }
  bool wants(label_value v) const { return every || std::binary_search(only->begin(), only->end(), v); }
};

// The surfaces of one brick from its lattice (s.lattice, size lx x ly x lz), null when it has
// none.
template <class T>
std::shared_ptr<const label_surfaces::brick> mesh_brick(unsigned lx, unsigned ly, unsigned lz,
                                                        const label_filter& filter, brick_scratch<T>& s)
{
  constexpr bool bytes = sizeof(T) == 1;
  const T* L = s.lattice.data();
  const std::size_t n_points = std::size_t(lx) * ly * lz;
  {
    const T first = L[0];
    std::size_t same = 0;
    for (std::size_t p = 0; p < n_points; ++p) same += L[p] == first;
    if (same == n_points) return nullptr;
  }

  // Cubes whose corners differ, with their corner values, and the labels they hold: a bitset
  // for bytes, the scratch's bits and list for 16-bit values.
  const std::ptrdiff_t dy = lx, dz = std::ptrdiff_t(lx) * ly;
  const std::ptrdiff_t corner_offset[8] = {0, 1, dy, dy + 1, dz, dz + 1, dz + dy, dz + dy + 1};
  s.active.clear();
  std::bitset<256> seen;
  if constexpr (!bytes) {
    if (s.seen_bits.empty()) s.seen_bits.assign((std::size_t(imaging::max_label) + 1) / 64, 0);
    s.seen.clear();
  }
  auto note = [&](T v) {
    if constexpr (bytes) {
      seen.set(v);
    } else {
      std::uint64_t& w = s.seen_bits[v >> 6];
      const std::uint64_t bit = std::uint64_t(1) << (v & 63u);
      if (!(w & bit)) {
        w |= bit;
        s.seen.push_back(v);
      }
    }
  };
  for (unsigned z = 0; z + 1 < lz; ++z)
    for (unsigned y = 0; y + 1 < ly; ++y) {
      const std::uint32_t row = std::uint32_t(lx * (y + ly * z));
      const T* r00 = L + row;
      const T* r10 = r00 + dy;
      const T* r01 = r00 + dz;
      const T* r11 = r01 + dy;
      for (unsigned x = 0; x + 1 < lx; ++x) {
        const T v = r00[x];
        if (r00[x + 1] == v && r10[x] == v && r10[x + 1] == v && r01[x] == v && r01[x + 1] == v && r11[x] == v &&
            r11[x + 1] == v)
          continue;
        typename brick_scratch<T>::active_cube cube;
        cube.at = row + x;
        for (unsigned c = 0; c < 8; ++c) {
          cube.values[c] = L[cube.at + std::size_t(corner_offset[c])];
          note(cube.values[c]);
        }
        s.active.push_back(cube);
      }
    }
  // The labels to mesh, ascending.
  std::vector<T> wanted;
  if constexpr (bytes) {
    seen.reset(0);
    seen &= filter.bytes;
    if (seen.none()) return nullptr;
  } else {
    for (const T v : s.seen) s.seen_bits[v >> 6] = 0;
    std::sort(s.seen.begin(), s.seen.end());
    for (const T v : s.seen)
      if (v != 0 && filter.wants(v)) wanted.push_back(v);
    if (wanted.empty()) return nullptr;
  }

  const std::size_t n_slots = 3 * n_points;
  if (s.slot_stamp.size() < n_slots) {
    s.slot_stamp.assign(n_slots, 0);
    s.slot_vertex.resize(n_slots);
    s.stamp = 0;
  }
  const auto& table = cube_table();
  // Lattice offsets and packed half-cell offsets of each edge's start.
  std::uint32_t edge_slot[12], edge_half[12];
  for (unsigned e = 0; e < 12; ++e) {
    const cube_edge info = edge_info(e);
    const unsigned cx = info.lo & 1u, cy = (info.lo >> 1) & 1u, cz = (info.lo >> 2) & 1u;
    edge_slot[e] = std::uint32_t(3 * (cx + lx * (cy + ly * cz)) + info.axis);
    edge_half[e] = (2 * cx + (info.axis == 0)) | (2 * cy + (info.axis == 1)) << 8 | (2 * cz + (info.axis == 2)) << 16;
  }

  auto out = std::make_shared<label_surfaces::brick>();
  auto make = [&](const T label) {
    if (++s.stamp == 0) {
      std::fill(s.slot_stamp.begin(), s.slot_stamp.end(), 0);
      s.stamp = 1;
    }
    label_surfaces::brick_mesh mesh;
    mesh.label = label;
    for (const auto& cube : s.active) {
      unsigned config = 0;
      for (unsigned c = 0; c < 8; ++c) config |= unsigned(cube.values[c] == label) << c;
      const cube_case& cc = table[config];
      if (cc.n_triangles == 0) continue;
      const std::uint32_t x = cube.at % lx, y = (cube.at / lx) % ly, z = cube.at / (lx * ly);
      const std::uint32_t point_slot = 3 * cube.at;
      const std::uint32_t half = 2 * x | (2 * y) << 8 | (2 * z) << 16;
      for (unsigned t = 0; t < cc.n_triangles; ++t)
        for (unsigned c = 0; c < 3; ++c) {
          const unsigned e = cc.corners[t][c];
          const std::uint32_t slot = point_slot + edge_slot[e];
          if (s.slot_stamp[slot] != s.stamp) {
            s.slot_stamp[slot] = s.stamp;
            s.slot_vertex[slot] = std::uint32_t(mesh.vertices.size());
            mesh.vertices.push_back(half + edge_half[e]);
          }
          mesh.corners.push_back(std::uint16_t(s.slot_vertex[slot]));
        }
    }
    if (!mesh.corners.empty()) {
      mesh.vertices.shrink_to_fit();
      mesh.corners.shrink_to_fit();
      out->meshes.push_back(std::move(mesh));
    }
  };
  if constexpr (bytes) {
    for (unsigned label = 1; label < 256; ++label)
      if (seen.test(label)) make(T(label));
  } else {
    for (const T label : wanted) make(label);
  }
  if (out->meshes.empty()) return nullptr;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

template <class T> std::vector<label_value> labels_present(const imaging::view3d<T>& labels)
{
  if (labels.empty()) return {};
  std::vector<bool> seen(std::size_t(std::numeric_limits<T>::max()) + 1, false);
  if (labels.is_contiguous()) {
    const T* p = labels.origin_ptr();
    const std::size_t n = std::size_t(labels.ni()) * labels.nj() * labels.nk();
    if constexpr (sizeof(T) == 1) {
      bool byte_seen[256] = {};
      for (std::size_t e = 0; e < n; ++e) byte_seen[p[e]] = true;
      for (unsigned v = 0; v < 256; ++v) seen[v] = byte_seen[v];
    } else {
      // Runs of one value are the rule: only a change of value is looked up.
      T last = 0;
      for (std::size_t e = 0; e < n; ++e)
        if (p[e] != last) seen[last = p[e]] = true;
    }
  } else {
    for (unsigned k = 0; k < labels.nk(); ++k)
      for (unsigned j = 0; j < labels.nj(); ++j)
        for (unsigned i = 0; i < labels.ni(); ++i) seen[labels(i, j, k)] = true;
  }
  std::vector<label_value> out;
  for (std::size_t v = 1; v < seen.size(); ++v)
    if (seen[v]) out.push_back(label_value(v));
  return out;
}

std::vector<label_value> labels_present(const imaging::label_volume& labels)
{
  return labels.visit([](const auto& v) { return labels_present(v); });
}

unsigned grid_factor_for(unsigned ni, unsigned nj, unsigned nk, std::size_t full_grid_limit)
{
  for (unsigned f : {1u, 2u}) {
    const double cells = double(cells_along(ni, f)) * cells_along(nj, f) * cells_along(nk, f);
    if (cells <= double(full_grid_limit)) return f;
  }
  return 4;
}

template <class T>
triangle_mesh label_surface(const imaging::view3d<T>& labels, label_value label, const std::array<double, 3>& widths,
                            unsigned factor)
{
  if (label == 0) return {};
  return label_surfaces(labels, widths, factor, std::vector<label_value>{label}).mesh(label);
}

triangle_mesh label_surface(const imaging::label_volume& labels, label_value label, const std::array<double, 3>& widths,
                            unsigned factor)
{
  return labels.visit([&](const auto& v) { return label_surface(v, label, widths, factor); });
}

template <class T>
label_surfaces::label_surfaces(const imaging::view3d<T>& labels, const std::array<double, 3>& widths, unsigned factor)
{
  set_up(labels.ni(), labels.nj(), labels.nk(), widths, factor);
  if (labels.nplanes() == 0 || brick_grid_.empty()) return;
  const source<T> src{labels, {0, 0, 0}};
  build_bricks(src, {0, 0, 0}, {bricks_[0] - 1, bricks_[1] - 1, bricks_[2] - 1});
}

template <class T>
label_surfaces::label_surfaces(const imaging::view3d<T>& labels, const std::array<double, 3>& widths, unsigned factor,
                               std::vector<label_value> only)
{
  std::sort(only.begin(), only.end());
  only.erase(std::unique(only.begin(), only.end()), only.end());
  every_label_ = false;
  only_ = std::move(only);
  set_up(labels.ni(), labels.nj(), labels.nk(), widths, factor);
  if (labels.nplanes() == 0 || brick_grid_.empty()) return;
  const source<T> src{labels, {0, 0, 0}};
  build_bricks(src, {0, 0, 0}, {bricks_[0] - 1, bricks_[1] - 1, bricks_[2] - 1});
}

label_surfaces::label_surfaces(const imaging::label_volume& labels, const std::array<double, 3>& widths,
                               unsigned factor)
{
  *this = labels.visit([&](const auto& v) { return label_surfaces(v, widths, factor); });
}

void label_surfaces::set_up(unsigned ni, unsigned nj, unsigned nk, const std::array<double, 3>& widths,
                            unsigned factor)
{
  n_ = {ni, nj, nk};
  widths_ = widths;
  factor_ = unsigned(clamp_factor(factor));
  brick_grid_.clear();
  triangles_per_label_.clear();
  if (ni == 0 || nj == 0 || nk == 0) {
    grid_ = bricks_ = {0, 0, 0};
    return;
  }
  for (unsigned a = 0; a < 3; ++a) {
    grid_[a] = cells_along(n_[a], factor_);
    bricks_[a] = grid_[a] / B + 1;  // cubes 0 ... grid, the outer ones half outside the volume
  }
  brick_grid_.resize(std::size_t(bricks_[0]) * bricks_[1] * bricks_[2]);
}

void label_surfaces::count_triangles(label_value label, std::ptrdiff_t delta)
{
  auto it = std::lower_bound(triangles_per_label_.begin(), triangles_per_label_.end(), label,
                             [](const std::pair<label_value, std::size_t>& e, label_value v) { return e.first < v; });
  if (it == triangles_per_label_.end() || it->first != label) it = triangles_per_label_.insert(it, {label, 0});
  it->second = std::size_t(std::ptrdiff_t(it->second) + delta);
  if (it->second == 0) triangles_per_label_.erase(it);
}

std::size_t label_surfaces::triangle_count(label_value label) const
{
  const auto it = std::lower_bound(triangles_per_label_.begin(), triangles_per_label_.end(), label,
                                   [](const std::pair<label_value, std::size_t>& e, label_value v) { return e.first < v; });
  return it != triangles_per_label_.end() && it->first == label ? it->second : 0;
}

template <class T>
void label_surfaces::build_bricks(const source<T>& src, const std::array<unsigned, 3>& lo,
                                  const std::array<unsigned, 3>& hi)
{
  brick_scratch<T> scratch;
  const label_filter filter(every_label_, only_);
  for (unsigned bz = lo[2]; bz <= hi[2]; ++bz)
    for (unsigned by = lo[1]; by <= hi[1]; ++by)
      for (unsigned bx = lo[0]; bx <= hi[0]; ++bx) {
        const std::array<unsigned, 3> b{bx, by, bz};
        std::array<int, 3> origin;
        std::array<unsigned, 3> size;
        for (unsigned a = 0; a < 3; ++a) {
          origin[a] = int(b[a] * B) - 1;
          const unsigned cubes = std::min(B, grid_[a] + 1 - b[a] * B);
          size[a] = cubes + 1;
        }
        fill_lattice(src, int(factor_), n_, grid_, origin, size, scratch);
        std::shared_ptr<const brick> made = mesh_brick(size[0], size[1], size[2], filter, scratch);
        auto& slot = brick_grid_[bx + std::size_t(bricks_[0]) * (by + std::size_t(bricks_[1]) * bz)];
        if (slot)
          for (const auto& m : slot->meshes) count_triangles(m.label, -std::ptrdiff_t(m.corners.size() / 3));
        if (made)
          for (const auto& m : made->meshes) count_triangles(m.label, std::ptrdiff_t(m.corners.size() / 3));
        slot = std::move(made);
      }
}

voxel_region label_surfaces::rebuild_reads(const voxel_region& changed) const
{
  voxel_region none;
  none.i0 = 1;
  if (brick_grid_.empty() || changed.empty()) return none;
  const unsigned lo_in[3] = {changed.i0, changed.j0, changed.k0};
  const unsigned hi_in[3] = {changed.i1, changed.j1, changed.k1};
  unsigned lo[3], hi[3];
  for (unsigned a = 0; a < 3; ++a) {
    if (lo_in[a] >= n_[a]) return none;
    const unsigned g0 = lo_in[a] / factor_, g1 = std::min(hi_in[a], n_[a] - 1) / factor_;
    // Cubes g0 ... g1 + 1 hold the changed cells; their bricks read cells from one before.
    const unsigned b0 = g0 / B, b1 = (g1 + 1) / B;
    const long c_lo = std::max(0L, long(b0) * B - 1);
    const long c_hi = std::min(long(grid_[a]) - 1, long(b1 + 1) * B - 1);
    lo[a] = unsigned(c_lo) * factor_;
    hi[a] = std::min(n_[a] - 1, unsigned(c_hi) * factor_ + factor_ - 1);
  }
  return {lo[0], hi[0], lo[1], hi[1], lo[2], hi[2]};
}

template <class T> bool label_surfaces::rebuild(const imaging::view3d<T>& labels, const voxel_region& changed)
{
  if (labels.ni() != n_[0] || labels.nj() != n_[1] || labels.nk() != n_[2]) return false;
  return rebuild(labels, 0, 0, 0, changed);
}

bool label_surfaces::rebuild(const imaging::label_volume& labels, const voxel_region& changed)
{
  return labels.visit([&](const auto& v) { return rebuild(v, changed); });
}

template <class T>
bool label_surfaces::rebuild(const imaging::view3d<T>& part, unsigned i0, unsigned j0, unsigned k0,
                             const voxel_region& changed)
{
  const voxel_region reads = rebuild_reads(changed);
  if (reads.empty()) return true;
  if (part.nplanes() == 0) return false;
  const unsigned lo[3] = {reads.i0, reads.j0, reads.k0}, hi[3] = {reads.i1, reads.j1, reads.k1};
  const unsigned off[3] = {i0, j0, k0}, size[3] = {part.ni(), part.nj(), part.nk()};
  for (unsigned a = 0; a < 3; ++a)
    if (off[a] > lo[a] || std::uint64_t(off[a]) + size[a] <= hi[a]) return false;

  std::array<unsigned, 3> b_lo, b_hi;
  const unsigned c_lo[3] = {changed.i0, changed.j0, changed.k0}, c_hi[3] = {changed.i1, changed.j1, changed.k1};
  for (unsigned a = 0; a < 3; ++a) {
    const unsigned g0 = c_lo[a] / factor_, g1 = std::min(c_hi[a], n_[a] - 1) / factor_;
    b_lo[a] = g0 / B;
    b_hi[a] = (g1 + 1) / B;
  }
  const source<T> src{part, {i0, j0, k0}};
  build_bricks(src, b_lo, b_hi);
  return true;
}

std::vector<label_value> label_surfaces::labels() const
{
  std::vector<label_value> out;
  out.reserve(triangles_per_label_.size());
  for (const auto& e : triangles_per_label_) out.push_back(e.first);
  return out;
}

triangle_mesh label_surfaces::mesh(label_value label) const
{
  triangle_mesh out;
  const std::size_t triangles = triangle_count(label);
  if (triangles == 0) return out;
  out.triangles.reserve(triangles);
  // Vertices on a brick's faces are shared with the neighbouring brick: they are found again by
  // their position in half cells, the others belong to one brick.
  std::unordered_map<std::uint64_t, std::uint32_t> on_faces;
  std::vector<std::uint32_t> index;
  const double f = factor_;
  const std::uint64_t span[2] = {2 * std::uint64_t(grid_[0]) + 5, 2 * std::uint64_t(grid_[1]) + 5};
  for (unsigned bz = 0; bz < bricks_[2]; ++bz)
    for (unsigned by = 0; by < bricks_[1]; ++by)
      for (unsigned bx = 0; bx < bricks_[0]; ++bx) {
        const auto& b = brick_grid_[bx + std::size_t(bricks_[0]) * (by + std::size_t(bricks_[1]) * bz)];
        if (!b) continue;
        const auto it = std::find_if(b->meshes.begin(), b->meshes.end(),
                                     [&](const brick_mesh& m) { return m.label == label; });
        if (it == b->meshes.end()) continue;
        const std::array<unsigned, 3> bi{bx, by, bz};
        long origin[3];
        unsigned last[3];
        for (unsigned a = 0; a < 3; ++a) {
          origin[a] = 2 * (long(bi[a]) * B - 1);
          last[a] = 2 * std::min(B, grid_[a] + 1 - bi[a] * B);
        }
        index.resize(it->vertices.size());
        for (std::size_t v = 0; v < it->vertices.size(); ++v) {
          const std::uint32_t packed = it->vertices[v];
          const unsigned rel[3] = {packed & 0xffu, (packed >> 8) & 0xffu, (packed >> 16) & 0xffu};
          bool on_face = false;
          long half[3];
          for (unsigned a = 0; a < 3; ++a) {
            on_face = on_face || rel[a] == 0 || rel[a] == last[a];
            half[a] = origin[a] + long(rel[a]);
          }
          if (on_face) {
            // Half-cell positions run from -2 to 2 * grid; a volume that fits in memory keeps the
            // key below 2^48.
            const std::uint64_t key =
                std::uint64_t(half[0] + 2) +
                span[0] * (std::uint64_t(half[1] + 2) + span[1] * std::uint64_t(half[2] + 2));
            const auto found = on_faces.find(key);
            if (found != on_faces.end()) {
              index[v] = found->second;
              continue;
            }
            on_faces.emplace(key, std::uint32_t(out.vertices.size()));
          }
          index[v] = std::uint32_t(out.vertices.size());
          std::array<float, 3> p;
          for (unsigned a = 0; a < 3; ++a) p[a] = float((0.5 * double(half[a]) * f + 0.5 * (f - 1)) * widths_[a]);
          out.vertices.push_back(p);
        }
        for (std::size_t t = 0; t + 2 < it->corners.size(); t += 3)
          out.triangles.push_back({index[it->corners[t]], index[it->corners[t + 1]], index[it->corners[t + 2]]});
      }
  return out;
}

void label_surfaces::draw(label_value label, const vnl_matrix<double>& E, const imaging::point3d& h,
                          const vnl_vector<double>& F, projection::rgb colour, imaging::view2d<std::uint8_t>& canvas,
                          imaging::view2d<float>& depth) const
{
  if (E.rows() != 3 || E.cols() != 3 || F.size() != 3 || triangle_count(label) == 0) return;
  const double f = factor_;
  // Display step per half cell along each axis, and the display point of half-cell position 0.
  double step[3][3], zero[3];
  const double hh[3] = {h.x, h.y, h.z};
  for (unsigned r = 0; r < 3; ++r) {
    zero[r] = F(r);
    for (unsigned a = 0; a < 3; ++a) {
      step[a][r] = E(r, a) * widths_[a] * f * 0.5;
      zero[r] += E(r, a) * (0.5 * (f - 1) * widths_[a] - hh[a]);
    }
  }
  // Offsets of the packed positions within a brick, 0 ... 2B along each axis.
  std::array<std::array<double, 3>, 2 * B + 1> along[3];
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned q = 0; q <= 2 * B; ++q)
      for (unsigned r = 0; r < 3; ++r) along[a][q][r] = step[a][r] * q;
  const double det = E(0, 0) * (E(1, 1) * E(2, 2) - E(1, 2) * E(2, 1)) -
                     E(0, 1) * (E(1, 0) * E(2, 2) - E(1, 2) * E(2, 0)) +
                     E(0, 2) * (E(1, 0) * E(2, 1) - E(1, 1) * E(2, 0));

  // A brick's display box, from its origin: bricks wholly off the canvas (or the band of it being
  // drawn) are passed over, with a pixel to spare.
  double box_lo[3] = {0, 0, 0}, box_hi[3] = {0, 0, 0};
  for (unsigned a = 0; a < 3; ++a)
    for (unsigned r = 0; r < 3; ++r) {
      box_lo[r] += std::min(0.0, step[a][r] * 2 * B);
      box_hi[r] += std::max(0.0, step[a][r] * 2 * B);
    }
  const double width = std::min(canvas.ni(), depth.ni()), height = std::min(canvas.nj(), depth.nj());

  std::vector<float> display;
  for (unsigned bz = 0; bz < bricks_[2]; ++bz)
    for (unsigned by = 0; by < bricks_[1]; ++by)
      for (unsigned bx = 0; bx < bricks_[0]; ++bx) {
        const auto& b = brick_grid_[bx + std::size_t(bricks_[0]) * (by + std::size_t(bricks_[1]) * bz)];
        if (!b) continue;
        const brick_mesh* m = nullptr;
        for (const auto& candidate : b->meshes)
          if (candidate.label == label) m = &candidate;
        if (!m) continue;
        const double origin[3] = {2.0 * (double(bx) * B - 1), 2.0 * (double(by) * B - 1), 2.0 * (double(bz) * B - 1)};
        double base[3];
        for (unsigned r = 0; r < 3; ++r)
          base[r] = zero[r] + step[0][r] * origin[0] + step[1][r] * origin[1] + step[2][r] * origin[2];
        if (base[1] + box_hi[1] < -1 || base[1] + box_lo[1] > height || base[0] + box_hi[0] < -1 ||
            base[0] + box_lo[0] > width)
          continue;
        display.resize(3 * m->vertices.size());
        float* d = display.data();
        for (const std::uint32_t packed : m->vertices) {
          const auto& px = along[0][packed & 0xffu];
          const auto& py = along[1][(packed >> 8) & 0xffu];
          const auto& pz = along[2][(packed >> 16) & 0xffu];
          for (unsigned r = 0; r < 3; ++r) *d++ = float(base[r] + px[r] + py[r] + pz[r]);
        }
        projection::draw_triangles(display.data(), m->vertices.size(), m->corners.data(), m->corners.size() / 3,
                                   colour, det < 0, canvas, depth);
      }
}

std::size_t label_surfaces::memory_bytes() const
{
  std::size_t bytes = brick_grid_.size() * sizeof(std::shared_ptr<const brick>);
  for (const auto& b : brick_grid_) {
    if (!b) continue;
    bytes += sizeof(brick) + b->meshes.capacity() * sizeof(brick_mesh);
    for (const auto& m : b->meshes)
      bytes += m.vertices.capacity() * sizeof(std::uint32_t) + m.corners.capacity() * sizeof(std::uint16_t);
  }
  return bytes;
}

// ---- both widths ---------------------------------------------------------------------------

#define WELK_LABEL_SURFACE(T)                                                                                \
  template std::vector<label_value> labels_present(const imaging::view3d<T>&);                              \
  template triangle_mesh label_surface(const imaging::view3d<T>&, label_value, const std::array<double, 3>&, \
                                       unsigned);                                                            \
  template label_surfaces::label_surfaces(const imaging::view3d<T>&, const std::array<double, 3>&, unsigned); \
  template label_surfaces::label_surfaces(const imaging::view3d<T>&, const std::array<double, 3>&, unsigned,  \
                                          std::vector<label_value>);                                         \
  template bool label_surfaces::rebuild(const imaging::view3d<T>&, const voxel_region&);                    \
  template bool label_surfaces::rebuild(const imaging::view3d<T>&, unsigned, unsigned, unsigned,            \
                                        const voxel_region&);
WELK_LABEL_SURFACE(std::uint8_t)
WELK_LABEL_SURFACE(std::uint16_t)
#undef WELK_LABEL_SURFACE

}  // namespace surfaces
