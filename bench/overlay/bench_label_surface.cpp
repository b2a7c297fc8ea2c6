// Label surfaces of a 512^3 overlay holding a lumpy blob about 200 voxels across: building
// them on the full grid and on the coarser grids, rebuilding after a brush stroke (both on byte
// labels and on 16-bit ones, the blob then label 2035, side by side), and one frame of the 3D
// view with the slices, the box and the surface. Medians:
// --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "overlay/blob_operations.h"
#include "overlay/label_surface.h"
#include "projection/projection_render.h"

namespace {

constexpr unsigned side = 512;

// Label 1 within a radius of 100 voxels about the centre, give or take a few voxels of bumps.
const imaging::view3d<std::uint8_t>& overlay()
{
  static std::unique_ptr<imaging::view3d<std::uint8_t>> v;
  if (!v) {
    v = std::make_unique<imaging::view3d<std::uint8_t>>(side, side, side);
    const double c = side / 2.0;
    for (unsigned k = 0; k < side; ++k)
      for (unsigned j = 0; j < side; ++j)
        for (unsigned i = 0; i < side; ++i) {
          const double di = i - c, dj = j - c, dk = k - c;
          const double r = 95 + 5 * std::sin(i / 7.0) * std::sin(j / 11.0) * std::sin(k / 5.0);
          if (di * di + dj * dj + dk * dk <= r * r) (*v)(i, j, k) = 1;
        }
  }
  return *v;
}

// The same blob as label 2035 in 16-bit voxels, as a widened overlay holds it.
const imaging::view3d<std::uint16_t>& wide_overlay()
{
  static std::unique_ptr<imaging::view3d<std::uint16_t>> v;
  if (!v) {
    const auto& bytes = overlay();
    v = std::make_unique<imaging::view3d<std::uint16_t>>(side, side, side);
    const std::uint8_t* from = bytes.origin_ptr();
    std::uint16_t* to = v->origin_ptr();
    for (std::size_t e = 0; e < bytes.size(); ++e) to[e] = from[e] ? 2035 : 0;
  }
  return *v;
}

template <class T> const imaging::view3d<T>& overlay_of();
template <> const imaging::view3d<std::uint8_t>& overlay_of() { return overlay(); }
template <> const imaging::view3d<std::uint16_t>& overlay_of() { return wide_overlay(); }
// The blob's label, and the one a stroke paints.
template <class T> imaging::label_value blob_label() { return sizeof(T) == 1 ? 1 : 2035; }
template <class T> imaging::label_value stroke_label() { return sizeof(T) == 1 ? 2 : 2036; }

const imaging::view3d<std::int16_t>& image()
{
  static std::unique_ptr<imaging::view3d<std::int16_t>> v;
  if (!v) {
    v = std::make_unique<imaging::view3d<std::int16_t>>(side, side, side);
    for (unsigned k = 0; k < side; ++k)
      for (unsigned j = 0; j < side; ++j)
        for (unsigned i = 0; i < side; ++i) (*v)(i, j, k) = std::int16_t(((i * 7) ^ (j * 13) ^ (k * 3)) & 0xfff);
  }
  return *v;
}

void set_counters(benchmark::State& state, const surfaces::label_surfaces& s, imaging::label_value label = 1)
{
  state.counters["triangles"] = double(s.triangle_count(label));
  state.counters["MB"] = double(s.memory_bytes()) / 1e6;
}

// Every brick of the volume, from scratch (as after loading an overlay).
template <class T> void BM_build(benchmark::State& state)
{
  const auto& v = overlay_of<T>();
  const unsigned factor = unsigned(state.range(0));
  for (auto _ : state) {
    surfaces::label_surfaces s(v, {1, 1, 1}, factor);
    benchmark::DoNotOptimize(s.triangle_count(blob_label<T>()));
  }
  set_counters(state, surfaces::label_surfaces(v, {1, 1, 1}, factor), blob_label<T>());
}
BENCHMARK_TEMPLATE(BM_build, std::uint8_t)->Name("BM_build")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_build, std::uint16_t)->Name("BM_build_16bit")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// One brush stroke on slice k = 256 across the blob's edge: disks of radius 1.5 along 60 pixels
// (painting label 2, then, on the next iteration, label 1 back), and the rebuild of the region it
// changed. Arg 1: the stroke runs the whole slice's diagonal instead.
template <class T> void BM_rebuild_after_stroke(benchmark::State& state)
{
  imaging::view3d<T> v;
  v.deep_copy(overlay_of<T>());
  const unsigned factor = unsigned(state.range(0));
  const bool long_stroke = state.range(1) != 0;
  surfaces::label_surfaces s(v, {1, 1, 1}, factor);
  const unsigned k = 256;
  imaging::view2d<T> slice = imaging::slice_ij(v, k);
  const blobs::pixel_point from = long_stroke ? blobs::pixel_point{2, 2} : blobs::pixel_point{320, 240};
  const blobs::pixel_point to = long_stroke ? blobs::pixel_point{509, 509} : blobs::pixel_point{375, 265};
  const surfaces::voxel_region changed{unsigned(from.x - 2), unsigned(to.x + 2), unsigned(from.y - 2),
                                       unsigned(to.y + 2), k, k};
  imaging::label_value value = stroke_label<T>();
  for (auto _ : state) {
    state.PauseTiming();
    blobs::pixel_point last = from;
    blobs::brush_segment(slice, last, to, value);
    value = value == stroke_label<T>() ? blob_label<T>() : stroke_label<T>();
    state.ResumeTiming();
    s.rebuild(v, changed);
    benchmark::DoNotOptimize(s.triangle_count(blob_label<T>()));
  }
  set_counters(state, s, blob_label<T>());
}
BENCHMARK_TEMPLATE(BM_rebuild_after_stroke, std::uint8_t)
    ->Name("BM_rebuild_after_stroke")
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"grid", "long"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_rebuild_after_stroke, std::uint16_t)
    ->Name("BM_rebuild_after_stroke_16bit")
    ->ArgsProduct({{1, 4}, {0, 1}})
    ->ArgNames({"grid", "long"})
    ->Unit(benchmark::kMillisecond);

// One redraw of the 3D view at 512^3: clear, the three slices, the box and the label surface, the
// view turning a step each frame.
void BM_frame_with_surface(benchmark::State& state)
{
  const auto& img = image();
  const unsigned factor = unsigned(state.range(0));
  const surfaces::label_surfaces s(overlay(), {1, 1, 1}, factor);
  imaging::view2d<std::uint8_t> canvas(250, 250, 3);
  imaging::view2d<float> depth(250, 250, 1);
  const double h = (side - 1) * 0.5;
  double theta = 0.25;
  for (auto _ : state) {
    depth.fill(-999.9f);
    canvas.fill(63);
    const vnl_matrix<double> E = projection::view_matrix(side, side, side, 1, 1, 1, theta, 0.25 + 0.5 * std::sin(theta));
    const vnl_vector<double> F = projection::view_offset();
    projection::draw_orthogonal_slices(img, 255.0 / 4095, 0.0, 1, 1, 1, side / 2, side / 2, side / 2, E, F, canvas,
                                       depth);
    imaging::view2d<std::uint8_t> green = imaging::plane(canvas, 1);
    projection::draw_box(imaging::point3d(h, h, h), imaging::point3d(-h, -h, -h), E, F, 255, green, depth);
    s.draw(1, E, imaging::point3d(h, h, h), F, {0, 200, 0}, canvas, depth);
    theta += 0.0628;
    benchmark::DoNotOptimize(canvas.top_left_ptr());
    benchmark::ClobberMemory();
  }
  set_counters(state, s);
}
BENCHMARK(BM_frame_with_surface)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The same frame without the surface, for the difference.
void BM_frame_without_surface(benchmark::State& state)
{
  const auto& img = image();
  imaging::view2d<std::uint8_t> canvas(250, 250, 3);
  imaging::view2d<float> depth(250, 250, 1);
  const double h = (side - 1) * 0.5;
  double theta = 0.25;
  for (auto _ : state) {
    depth.fill(-999.9f);
    canvas.fill(63);
    const vnl_matrix<double> E = projection::view_matrix(side, side, side, 1, 1, 1, theta, 0.25 + 0.5 * std::sin(theta));
    const vnl_vector<double> F = projection::view_offset();
    projection::draw_orthogonal_slices(img, 255.0 / 4095, 0.0, 1, 1, 1, side / 2, side / 2, side / 2, E, F, canvas,
                                       depth);
    imaging::view2d<std::uint8_t> green = imaging::plane(canvas, 1);
    projection::draw_box(imaging::point3d(h, h, h), imaging::point3d(-h, -h, -h), E, F, 255, green, depth);
    theta += 0.0628;
    benchmark::DoNotOptimize(canvas.top_left_ptr());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_frame_without_surface)->Unit(benchmark::kMillisecond);

// Joining the bricks into one mesh, as for export.
void BM_whole_mesh(benchmark::State& state)
{
  const surfaces::label_surfaces s(overlay(), {1, 1, 1}, unsigned(state.range(0)));
  for (auto _ : state) {
    const surfaces::triangle_mesh m = s.mesh(1);
    benchmark::DoNotOptimize(m.triangles.data());
  }
  set_counters(state, s);
}
BENCHMARK(BM_whole_mesh)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
