// Interpolating a label across a gap of 40 slices of 512 x 512, along each of the three axes of
// a volume laid out i fastest; and across a whole 512^3 volume outlined on every 8th slice. Each
// on byte labels and on 16-bit labels (label 2035, as a widened overlay holds), side by side.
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

template <class T> imaging::label_value label_of() { return sizeof(T) == 1 ? 1 : 2035; }

template <class T> void paint_disc(imaging::view2d<T> s, double ci, double cj, double r)
{
  for (unsigned j = 0; j < s.nj(); ++j)
    for (unsigned i = 0; i < s.ni(); ++i)
      if (std::hypot(i - ci, j - cj) < r) s(i, j) = T(label_of<T>());
}

// A disc of radius 120 on the first slice, and one of radius 200 shifted by 40 pixels on the
// last, with the slices between empty.
template <class T> void interpolate_gap(benchmark::State& st, slice_format f)
{
  const unsigned n = gap + 2;
  imaging::view3d<T> v(f == slice_format::JK ? n : side, f == slice_format::IK ? n : side,
                                   f == slice_format::IJ ? n : side);
  paint_disc(imaging::slice(v, 0, f), 256, 256, 120);
  paint_disc(imaging::slice(v, n - 1, f), 296, 256, 200);
  blobs::interpolation_result r;
  for (auto _ : st) {
    st.PauseTiming();
    for (unsigned m = 1; m + 1 < n; ++m) imaging::slice(v, m, f).fill(0);
    st.ResumeTiming();
    r = blobs::interpolate_label(v, f, label_of<T>(), {0.8, 0.8, 2.5});
    benchmark::DoNotOptimize(r);
  }
  st.counters["slices_filled"] = r.slices_filled;
  st.counters["voxels_written"] = double(r.voxels_written);
}
void interpolate_gap_bytes(benchmark::State& st, slice_format f) { interpolate_gap<std::uint8_t>(st, f); }
void interpolate_gap_words(benchmark::State& st, slice_format f) { interpolate_gap<std::uint16_t>(st, f); }
BENCHMARK_CAPTURE(interpolate_gap_bytes, along_k, slice_format::IJ)->Name("interpolate_gap/along_k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap_words, along_k, slice_format::IJ)->Name("interpolate_gap_16bit/along_k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap_bytes, along_j, slice_format::IK)->Name("interpolate_gap/along_j")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap_words, along_j, slice_format::IK)->Name("interpolate_gap_16bit/along_j")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap_bytes, along_i, slice_format::JK)->Name("interpolate_gap/along_i")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(interpolate_gap_words, along_i, slice_format::JK)->Name("interpolate_gap_16bit/along_i")->Unit(benchmark::kMillisecond);

// 64 outlined slices, discs whose radius and centre wander from slice to slice: 63 gaps of 7.
template <class T> void interpolate_volume(benchmark::State& st, slice_format f)
{
  imaging::view3d<T> v(side, side, side), outlined(side, side, side);
  for (unsigned n = 0; n < side; n += 8)
    paint_disc(imaging::slice(outlined, n, f), 256 + 30 * std::sin(n * 0.05), 256, 100 + 60 * std::cos(n * 0.03));
  blobs::interpolation_result r;
  for (auto _ : st) {
    st.PauseTiming();
    std::memcpy(v.origin_ptr(), outlined.origin_ptr(), v.size() * sizeof(T));
    st.ResumeTiming();
    r = blobs::interpolate_label(v, f, label_of<T>(), {0.8, 0.8, 2.5});
    benchmark::DoNotOptimize(r);
  }
  st.counters["slices_filled"] = r.slices_filled;
}
void interpolate_volume_bytes(benchmark::State& st, slice_format f) { interpolate_volume<std::uint8_t>(st, f); }
void interpolate_volume_words(benchmark::State& st, slice_format f) { interpolate_volume<std::uint16_t>(st, f); }
BENCHMARK_CAPTURE(interpolate_volume_bytes, along_k, slice_format::IJ)
    ->Name("interpolate_volume/along_k")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(interpolate_volume_words, along_k, slice_format::IJ)
    ->Name("interpolate_volume_16bit/along_k")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(interpolate_volume_bytes, along_i, slice_format::JK)
    ->Name("interpolate_volume/along_i")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(interpolate_volume_words, along_i, slice_format::JK)
    ->Name("interpolate_volume_16bit/along_i")->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
