// The 3D view over a real head with its atlas: ch2 (181 x 217 x 181, 1 mm) and the 116 regions
// of aal, every surface on the full grid (about 1.36 million triangles), when the mricron
// templates are installed. A frame as the view draws it (slices, box, surfaces) while it turns a
// step each frame and while it stands still; the surfaces in bands on worker threads as the view
// draws them, and on the GUI thread alone for comparison. Then the surfaces' rebuild after a
// brush stroke across several regions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <vector>

#include <QFile>
#include <QTimer>

#include "overlay/label_surface.h"
#include "projection/welk_projection_item.h"
#include "projection/welk_slice_projection.h"
#include "volume_io/volume_io.h"

namespace {

const char* const templates = "/usr/share/mricron/templates/";

struct atlas {
  std::shared_ptr<imaging::view3d<std::uint8_t>> head, labels;
  std::array<double, 3> widths{1, 1, 1};
  surfaces::label_surfaces surfaces;
};

std::shared_ptr<imaging::view3d<std::uint8_t>> bytes_of(const std::string& path, std::array<double, 3>& widths)
{
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  std::optional<imaging::loaded_volume> loaded = imaging::load_volume(path);
  std::cout.rdbuf(saved);
  if (!loaded) return nullptr;
  widths = loaded->geometry.widths;
  return std::dynamic_pointer_cast<imaging::view3d<std::uint8_t>>(loaded->image);
}

// Loaded once; null when the templates are missing.
atlas* the_atlas()
{
  static std::unique_ptr<atlas> a = [] {
    const std::string dir = templates;
    if (!QFile::exists(QString::fromStdString(dir + "ch2.nii.gz")) ||
        !QFile::exists(QString::fromStdString(dir + "aal.nii.gz")))
      return std::unique_ptr<atlas>();
    auto made = std::make_unique<atlas>();
    std::array<double, 3> w{};
    made->head = bytes_of(dir + "ch2.nii.gz", w);
    made->labels = bytes_of(dir + "aal.nii.gz", made->widths);
    if (!made->head || !made->labels) return std::unique_ptr<atlas>();
    const imaging::view3d<std::uint8_t>& l = *made->labels;
    made->surfaces = surfaces::label_surfaces(l, made->widths, surfaces::grid_factor_for(l.ni(), l.nj(), l.nk()));
    return made;
  }();
  return a.get();
}

// The atlas's surfaces as the overlay's item draws them: each label in a colour of its own.
class atlas_item : public welk_projection_item {
 public:
  atlas_item(const surfaces::label_surfaces& s, bool bands) : surfaces_(s), bands_(bands) {}
  void draw_projection(const vnl_matrix<double>& E, double hx, double hy, double hz, const vnl_vector<double>& F,
                       imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth) override
  {
    const imaging::point3d h(hx, hy, hz);
    for (const std::uint8_t label : surfaces_.labels())
      surfaces_.draw(label, E, h, F,
                     projection::rgb{std::uint8_t(label * 37), std::uint8_t(255 - label * 11), std::uint8_t(label * 3)},
                     canvas, depth);
  }
  bool draws_in_bands() const override { return bands_; }

 private:
  const surfaces::label_surfaces& surfaces_;
  bool bands_;
};

double median(std::vector<double> v)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Arg 0: turning a step each frame, 1: standing still (the same picture drawn again). Arg 1:
// the surfaces in bands on worker threads (1) or on the GUI thread alone (0).
void BM_atlas_frame(benchmark::State& state)
{
  atlas* a = the_atlas();
  if (!a) {
    state.SkipWithError("the mricron templates are not installed");
    return;
  }
  const bool turning = state.range(0) == 0;
  welk_slice_projection view;
  view.timer()->stop();
  const std::array<double, 3>& w = a->widths;
  view.set_image(*a->head, w[0], w[1], w[2]);
  view.add_item(new atlas_item(a->surfaces, state.range(1) != 0));
  view.render_pending();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (turning) view.inc_theta();
    else view.refresh_view();
    view.render_pending();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  std::size_t triangles = 0;
  for (const std::uint8_t label : a->surfaces.labels()) triangles += a->surfaces.triangle_count(label);
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["frames_per_s"] = 1.0 / std::max(median(times), 1e-9);
  state.counters["triangles"] = double(triangles);
}

// A stroke of the default brush (a disc of radius 10 voxels) along 60 voxels of one axial slice
// through the middle of the brain, then the rebuild of the bricks around it on a copy of the
// surfaces, as the overlay's worker does it. Label 1 and 2 by turns, so every stroke changes
// voxels.
void BM_atlas_rebuild_after_stroke(benchmark::State& state)
{
  atlas* a = the_atlas();
  if (!a) {
    state.SkipWithError("the mricron templates are not installed");
    return;
  }
  imaging::view3d<std::uint8_t> labels(a->labels->ni(), a->labels->nj(), a->labels->nk());
  for (unsigned k = 0; k < labels.nk(); ++k)
    for (unsigned j = 0; j < labels.nj(); ++j)
      for (unsigned i = 0; i < labels.ni(); ++i) labels(i, j, k) = (*a->labels)(i, j, k);
  std::vector<double> times;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    const unsigned k = 70 + unsigned(stroke * 7) % 40, j0 = 100;
    const std::uint8_t value = std::uint8_t(stroke % 2 ? 1 : 2);
    for (unsigned i = 60; i < 120; ++i)
      for (int dj = -10; dj <= 10; ++dj)
        for (int di = -10; di <= 10; ++di)
          if (di * di + dj * dj < 100) labels(unsigned(int(i) + di), unsigned(int(j0) + dj), k) = value;
    const surfaces::voxel_region changed{50, 129, j0 - 10, j0 + 10, k, k};
    surfaces::label_surfaces copy = a->surfaces;
    const auto start = std::chrono::steady_clock::now();
    copy.rebuild(labels, changed);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

}  // namespace

BENCHMARK(BM_atlas_frame)
    ->ArgNames({"still", "bands"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->UseManualTime()
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_atlas_rebuild_after_stroke)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
