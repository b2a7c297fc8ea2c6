#pragma once
// The zooming view of a slice display; it reports mouse presses and releases to its display as
// world points.
//
// While the view pans by dragging (QGraphicsView::ScrollHandDrag, the hand mode), only the
// display's cross-hair lines take presses, so a drag anywhere else pans, and a click (press and
// release a few pixels apart at most, with no drag between) puts both lines of the display on
// the clicked point. Every mouse move, with or without a button, is reported as a scene point,
// and leaving the view as such. The slice keys (Page Up, Page Down, Home, End) go to the display
// instead of scrolling the view. The display's side letters are drawn over the picture at the
// middle of the view's edges, also in screenshots.

#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <utility>
#include <optional>

#include "widgets/zarn_zoom_view.h"

class QKeyEvent;
class QMouseEvent;
class welk_slice_display;

class welk_slice_display_view : public zarn_zoom_view {
  Q_OBJECT

 public:
  // Shows scene; display becomes the parent and receives the mouse reports.
  welk_slice_display_view(QGraphicsScene* scene, welk_slice_display* display);

  welk_slice_display* display() const { return display_; }

  // Farthest (Manhattan length, view pixels) the mouse may go between press and release for the
  // gesture still to count as a click: the platform's drag distance.
  static int click_distance();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  bool hand_mode() const { return dragMode() == QGraphicsView::ScrollHandDrag; }
  bool on_cross_hair_line(const QPoint& at) const;

  welk_slice_display* display_;
  // The side letters as drawn last, each with its picture.
  std::array<std::pair<QString, QImage>, 4> letter_pictures_;
  // Where a left press in the hand mode began, while its gesture may still be a click.
  std::optional<QPoint> click_start_;
};
