// What a header asks for, checked before anything is allocated, and the volume it is read into.

#include "volume_io/volume_plan.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

#include "imaging/view3d.h"
#include "volume_io/memory_budget.h"

namespace imaging::io_detail {

// Turns a header's claims into a plan of sizes, byte counts, geometry and warnings, then builds
// the volume that the pixels go into. Planning comes first: it refuses impossible or unaffordable
// sizes with a reason, while unusable geometry only falls back to defaults with a warning. The
// volume functions take the plan's sizes without checking them again, and either allocate zeroed
// memory or wrap a buffer that already holds the voxels. Components that are interleaved per pixel
// are regrouped into consecutive planes, the layout the views step through.
std::optional<volume_plan> plan_volume(const header_info& info, std::string& reason)
{
  if (info.dims.empty()) {
    reason = "the header gives no image size";
    return std::nullopt;
  }
  // Tested while still a plain int, because the cast to pixel_format below relies on the value
  // being in range.
  if (info.format < 0 || info.format > int(pixel_format::float64)) {
    reason = "pixels of type " + (info.component_name.empty() ? std::string("unknown") : info.component_name) +
             " are not supported";
    return std::nullopt;
  }
  if (info.components == 0) {
    reason = "the header gives 0 components per pixel";
    return std::nullopt;
  }
  for (std::uint64_t d : info.dims)
    if (d == 0) {
      reason = "the header gives a size of 0";
      return std::nullopt;
    }
  volume_plan plan;
  plan.format = pixel_format(info.format);
  std::uint64_t n[3] = {1, 1, 1};
  // Axes the header lacks stay 1, so a 512 x 512 image becomes 512 x 512 x 1. Axes past the third
  // count as further volumes.
  for (std::size_t d = 0; d < 3 && d < info.dims.size(); ++d) n[d] = info.dims[d];
  for (std::uint64_t v : n)
    if (v > std::numeric_limits<unsigned>::max()) {
      reason = "the header gives a size of " + std::to_string(v) + ", too large for a volume";
      return std::nullopt;
    }
  plan.ni = unsigned(n[0]);
  plan.nj = unsigned(n[1]);
  plan.nk = unsigned(n[2]);
  plan.nplanes = info.components;

  const std::uint64_t bpp = bytes_per_pixel(plan.format);
  std::uint64_t elements = 0, all = info.components, volumes = 1;
  // The && chain stops at the first overflow. Once it passes, the unchecked n[0] * n[1] * n[2]
  // further down cannot wrap either.
  bool fits = multiply(n[0], n[1], elements) && multiply(elements, n[2], elements) &&
              multiply(elements, info.components, elements) && multiply(elements, bpp, plan.volume_bytes);
  for (std::size_t d = 0; fits && d < info.dims.size(); ++d) fits = multiply(all, info.dims[d], all);
  for (std::size_t d = 3; fits && d < info.dims.size(); ++d) fits = multiply(volumes, info.dims[d], volumes);
  if (fits) fits = multiply(all, bpp, plan.file_bytes);
  plan.file_values = all;
  // Readers that cannot read one volume of several, and vector pixels, go through a scratch buffer.
  std::uint64_t scratch = 0;
  // For 64 x 64 x 30 x 10 pixels of 2 bytes and one component, the volume takes 245760 bytes and
  // the scratch buffer the whole file's 2457600, so need is 2703360. A fourth size of 1 leaves
  // volumes at 1 and adds no scratch.
  if (volumes > 1) scratch = plan.file_bytes;
  else if (info.components > 1) scratch = plan.volume_bytes;
  std::uint64_t need = 0;
  if (fits) fits = !__builtin_add_overflow(plan.volume_bytes, scratch, &need);
  if (!fits) {
    reason = "the header's image sizes are impossibly large (their product overflows)";
    return std::nullopt;
  }
  memory_shortfall short_of;
  if (!read_fits(need, n[0] * n[1] * n[2], &short_of)) {
    std::ostringstream s;
    s << "the header asks for " << n[0] << " x " << n[1] << " x " << n[2];
    if (volumes > 1) s << " x " << volumes;
    s << " pixels of " << info.components << " " << name(plan.format) << " (" << megabytes(need);
    if (short_of.needed > need)
      s << ", " << megabytes(short_of.needed) << " with the " << extra_bytes_per_voxel()
        << " bytes per voxel that working on them takes";
    s << "), " << short_of.more_than();
    reason = s.str();
    return std::nullopt;
  }

  const volume_geometry given = geometry_of(info);
  plan.geometry = given;
  bool bad_width = false;
  for (std::size_t d = 0; d < 3; ++d) {
    double& w = plan.geometry.widths[d];
    // Written as a negated test so that NaN fails along with infinity, zero and negative widths.
    // Good widths on the other axes are kept.
    if (!(std::isfinite(w) && w > 0)) {
      w = 1.0;
      bad_width = true;
    }
  }
  if (bad_width) {
    std::ostringstream s;
    s << "voxel widths (" << given.widths[0] << ", " << given.widths[1] << ", " << given.widths[2]
      << ") are not all positive numbers; using 1 mm for the bad ones";
    plan.warnings.push_back(s.str());
  }
  // Neutral widths leave the verdict to origin and direction alone. These two are reset together,
  // even if just one of them is bad.
  volume_geometry placed = plan.geometry;
  placed.widths = {1.0, 1.0, 1.0};
  if (!placed.is_finite() || !placed.has_orthonormal_direction()) {
    plan.geometry.origin = volume_geometry{}.origin;
    plan.geometry.direction = volume_geometry{}.direction;
    std::ostringstream s;
    s << "origin (" << given.origin[0] << ", " << given.origin[1] << ", " << given.origin[2] << ") and direction [";
    for (int r = 0; r < 3; ++r)
      s << (r ? "; " : "") << given.direction_at(r, 0) << " " << given.direction_at(r, 1) << " "
        << given.direction_at(r, 2);
    s << "] are not " << (placed.is_finite() ? "unit vectors at right angles" : "all finite numbers")
      << "; using origin 0 and the identity direction";
    plan.warnings.push_back(s.str());
  }
  if (volumes > 1)
    plan.warnings.push_back(std::to_string(info.dims.size()) + "D image of " + std::to_string(volumes) +
                            " volumes; loading the first");
  return plan;
}

volume_geometry geometry_of(const header_info& info)
{
  volume_geometry g;
  const std::size_t nd = info.dims.size();
  for (std::size_t d = 0; d < 3 && d < nd; ++d) {
    if (d < info.spacing.size()) g.widths[d] = info.spacing[d];
    if (d < info.origin.size()) g.origin[d] = info.origin[d];
  }
  // The source matrix is nd x nd with each column contiguous, the target 3 x 3 by rows. With nd =
  // 4, column 1 row 2 moves from index 6 to index 7. A matrix of another size is ignored, leaving
  // the default direction.
  if (info.direction.size() == nd * nd)
    for (std::size_t c = 0; c < 3 && c < nd; ++c)
      for (std::size_t r = 0; r < 3 && r < nd; ++r) g.direction[3 * r + c] = info.direction[nd * c + r];
  return g;
}

namespace {

template <class T> new_volume make_typed(const volume_plan& p)
{
  std::shared_ptr<void> memory = detail::allocate_zeroed(std::size_t(p.volume_bytes));
  void* raw = memory.get();
  // Steps count elements, not bytes: 4 x 3 x 2 gives 4, 12 and 24. Widening before multiplying
  // matters, since 70000 x 70000 would wrap in 32 bits.
  const std::ptrdiff_t jstep = p.ni, kstep = std::ptrdiff_t(p.ni) * p.nj, planestep = kstep * p.nk;
  auto view = std::make_shared<view3d<T>>(memory, static_cast<T*>(raw), p.ni, p.nj, p.nk, p.nplanes, 1, jstep,
                                          kstep, planestep);
  return {view, raw};
}

}  // namespace

new_volume make_volume(const volume_plan& plan)
{
  return visit_pixel_type(plan.format, [&](auto tag) { return make_typed<decltype(tag)>(plan); });
}

new_volume volume_in_buffer(const volume_plan& plan, std::shared_ptr<void> memory, unsigned char* voxels)
{
  return visit_pixel_type(plan.format, [&](auto tag) {
    using T = decltype(tag);
    T* origin = reinterpret_cast<T*>(voxels);
    // The alias points at the voxels but shares ownership of the whole block, so voxels may start
    // part way into it. They must be aligned for T and lie inside memory.
    std::shared_ptr<void> alias(std::move(memory), voxels);
    const std::ptrdiff_t jstep = plan.ni, kstep = std::ptrdiff_t(plan.ni) * plan.nj, planestep = kstep * plan.nk;
    volume_ptr view =
        std::make_shared<view3d<T>>(alias, origin, plan.ni, plan.nj, plan.nk, plan.nplanes, 1, jstep, kstep, planestep);
    return new_volume{view, voxels};
  });
}

namespace {

// With n = 2, c = 3 and B = 1, bytes a0 b0 c0 a1 b1 c1 become a0 a1 b0 b1 c0 c1. The buffers must
// not overlap, as later planes still read from all over src.
template <std::size_t B> void deinterleave_n(const unsigned char* src, unsigned char* dst, std::size_t n, unsigned c)
{
  for (unsigned p = 0; p < c; ++p) {
    unsigned char* out = dst + std::size_t(p) * n * B;
    const unsigned char* in = src + std::size_t(p) * B;
    for (std::size_t e = 0; e < n; ++e) std::memcpy(out + e * B, in + e * c * B, B);
  }
}

}  // namespace

void deinterleave(const void* src, void* dst, std::size_t n, unsigned components, unsigned bytes)
{
  auto s = static_cast<const unsigned char*>(src);
  auto d = static_cast<unsigned char*>(dst);
  switch (bytes) {
    case 1: deinterleave_n<1>(s, d, n, components); break;
    case 2: deinterleave_n<2>(s, d, n, components); break;
    case 4: deinterleave_n<4>(s, d, n, components); break;
    case 8: deinterleave_n<8>(s, d, n, components); break;
    // Any other element width leaves dst untouched.
    default: break;
  }
}

}  // namespace imaging::io_detail
