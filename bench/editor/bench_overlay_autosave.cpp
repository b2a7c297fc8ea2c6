// Keeping the unsaved labels of a 512^3 overlay in a recovery file: the GUI thread's share of one
// write (handing over the frozen state and starting the worker, then putting the finished file in
// place) against the whole write, and what a brush stroke's record costs while a write runs (the
// history keeps the pages the stroke overwrites for the writer) against one without. Argument 0:
// the stroke lies on an IJ slice (a few pages); 1: on a JK slice (one page per row it crosses).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <time.h>
#include <vector>

#include "editor/frozen_state.h"
#include "editor/overlay_autosave.h"
#include "editor/overlay_history.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;
using clock_type = std::chrono::steady_clock;
constexpr unsigned n = 512;

double ms_between(clock_type::time_point a, clock_type::time_point b)
{
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// This thread's processor time, milliseconds: less moved by other programs than the wall clock.
double thread_cpu_ms()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// A ball of label 1 and a slab of label 2.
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

// A stroke of 1500 path pixels, 3 pixels wide, waving across one slice.
void paint_stroke(volume& v, int plane, unsigned slice, std::uint8_t label)
{
  for (int t = 0; t < 1500; ++t) {
    const int u = 6 + t / 3;
    const int w = 256 + int(150.0 * std::sin(t * 6.283185307 / 500.0));
    for (int du = -1; du <= 1; ++du)
      for (int dw = -1; dw <= 1; ++dw)
        (plane == 0 ? v(unsigned(u + du), unsigned(w + dw), slice) : v(slice, unsigned(u + du), unsigned(w + dw))) = label;
  }
}

struct setup {
  QTemporaryDir dir;
  volume overlay = labelled_overlay();
  overlay_history history;
  overlay_autosave autosave{&history};
  std::int64_t now = 0;
  bool written = false;

  setup()
  {
    history.record(overlay);
    recovery_file::image_identity image;
    image.path = dir.filePath("image.gipl");
    autosave.set_target(image, dir.filePath("image.welkrec"));
    autosave.set_clock([this] { return now; });
    QObject::connect(&autosave, &overlay_autosave::written, [this] { written = true; });
  }

  // A new state to keep, and the clock past the interval.
  void change(int step, int plane = 0)
  {
    paint_stroke(overlay, plane, 40 + unsigned(step * 37) % 430, std::uint8_t(1 + step % 3));
    history.record(overlay);
    now += 60000;
    autosave.state_changed(true);
  }
};

// One write: the GUI thread's calls are timed one by one (write_due, then the event that puts the
// file in place); the total runs from write_due until the file is in place.
void BM_autosave_512(benchmark::State& state)
{
  setup s;
  std::vector<double> gui, total;
  int step = 0;
  for (auto _ : state) {
    s.change(++step);
    s.written = false;
    const auto start = clock_type::now();
    s.autosave.write_due();
    double gui_ms = ms_between(start, clock_type::now());
    while (!s.written) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const auto before = clock_type::now();
      QCoreApplication::processEvents();
      if (s.written) gui_ms += ms_between(before, clock_type::now());
    }
    const double total_ms = ms_between(start, clock_type::now());
    state.SetIterationTime(total_ms / 1e3);
    gui.push_back(gui_ms);
    total.push_back(total_ms);
  }
  state.counters["gui_median_ms"] = median(gui);
  state.counters["gui_max_ms"] = *std::max_element(gui.begin(), gui.end());
  state.counters["total_median_ms"] = median(total);
  state.counters["file_KB"] = double(QFileInfo(s.autosave.recovery_path()).size()) / 1024.0;
}

// A stroke recorded while a write runs, and the same without one.
void record_stroke(benchmark::State& state, bool during_write)
{
  const int plane = int(state.range(0));
  setup s;
  std::vector<double> times, cpu_times;
  int step = 0;
  for (auto _ : state) {
    s.change(++step, plane);
    if (during_write) s.autosave.write_due();
    paint_stroke(s.overlay, plane, 40 + unsigned(step * 53) % 430, std::uint8_t(1 + step % 3));
    const double cpu = thread_cpu_ms();
    const auto start = clock_type::now();
    s.history.record(s.overlay);
    const double ms = ms_between(start, clock_type::now());
    cpu_times.push_back(thread_cpu_ms() - cpu);
    state.SetIterationTime(ms / 1e3);
    times.push_back(ms);
    s.autosave.wait();
  }
  state.counters["median_ms"] = median(times);
  state.counters["cpu_median_ms"] = median(cpu_times);
}

void BM_record_stroke_while_writing(benchmark::State& state) { record_stroke(state, true); }

// The pages a stroke's record keeps for a frozen state whose reader has not started: the most
// the history can have to copy for one record.
void BM_record_stroke_frozen_unread(benchmark::State& state)
{
  const int plane = int(state.range(0));
  setup s;
  std::vector<double> times, cpu_times;
  int step = 0;
  for (auto _ : state) {
    ++step;
    paint_stroke(s.overlay, plane, 40 + unsigned(step * 53) % 430, std::uint8_t(1 + step % 3));
    std::shared_ptr<frozen_state> frozen = s.history.freeze();
    const double cpu = thread_cpu_ms();
    const auto start = clock_type::now();
    s.history.record(s.overlay);
    const double ms = ms_between(start, clock_type::now());
    cpu_times.push_back(thread_cpu_ms() - cpu);
    state.SetIterationTime(ms / 1e3);
    times.push_back(ms);
  }
  state.counters["median_ms"] = median(times);
  state.counters["cpu_median_ms"] = median(cpu_times);
}
void BM_record_stroke_alone(benchmark::State& state) { record_stroke(state, false); }

}  // namespace

BENCHMARK(BM_autosave_512)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_stroke_alone)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_stroke_while_writing)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_record_stroke_frozen_unread)->Arg(0)->Arg(1)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
