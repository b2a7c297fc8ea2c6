// One redraw of the projection view's picture: clear the depth buffer and the canvas, draw the
// three slices and the box into the 250 x 250 canvas. Its cost should follow the canvas, not the
// volume: a 512^3 volume should draw about as fast as a 64^3 one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/point3d.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "projection/projection_render.h"

namespace {

const imaging::view3d<std::int16_t>& volume_of_side(unsigned n)
{
  static std::map<unsigned, std::unique_ptr<imaging::view3d<std::int16_t>>> volumes;
  auto& v = volumes[n];
  if (!v) {
    v = std::make_unique<imaging::view3d<std::int16_t>>(n, n, n);
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) (*v)(i, j, k) = std::int16_t(((i * 7) ^ (j * 13) ^ (k * 3)) & 0xfff);
  }
  return *v;
}

struct redraw {
  imaging::view2d<std::uint8_t> canvas;
  imaging::view2d<float> depth;

  void operator()(const imaging::view3d<std::int16_t>& volume, double theta, double phi)
  {
    const unsigned ni = volume.ni(), nj = volume.nj(), nk = volume.nk();
    const double wi = 1, wj = 1, wk = 1;
    const double gain = 255.0 / (4095 + 1e-6), offset = 0;
    depth.set_size(250, 250, 1);
    depth.fill(-999.9f);
    canvas.set_size(250, 250, 3);
    canvas.fill(63);
    const vnl_matrix<double> E = projection::view_matrix(ni, nj, nk, wi, wj, wk, theta, phi);
    const vnl_vector<double> F = projection::view_offset();
    projection::draw_orthogonal_slices(volume, gain, offset, wi, wj, wk, ni / 2, nj / 2, nk / 2, E, F, canvas, depth);
    const double hx = (ni - 1) * wi * 0.5, hy = (nj - 1) * wj * 0.5, hz = (nk - 1) * wk * 0.5;
    imaging::view2d<std::uint8_t> green = imaging::plane(canvas, 1);
    projection::draw_box(imaging::point3d(hx, hy, hz), imaging::point3d(-hx, -hy, -hz), E, F, 255, green, depth);
  }
};

// A few views: the start-up one, and views where the strided jk and ik slices fill much of the
// picture.
const double angles[][2] = {{0.25, 0.25}, {1.2, 0.3}, {0.4, 1.2}, {2.3, -0.7}};

// The same view frame after frame.
void BM_redraw(benchmark::State& state)
{
  const auto& volume = volume_of_side(unsigned(state.range(0)));
  const double* a = angles[state.range(1)];
  redraw r;
  for (auto _ : state) {
    r(volume, a[0], a[1]);
    benchmark::DoNotOptimize(r.canvas.top_left_ptr());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_redraw)
    ->ArgsProduct({{64, 512}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// As the view turns: each frame 0.0628 radians further about j, a full turn in 100 frames.
void BM_redraw_turning(benchmark::State& state)
{
  const auto& volume = volume_of_side(unsigned(state.range(0)));
  redraw r;
  double theta = 0.25;
  for (auto _ : state) {
    r(volume, theta, 0.25 + 0.5 * std::sin(theta));
    theta += 0.0628;
    benchmark::DoNotOptimize(r.canvas.top_left_ptr());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_redraw_turning)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

#if defined(__x86_64__) || defined(__i386__)
// With the slices' voxels evicted from the caches before every frame, as after the rest of the
// program has run between two timer ticks.
void BM_redraw_cold(benchmark::State& state)
{
  const auto& volume = volume_of_side(unsigned(state.range(0)));
  const double* a = angles[state.range(1)];
  const unsigned n = volume.ni(), c = n / 2;
  redraw r;
  for (auto _ : state) {
    state.PauseTiming();
    for (unsigned b = 0; b < n; ++b)
      for (unsigned e = 0; e < n; ++e) {
        __builtin_ia32_clflush(&volume(c, b, e));
        __builtin_ia32_clflush(&volume(b, c, e));
        __builtin_ia32_clflush(&volume(b, e, c));
      }
    __builtin_ia32_mfence();
    state.ResumeTiming();
    r(volume, a[0], a[1]);
    benchmark::DoNotOptimize(r.canvas.top_left_ptr());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_redraw_cold)
    ->ArgsProduct({{64, 512}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(100)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);
#endif

// Per-frame medians of the two volumes, frames of one and the other taken in turn at each of the
// views, so that both see the same load on the machine. Counters: the medians in milliseconds of
// wall-clock and of thread CPU time, and the ratios 512^3 / 64^3.
double thread_cpu_seconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

void BM_frame_medians(benchmark::State& state)
{
  const auto& small = volume_of_side(64);
  const auto& large = volume_of_side(512);
  const int frames_per_view = int(state.range(0));
  std::vector<double> wall_small, wall_large, cpu_small, cpu_large;
  redraw r;
  for (auto _ : state) {
    for (const auto& a : angles)
      for (int f = 0; f < frames_per_view; ++f)
        for (int which = 0; which < 2; ++which) {
          const auto& volume = which ? large : small;
          const double c0 = thread_cpu_seconds();
          const auto w0 = std::chrono::steady_clock::now();
          r(volume, a[0], a[1]);
          benchmark::ClobberMemory();
          const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count();
          const double cpu = 1e3 * (thread_cpu_seconds() - c0);
          (which ? wall_large : wall_small).push_back(wall);
          (which ? cpu_large : cpu_small).push_back(cpu);
        }
  }
  state.counters["wall_64_ms"] = median(wall_small);
  state.counters["wall_512_ms"] = median(wall_large);
  state.counters["wall_ratio"] = median(wall_large) / median(wall_small);
  state.counters["cpu_64_ms"] = median(cpu_small);
  state.counters["cpu_512_ms"] = median(cpu_large);
  state.counters["cpu_ratio"] = median(cpu_large) / median(cpu_small);
}
BENCHMARK(BM_frame_medians)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
