// The cost of painting: one brush step from a mouse move in a slice view to the redrawn overlay
// graphics (the projection does not draw voxels, so a step leaves it alone), and the redraw of
// one overlay slice against copying its bytes.
//
// Each benchmark times every step itself and reports the median in milliseconds or
// microseconds as counters (median_ms, median_us, ratio), so that one run gives the figures.

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <array>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <type_traits>
#include <vector>

#include "imaging/geometry.h"
#include "imaging/orientation.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/welk_overlay.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"

namespace {

using clock_type = std::chrono::steady_clock;

double median(std::vector<double> v)
{
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
  return v[v.size() / 2];
}

double seconds_since(clock_type::time_point t0)
{
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// CPU time of this thread: on a machine shared with other jobs the wall time also counts the
// time the thread waited for a core.
double thread_seconds()
{
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// What the editor builds: the image handle, the overlay over it and the display with the
// projection, wired the same way, in the paint mode with the green brush. One 512^3 int16 image
// (256 MB) and one byte overlay (128 MB) live at a time.
struct editor_like {
  imaging::volume_ptr image;
  welk_overlay overlay;
  std::unique_ptr<welk_slices_and_projection> display;

  explicit editor_like(unsigned n)
  {
    auto volume = std::make_shared<imaging::view3d<std::int16_t>>(n, n, n);
    std::int16_t* p = volume->origin_ptr();
    for (std::size_t e = 0, size = volume->size(); e < size; ++e) p[e] = std::int16_t((e * 2654435761u) >> 20);
    image = volume;
    overlay.set_image_ptr(&image);

    display = std::make_unique<welk_slices_and_projection>();
    display->resize(1000, 1000);
    display->show();
    display->set_image(*image, 1.0, 1.0, 1.0);
    display->add_object(&overlay);
    overlay.set_size(n, n, n, 1.0, 1.0, 1.0);
    overlay.set_editable(true);
    overlay.set_mouse_action(overlay_action::brush);
    overlay.set_paint_value(1);
    for (int d = 1; d <= 3; ++d) display->display(d)->view()->setDragMode(QGraphicsView::NoDrag);
    // The turning is not part of a brush step.
    display->projection()->timer()->stop();
    QApplication::processEvents();
  }
  ~editor_like() { display.reset(); }  // the graphics go before the overlay
};

void send_mouse(QWidget* port, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
{
  QMouseEvent e(type, QPointF(at), QPointF(port->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(port, &e);
}

// One brush step: a mouse move of 5 screen pixels with the button held in display 1's view. With
// crossing, the other two displays show slices through the stroke, so all three graphics redraw
// part of their slice; otherwise only display 1's does. With repaint, the views' paint events
// are processed too, as the event loop would after the move. radius_tenths is the brush's radius
// in tenths of a pixel; ball paints the 3D brush; wide paints label 2035 into 16-bit storage.
void brush_step(benchmark::State& state)
{
  const bool crossing = state.range(0) != 0, repaint = state.range(1) != 0;
  const double radius = double(state.range(2)) / 10;
  const bool ball = state.range(3) != 0, wide = state.range(4) != 0;
  const imaging::label_value label = wide ? 2035 : 1;
  editor_like editor(512);
  editor.overlay.set_brush({radius, ball});
  if (wide) {
    editor.overlay.make_room_for(label);
    editor.overlay.set_paint_value(label);
    QApplication::processEvents();
  }
  welk_slice_display* d1 = editor.display->display(1);
  QWidget* port = d1->view()->viewport();
  // Away from the cross-hair lines, which stand at the middle and would take the press.
  const QPoint centre = port->rect().center() + QPoint(port->width() / 5, port->height() / 6);
  send_mouse(port, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
  if (crossing) {
    // The press belongs to the overlay graphic now; the lines may pass under it.
    const QPointF p = d1->view()->mapToScene(centre + QPoint(2, 0));
    editor.display->set_cross_hair_point(d1->world_point(p));
  }
  QApplication::processEvents();

  std::vector<double> steps, cpu;
  int n = 0;
  for (auto _ : state) {
    // Back and forth along a short line, so every step paints a few disks.
    const QPoint at = centre + QPoint((n++ % 2) ? 0 : 5, 0);
    const auto t0 = clock_type::now();
    const double c0 = thread_seconds();
    send_mouse(port, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    if (repaint) QApplication::processEvents();
    cpu.push_back(thread_seconds() - c0);
    steps.push_back(seconds_since(t0));
  }
  send_mouse(port, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);

  // The strokes must have painted, in the slices the three displays show.
  const QPointF p = d1->view()->mapToScene(centre);
  const unsigned i = unsigned(p.x() + 0.5), j = unsigned(p.y() + 0.5), k = d1->slice();
  if (editor.overlay.voxels().at(i, j, k) != label) state.SkipWithError("the mouse did not paint");
  if (crossing && (editor.display->display(2)->slice() > i + 8 || editor.display->display(2)->slice() + 8 < i))
    state.SkipWithError("display 2 does not show the stroke");
  state.counters["median_ms"] = median(steps) * 1e3;
  state.counters["median_cpu_ms"] = median(cpu) * 1e3;
}

// Brush steps with the anatomical orientation off and on, alternating every 10 steps in one run,
// in display 1 of an image whose direction reverses every axis (NIfTI's identity, as ch2): the
// axial view shows its columns and rows reversed. The stroke goes over the same voxels in both, the
// cross-hairs on it (so all three graphics redraw part of their slice), and the paint events are
// processed. Counters: off_ms and on_ms (medians) and ratio = on / off.
void BM_brush_step_turned(benchmark::State& state)
{
  editor_like editor(512);
  imaging::volume_geometry ras;
  ras.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  editor.display->set_geometry(ras);
  editor.display->set_image(*editor.image, 1.0, 1.0, 1.0);
  welk_slice_display* d1 = editor.display->display(1);
  QWidget* port = d1->view()->viewport();
  const std::array<unsigned, 3> target{300, 200, d1->slice()};  // away from the middle lines

  // Where the target voxel is on the screen, in the orientation now shown.
  auto target_on_screen = [&] {
    const imaging::slice_frame f = *imaging::slice_axes(d1->slice_format());
    const long c = imaging::shown_index(f.flip_column, target[std::size_t(f.column)], 512);
    const long r = imaging::shown_index(f.flip_row, target[std::size_t(f.row)], 512);
    return d1->view()->mapFromScene(QPointF(double(c), double(r)));
  };
  bool on = false;
  QPoint centre;
  auto start = [&] {
    editor.display->set_anatomical_orientation(on, imaging::side_convention::radiological);
    // The lines away from the press, which they would take.
    editor.display->set_cross_hair_point({100.0, 400.0, double(target[2])});
    QApplication::processEvents();
    centre = target_on_screen();
    send_mouse(port, QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton);
    // The press belongs to the overlay graphic now; the lines may pass under it.
    editor.display->set_cross_hair_point({target[0] + 2.0, double(target[1]), double(target[2])});
    QApplication::processEvents();
  };
  start();
  std::vector<double> steps[2];
  int n = 0;
  for (auto _ : state) {
    if (n > 0 && n % 10 == 0) {
      state.PauseTiming();
      send_mouse(port, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
      on = !on;
      start();
      state.ResumeTiming();
    }
    const QPoint at = centre + QPoint((n++ % 2) ? 0 : 5, 0);
    const double c0 = thread_seconds();
    send_mouse(port, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
    QApplication::processEvents();
    steps[on ? 1 : 0].push_back(thread_seconds() - c0);
  }
  send_mouse(port, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
  if (editor.overlay.voxels().bytes()(target[0], target[1], target[2]) != 1) state.SkipWithError("the mouse did not paint");
  const double off_ms = median(steps[0]) * 1e3, on_ms = median(steps[1]) * 1e3;
  state.counters["off_ms"] = off_ms;
  state.counters["on_ms"] = on_ms;
  state.counters["ratio"] = off_ms > 0 ? on_ms / off_ms : 0;
}

// update_view of one 512 x 512 slice against a memcpy of its 256 kB, interleaved in one run. The
// slice holds the values 0 to values - 1 in small patches (4: the three colours; 117: the 116
// regions of a brain atlas); with base, 0 and base + 1 .. base + values - 1 in 16-bit storage
// (base 2000: values of a FreeSurfer atlas).
void redraw_against_memcpy(benchmark::State& state, imaging::slice_format format, unsigned nk, unsigned values = 4,
                           unsigned base = 0)
{
  welk_overlay overlay;
  overlay.set_size(512, 512, nk, 1.0, 1.0, 1.0);
  QGraphicsScene scene;
  auto* graphic = static_cast<welk_overlay_slice_graphic*>(overlay.new_slice_graphic());
  graphic->set_slice_format(format);
  scene.addItem(graphic);
  graphic->set_slice_position(1.0);
  if (base) overlay.make_room_for(imaging::label_value(base + values));
  overlay.voxels().visit([&](auto& v) {
    auto s = imaging::slice(v, 1, format);
    using T = typename std::decay_t<decltype(s)>::pixel_type;
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) {
        const unsigned n = (i / 7 + 13 * (j / 5)) % values;
        s(i, j) = T(n == 0 ? 0 : n + base);
      }
  });

  std::vector<std::uint8_t> from(512 * 512, 1), to(512 * 512);
  std::vector<double> redraws, copies, redraws_cpu, copies_cpu;
  for (auto _ : state) {
    auto t0 = clock_type::now();
    double c0 = thread_seconds();
    graphic->update_view();
    redraws_cpu.push_back(thread_seconds() - c0);
    redraws.push_back(seconds_since(t0));
    t0 = clock_type::now();
    c0 = thread_seconds();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    copies_cpu.push_back(thread_seconds() - c0);
    copies.push_back(seconds_since(t0));
    from[std::size_t(copies.size()) % from.size()] ^= 1;
  }
  const double r = median(redraws), c = median(copies);
  state.counters["redraw_us"] = r * 1e6;
  state.counters["memcpy_us"] = c * 1e6;
  state.counters["ratio"] = c > 0 ? r / c : 0;
  const double rc = median(redraws_cpu), cc = median(copies_cpu);
  state.counters["ratio_cpu"] = cc > 0 ? rc / cc : 0;
}

// The slice in memory order (IJ) and cut across it (KJ, the second display's format).
void BM_update_view_ij(benchmark::State& state) { redraw_against_memcpy(state, imaging::slice_format::IJ, 3); }
void BM_update_view_kj(benchmark::State& state) { redraw_against_memcpy(state, imaging::slice_format::KJ, 512); }
void BM_update_view_ij_116_labels(benchmark::State& state)
{
  redraw_against_memcpy(state, imaging::slice_format::IJ, 3, 117);
}
void BM_update_view_kj_116_labels(benchmark::State& state)
{
  redraw_against_memcpy(state, imaging::slice_format::KJ, 512, 117);
}
void BM_update_view_ij_116_labels_16bit(benchmark::State& state)
{
  redraw_against_memcpy(state, imaging::slice_format::IJ, 3, 117, 2000);
}
void BM_update_view_kj_116_labels_16bit(benchmark::State& state)
{
  redraw_against_memcpy(state, imaging::slice_format::KJ, 512, 117, 2000);
}

// update_view of one 512 x 512 slice of byte labels and of 16-bit labels (the same 116 regions,
// plus values past 255 in the wide one), with the pixmap the next paint makes of it, interleaved
// in one run. Counters: bytes_us, wide_us (medians) and ratio = wide / bytes; view_* the
// update_view alone.
void redraw_wide_against_bytes(benchmark::State& state, imaging::slice_format format, unsigned nk)
{
  welk_overlay bytes, wide;
  QGraphicsScene scene;
  std::array<welk_overlay_slice_graphic*, 2> graphics{};
  for (int n = 0; n < 2; ++n) {
    welk_overlay& o = n ? wide : bytes;
    o.set_size(512, 512, nk, 1.0, 1.0, 1.0);
    if (n) o.make_room_for(2035);
    graphics[std::size_t(n)] = static_cast<welk_overlay_slice_graphic*>(o.new_slice_graphic());
    graphics[std::size_t(n)]->set_slice_format(format);
    scene.addItem(graphics[std::size_t(n)]);
    graphics[std::size_t(n)]->set_slice_position(1.0);
    o.voxels().visit([&](auto& v) {
      auto s = imaging::slice(v, 1, format);
      for (unsigned j = 0; j < s.nj(); ++j)
        for (unsigned i = 0; i < s.ni(); ++i) {
          const unsigned value = (i / 7 + 13 * (j / 5)) % 117;
          s(i, j) = typename std::decay_t<decltype(s)>::pixel_type(n && value > 100 ? value + 1900 : value);
        }
    });
  }
  std::vector<double> times[2], views[2];
  for (auto _ : state)
    for (int n = 0; n < 2; ++n) {
      const double c0 = thread_seconds();
      graphics[std::size_t(n)]->update_view();
      const double c1 = thread_seconds();
      benchmark::DoNotOptimize(graphics[std::size_t(n)]->pixmap().cacheKey());
      times[n].push_back(thread_seconds() - c0);
      views[n].push_back(c1 - c0);
    }
  const double b = median(times[0]), w = median(times[1]);
  state.counters["bytes_us"] = b * 1e6;
  state.counters["wide_us"] = w * 1e6;
  state.counters["ratio"] = b > 0 ? w / b : 0;
  state.counters["view_bytes_us"] = median(views[0]) * 1e6;
  state.counters["view_wide_us"] = median(views[1]) * 1e6;
}
void BM_update_view_ij_wide(benchmark::State& state) { redraw_wide_against_bytes(state, imaging::slice_format::IJ, 3); }
void BM_update_view_kj_wide(benchmark::State& state) { redraw_wide_against_bytes(state, imaging::slice_format::KJ, 512); }

}  // namespace

BENCHMARK(BM_update_view_ij_wide)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_view_kj_wide)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_brush_step_turned)->Iterations(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_update_view_ij)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_view_kj)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_view_ij_116_labels)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_view_kj_116_labels)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_view_ij_116_labels_16bit)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_update_view_kj_116_labels_16bit)->Iterations(300)->Unit(benchmark::kMicrosecond);
// Arguments: crossing (the other displays show the stroke), repaint (paint events processed),
// the radius in tenths of a pixel, ball (the 3D brush), wide (16-bit storage, label 2035).
BENCHMARK(brush_step)
    ->ArgNames({"crossing", "repaint", "radius_tenths", "ball", "wide"})
    ->Args({0, 0, 15, 0, 0})
    ->Args({1, 0, 15, 0, 0})
    ->Args({0, 1, 15, 0, 0})
    ->Args({1, 1, 15, 0, 0})
    ->Args({0, 0, 200, 0, 0})
    ->Args({1, 0, 200, 0, 0})
    ->Args({0, 1, 200, 0, 0})
    ->Args({1, 1, 200, 0, 0})
    ->Args({1, 1, 200, 1, 0})
    ->Args({1, 0, 15, 0, 1})
    ->Args({1, 0, 200, 0, 1})
    ->Args({1, 1, 15, 0, 1})
    ->Args({1, 1, 200, 0, 1})
    ->Args({1, 1, 200, 1, 1})
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
