// Loading on a worker thread against the blocking load it replaces: the time from asking for a
// 512^3 signed 16-bit NIfTI image until its picture is in the views, both ways in one run; and
// the GUI thread's longest stall (the largest gap between two events it processed) while a
// 512^3 and a 1024^3 one (2 GB) load, split into the reading (on the worker), the first showing
// of the progress dialog, and the applying (on the GUI thread: views, overlay, history). Files
// are written once to the temporary directory.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "editor/background_task.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

namespace {

// A signed 16-bit n^3 NIfTI file with a smooth pattern.
QString nifti_file(unsigned n)
{
  const QString path = QDir::temp().filePath(QString("welk_bench_int16_%1.nii").arg(n));
  const qint64 bytes = qint64(n) * n * n * 2;
  if (QFileInfo(path).size() > bytes) return path;
  std::vector<std::int16_t> v(std::size_t(bytes / 2));
  for (std::size_t at = 0; at < v.size(); ++at) v[at] = std::int16_t((at * 13) % 2000 - 1000);
  imaging::io_detail::write_image_as_is(QFile::encodeName(path).toStdString(), imaging::pixel_format::int16, 1,
                                        {n, n, n}, {1, 1, 1}, {0, 0, 0}, v.data());
  return path;
}

// Swallows the load's console lines.
struct quiet {
  std::ostringstream sink;
  std::streambuf* out = std::cout.rdbuf(sink.rdbuf());
  std::streambuf* err = std::cerr.rdbuf(sink.rdbuf());
  ~quiet()
  {
    std::cout.rdbuf(out);
    std::cerr.rdbuf(err);
  }
};

// Arg 0: the blocking load as it was (read, then show, on the GUI thread); 1: load_image, which
// reads on a worker thread.
void BM_first_picture_512(benchmark::State& state)
{
  const QString path = nifti_file(512);
  welk_overlay_editor e;
  quiet q;
  for (auto _ : state) {
    bool ok = false;
    if (state.range(0) == 0) {
      auto loaded = imaging::load_volume(QFile::encodeName(path).toStdString());
      ok = loaded && e.show_image(*loaded, path);
    } else {
      ok = e.load_image(path);
    }
    if (!ok) state.SkipWithError("the image did not load");
  }
  state.SetLabel(state.range(0) == 0 ? "blocking" : "background");
}
BENCHMARK(BM_first_picture_512)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The longest gap between two ticks of a zero-interval timer on the GUI thread while an n^3
// image loads: while it is read (on the worker), and the gap in which the progress dialog first
// showed; then the time the GUI thread spends applying the result.
void BM_gui_stall(benchmark::State& state)
{
  const QString path = nifti_file(unsigned(state.range(0)));
  auto e = std::make_unique<welk_overlay_editor>();
  quiet q;
  double reading_ms = 0, showing_ms = 0, applying_ms = 0;
  for (auto _ : state) {
    QElapsedTimer since_tick, applying;
    qint64 longest = 0, showing = 0;
    background_task* task = nullptr;
    bool shown = false;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 gap = since_tick.nsecsElapsed();
      if (task && !shown && task->dialog()->isVisible()) {
        shown = true;
        showing = gap;
      } else {
        longest = std::max(longest, gap);
      }
      since_tick.start();
    });
    auto started = QObject::connect(e.get(), &welk_overlay_editor::work_started, [&](background_task* t) { task = t; });
    auto ended = QObject::connect(e.get(), &welk_overlay_editor::busy_changed, [&](bool busy) {
      if (busy) return;
      ticker.stop();
      task = nullptr;
      applying.start();
    });
    since_tick.start();
    ticker.start();
    if (!e->load_image(path)) state.SkipWithError("the image did not load");
    QObject::disconnect(started);
    QObject::disconnect(ended);
    applying_ms = double(applying.nsecsElapsed()) / 1e6;
    reading_ms = double(longest) / 1e6;
    showing_ms = double(showing) / 1e6;
  }
  state.counters["stall_reading_ms"] = reading_ms;
  state.counters["stall_dialog_show_ms"] = showing_ms;
  state.counters["applying_ms"] = applying_ms;
}
BENCHMARK(BM_gui_stall)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
