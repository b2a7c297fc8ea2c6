// Edit history on a 512^3 overlay: recording after a brush stroke or a clearing, undoing, and
// the bytes a state costs in the history. Argument 0: the stroke lies on an IJ slice (rows along the
// stroke are contiguous); 1: on a JK slice (every voxel of the stroke in another row). The stroke
// and undo benchmarks' second argument: bytes a voxel, 1 (labels 1 to 3) or 2 (labels 1001, 2035
// and 300 to 302), both in one run so that they can be compared.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "editor/overlay_history.h"
#include "imaging/label_volume.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;
constexpr unsigned n = 512;

// The labels of each width: the ball's, the slab's, and the first of three stroke labels.
template <class T> struct labels;
template <> struct labels<std::uint8_t> {
  static constexpr std::uint8_t ball = 1, slab = 2, stroke = 1;
};
template <> struct labels<std::uint16_t> {
  static constexpr std::uint16_t ball = 1001, slab = 2035, stroke = 300;
};

// An overlay already holding labels: a ball and a slab.
template <class T = std::uint8_t> imaging::view3d<T> labelled_overlay()
{
  imaging::view3d<T> v(n, n, n);
  for (unsigned k = 0; k < n; ++k)
    for (unsigned j = 0; j < n; ++j) {
      T* row = &v(0, j, k);
      const int dj = int(j) - 256, dk = int(k) - 256;
      const int r2 = 150 * 150 - dj * dj - dk * dk;
      if (r2 > 0) {
        const int h = int(std::sqrt(double(r2)));
        std::fill(row + 256 - h, row + 256 + h, labels<T>::ball);
      }
      if (k >= 400 && k < 420 && j >= 100 && j < 300) std::fill(row + 50, row + 350, labels<T>::slab);
    }
  return v;
}

// A stroke of 1500 path pixels, 3 pixels wide, waving across one slice; returns the voxels
// it changed.
template <class T> std::size_t paint_stroke(imaging::view3d<T>& v, int plane, unsigned slice, T label)
{
  std::size_t changed = 0;
  for (int t = 0; t < 1500; ++t) {
    const int u = 6 + t / 3;
    const int w = 256 + int(150.0 * std::sin(t * 6.283185307 / 500.0));
    for (int du = -1; du <= 1; ++du)
      for (int dw = -1; dw <= 1; ++dw) {
        T& voxel = plane == 0 ? v(unsigned(u + du), unsigned(w + dw), slice)
                              : v(slice, unsigned(u + du), unsigned(w + dw));
        if (voxel != label) {
          voxel = label;
          ++changed;
        }
      }
  }
  return changed;
}

// The box paint_stroke writes in, as a brush stroke announces it.
imaging::box stroke_box(int plane, unsigned slice)
{
  // u runs over 5..506, w over 105..407.
  if (plane == 0) return {5, 506, 105, 407, slice, slice};
  return {slice, slice, 5, 506, 105, 407};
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

template <class T> void record_after_stroke(benchmark::State& state)
{
  const int plane = int(state.range(0));
  imaging::view3d<T> voxels = labelled_overlay<T>();
  const imaging::label_volume overlay(voxels);
  overlay_history history;
  history.record(overlay);
  std::vector<double> times, state_bytes, changed;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    changed.push_back(
        double(paint_stroke(voxels, plane, 40 + unsigned(stroke * 37) % 430, T(labels<T>::stroke + stroke % 3))));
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

void BM_record_after_stroke(benchmark::State& state)
{
  if (state.range(1) == 2) record_after_stroke<std::uint16_t>(state);
  else record_after_stroke<std::uint8_t>(state);
}

// The same stroke recorded as the editor records a brush stroke: compared only inside the box
// the stroke announced.
template <class T> void record_in_after_stroke(benchmark::State& state)
{
  const int plane = int(state.range(0));
  imaging::view3d<T> voxels = labelled_overlay<T>();
  const imaging::label_volume overlay(voxels);
  overlay_history history;
  history.record(overlay);
  std::vector<double> times;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    const unsigned slice = 40 + unsigned(stroke * 37) % 430;
    paint_stroke(voxels, plane, slice, T(labels<T>::stroke + stroke % 3));
    const auto start = std::chrono::steady_clock::now();
    history.record_in(overlay, stroke_box(plane, slice));
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

void BM_record_in_box_after_stroke(benchmark::State& state)
{
  if (state.range(1) == 2) record_in_after_stroke<std::uint16_t>(state);
  else record_in_after_stroke<std::uint8_t>(state);
}

// A gesture that changed nothing: the whole cost is the comparison.
void BM_record_unchanged(benchmark::State& state)
{
  volume overlay = labelled_overlay();
  overlay_history history;
  history.record(overlay);
  paint_stroke(overlay, 0, 256, std::uint8_t(3));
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
template <class T> void undo_strokes(benchmark::State& state, bool copy_back)
{
  const int plane = int(state.range(0));
  imaging::view3d<T> overlay = labelled_overlay<T>();
  overlay_history history;
  history.record(imaging::label_volume(overlay));
  for (int stroke = 1; stroke <= 20; ++stroke) {
    paint_stroke(overlay, plane, 40 + unsigned(stroke * 37) % 430, T(labels<T>::stroke + stroke % 3));
    history.record(imaging::label_volume(overlay));
  }
  std::vector<double> times;
  for (auto _ : state) {
    if (!history.can_undo())
      while (history.can_redo()) history.redo();
    const auto start = std::chrono::steady_clock::now();
    history.undo();
    if (copy_back) history.snapshot().visit([&](const auto& s) {
      if constexpr (std::is_same_v<std::decay_t<decltype(s)>, imaging::view3d<T>>) overlay.deep_copy(s);
    });
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["history_KB"] = double(history.memory_bytes()) / 1024.0;
}

void BM_undo_stroke(benchmark::State& state)
{
  if (state.range(1) == 2) undo_strokes<std::uint16_t>(state, false);
  else undo_strokes<std::uint8_t>(state, false);
}
void BM_undo_stroke_and_copy_back(benchmark::State& state) { undo_strokes<std::uint8_t>(state, true); }

}  // namespace

BENCHMARK(BM_record_after_stroke)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_in_box_after_stroke)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_unchanged)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_clear_and_refill)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undo_stroke)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Args({1, 2})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_undo_stroke_and_copy_back)->Arg(0)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
