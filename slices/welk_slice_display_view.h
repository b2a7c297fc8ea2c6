#pragma once
// The zooming view of a slice display; it reports mouse presses and releases to its display as
// world points.

#include "widgets/zarn_zoom_view.h"

class QMouseEvent;
class welk_slice_display;

class welk_slice_display_view : public zarn_zoom_view {
  Q_OBJECT

 public:
  // Shows scene; display becomes the parent and receives the mouse reports.
  welk_slice_display_view(QGraphicsScene* scene, welk_slice_display* display);

  welk_slice_display* display() const { return display_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  welk_slice_display* display_;
};
