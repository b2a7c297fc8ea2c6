// Interpolating a label across a gap of 40 slices of 512 x 512, along each of the three axes of
// a volume laid out i fastest; and across a whole 512^3 volume outlined on every 8th slice.
// Medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/slice_interpolation.h"

using imaging::slice_format;

namespace {

constexpr unsigned side = 512, gap = 40;

void paint_disc(imaging::view2d<std::uint8_t> s, double ci, double cj, double r)
{
  for (unsigned j = 0; j < s.nj(); ++j)
    for (unsigned i = 0; i < s.ni(); ++i)
      if (std::hypot(i - ci, j - cj) < r) s(i, j) = 1;
}

// A disc of radius 120 on the first slice, and one of radius 200 shifted by 40 pixels on the
// last, with the slices between empty.
void interpolate_gap(benchmark::State& st, slice_format f)
{
  const unsigned n = gap + 2;
  imaging::view3d<std::uint8_t> v(f == slice_format::JK ? n : side, f == slice_format::IK ? n : side,
                                   f == slice_format::IJ ? n : side);
  paint_disc(imaging::slice(v, 0, f), 256, 256, 120);
  paint_disc(imaging::slice(v, n - 1, f), 296, 256, 200);
  blobs::interpolation_result r;
  for (auto _ : st) {
    st.PauseTiming();
    for (unsigned m = 1; m + 1 < n; ++m) imaging::slice(v, m, f).fill(0);
    st.ResumeTiming();
    r = blobs::interpolate_label(v, f, 1, {0.8, 0.8, 2.5});
    benchmark::DoNotOptimize(r);
  }
  st.counters["slices_filled"] = r.slices_filled;
  st.counters["voxels_written"] = double(r.voxels_written);
}
BENCHMARK_CAPTURE(interpolate_gap, along_k, slice_format::IJ)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap, along_j, slice_format::IK)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap, along_i, slice_format::JK)->Unit(benchmark::kMillisecond);

// 64 outlined slices, discs whose radius and centre wander from slice to slice: 63 gaps of 7.
void interpolate_volume(benchmark::State& st, slice_format f)
{
  imaging::view3d<std::uint8_t> v(side, side, side), outlined(side, side, side);
  for (unsigned n = 0; n < side; n += 8)
    paint_disc(imaging::slice(outlined, n, f), 256 + 30 * std::sin(n * 0.05), 256, 100 + 60 * std::cos(n * 0.03));
  blobs::interpolation_result r;
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(v.origin_ptr(), outlined.origin_ptr(), v.size());
    st.ResumeTiming();
    r = blobs::interpolate_label(v, f, 1, {0.8, 0.8, 2.5});
    benchmark::DoNotOptimize(r);
  }
  st.counters["slices_filled"] = r.slices_filled;
}
BENCHMARK_CAPTURE(interpolate_volume, along_k, slice_format::IJ)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(interpolate_volume, along_i, slice_format::JK)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
