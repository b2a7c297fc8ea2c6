/*
 * Shows a volume as a turning picture of three slices, its box and added items. Changes to the
 * volume, voxel, angles or shown planes go through refresh(), which sets dirty_ and asks the
 * viewport for a paint. The event filter sees that paint first and calls render_pending(), so
 * several changes between two paints cost one draw(). draw() fills the canvas against a fresh
 * depth buffer, then passes it on as image, pixmap and scene item. Zooming and panning act on the
 * scene view alone and need no new drawing.
 */
#include "projection/welk_slice_projection.h"


#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <type_traits>
#include <vector>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/convert.h"
#include "imaging/displayable.h"
#include "imaging/parallel.h"
#include "imaging/point3d.h"
#include "projection/projection_render.h"
#include "projection/welk_projection_item.h"
#include "widgets/zarn_convert_image.h"
#include "widgets/zarn_zoom_view.h"

namespace {

// Depth buffer value nearer to nothing: everything drawn is in front of it.
constexpr float far_depth = -999.9f;
// Dark grey background, in every plane.
constexpr std::uint8_t background = 63;
// The box is drawn at full intensity into the green plane.
constexpr std::uint8_t box_colour = 255;

// Big surfaces are drawn in bands of rows on several threads. More bands than threads, so that
// the bands across the middle of a head, which hold most of its triangles, are shared out.
constexpr unsigned band_rows = 32;
constexpr unsigned max_band_threads = 4;

// Threads take band numbers from one shared counter until it runs out, so a thread with a light
// band simply takes another. Bands share no rows, which is why the depth test needs no lock.
void draw_in_bands(welk_projection_item& item, const vnl_matrix<double>& E, double hx, double hy, double hz,
                   const vnl_vector<double>& F, imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth)
{
  const unsigned rows = std::min(canvas.nj(), depth.nj());
  // Rounds up so that a short last band is kept: 250 rows give (250 + 31) / 32 = 8 bands, the last
  // starting at row 224 with 26 rows.
  const unsigned bands = (rows + band_rows - 1) / band_rows;
  // hardware_concurrency() may return 0 when the count is unknown; one thread is then used.
  const unsigned threads = std::min({bands, std::max(1u, std::thread::hardware_concurrency()), max_band_threads});
  std::atomic<unsigned> next{0};
  auto run = [&] {
    for (unsigned b; (b = next++) < bands;) {
      const unsigned y0 = b * band_rows, n = std::min(band_rows, rows - y0);
      imaging::view2d<std::uint8_t> c(canvas.memory(), canvas.top_left_ptr() + std::ptrdiff_t(y0) * canvas.jstep(),
                                      canvas.ni(), n, canvas.nplanes(), canvas.istep(), canvas.jstep(),
                                      canvas.planestep());
      imaging::view2d<float> d(depth.memory(), depth.top_left_ptr() + std::ptrdiff_t(y0) * depth.jstep(), depth.ni(),
                               n, depth.nplanes(), depth.istep(), depth.jstep(), depth.planestep());
      // Each band needs its own copy, as F is shared by the threads. Taking y0 off the y offset
      // makes canvas row y0 the band's row 0: in band 2, row 70 of the whole is drawn as row 6.
      vnl_vector<double> f = F;
      f(1) -= y0;
      item.draw_projection(E, hx, hy, hz, f, c, d);
    }
  };
  imaging::on_threads(threads, run);
}

}  // namespace

welk_slice_projection::welk_slice_projection(QWidget* parent) : QWidget(parent)
{
  canvas_.set_size(0, 0, 1);
  scene_.addItem(&pixmap_item_);

  view_ = new zarn_zoom_view(&scene_, this);
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setLayout(layout);
  // Paint, wheel and mouse events of a scroll area arrive at its viewport, so the filter sits
  // there and not on the view.
  view_->viewport()->installEventFilter(this);

  timer_ = new QTimer(this);
  connect(timer_, &QTimer::timeout, this, &welk_slice_projection::tweak_view);
  timer_->start(tick_ms);
}

welk_slice_projection::~welk_slice_projection()
{
  for (welk_projection_item* item : items_) delete item;
  items_.clear();
  // The pixmap item is a member: take it out of the scene before either is destroyed.
  scene_.removeItem(&pixmap_item_);
}

QSize welk_slice_projection::minimumSizeHint() const { return QSize(150, 150); }

void welk_slice_projection::set_image(const imaging::view3d_base& image, double wi, double wj, double wk)
{
  wi_ = wi;
  wj_ = wj;
  wk_ = wk;
  image_ = &image;
  ci_ = image.ni() / 2;
  cj_ = image.nj() / 2;
  ck_ = image.nk() / 2;

  double lo = 0, hi = 0;
  imaging::visit_displayable(image, [&](const auto& v) {
    typename std::decay_t<decltype(v)>::pixel_type mn{}, mx{};
    imaging::value_range(v, mn, mx);
    lo = double(mn);
    hi = double(mx);
  });
  // The maximum maps to just below 255 and the minimum to 0.
  gain_ = 255.0 / (hi - lo + 1e-6);
  // v*gain + offset is thus (v - lo)*gain: for values from -100 to 300 the gain is about 0.6375
  // and the offset 63.75, so 0 shows as 64. The 1e-6 above keeps the division finite for a volume
  // of one single value, which maps to 0.
  offset_ = -lo * gain_;
  refresh();
}

void welk_slice_projection::set_cross_hair_voxel(unsigned i, unsigned j, unsigned k)
{
  if (!image_) return;
  // Unsigned: an empty axis keeps the index, and refresh then draws nothing.
  auto clamp = [](unsigned x, unsigned n) { return std::min(x, n - 1u); };
  ci_ = clamp(i, image_->ni());
  cj_ = clamp(j, image_->nj());
  ck_ = clamp(k, image_->nk());
  refresh();
}

// Does not mark the picture out of date: the item appears with the next draw, so call refresh() to
// show it at once.
void welk_slice_projection::add_item(welk_projection_item* item) { items_.push_back(item); }

void welk_slice_projection::clear_items()
{
  for (welk_projection_item* item : items_) delete item;
  items_.clear();
  refresh();
}

void welk_slice_projection::refresh()
{
  dirty_ = true;
  // Hidden, the view asks for nothing: showing it paints it.
  view_->viewport()->update();
}

bool welk_slice_projection::render_pending() const
{
  if (!dirty_) return false;
  // Cleared before drawing, so that a draw that fails is not tried again at each paint, but only
  // after the next change.
  dirty_ = false;
  return draw();
}

bool welk_slice_projection::eventFilter(QObject* watched, QEvent* event)
{
  if (watched != view_->viewport()) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    // Not consumed: the event goes on, and the viewport then paints the pixmap just set.
    case QEvent::Paint: render_pending(); break;
    case QEvent::Wheel: {
      if (!other_editors_) break;
      auto* wheel = static_cast<QWheelEvent*>(event);
      const QPoint delta = wheel->angleDelta();
      const int turn = delta.y() != 0 ? delta.y() : delta.x();
      // About the mouse: the scene point under it stays there.
      const QPoint at = wheel->position().toPoint();
      // Must be read before the zoom, which changes the mapping between view and scene.
      const QPointF under = view_->mapToScene(at);
      // A usual wheel notch is 120 units, so two notches double or halve the scale: a turn of -240
      // gives a factor of 2, and +120 about 0.71.
      view_->zoom(std::pow(2.0, -turn / 240.0));
      // How far the zoom carried that point from the mouse, in view pixels. Scrolling by the same
      // amount brings it back, as far as the scroll bars' ranges allow.
      const QPoint moved = view_->mapFromScene(under) - at;
      view_->horizontalScrollBar()->setValue(view_->horizontalScrollBar()->value() + moved.x());
      view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->value() + moved.y());
      return true;
    }
    case QEvent::MouseButtonPress: {
      auto* press = static_cast<QMouseEvent*>(event);
      const bool turn = other_editors_ && press->button() == Qt::LeftButton;
      // Other presses are left to the view, among them the left button under its own habits.
      if (!turn && press->button() != Qt::MiddleButton) break;
      dragging_ = press->button();
      drag_last_ = press->position().toPoint();
      // Turned by hand, it stops turning by itself.
      if (turn) moving_ = false;
      return true;
    }
    case QEvent::MouseMove: {
      if (dragging_ == Qt::NoButton) break;
      auto* move = static_cast<QMouseEvent*>(event);
      const QPoint d = move->position().toPoint() - drag_last_;
      drag_last_ = move->position().toPoint();
      if (dragging_ == Qt::LeftButton) {
        theta_ += d.x() * drag_turn_per_pixel;
        phi_ += d.y() * drag_turn_per_pixel;
        refresh();
      } else {
        // Subtracted so that the picture follows the mouse: a lower scroll value moves the
        // contents right.
        view_->horizontalScrollBar()->setValue(view_->horizontalScrollBar()->value() - d.x());
        view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->value() - d.y());
      }
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* release = static_cast<QMouseEvent*>(event);
      if (dragging_ == Qt::NoButton || release->button() != dragging_) break;
      dragging_ = Qt::NoButton;
      return true;
    }
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

void welk_slice_projection::set_other_editors_habits(bool on)
{
  other_editors_ = on;
  // Drops a drag under way, which would otherwise go on turning under habits where the left button
  // does not turn.
  dragging_ = Qt::NoButton;
}

void welk_slice_projection::set_planes_shown(bool shown)
{
  if (planes_shown_ == shown) return;
  planes_shown_ = shown;
  refresh();
}

void welk_slice_projection::reset_view()
{
  theta_ = 0.25;
  phi_ = 0.25;
  view_->unzoom();
  refresh();
}

bool welk_slice_projection::draw() const
{
  if (!image_) return false;
  const unsigned ni = image_->ni(), nj = image_->nj(), nk = image_->nk();
  // Also stops an empty axis, since no index is below 0; the ni - 1 and its like further down
  // therefore cannot wrap.
  if (ci_ >= ni || cj_ >= nj || ck_ >= nk) return false;

  imaging::view2d<float> depth(canvas_size, canvas_size, 1);
  depth.fill(far_depth);
  canvas_.set_size(canvas_size, canvas_size, 3);
  canvas_.fill(background);

  const vnl_matrix<double> E = projection::view_matrix(ni, nj, nk, wi_, wj_, wk_, theta_, phi_);
  const vnl_vector<double> F = projection::view_offset();

  // The visit is made even with the slices hidden, because its result tells whether the voxel type
  // can be shown.
  const bool drawn = imaging::visit_displayable(*image_, [&](const auto& v) {
    if (planes_shown_)
      projection::draw_orthogonal_slices(v, gain_, offset_, wi_, wj_, wk_, ci_, cj_, ck_, E, F, canvas_, depth);
  });
  // Other voxel types keep the picture already shown.
  if (!drawn) return false;

  // Half the distance between the first and last voxel centres: 101 voxels of 2 mm give 100 mm.
  const double hx = (ni - 1) * wi_ * 0.5, hy = (nj - 1) * wj_ * 0.5, hz = (nk - 1) * wk_ * 0.5;
  imaging::view2d<std::uint8_t> green = imaging::plane(canvas_, 1);
  projection::draw_box(imaging::point3d(hx, hy, hz), imaging::point3d(-hx, -hy, -hz), E, F, box_colour, green, depth);

  // Items come last, and equal depths keep what is there, so slices and box win ties against them.
  for (welk_projection_item* item : items_) {
    if (!item) continue;
    if (item->draws_in_bands()) draw_in_bands(*item, E, hx, hy, hz, F, canvas_, depth);
    else item->draw_projection(E, hx, hy, hz, F, canvas_, depth);
  }

  ++renders_;
  zarn_convert_image(canvas_, picture_);
  pixmap_ = QPixmap::fromImage(picture_);
  pixmap_item_.setPixmap(pixmap_);
  return true;
}

void welk_slice_projection::unzoom() { view_->unzoom(); }

void welk_slice_projection::inc_theta()
{
  theta_ += angle_step;
  refresh();
}

void welk_slice_projection::dec_theta()
{
  theta_ -= angle_step;
  refresh();
}

void welk_slice_projection::inc_phi()
{
  phi_ += angle_step;
  refresh();
}

void welk_slice_projection::dec_phi()
{
  phi_ -= angle_step;
  refresh();
}

void welk_slice_projection::refresh_view() { refresh(); }

void welk_slice_projection::tweak_view()
{
  // The timer keeps running while the turning is stopped; its ticks just end here. At 0.0628
  // radians a tick, a full turn takes about 100 ticks, or ten seconds.
  if (!moving_ || spin_step_ == 0) return;
  theta_ += spin_step_;
  refresh();
}

void welk_slice_projection::toggle_moving() { moving_ = !moving_; }

void welk_slice_projection::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
    case Qt::Key_A: inc_phi(); break;
    case Qt::Key_Z: dec_phi(); break;
    case Qt::Key_S: dec_theta(); break;
    case Qt::Key_D: inc_theta(); break;
    case Qt::Key_M: toggle_moving(); break;
    default:
      // Travels on to the enclosing widgets (the digit keys of the three-slice display).
      event->ignore();
      return;
  }
  event->accept();
}
