#include "slices/welk_slice_display_view.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "slices/welk_slice_display.h"

welk_slice_display_view::welk_slice_display_view(QGraphicsScene* scene, welk_slice_display* display)
    : zarn_zoom_view(scene, display), display_(display)
{
  // Moves without a button too, for the readout of what lies under the mouse.
  viewport()->setMouseTracking(true);
}

int welk_slice_display_view::click_distance() { return QApplication::startDragDistance(); }

bool welk_slice_display_view::on_cross_hair_line(const QPoint& at) const
{
  const QGraphicsItem* top = itemAt(at);
  return top && (top == display_->h_line() || top == display_->v_line());
}

void welk_slice_display_view::mousePressEvent(QMouseEvent* event)
{
  const QPoint at = event->position().toPoint();
  const bool left = event->button() == Qt::LeftButton;
  // The pan and the window drag are the view's own, in every mode: no item sees them.
  if (event->button() == Qt::MiddleButton || (left && event->modifiers() == Qt::ShiftModifier)) {
    if (left) {
      window_drag_ = window_drag{at, display_->range_lo(), display_->range_hi()};
    } else {
      pan_from_ = at;
      viewport()->setCursor(Qt::ClosedHandCursor);
    }
    event->accept();
    emit display_->mouse_pressed_at(display_->world_point(mapToScene(at)), itemAt(at));
    return;
  }
  click_start_.reset();
  if (hand_mode() && left) click_start_ = at;

  if (other_editors_ && !hand_mode() && on_cross_hair_line(at)) {
    // The press goes to what lies under the line, as if the lines were not there.
    display_->h_line()->setAcceptedMouseButtons(Qt::NoButton);
    display_->v_line()->setAcceptedMouseButtons(Qt::NoButton);
    QGraphicsView::mousePressEvent(event);
    display_->h_line()->setAcceptedMouseButtons(Qt::AllButtons);
    display_->v_line()->setAcceptedMouseButtons(Qt::AllButtons);
  } else if (hand_mode() && isInteractive() && !(left && on_cross_hair_line(at))) {
    // Only the lines may take a press here: the other items (an overlay graphic takes every
    // press) would stop the view from panning. Without interaction the press starts the pan.
    setInteractive(false);
    QGraphicsView::mousePressEvent(event);
    setInteractive(true);
  } else {
    // Items (lines, slice graphics) and the hand drag get the press first.
    QGraphicsView::mousePressEvent(event);
  }
  const imaging::point3d p = display_->world_point(mapToScene(at));
  emit display_->mouse_pressed_at(p, itemAt(at));
}

void welk_slice_display_view::mouseMoveEvent(QMouseEvent* event)
{
  const QPoint at = event->position().toPoint();
  if (pan_from_) {
    const QPoint d = at - *pan_from_;
    pan_from_ = at;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - d.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() - d.y());
    emit display_->mouse_moved_over(mapToScene(at));
    return;
  }
  if (window_drag_) {
    const QPoint d = at - window_drag_->from;
    // A window never turns inside out on its way to narrow.
    const double start = window_drag_->hi - window_drag_->lo;
    double width = start + d.x() * window_per_pixel * 2;
    if (start >= 0) width = std::max(0.0, width);
    const double level = (window_drag_->lo + window_drag_->hi) / 2 - d.y() * window_per_pixel;
    display_->set_range(level - width / 2, level + width / 2);
    emit display_->mouse_moved_over(mapToScene(at));
    return;
  }
  if (click_start_ && (event->position().toPoint() - *click_start_).manhattanLength() > click_distance())
    click_start_.reset();  // a drag, even if it comes back
  QGraphicsView::mouseMoveEvent(event);
  emit display_->mouse_moved_over(mapToScene(event->position().toPoint()));
}

void welk_slice_display_view::mouseReleaseEvent(QMouseEvent* event)
{
  if ((pan_from_ && event->button() == Qt::MiddleButton) || (window_drag_ && event->button() == Qt::LeftButton)) {
    if (pan_from_ && event->button() == Qt::MiddleButton) {
      pan_from_.reset();
      viewport()->unsetCursor();
    } else {
      window_drag_.reset();
    }
    emit display_->mouse_released_at(display_->world_point(mapToScene(event->position().toPoint())));
    return;
  }
  QGraphicsView::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint();
  const QPointF scene_point = mapToScene(at);
  if (event->button() == Qt::LeftButton && click_start_ &&
      (at - *click_start_).manhattanLength() <= click_distance()) {
    // The release point: a pan of a pixel or two keeps the clicked picture point under the mouse.
    display_->set_cross_hair(scene_point.x(), scene_point.y());
  }
  if (event->button() == Qt::LeftButton) click_start_.reset();
  emit display_->mouse_released_at(display_->world_point(scene_point));
}

void welk_slice_display_view::wheelEvent(QWheelEvent* event)
{
  if (!other_editors_) {
    zarn_zoom_view::wheelEvent(event);
    return;
  }
  // Some platforms turn a Shift+wheel into a horizontal turn.
  const QPoint delta = event->angleDelta();
  const int turn = delta.y() != 0 ? delta.y() : delta.x();
  if (event->modifiers().testFlag(Qt::ControlModifier)) {
    // About the mouse: the scene point under it stays there.
    const QPoint at = event->position().toPoint();
    const QPointF under = mapToScene(at);
    zoom(std::pow(2.0, -turn / 240.0));
    const QPoint moved = mapFromScene(under) - at;
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + moved.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + moved.y());
    event->accept();
    return;
  }
  // A whole step is 120 (one notch); away from the user goes to the next slice.
  wheel_rest_ += turn;
  const int steps = wheel_rest_ / 120;
  wheel_rest_ -= steps * 120;
  const int per_step = event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1;
  if (steps != 0) display_->step_slices(steps * per_step);
  event->accept();
}

bool welk_slice_display_view::viewportEvent(QEvent* event)
{
  if (event->type() == QEvent::Leave) emit display_->mouse_left();
  return zarn_zoom_view::viewportEvent(event);
}

void welk_slice_display_view::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      // Slice keys of the display, not the scroll area's paging.
      event->ignore();
      return;
    default: zarn_zoom_view::keyPressEvent(event);
  }
}

namespace {

// A letter in yellow with a dark outline, readable on any grey, on a transparent picture.
QImage letter_picture(const QString& text)
{
  QFont font;
  font.setPixelSize(16);
  font.setBold(true);
  const QFontMetricsF metrics(font);
  constexpr double outline = 2.0;
  const QSizeF size(metrics.horizontalAdvance(text) + 2 * outline, metrics.height() + 2 * outline);
  QImage image(size.toSize() + QSize(1, 1), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainterPath path;
  path.addText(QPointF(outline, outline + metrics.ascent()), font, text);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.strokePath(path, QPen(QColor(0, 0, 0, 200), 3.0));
  painter.fillPath(path, QColor(255, 220, 0));
  return image;
}

}  // namespace

void welk_slice_display_view::drawForeground(QPainter* painter, const QRectF& rect)
{
  zarn_zoom_view::drawForeground(painter, rect);
  const std::array<QString, 4>& letters = display_->side_letters();
  if (std::all_of(letters.begin(), letters.end(), [](const QString& l) { return l.isEmpty(); })) return;

  // The viewport's edges where this painter draws: the screen, or a screenshot's image. The
  // letters are drawn once as pictures; a repaint of part of the view blits only those it touches.
  const QTransform to_device = painter->worldTransform();
  const QRectF edges = to_device.mapRect(mapToScene(viewport()->rect()).boundingRect());
  const QRectF exposed = to_device.mapRect(rect);
  constexpr double margin = 2.0;
  painter->save();
  painter->resetTransform();
  for (std::size_t n = 0; n < letters.size(); ++n) {
    if (letters[n].isEmpty()) continue;
    if (letter_pictures_[n].first != letters[n]) letter_pictures_[n] = {letters[n], letter_picture(letters[n])};
    const QImage& picture = letter_pictures_[n].second;
    const QSizeF size = picture.size();
    QPointF at;  // top left
    switch (n) {
      case 0: at = {edges.left() + margin, edges.center().y() - size.height() / 2}; break;
      case 1: at = {edges.right() - margin - size.width(), edges.center().y() - size.height() / 2}; break;
      case 2: at = {edges.center().x() - size.width() / 2, edges.top() + margin}; break;
      default: at = {edges.center().x() - size.width() / 2, edges.bottom() - margin - size.height()}; break;
    }
    const QRectF target(QPointF(std::round(at.x()), std::round(at.y())), size);
    if (target.intersects(exposed)) painter->drawImage(target.topLeft(), picture);
  }
  painter->restore();
}

void welk_slice_display_view::scrollContentsBy(int dx, int dy)
{
  zarn_zoom_view::scrollContentsBy(dx, dy);
  // Scrolling moves the viewport's pixels, letters included; they belong at the edges.
  const std::array<QString, 4>& letters = display_->side_letters();
  if (std::any_of(letters.begin(), letters.end(), [](const QString& l) { return !l.isEmpty(); }))
    viewport()->update();
}
