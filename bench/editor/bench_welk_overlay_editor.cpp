// The editor's history slots on a 512^3 image: recording at the end of a brush stroke (what the
// overlay's big_change_made() sets off) and undoing one (history, copy back into the overlay and
// the views' redraw), with the bytes each stored state costs. The image is read through the
// editor's own load_image from a GIPL file written once to the temporary directory.
//
// The labels in 3D on the same image, with a blob about 200 voxels across: one frame of the
// projection view with the surfaces shown, against one with them hidden; and after a stroke,
// the time the GUI thread spends (recording and starting the rebuild) and the time until the
// rebuilt surfaces are in place.
//
// Interpolation through the editor, as Ctrl+I runs it: a gap of 40 slices of 512 x 512 between
// two outlined discs filled, recorded as one undo step and the surfaces' rebuild started; and
// the time until the rebuilt surfaces are in place.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "editor/welk_overlay_editor.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slices_and_projection.h"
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
    changed.push_back(double(paint_stroke(overlay.voxels().bytes(), 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3))));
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
    paint_stroke(overlay.voxels().bytes(), 40 + unsigned(stroke * 37) % 430, std::uint8_t(1 + stroke % 3));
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

// Label 1 within a radius of about 100 voxels of the centre, with bumps of a few voxels.
void paint_blob(welk_overlay& overlay)
{
  volume v(n, n, n);
  v.fill(0);
  const double c = n / 2.0;
  for (unsigned k = 0; k < n; ++k)
    for (unsigned j = 0; j < n; ++j)
      for (unsigned i = 0; i < n; ++i) {
        const double di = i - c, dj = j - c, dk = k - c;
        const double r = 95 + 5 * std::sin(i / 7.0) * std::sin(j / 11.0) * std::sin(k / 5.0);
        if (di * di + dj * dj + dk * dk <= r * r) v(i, j, k) = 1;
      }
  overlay.set_voxels(v, overlay.geometry());
  overlay.finish_surfaces();
}

// One redraw of the 3D view as the timer asks for it: slices, box and (arg 1) the surfaces.
void BM_editor_projection_frame(benchmark::State& state)
{
  std::unique_ptr<welk_overlay_editor> editor = loaded_editor();
  if (!editor) {
    state.SkipWithError("could not load the 512^3 image");
    return;
  }
  welk_slice_projection* view = editor->display()->projection();
  view->timer()->stop();
  paint_blob(editor->overlay());
  editor->overlay().set_surfaces_shown(state.range(0) != 0);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    view->tweak_view();  // a timer tick: a step further round
    view->render_pending();  // and the redraw, as the paint that follows does it
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["triangles"] = double(editor->overlay().surfaces().triangle_count(1));
  state.counters["grid"] = double(editor->overlay().surfaces().factor());
}

// The same frame over a real head with an atlas of 116 labels (181 x 217 x 181, the full grid),
// when the mricron templates are installed; arg 1 shows the surfaces.
void BM_editor_projection_frame_atlas(benchmark::State& state)
{
  const QString dir = "/usr/share/mricron/templates/";
  if (!QFile::exists(dir + "ch2.nii.gz") || !QFile::exists(dir + "aal.nii.gz")) {
    state.SkipWithError("the mricron templates are not installed");
    return;
  }
  auto editor = std::make_unique<welk_overlay_editor>();
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  const bool ok = editor->load_image(dir + "ch2.nii.gz") && editor->load_overlay(dir + "aal.nii.gz");
  std::cout.rdbuf(saved);
  if (!ok) {
    state.SkipWithError("could not load the templates");
    return;
  }
  welk_slice_projection* view = editor->display()->projection();
  view->timer()->stop();
  editor->overlay().finish_surfaces();
  editor->overlay().set_surfaces_shown(state.range(0) != 0);
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    view->tweak_view();
    view->render_pending();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  std::size_t triangles = 0;
  for (const std::uint8_t label : editor->overlay().surfaces().labels())
    triangles += editor->overlay().surfaces().triangle_count(label);
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["labels"] = double(editor->overlay().surfaces().labels().size());
  state.counters["triangles"] = double(triangles);
}

// A stroke across the blob's edge on one slice, as the brush announces it, then its end: the
// GUI thread's share (record and start of the rebuild), and the time until the surfaces are in
// place (the worker's rebuild included). Arg 0 hides the surfaces: the GUI thread's share is then
// the recording alone.
void BM_editor_surfaces_after_stroke(benchmark::State& state)
{
  std::unique_ptr<welk_overlay_editor> editor = loaded_editor();
  if (!editor) {
    state.SkipWithError("could not load the 512^3 image");
    return;
  }
  editor->display()->projection()->timer()->stop();
  welk_overlay& overlay = editor->overlay();
  paint_blob(overlay);
  editor->record_state();
  overlay.set_surfaces_shown(state.range(0) != 0);
  std::vector<double> gui, ready, rebuild;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    const unsigned k = 160 + unsigned(stroke * 37) % 190;
    paint_stroke(overlay.voxels().bytes(), k, std::uint8_t(stroke % 2 ? 2 : 1));
    overlay.announce_change_in({5, 507, 105, 407, k, k});
    const auto start = std::chrono::steady_clock::now();
    emit overlay.big_change_made();
    gui.push_back(seconds_since(start));
    overlay.finish_surfaces();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    ready.push_back(s);
    rebuild.push_back(s - gui.back());
  }
  state.counters["gui_ms"] = median(gui) * 1e3;
  state.counters["ready_ms"] = median(ready) * 1e3;
  state.counters["rebuild_ms"] = median(rebuild) * 1e3;
}

void paint_disc(imaging::view2d<std::uint8_t> s, double ci, double cj, double r)
{
  for (unsigned j = 0; j < s.nj(); ++j)
    for (unsigned i = 0; i < s.ni(); ++i)
      if (std::hypot(i - ci, j - cj) < r) s(i, j) = 1;
}

// Discs of radius 120 and 200 (shifted by 40) on IJ slices 200 and 241; each run empties the
// 40 slices between (untimed) and interpolates along k.
void BM_editor_interpolate_gap(benchmark::State& state)
{
  std::unique_ptr<welk_overlay_editor> editor = loaded_editor();
  if (!editor) {
    state.SkipWithError("could not load the 512^3 image");
    return;
  }
  editor->display()->projection()->timer()->stop();
  welk_overlay& overlay = editor->overlay();
  constexpr unsigned first = 200, last = 241;
  paint_disc(imaging::slice_ij(overlay.voxels().bytes(), first), 256, 256, 120);
  paint_disc(imaging::slice_ij(overlay.voxels().bytes(), last), 296, 256, 200);
  overlay.announce_change();
  editor->record_state();
  overlay.finish_surfaces();
  std::vector<double> gui, ready;
  blobs::interpolation_result r;
  for (auto _ : state) {
    for (unsigned k = first + 1; k < last; ++k) imaging::slice_ij(overlay.voxels().bytes(), k).fill(0);
    overlay.announce_change_in({0, n - 1, 0, n - 1, first + 1, last - 1});
    overlay.finish_surfaces();
    const auto start = std::chrono::steady_clock::now();
    r = editor->interpolate_between_slices(imaging::slice_format::IJ);
    gui.push_back(seconds_since(start));
    overlay.finish_surfaces();
    ready.push_back(seconds_since(start));
    state.SetIterationTime(gui.back());
  }
  state.counters["gui_ms"] = median(gui) * 1e3;
  state.counters["ready_ms"] = median(ready) * 1e3;
  state.counters["slices_filled"] = r.slices_filled;
}

}  // namespace

BENCHMARK(BM_editor_interpolate_gap)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_projection_frame)->Arg(0)->Arg(1)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_projection_frame_atlas)->Arg(0)->Arg(1)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_surfaces_after_stroke)->Arg(0)->Arg(1)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_record_after_stroke)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_editor_undo_stroke)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
