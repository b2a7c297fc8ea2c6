// Label statistics on a 512^3 overlay: the update after a recorded brush stroke, from the runs
// the history found, against a full count of the volume, both timed in the same run.
// Argument 0: strokes on IJ slices (the runs are rows of the stroke); 1: on JK slices (every
// voxel of the stroke is a run of its own).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "editor/overlay_history.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/blob_operations.h"
#include "overlay/label_statistics.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;
constexpr unsigned size = 512;

// An overlay already holding labels: a ball of label 1 and a slab of label 2.
volume labelled()
{
  volume v(size, size, size);
  for (unsigned k = 0; k < size; ++k)
    for (unsigned j = 0; j < size; ++j) {
      std::uint8_t* row = &v(0, j, k);
      const int dj = int(j) - 256, dk = int(k) - 256;
      const int r2 = 150 * 150 - dj * dj - dk * dk;
      if (r2 > 0) {
        const int h = int(std::sqrt(double(r2)));
        std::memset(row + 256 - h, 1, std::size_t(2 * h));
      }
      if (k >= 400 && k < 420 && j >= 100 && j < 300) std::memset(row + 50, 2, 300);
    }
  return v;
}

// A stroke of the brush at radius 20 waving 400 pixels across one slice, in moves of 5 pixels.
void brush_stroke(volume& v, imaging::slice_format format, unsigned index, std::uint8_t label)
{
  imaging::view2d<std::uint8_t> slice = imaging::slice(v, index, format);
  blobs::pixel_point last{50, 256};
  blobs::paint_disk(slice, last.x, last.y, 20, label);
  for (int t = 1; t <= 80; ++t) {
    const double x = 50 + 5.0 * t, y = 256 + 120.0 * std::sin(t / 12.0);
    blobs::brush_segment(slice, last, {x, y}, label, 20);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

void BM_statistics_after_stroke(benchmark::State& state)
{
  const imaging::slice_format format = state.range(0) ? imaging::slice_format::JK : imaging::slice_format::IJ;
  volume overlay = labelled();
  overlay_history history;
  history.record(overlay);
  label_counts counts, whole;
  counts.count(history.snapshot().bytes());
  std::vector<double> updates, full_counts, runs;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    brush_stroke(overlay, format, 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3));
    history.record(overlay);

    auto start = std::chrono::steady_clock::now();
    std::size_t n = 0;
    history.for_each_changed_run([&](std::size_t, std::size_t length, std::uint8_t before, std::uint8_t after) {
      counts.change(before, after, length);
      ++n;
    });
    const double update = seconds_since(start);
    state.SetIterationTime(update);
    updates.push_back(update);
    runs.push_back(double(n));

    start = std::chrono::steady_clock::now();
    whole.count(overlay);
    full_counts.push_back(seconds_since(start));
    benchmark::DoNotOptimize(whole[0]);
    if (whole != counts) state.SkipWithError("the updated counts differ from a full count");
  }
  const double u = median(updates), f = median(full_counts);
  state.counters["update_ms"] = u * 1e3;
  state.counters["full_count_ms"] = f * 1e3;
  state.counters["full_over_update"] = u > 0 ? f / u : 0;
  state.counters["runs"] = median(runs);
}

}  // namespace

BENCHMARK(BM_statistics_after_stroke)->Arg(0)->Arg(1)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
