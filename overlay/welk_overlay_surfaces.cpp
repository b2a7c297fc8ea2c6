#include "overlay/welk_overlay_surfaces.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <system_error>
#include <utility>

#include "overlay/overlay_editing.h"
#include "volume_io/memory_budget.h"

namespace {

// Plane 0 of the voxels in region (which lies inside them), as a private copy of the same width.
// It is taken on the GUI thread after each stroke, so rows are copied whole where they lie in one
// piece.
template <class T> imaging::view3d<T> copy_of(const imaging::view3d<T>& v, const surfaces::voxel_region& r)
{
  const unsigned ni = r.i1 - r.i0 + 1, nj = r.j1 - r.j0 + 1, nk = r.k1 - r.k0 + 1;
  imaging::view3d<T> out(ni, nj, nk, 1);
  T* d = out.origin_ptr();
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j, d += ni) {
      const T* s = v.origin_ptr() + std::ptrdiff_t(r.i0) * v.istep() + std::ptrdiff_t(r.j0 + j) * v.jstep() +
                   std::ptrdiff_t(r.k0 + k) * v.kstep();
      if (v.istep() == 1)
        std::memcpy(d, s, ni * sizeof(T));
      else
        for (unsigned i = 0; i < ni; ++i) d[i] = s[std::ptrdiff_t(i) * v.istep()];
    }
  return out;
}

}  // namespace

welk_overlay_surfaces::welk_overlay_surfaces(overlay_volume* overlay, QObject* parent)
    : QObject(parent), overlay_(overlay)
{
  connect(&worker_, &imaging::worker::finished, this, &welk_overlay_surfaces::take_result);
}

// A rebuild still running works on its own copies only; the worker waits for it, and its result
// is dropped.
welk_overlay_surfaces::~welk_overlay_surfaces() = default;

void welk_overlay_surfaces::note_change(const imaging::box& box)
{
  if (box.empty()) return;
  zeros_ = false;
  pending_ = pending_.united(box);
}

void welk_overlay_surfaces::note_change_anywhere()
{
  all_ = true;
  zeros_ = false;
}

void welk_overlay_surfaces::note_new_volume()
{
  all_ = true;
  zeros_ = false;
  ++epoch_;
}

void welk_overlay_surfaces::note_new_empty_volume()
{
  note_new_volume();
  zeros_ = true;
}

void welk_overlay_surfaces::update()
{
  if (enabled_ && !running_) start();
}

void welk_overlay_surfaces::set_enabled(bool enabled)
{
  enabled_ = enabled;
  update();
}

bool welk_overlay_surfaces::busy() const { return running_ || (enabled_ && (all_ || !pending_.empty())); }

void welk_overlay_surfaces::finish()
{
  while (running_) collect();
}

void welk_overlay_surfaces::refuse(const std::string& reason)
{
  if (refused_) return;
  refused_ = true;
  emit refused(QString::fromStdString(reason));
}

void welk_overlay_surfaces::start()
{
  if (!overlay_ || (!all_ && pending_.empty())) return;
  std::string refusal;
  std::function<result()> job;
  bool whole = false;
  try {
    job = make_job(refusal, whole);
    if (job) {
      auto out = std::make_shared<result>();
      worker_.start([job = std::move(job), out] { *out = job(); });
      output_ = std::move(out);
    }
  } catch (const std::bad_alloc&) {
    // The copy on this thread failed, or the thread's start; the changes wait for the next update.
    emit out_of_memory();
    return;
  } catch (const std::system_error& e) {
    refuse(std::string("no thread for the surfaces (") + e.what() + ")");
    return;
  }
  if (!refusal.empty()) {
    refuse(refusal);
    return;
  }
  refused_ = false;
  if (output_) {
    running_all_ = whole;
    running_changes_ = pending_;
    running_ = true;
    running_epoch_ = epoch_;
  }
  all_ = false;
  pending_ = {1, 0, 1, 0, 1, 0};
}

std::function<welk_overlay_surfaces::result()> welk_overlay_surfaces::make_job(std::string& refusal, bool& whole)
{
  const imaging::label_volume& voxels = overlay_->voxels();
  const unsigned nplanes = voxels.base().nplanes();
  const std::uint64_t voxel_bytes = voxels.bytes_per_voxel();
  const std::array<double, 3> widths = overlay_->voxel_width();
  const unsigned factor = surfaces::grid_factor_for(voxels.ni(), voxels.nj(), voxels.nk());
  const bool same_frame = current_.ni() == voxels.ni() && current_.nj() == voxels.nj() &&
                          current_.nk() == voxels.nk() && current_.widths() == widths && current_.factor() == factor;

  whole = all_ || !same_frame || nplanes == 0;
  if (whole) {
    const bool zeros = zeros_ && !voxels.empty() && nplanes > 0;
    // The copy of plane 0, or the zeroed stand-in (of bytes) whose pages are never written.
    const std::uint64_t bytes = std::uint64_t(voxels.ni()) * voxels.nj() * voxels.nk() * (zeros ? 1 : voxel_bytes);
    std::string why;
    if (!(zeros ? imaging::can_map(bytes, why) : imaging::can_allocate(bytes, why))) {
      refusal = why;
      return nullptr;
    }
    imaging::label_volume copy;
    if (!zeros && !voxels.empty() && nplanes > 0)
      copy = voxels.visit([&](const auto& v) {
        return imaging::label_volume(copy_of(v, {0, voxels.ni() - 1, 0, voxels.nj() - 1, 0, voxels.nk() - 1}));
      });
    return [copy = std::move(copy), zeros, ni = voxels.ni(), nj = voxels.nj(), nk = voxels.nk(), widths,
            factor]() mutable {
      try {
        // A fresh zeroed buffer stands in for a volume of zeros; its pages are the system's zero page.
        if (zeros) copy = imaging::label_volume(imaging::view3d<std::uint8_t>(ni, nj, nk, 1));
        return result{surfaces::label_surfaces(copy, widths, factor), true, false};
      } catch (const std::bad_alloc&) {
        return result{{}, false, true};
      }
    };
  }
  const surfaces::voxel_region reads = current_.rebuild_reads(pending_);
  if (reads.empty()) return nullptr;
  const std::uint64_t bytes =
      std::uint64_t(reads.i1 - reads.i0 + 1) * (reads.j1 - reads.j0 + 1) * (reads.k1 - reads.k0 + 1) * voxel_bytes;
  std::string why;
  if (!imaging::can_allocate(bytes, why)) {
    refusal = why;
    return nullptr;
  }
  imaging::label_volume part = voxels.visit([&](const auto& v) { return imaging::label_volume(copy_of(v, reads)); });
  return [base = current_, part = std::move(part), reads, changed = pending_]() mutable {
    try {
      const bool ok =
          part.visit([&](const auto& p) { return base.rebuild(p, reads.i0, reads.j0, reads.k0, changed); });
      return result{std::move(base), ok, false};
    } catch (const std::bad_alloc&) {
      return result{{}, false, true};
    }
  };
}

void welk_overlay_surfaces::take_result()
{
  if (!running_ || !worker_.done()) return;
  collect();
}

void welk_overlay_surfaces::collect()
{
  running_ = false;
  const std::shared_ptr<result> out = std::move(output_);
  output_.reset();
  result r;
  try {
    worker_.wait();
    r = std::move(*out);
  } catch (const std::bad_alloc&) {
    r = result{{}, false, true};
  }
  if (r.out_of_memory) {
    // What it was to rebuild waits, with what changed since, for the next update.
    all_ = all_ || running_all_;
    if (!running_changes_.empty()) note_change({running_changes_.i0, running_changes_.i1, running_changes_.j0,
                                                running_changes_.j1, running_changes_.k0, running_changes_.k1});
    emit out_of_memory();
    return;
  }
  // Only the frame changed while it ran is stale; edits since then wait in pending_.
  if (running_epoch_ == epoch_ && r.ok) {
    current_ = std::move(r.surfaces);
    emit ready();
  } else if (!r.ok) {
    all_ = true;
  }
  update();
}
