// Big volumes: a signed 16-bit n^3 image (CT-like) with its byte overlay, at n = 512 and 1024 in
// one run. One cross-hair drag step end to end, the image slice refresh in each of the six slice
// formats, recording after a stroke and after a gesture that changed nothing (from the announced
// box, and by whole comparison for reference), undo of a stroke, and the load of a 1024^3 file
// against a plain read of its bytes with the memory it takes. Every figure is the median of the
// iterations (median_ms); the volumes of one size are made once and let go before the next.
//
// Memory: a 1024^3 image is 2 GB, its overlay 1 GB and the history's snapshot another 1 GB; run
// this alone on the machine.

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/before_exit.h"
#include "editor/welk_overlay_editor.h"
#include "imaging/slice.h"
#include "overlay/overlay_editing.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point start)
{
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// kB from a line of /proc/self/status ("VmRSS:", "VmHWM:").
double status_kb(const char* key)
{
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
  return 0.0;
}

// CT-like values in -1000 .. 2000: a ball of tissue in air with some texture.
std::shared_ptr<imaging::view3d<std::int16_t>> make_image(unsigned n)
{
  auto v = std::make_shared<imaging::view3d<std::int16_t>>(n, n, n);
  std::int16_t* p = v->origin_ptr();
  const double c = n / 2.0, r2 = (0.4 * n) * (0.4 * n);
  for (unsigned k = 0; k < n; ++k)
    for (unsigned j = 0; j < n; ++j) {
      const double dk = k - c, dj = j - c;
      for (unsigned i = 0; i < n; ++i) {
        const double di = i - c;
        const bool inside = di * di + dj * dj + dk * dk < r2;
        *p++ = std::int16_t(inside ? 40 + int((i * 3 + j * 5 + k * 7) % 61) : -1000 + int((i + j + k) % 13));
      }
    }
  return v;
}

// The editor showing an n^3 image, kept while benchmarks of the same size run.
struct big_editor {
  unsigned n = 0;
  std::shared_ptr<imaging::view3d<std::int16_t>> image;
  std::unique_ptr<welk_overlay_editor> editor;
};

big_editor& editor_of(unsigned n)
{
  static big_editor e;
  // A run that ends before the load benchmark (which lets go of the volumes) would otherwise
  // destroy the editor after the application.
  static const bool registered = (bench::before_exit([] { editor_of(0); }), true);
  (void)registered;
  if (e.n == n) return e;
  e.editor.reset();
  e.image.reset();
  e.n = n;
  if (n == 0) return e;
  e.image = make_image(n);
  e.editor = std::make_unique<welk_overlay_editor>();
  imaging::loaded_volume loaded;
  loaded.image = e.image;
  loaded.geometry.widths = {1.0, 1.0, 1.0};
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  e.editor->show_image(loaded, "big.mhd");
  std::cout.rdbuf(saved);
  // The cross-cut view reads its first slab in the background; the figures are of what follows.
  for (int view = 1; view <= 3; ++view) e.editor->display()->display(view)->wait_for_slabs();
  return e;
}

// A brush stroke of radius 3 waving across IJ slice k, some 1500 pixels long, announced as the
// brush announces it.
void paint_stroke(welk_overlay& overlay, unsigned n, unsigned k, std::uint8_t label)
{
  overlay_editing edit(&overlay);
  const overlay_slice s{imaging::slice_format::IJ, long(k)};
  const double scale = n / 512.0;
  for (int t = 0; t < 500; ++t) {
    const double x = scale * (6 + t * 0.9);
    const double y = scale * 256 + scale * 150.0 * std::sin(t * 6.283185307 / 170.0);
    edit.brush_to(s, {x, y}, t == 0, label, brush_shape{3, false});
  }
}

void BM_drag_step(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  const int line = int(state.range(1));  // 0: i line of display 1 (display 2's KJ), 1: j line, 2: k line
  big_editor& e = editor_of(n);
  welk_slices_and_projection* d = e.editor->display();
  std::vector<double> times;
  unsigned at = n / 2;
  for (auto _ : state) {
    at = at == n / 2 ? n / 2 + 1 : n / 2;
    const double x = at;
    const auto start = clock_type::now();
    if (line == 0)
      d->cross_hair_v1_moved(x);
    else if (line == 1)
      d->cross_hair_h1_moved(x);
    else
      d->cross_hair_v2_moved(x);
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

void BM_refresh(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  const auto f = imaging::slice_format(state.range(1));
  big_editor& e = editor_of(n);
  welk_slice_display d;
  d.set_image(*e.image, 1, 1, 1, f);
  d.wait_for_slabs();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = clock_type::now();
    d.refresh();
    benchmark::DoNotOptimize(d.byte_slice().top_left_ptr());
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

// Walking a display through consecutive slices, one refresh a step, as fast as the steps go: the
// cross-cut formats read slabs (64 bytes of neighbouring slices) that the others do not, so the
// mean and the worst step are given beside the median, and the mean over the axial (IJ) walk's of
// the same size, which runs first.
double axial_walk_mean_ms[2] = {0, 0};

// A walk from slice start on, a step (+1 or -1) an iteration, wrapping round at the ends.
void walk(benchmark::State& state, unsigned n, imaging::slice_format f, unsigned start, int step)
{
  big_editor& e = editor_of(n);
  welk_slice_display d;
  d.set_image(*e.image, 1, 1, 1, f);
  // The first picture is looked at before the first step.
  d.wait_for_slabs();
  std::vector<double> times;
  const unsigned count = d.n_slices();
  unsigned at = start;
  for (auto _ : state) {
    at = step > 0 ? (at + 1) % count : (at + count - 1) % count;
    const auto start_time = clock_type::now();
    d.set_slice(at);
    benchmark::DoNotOptimize(d.byte_slice().top_left_ptr());
    const double s = seconds_since(start_time);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  double sum = 0, worst = 0;
  for (double t : times) {
    sum += t;
    worst = std::max(worst, t);
  }
  const double mean = times.empty() ? 0 : sum / double(times.size()) * 1e3;
  state.counters["median_ms"] = median(times) * 1e3;
  state.counters["mean_ms"] = mean;
  state.counters["worst_ms"] = worst * 1e3;
  double& axial = axial_walk_mean_ms[n > 512];
  if (f == imaging::slice_format::IJ && step > 0) axial = mean;
  if (axial > 0) state.counters["mean_over_axial"] = mean / axial;
}

// Forwards from slice 1 (a jump from the middle slice shown first), as the old walk did.
void BM_refresh_walk(benchmark::State& state)
{
  walk(state, unsigned(state.range(0)), imaging::slice_format(state.range(1)), 0, 1);
}

// Backwards from the slice before the last.
void BM_refresh_walk_back(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  walk(state, n, imaging::slice_format(state.range(1)), n - 1, -1);
}

// After a stroke; with announced = 0 the stroke's signal is sent as code that writes voxels
// unannounced would send it, and the history compares whole volumes.
void BM_record_after_stroke(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  const bool announced = state.range(1) != 0;
  big_editor& e = editor_of(n);
  welk_overlay& overlay = e.editor->overlay();
  std::vector<double> times;
  int stroke = 0;
  for (auto _ : state) {
    ++stroke;
    paint_stroke(overlay, n, 40 + unsigned(stroke * 37) % (n - 80), std::uint8_t(1 + stroke % 3));
    const auto start = clock_type::now();
    if (announced)
      overlay.end_gesture();
    else
      emit overlay.big_change_made();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

void BM_record_unchanged(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  const bool announced = state.range(1) != 0;
  big_editor& e = editor_of(n);
  welk_overlay& overlay = e.editor->overlay();
  std::vector<double> times;
  for (auto _ : state) {
    const auto start = clock_type::now();
    if (announced)
      overlay.end_gesture();
    else
      emit overlay.big_change_made();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

// Undo as the Undo button does it: the history steps back, the overlay follows and the views
// redraw; each undo is followed by an untimed redo. With whole = 1 a change anywhere is announced
// (untimed) before each undo, which makes it copy the whole snapshot and redraw whole slices, as
// every undo did before undo followed the changed runs.
void BM_undo_stroke(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  const bool whole = state.range(1) != 0;
  big_editor& e = editor_of(n);
  welk_overlay& overlay = e.editor->overlay();
  for (int stroke = 1; stroke <= 5; ++stroke) {
    paint_stroke(overlay, n, n / 2 + unsigned(stroke) % 3, std::uint8_t(1 + stroke % 3));
    overlay.end_gesture();
  }
  std::vector<double> times;
  for (auto _ : state) {
    if (whole) overlay.announce_change();
    const auto start = clock_type::now();
    e.editor->undo();
    const double s = seconds_since(start);
    state.SetIterationTime(s);
    times.push_back(s);
    e.editor->redo();
  }
  state.counters["median_ms"] = median(times) * 1e3;
}

// A 1024^3 signed 16-bit MetaImage in the temporary directory, written once.
QString image_file(unsigned n)
{
  const QString base = QDir::temp().filePath(QString("welk_bench_ct_%1").arg(n));
  const QString raw = base + ".raw", header = base + ".mhd";
  const qint64 bytes = qint64(n) * n * n * 2;
  if (QFileInfo(raw).size() == bytes && QFileInfo::exists(header)) return header;
  {
    auto v = make_image(n);
    QFile out(raw);
    if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char*>(v->origin_ptr()), bytes) != bytes)
      return QString();
  }
  QFile h(header);
  if (!h.open(QIODevice::WriteOnly)) return QString();
  const QString text = QString("ObjectType = Image\nNDims = 3\nDimSize = %1 %1 %1\nElementType = MET_SHORT\n"
                               "ElementSpacing = 1 1 1\nByteOrderMSB = False\nElementDataFile = %2\n")
                           .arg(n)
                           .arg(QFileInfo(raw).fileName());
  h.write(text.toUtf8());
  return header;
}

// The file read into a reused 1 MB buffer, as cat > /dev/null reads it.
double read_bytes_seconds(const QString& path)
{
  std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!f) return 0.0;
  std::vector<char> buffer(1 << 20);
  const auto start = clock_type::now();
  while (std::fread(buffer.data(), 1, buffer.size(), f) == buffer.size()) {
  }
  const double s = seconds_since(start);
  std::fclose(f);
  return s;
}

// Load through the editor (the image read, shown, the overlay made and the history started)
// against reading the file's bytes; the resident memory after the load and its peak (the peak
// counted from just before the first load).
void BM_load(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  editor_of(0);  // let go of the other benchmarks' volumes
  const QString path = image_file(n);
  if (path.isEmpty()) {
    state.SkipWithError("could not write the image file");
    return;
  }
  const QString raw = path.left(path.size() - 4) + ".raw";
  read_bytes_seconds(raw);  // into the page cache
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  std::vector<double> loads, reads;
  double rss = 0, peak = 0;
  for (auto _ : state) {
    reads.push_back(read_bytes_seconds(raw));
    auto editor = std::make_unique<welk_overlay_editor>();
    std::ostringstream quiet;
    std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
    const auto start = clock_type::now();
    const bool ok = editor->load_image(path);
    const double s = seconds_since(start);
    std::cout.rdbuf(saved);
    if (!ok) {
      state.SkipWithError("load failed");
      return;
    }
    state.SetIterationTime(s);
    loads.push_back(s);
    rss = status_kb("VmRSS:");
    peak = status_kb("VmHWM:");
  }
  const double image_gb = double(n) * n * n * 2 / 1e9, overlay_gb = double(n) * n * n / 1e9;
  state.counters["median_ms"] = median(loads) * 1e3;
  state.counters["read_ms"] = median(reads) * 1e3;
  state.counters["load_per_read"] = median(loads) / std::max(1e-9, median(reads));
  state.counters["rss_GB"] = rss * 1024 / 1e9;
  state.counters["peak_GB"] = peak * 1024 / 1e9;
  // Budgets in units of the overlay over the image: now 2 (overlay and snapshot).
  state.counters["peak_overlays_over_image"] = (peak * 1024 / 1e9 - image_gb) / overlay_gb;
}

// A label file on image_file(n)'s grid: a brain-sized ellipsoid of regions, bytes (1 .. 116) or
// 16-bit (cortical regions 1001 .. 2035 as FreeSurfer numbers them, the rest below 256).
QString labels_file(unsigned n, bool wide)
{
  const QString base = QDir::temp().filePath(QString("welk_bench_labels_%1_%2").arg(n).arg(wide ? 16 : 8));
  const QString raw = base + ".raw", header = base + ".mhd";
  const qint64 bytes = qint64(n) * n * n * (wide ? 2 : 1);
  if (QFileInfo(raw).size() == bytes && QFileInfo::exists(header)) return header;
  {
    QFile out(raw);
    if (!out.open(QIODevice::WriteOnly)) return QString();
    std::vector<std::uint16_t> row(n);
    std::vector<std::uint8_t> row8(n);
    const double c = n / 2.0, r = n * 0.3;
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j) {
        for (unsigned i = 0; i < n; ++i) {
          const double x = (i - c) / r, y = (j - c) / (1.2 * r), z = (k - c) / (0.9 * r);
          unsigned v = 0;
          if (x * x + y * y + z * z < 1) {
            v = 1 + (i / 16 + 7 * (j / 16) + 3 * (k / 16)) % 116;
            if (wide && v > 40) v = (v % 2 ? 1000 : 2000) + v / 3;
          }
          row[i] = std::uint16_t(v);
          row8[i] = std::uint8_t(v);
        }
        const qint64 want = wide ? qint64(n) * 2 : qint64(n);
        const char* data = wide ? reinterpret_cast<const char*>(row.data()) : reinterpret_cast<const char*>(row8.data());
        if (out.write(data, want) != want) return QString();
      }
  }
  QFile h(header);
  if (!h.open(QIODevice::WriteOnly)) return QString();
  const QString text = QString("ObjectType = Image\nNDims = 3\nDimSize = %1 %1 %1\nElementType = %2\n"
                               "ElementSpacing = 1 1 1\nByteOrderMSB = False\nElementDataFile = %3\n")
                           .arg(n)
                           .arg(wide ? "MET_USHORT" : "MET_UCHAR")
                           .arg(QFileInfo(raw).fileName());
  h.write(text.toUtf8());
  return header;
}

// The image and then its labels loaded through the editor, from a fresh editor: the peak resident
// memory over both (counted from just before the image's load), in units of the overlay over the
// image (the labels' storage: a byte or two a voxel), and the labels' load time.
void BM_load_labels(benchmark::State& state)
{
  const unsigned n = unsigned(state.range(0));
  const bool wide = state.range(1) != 0;
  editor_of(0);
  const QString path = image_file(n), labels = labels_file(n, wide);
  if (path.isEmpty() || labels.isEmpty()) {
    state.SkipWithError("could not write the files");
    return;
  }
  read_bytes_seconds(path.left(path.size() - 4) + ".raw");
  read_bytes_seconds(labels.left(labels.size() - 4) + ".raw");
  std::vector<double> loads;
  double peak = 0, base = 0, image_peak = 0;
  for (auto _ : state) {
    base = status_kb("VmRSS:");
    {
      std::ofstream reset("/proc/self/clear_refs");
      reset << "5";
    }
    auto editor = std::make_unique<welk_overlay_editor>();
    std::ostringstream quiet;
    std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
    bool ok = editor->load_image(path);
    image_peak = status_kb("VmHWM:");
    const auto start = clock_type::now();
    ok = ok && editor->load_overlay(labels);
    const double s = seconds_since(start);
    std::cout.rdbuf(saved);
    if (!ok || editor->overlay().voxels().wide() != wide) {
      state.SkipWithError("load failed");
      return;
    }
    state.SetIterationTime(s);
    loads.push_back(s);
    peak = status_kb("VmHWM:");
  }
  const double image_gb = double(n) * n * n * 2 / 1e9, overlay_gb = double(n) * n * n * (wide ? 2 : 1) / 1e9;
  const double grown_gb = (peak - base) * 1024 / 1e9;
  state.counters["labels_ms"] = median(loads) * 1e3;
  state.counters["peak_GB"] = peak * 1024 / 1e9;
  state.counters["grown_GB"] = grown_gb;
  // The image's load alone, in the same units.
  state.counters["image_load_overlays"] = ((image_peak - base) * 1024 / 1e9 - image_gb) / overlay_gb;
  // The goal: the image and at most 2.5 overlays.
  state.counters["overlays_over_image"] = (grown_gb - image_gb) / overlay_gb;
}

// WELK_BENCH_DRAG_ITERATIONS: more drag steps, for profiling them.
int drag_iterations()
{
  const char* v = std::getenv("WELK_BENCH_DRAG_ITERATIONS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 20;
}

// Registered size by size, so that each size's volumes are made once.
int register_all()
{
  for (int n : {512, 1024}) {
    auto timed = [](benchmark::internal::Benchmark* b, int iterations) {
      b->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
    };
    for (int line = 0; line < 3; ++line) timed(benchmark::RegisterBenchmark("BM_big_drag_step", BM_drag_step)->Args({n, line}), drag_iterations());
    for (int f = 0; f < 6; ++f) timed(benchmark::RegisterBenchmark("BM_big_refresh", BM_refresh)->Args({n, f}), 20);
    for (int f = 0; f < 6; ++f) timed(benchmark::RegisterBenchmark("BM_big_refresh_walk", BM_refresh_walk)->Args({n, f}), 256);
    for (int f : {4, 5}) timed(benchmark::RegisterBenchmark("BM_big_refresh_walk_back", BM_refresh_walk_back)->Args({n, f}), 256);
    for (int announced : {1, 0}) {
      timed(benchmark::RegisterBenchmark("BM_big_record_after_stroke", BM_record_after_stroke)->Args({n, announced}), 10);
      timed(benchmark::RegisterBenchmark("BM_big_record_unchanged", BM_record_unchanged)->Args({n, announced}), 10);
    }
    for (int whole : {0, 1}) timed(benchmark::RegisterBenchmark("BM_big_undo_stroke", BM_undo_stroke)->Args({n, whole}), 10);
  }
  benchmark::RegisterBenchmark("BM_big_load", BM_load)->Args({1024})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
  for (int n : {512, 1024})
    for (int wide : {0, 1})
      benchmark::RegisterBenchmark("BM_big_load_labels", BM_load_labels)
          ->Args({n, wide})
          ->UseManualTime()
          ->Iterations(2)
          ->Unit(benchmark::kMillisecond);
  return 0;
}
const int registered = register_all();

}  // namespace
