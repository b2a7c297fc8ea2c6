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
//
// In every mode a middle-button drag pans and a Shift+left drag sets the window: right widens
// it, up raises the level. With other editors' habits on, the wheel steps through the slices
// (Shift: ten at a time), Ctrl+wheel zooms about the mouse, and outside the hand mode a press on
// a cross-hair line goes to what lies under it (the brush paints); as built, the wheel zooms
// about the view's centre and the lines take their presses in every mode.

#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <utility>
#include <optional>

#include "widgets/zarn_zoom_view.h"

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;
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

  // Other editors' habits for the wheel and the cross-hair lines, or this program's own.
  void set_other_editors_habits(bool on) { other_editors_ = on; }
  bool other_editors_habits() const { return other_editors_; }
  // Window fraction one pixel of a Shift+left drag moves.
  static constexpr double window_per_pixel = 0.002;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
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
  bool other_editors_ = false;
  // The view point last seen during a middle-button pan.
  std::optional<QPoint> pan_from_;
  // Where a window drag began, with the window's fractions then.
  struct window_drag {
    QPoint from;
    double lo, hi;
  };
  std::optional<window_drag> window_drag_;
  // Wheel turns short of a whole step, kept for the next event (fine-stepping wheels and pads).
  int wheel_rest_ = 0;
};
