// Blob editing on a 512 x 512 slice: one grow step and one threshold drag step on a blob of
// about 2,000 pixels (features computed beforehand, as the slice graphic caches them), and the
// brush (on byte and on 16-bit labels). Medians: --benchmark_repetitions=9
// --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "overlay/blob_growing.h"
#include "overlay/blob_operations.h"

namespace {

constexpr unsigned size = 512, centre = 256;

// A bright disk of radius 30 on a dark background, both with some noise, and a label disk of
// radius 25 (1,961 pixels) inside it.
struct scene {
  blobs::float_slice image, features;
  blobs::byte_slice labels;
  std::size_t blob_pixels = 0;

  scene() : image(size, size, 1), labels(size, size, 1)
  {
    std::uint32_t state = 12345;
    auto noise = [&] {
      state = state * 1664525u + 1013904223u;
      return float(state >> 8) / float(1u << 24) * 10.0f - 5.0f;
    };
    labels.fill(0);
    for (unsigned j = 0; j < size; ++j)
      for (unsigned i = 0; i < size; ++i) {
        const double di = double(i) - centre, dj = double(j) - centre, r2 = di * di + dj * dj;
        image(i, j) = (r2 < 30.0 * 30.0 ? 100.0f : 20.0f) + noise();
        if (r2 < 25.0 * 25.0) {
          labels(i, j) = 1;
          ++blob_pixels;
        }
      }
    blobs::compute_features(image, features);
  }
};

const scene& the_scene()
{
  static const scene s;
  return s;
}

void restore(blobs::byte_slice& dst, const blobs::byte_slice& src)
{
  std::memcpy(dst.top_left_ptr(), src.top_left_ptr(), std::size_t(size) * size);
}

void blob_grow_step(benchmark::State& st)
{
  const scene& s = the_scene();
  blobs::byte_slice work(size, size, 1);
  std::size_t written = 0;
  for (auto _ : st) {
    st.PauseTiming();
    restore(work, s.labels);
    st.ResumeTiming();
    written = blobs::grow_blob(work, s.features, centre, centre);
    benchmark::DoNotOptimize(written);
  }
  st.counters["blob_pixels"] = double(s.blob_pixels);
  st.counters["grown_pixels"] = double(written);
}
BENCHMARK(blob_grow_step)->Unit(benchmark::kMillisecond);

void blob_threshold_drag_step(benchmark::State& st)
{
  const scene& s = the_scene();
  blobs::byte_slice work(size, size, 1);
  restore(work, s.labels);
  blobs::threshold_state state;
  blobs::threshold_step(state, work, s.features, centre, centre, 0, 0, blobs::threshold_phase::press);
  int x = 0;
  for (auto _ : st) {
    x = (x + 7) % 41;  // drags between -20 and +20 screen pixels
    const blobs::threshold_result r =
        blobs::threshold_step(state, work, s.features, 0, 0, x - 20, 0, blobs::threshold_phase::move);
    benchmark::DoNotOptimize(r);
  }
  st.counters["blob_pixels"] = double(state.stats.n());
}
BENCHMARK(blob_threshold_drag_step)->Unit(benchmark::kMicrosecond);

void blob_threshold_press(benchmark::State& st)
{
  const scene& s = the_scene();
  blobs::byte_slice work(size, size, 1);
  for (auto _ : st) {
    st.PauseTiming();
    restore(work, s.labels);  // a press splits the blob: start each from the whole one
    st.ResumeTiming();
    blobs::threshold_state state;
    const blobs::threshold_result r =
        blobs::threshold_step(state, work, s.features, centre, centre, 0, 0, blobs::threshold_phase::press);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(blob_threshold_press)->Unit(benchmark::kMicrosecond);

void blob_select_blob(benchmark::State& st)
{
  const scene& s = the_scene();
  for (auto _ : st) {
    blobs::chords c = blobs::select_blob(s.labels, centre, centre);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(blob_select_blob)->Unit(benchmark::kMicrosecond);

void blob_features_of_a_slice(benchmark::State& st)
{
  const scene& s = the_scene();
  blobs::float_slice f;
  for (auto _ : st) {
    blobs::compute_features(s.image, f);
    benchmark::DoNotOptimize(f.top_left_ptr());
  }
}
BENCHMARK(blob_features_of_a_slice)->Unit(benchmark::kMillisecond);

void blob_fill_holes_of_a_slice(benchmark::State& st)
{
  const scene& s = the_scene();
  blobs::byte_slice work(size, size, 1);
  restore(work, s.labels);
  for (auto _ : st) benchmark::DoNotOptimize(blobs::fill_holes(work, 1));
}
BENCHMARK(blob_fill_holes_of_a_slice)->Unit(benchmark::kMillisecond);

// The brush on byte and on 16-bit labels (a value above 255, as a widened overlay holds), side
// by side in one run.
template <class T> void blob_brush_step(benchmark::State& st)
{
  blobs::label_slice<T> work(size, size, 1);
  work.fill(0);
  const imaging::label_value value = sizeof(T) == 1 ? 2 : 2035;
  blobs::pixel_point last{100, 100};
  double x = 100;
  for (auto _ : st) {
    x = x == 100 ? 105 : 100;  // a five-pixel move back and forth: five disks each
    benchmark::DoNotOptimize(blobs::brush_segment(work, last, {x, 100}, value));
  }
}
BENCHMARK_TEMPLATE(blob_brush_step, std::uint8_t)->Name("blob_brush_step")->Unit(benchmark::kNanosecond);
BENCHMARK_TEMPLATE(blob_brush_step, std::uint16_t)->Name("blob_brush_step_16bit")->Unit(benchmark::kNanosecond);

template <class T> void blob_paint_disk(benchmark::State& st)
{
  blobs::label_slice<T> work(size, size, 1);
  work.fill(0);
  const imaging::label_value value = sizeof(T) == 1 ? 3 : 2035;
  for (auto _ : st) {
    blobs::paint_disk(work, 200.3, 100.6, blobs::brush_radius, value);
    benchmark::DoNotOptimize(work.top_left_ptr());
  }
}
BENCHMARK_TEMPLATE(blob_paint_disk, std::uint8_t)->Name("blob_paint_disk")->Unit(benchmark::kNanosecond);
BENCHMARK_TEMPLATE(blob_paint_disk, std::uint16_t)->Name("blob_paint_disk_16bit")->Unit(benchmark::kNanosecond);

}  // namespace
