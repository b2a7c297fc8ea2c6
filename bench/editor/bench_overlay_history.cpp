// Edit history on a 512^3 overlay: recording after a brush stroke or a clearing, undoing, and
// the bytes a state costs in the history. Argument 0: the stroke lies on an IJ slice (rows along the
// stroke are contiguous); 1: on a JK slice (every voxel of the stroke in another row).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "editor/overlay_history.h"
#include "imaging/view3d.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;
constexpr unsigned n = 512;

// An overlay already holding labels: a ball of label 1 and a slab of label 2.
volume labelled_overlay()
{
  volume v(n, n, n);
  for (unsigned k = 0; k < n; ++k)
    for (unsigned j = 0; j < n; ++j) {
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

// A stroke of 1500 path pixels, 3 pixels wide, waving across one slice; returns the voxels
// it changed.
std::size_t paint_stroke(volume& v, int plane, unsigned slice, std::uint8_t label)
{
  std::size_t changed = 0;
  for (int t = 0; t < 1500; ++t) {
    const int u = 6 + t / 3;
    const int w = 256 + int(150.0 * std::sin(t * 6.283185307 / 500.0));
    for (int du = -1; du <= 1; ++du)
      for (int dw = -1; dw <= 1; ++dw) {
        std::uint8_t& voxel = plane == 0 ? v(unsigned(u + du), unsigned(w + dw), slice)
                                         : v(slice, unsigned(u + du), unsigned(w + dw));
        if (voxel != label) {
          voxel = label;
          ++changed;
        }
      }
  }
  return changed;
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

void BM_record_after_stroke(benchmark::State& state)
{
  const int plane = int(state.range(0));
  volume overlay = labelled_overlay();
  overlay_history history;
  history.record(overlay);
  std::vector<double> times, state_bytes, changed;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    changed.push_back(double(paint_stroke(overlay, plane, 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3))));
    const std::size_t before = history.memory_bytes();
    const auto start = std::chrono::steady_clock::now();
    history.record(overlay);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
    // The ring has not wrapped yet, so the growth is the new state's size.
    if (stroke < history.capacity()) state_bytes.push_back(double(history.memory_bytes() - before));
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["state_KB"] = median(state_bytes) / 1024.0;
  state.counters["voxels_changed"] = median(changed);
}

// A gesture that changed nothing: the whole cost is the comparison.
void BM_record_unchanged(benchmark::State& state)
{
  volume overlay = labelled_overlay();
  overlay_history history;
  history.record(overlay);
  paint_stroke(overlay, 0, 256, 3);
  history.record(overlay);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    history.record(overlay);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

// Clearing a labelled overlay and putting the labels back: changes of some 14 million voxels.
void BM_record_clear_and_refill(benchmark::State& state)
{
  const volume labelled = labelled_overlay();
  const volume cleared(n, n, n);
  overlay_history history;
  history.record(labelled);
  std::vector<double> times, state_bytes;
  int step = 0;
  for (auto _ : state) {
    ++step;
    const std::size_t before = history.memory_bytes();
    const auto start = std::chrono::steady_clock::now();
    history.record(step % 2 ? cleared : labelled);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
    state_bytes.push_back(double(history.memory_bytes() - before));
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["state_KB"] = median(state_bytes) / 1024.0;
}

// Undo one stroke; with copy_back also the editor's copy of the snapshot into the overlay.
void undo_strokes(benchmark::State& state, bool copy_back)
{
  const int plane = int(state.range(0));
  volume overlay = labelled_overlay();
  overlay_history history;
  history.record(overlay);
  for (int stroke = 1; stroke <= 20; ++stroke) {
    paint_stroke(overlay, plane, 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3));
    history.record(overlay);
  }
  std::vector<double> times;
  for (auto _ : state) {
    if (!history.can_undo())
      while (history.can_redo()) history.redo();
    const auto start = std::chrono::steady_clock::now();
    history.undo();
    if (copy_back) overlay.deep_copy(history.snapshot().bytes());
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["history_KB"] = double(history.memory_bytes()) / 1024.0;
}

void BM_undo_stroke(benchmark::State& state) { undo_strokes(state, false); }
void BM_undo_stroke_and_copy_back(benchmark::State& state) { undo_strokes(state, true); }

}  // namespace

BENCHMARK(BM_record_after_stroke)->Arg(0)->Arg(1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_unchanged)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_clear_and_refill)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undo_stroke)->Arg(0)->Arg(1)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undo_stroke_and_copy_back)->Arg(0)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
