// What the 3D view costs a user who paints, through the editor at 512^3 with real mouse events.
//
// A brush stroke end to end: a press, 200 moves and a release in the axial view's viewport,
// each event followed by a pass of the event loop (the views' paint events), up to the rebuilt
// surfaces in place and drawn. Strokes alternate between the 3D view shown and hidden in one
// run; counters shown_ms and hidden_ms (medians of the GUI thread's CPU time from the press to the
// release's pass), ratio = shown / hidden, wall_shown_ms and wall_hidden_ms, ready_ms (until the
// surfaces are drawn, shown), renders (pictures the 3D view draws per stroke, shown) and
// voxels_painted (by one stroke).
//
// Loading one file into a shown editor: how many pictures the 3D view draws from before the
// load until the new labels' surfaces are in and the event loop has painted (renders), and the
// time that takes.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "editor/welk_overlay_editor.h"
#include "imaging/view3d.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

namespace {

constexpr unsigned side = 512;
constexpr int moves = 200;

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) { return std::chrono::duration<double>(clock_type::now() - t0).count(); }

// CPU time of this thread: on a shared machine the wall time also counts waits for a core.
double thread_seconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v)
{
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A 512^3 byte image, written once to the temporary directory: a ball on a dim background.
QString stroke_image_file()
{
  const QString path = QDir::temp().filePath("welk_bench_stroke_512.gipl");
  if (QFileInfo(path).size() > qint64(side) * side * side) return path;
  imaging::view3d<std::uint8_t> v(side, side, side);
  for (unsigned k = 0; k < side; ++k)
    for (unsigned j = 0; j < side; ++j)
      for (unsigned i = 0; i < side; ++i) {
        const int di = int(i) - 256, dj = int(j) - 256, dk = int(k) - 256;
        v(i, j, k) = std::uint8_t(di * di + dj * dj + dk * dk < 200 * 200 ? 180 + (i + j) % 7 : 20 + (i * 7 + j * 3) % 5);
      }
  imaging::save_volume(v, {1.0, 1.0, 1.0}, QFile::encodeName(path).toStdString());
  return path;
}

bool quiet_load(welk_overlay_editor& editor, const QString& path)
{
  std::ostringstream quiet;
  std::streambuf* saved = std::cout.rdbuf(quiet.rdbuf());
  const bool ok = editor.load_image(path);
  std::cout.rdbuf(saved);
  return ok && editor.overlay().voxels().ni() == side;
}

// A shown editor, as the window holds it.
std::unique_ptr<welk_overlay_editor> shown_editor()
{
  auto editor = std::make_unique<welk_overlay_editor>();
  editor->resize(1400, 1000);
  editor->show();
  QApplication::processEvents();
  return editor;
}

void send_mouse(QWidget* port, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
  QMouseEvent e(type, QPointF(at), QPointF(port->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(port, &e);
  QApplication::processEvents();
}

void BM_stroke_with_3d_view(benchmark::State& state)
{
  std::unique_ptr<welk_overlay_editor> editor = shown_editor();
  if (!quiet_load(*editor, stroke_image_file())) {
    state.SkipWithError("could not load the 512^3 image");
    return;
  }
  welk_slice_projection* view = editor->display()->projection();
  // The turning is not part of a stroke.
  view->timer()->stop();
  editor->select_tool("green");
  welk_overlay& overlay = editor->overlay();
  welk_slice_display* axial = editor->display()->display(1);
  QWidget* port = axial->view()->viewport();
  QApplication::processEvents();
  // Away from the cross-hair lines in the middle, which would take the press.
  const QPoint start = port->rect().center() - QPoint(port->width() / 4, port->height() / 4);

  std::vector<double> cpu[2], wall[2], ready, renders;
  bool shown = false;
  int stroke = 0;
  double painted = 0;
  for (auto _ : state) {
    shown = !shown;
    view->setVisible(shown);
    // Showing lays out in one pass and paints in a later one.
    for (int pass = 0; pass < 5; ++pass) QApplication::processEvents();
    const std::uint64_t renders_before = view->renders();
    const auto t0 = clock_type::now();
    const double c0 = thread_seconds();
    send_mouse(port, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    QPoint at = start;
    for (int m = 1; m <= moves; ++m) {
      // Across the view and back down, about two pixels a move.
      at = start + QPoint(2 * std::min(m, 120), m > 120 ? 2 * (m - 120) : 0);
      send_mouse(port, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    }
    send_mouse(port, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    cpu[shown].push_back(thread_seconds() - c0);
    wall[shown].push_back(seconds_since(t0));
    overlay.finish_surfaces();
    // The surfaces' arrival, then the paint it asks for.
    for (int pass = 0; pass < 3; ++pass) QApplication::processEvents();
    if (shown) {
      ready.push_back(seconds_since(t0));
      renders.push_back(double(view->renders() - renders_before));
    }
    ++stroke;
    state.SetIterationTime(wall[shown].back());
    if (!editor->history().can_undo()) {
      state.SkipWithError("the stroke painted nothing");
      break;
    }
    if (stroke == 1) {
      const imaging::view3d<std::uint8_t>& v = overlay.voxels().bytes();
      const unsigned k = axial->slice();
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) painted += v(i, j, k) != 0;
    }
    // Back to the empty overlay, untimed, so that every stroke paints the same voxels.
    state.PauseTiming();
    editor->undo();
    overlay.finish_surfaces();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  view->setVisible(true);
  if (stroke > 0 && editor->history().can_undo()) state.SkipWithError("the strokes were not undone");
  const double s = median(cpu[1]), h = median(cpu[0]);
  state.counters["shown_ms"] = s * 1e3;
  state.counters["hidden_ms"] = h * 1e3;
  state.counters["ratio"] = h > 0 ? s / h : 0;
  state.counters["wall_shown_ms"] = median(wall[1]) * 1e3;
  state.counters["wall_hidden_ms"] = median(wall[0]) * 1e3;
  state.counters["ready_ms"] = median(ready) * 1e3;
  state.counters["renders"] = median(renders);
  state.counters["voxels_painted"] = painted;
}

// Each load goes into a fresh shown editor; the file is read from the page cache after the first.
void BM_load_renders_3d_view(benchmark::State& state)
{
  const QString path = stroke_image_file();
  std::vector<double> renders, times;
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<welk_overlay_editor> editor = shown_editor();
    welk_slice_projection* view = editor->display()->projection();
    view->timer()->stop();
    QApplication::processEvents();
    const std::uint64_t before = view->renders();
    state.ResumeTiming();
    const auto t0 = clock_type::now();
    const bool ok = quiet_load(*editor, path);
    // The new labels' surfaces, then the paints.
    editor->overlay().finish_surfaces();
    for (int pass = 0; pass < 5; ++pass) QApplication::processEvents();
    times.push_back(seconds_since(t0));
    state.SetIterationTime(times.back());
    if (!ok) {
      state.SkipWithError("could not load the 512^3 image");
      return;
    }
    renders.push_back(double(view->renders() - before));
    state.PauseTiming();
    editor.reset();
    state.ResumeTiming();
  }
  state.counters["renders"] = median(renders);
  state.counters["load_ms"] = median(times) * 1e3;
}

}  // namespace

// Ten strokes each with the 3D view shown and hidden.
BENCHMARK(BM_stroke_with_3d_view)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_load_renders_3d_view)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
