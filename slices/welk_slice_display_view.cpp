#include "slices/welk_slice_display_view.h"

#include <QMouseEvent>

#include "slices/welk_slice_display.h"

welk_slice_display_view::welk_slice_display_view(QGraphicsScene* scene, welk_slice_display* display)
    : zarn_zoom_view(scene, display), display_(display)
{
}

void welk_slice_display_view::mousePressEvent(QMouseEvent* event)
{
  // Items (lines, slice graphics) and the hand drag get the press first.
  QGraphicsView::mousePressEvent(event);
  const QPoint at = event->position().toPoint();
  const imaging::point3d p = display_->world_point(mapToScene(at));
  emit display_->mouse_pressed_at(p, itemAt(at));
}

void welk_slice_display_view::mouseReleaseEvent(QMouseEvent* event)
{
  QGraphicsView::mouseReleaseEvent(event);
  const QPoint at = event->position().toPoint();
  emit display_->mouse_released_at(display_->world_point(mapToScene(at)));
}
