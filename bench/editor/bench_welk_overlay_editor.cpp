// The editor's history slots on a 512^3 image: recording at the end of a brush stroke (what the
// overlay's big_change_made() sets off) and undoing one (history, copy back into the overlay and
// the views' redraw), with the bytes each stored state costs. The image is read through the
// editor's own load_image from a GIPL file written once to the temporary directory.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "editor/welk_overlay_editor.h"
#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;
constexpr unsigned n = 512;

double seconds_since(std::chrono::steady_clock::time_point start)
{
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// A 512^3 byte head-like image: a bright ball with a darker core on a dim background.
QString image_file()
{
  const QString path = QDir::temp().filePath("welk_bench_image_512.gipl");
  if (QFileInfo(path).size() > qint64(n) * n * n) return path;
  volume v(n, n, n);
  for (unsigned k = 0; k < n; ++k)
    for (unsigned j = 0; j < n; ++j)
      for (unsigned i = 0; i < n; ++i) {
        const double r = std::sqrt(double((int(i) - 256) * (int(i) - 256) + (int(j) - 256) * (int(j) - 256) +
                                          (int(k) - 256) * (int(k) - 256)));
        v(i, j, k) = std::uint8_t(r < 100 ? 90 : r < 200 ? 200 - (i + j + k) % 7 : 20 + (i * 7 + j * 3) % 5);
      }
  imaging::save_volume(v, {1.0, 1.0, 1.0}, QFile::encodeName(path).toStdString());
  return path;
}

// An editor showing the 512^3 image; its console lines are swallowed.
std::unique_ptr<welk_overlay_editor> loaded_editor()
{
  const QString path = image_file();
  auto editor = std::make_unique<welk_overlay_editor>();
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  const bool ok = editor->load_image(path);
  std::cout.rdbuf(saved);
  if (!ok || editor->overlay().voxels().ni() != n) return nullptr;
  return editor;
}

// A stroke of 1500 path pixels, 3 pixels wide, waving across IJ slice k; returns the voxels it
// changed (some 4000).
std::size_t paint_stroke(volume& v, unsigned k, std::uint8_t label)
{
  std::size_t changed = 0;
  for (int t = 0; t < 1500; ++t) {
    const int i = 6 + t / 3;
    const int j = 256 + int(150.0 * std::sin(t * 6.283185307 / 500.0));
    for (int di = -1; di <= 1; ++di)
      for (int dj = -1; dj <= 1; ++dj) {
        std::uint8_t& voxel = v(unsigned(i + di), unsigned(j + dj), k);
        if (voxel != label) {
          voxel = label;
          ++changed;
        }
      }
  }
  return changed;
}

void BM_editor_record_after_stroke(benchmark::State& state)
{
  std::unique_ptr<welk_overlay_editor> editor = loaded_editor();
  if (!editor) {
    state.SkipWithError("could not load the 512^3 image");
    return;
  }
  welk_overlay& overlay = editor->overlay();
  editor->record_state();
  std::vector<double> times, state_bytes, changed;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    changed.push_back(double(paint_stroke(overlay.voxels(), 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3))));
    const std::size_t before = editor->history().memory_bytes();
    const auto start = std::chrono::steady_clock::now();
    emit overlay.big_change_made();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
    // Below the ring's capacity the growth is the new state's size.
    if (stroke < editor->history().capacity()) state_bytes.push_back(double(editor->history().memory_bytes() - before));
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["state_KB"] = median(state_bytes) / 1024.0;
  state.counters["max_state_KB"] = state_bytes.empty() ? 0.0 : *std::max_element(state_bytes.begin(), state_bytes.end()) / 1024.0;
  state.counters["voxels_changed"] = median(changed);
}

// Undo of one stroke, as the Undo button does it: the history steps back, the snapshot is copied
// into the overlay and every view redraws. Each undo is followed by an untimed redo.
void BM_editor_undo_stroke(benchmark::State& state)
{
  std::unique_ptr<welk_overlay_editor> editor = loaded_editor();
  if (!editor) {
    state.SkipWithError("could not load the 512^3 image");
    return;
  }
  welk_overlay& overlay = editor->overlay();
  editor->record_state();
  for (int stroke = 1; stroke <= 10; ++stroke) {
    paint_stroke(overlay.voxels(), 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3));
    emit overlay.big_change_made();
  }
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    editor->undo();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
    editor->redo();
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["history_KB"] = double(editor->history().memory_bytes()) / 1024.0;
}

}  // namespace

BENCHMARK(BM_editor_record_after_stroke)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_undo_stroke)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
