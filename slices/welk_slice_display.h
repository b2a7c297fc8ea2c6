#pragma once
// One 2D slice of a volume, cut in one of six orientations, mapped to grey through an intensity
// window and shown under two draggable cross-hair lines in a zooming view. Keys step through the
// slices and move the window; mouse presses and releases are reported as world points. While the
// view pans by dragging, a click puts both lines on the clicked point (welk_slice_display_view).

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QMetaType>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "slices/slab_cache.h"
#include "widgets/zarn_h_line.h"
#include "widgets/zarn_v_line.h"

Q_DECLARE_METATYPE(imaging::point3d)

class QKeyEvent;
class welk_slice_display_view;

class welk_slice_display : public QWidget {
  Q_OBJECT

 public:
  explicit welk_slice_display(QWidget* parent = nullptr);
  ~welk_slice_display() override;

  // Cuts the current slice again and redraws the picture. Pixel types that are not displayable
  // (imaging/displayable.h) are not shown: the previous picture stays. The image's voxels are
  // taken to be those it had when it was set: after writing them, set the image again.
  virtual void refresh();
  // Shows the middle slice of image (not owned; it must outlive its use here) in format sf, with
  // voxel widths wi, wj, wk, and switches the histogram window off. The window fractions, the
  // lines and the zoom stay: callers follow with reset_cross_hair_lines() and unzoom().
  virtual void set_image(const imaging::view3d_base& image, double wi, double wj, double wk, imaging::slice_format sf);

  // Shows slice index (clamped to the last slice); nothing without an image or when unchanged.
  // Emits nothing.
  void set_slice(unsigned index);
  // Shows slice index (clamped to the last slice) in format sf; the window, the lines and the
  // zoom stay. Without an image only the format is kept. Emits nothing.
  void show_format(imaging::slice_format sf, unsigned index);
  // Vertical line to x, horizontal line to y (scene units; the lines clamp to their ranges).
  void set_cross_hair(double x, double y);
  // Both lines span the current picture and stand at its middle.
  void reset_cross_hair_lines();
  // Both lines span the current picture; the vertical one stands at x, the horizontal one at y.
  void span_cross_hair_lines(double x, double y);
  // Letters drawn at the middle of the view's left, right, top and bottom edges, over the
  // picture and at any zoom the same size; empty ones are not drawn.
  void set_side_letters(const std::array<QString, 4>& letters);
  const std::array<QString, 4>& side_letters() const { return side_letters_; }

  // World point of a scene point on the current slice.
  imaging::point3d world_point(const QPointF& scene_point) const;
  // The image's voxel counts (zeros without an image) and the widths.
  imaging::voxel_grid grid() const;
  // The image voxel whose picture pixel holds world point p; none outside the image.
  std::optional<std::array<unsigned, 3>> voxel_at(const imaging::point3d& p) const;
  // Width along the normal axis of the current format.
  double normal_width() const;
  unsigned n_slices() const;

  QSize minimumSizeHint() const override;

  QGraphicsScene* scene() { return &scene_; }
  welk_slice_display_view* view() const { return view_; }
  const imaging::view3d_base* image() const { return image_; }
  unsigned slice() const { return slice_; }
  imaging::slice_format slice_format() const { return slice_format_; }
  double wi() const { return wi_; }
  double wj() const { return wj_; }
  double wk() const { return wk_; }
  double range_lo() const { return range_lo_; }
  double range_hi() const { return range_hi_; }
  bool auto_window() const { return auto_window_; }
  // The values mapped to black and to white in the slice shown (the window's ends).
  double black_value() const { return window_values_[0]; }
  double white_value() const { return window_values_[1]; }
  // Both window ends at once, as fractions of the value span (set_range_lo, set_range_hi).
  void set_range(double lo, double hi);
  // Pins the window to these values in every slice shown, whatever its span, until a key, a
  // drag or set_range moves it again; the histogram window goes off.
  void set_window_values(double black, double white);
  // Moves n slices (negative: back), stopping at the first and the last; emits slice_changed()
  // when the slice changes.
  void step_slices(int n);
  zarn_h_line* h_line() { return &h_line_; }
  zarn_v_line* v_line() { return &v_line_; }
  QGraphicsPixmapItem* pixmap_item() { return &pixmap_item_; }
  const imaging::view2d<std::uint8_t>& byte_slice() const { return byte_slice_; }
  // Waits until the slabs of cross-cut slices being read on workers are in (for tests).
  void wait_for_slabs() { slab_.wait_for_fills(); }

 signals:
  // Only when a slice key or slot (inc_slice(), dec_slice(), go_to_first_slice(),
  // go_to_last_slice()) changes the slice.
  void slice_changed();
  // Every press in the view, with its world point and the topmost item there (or null).
  void mouse_pressed_at(const imaging::point3d& p, QGraphicsItem* item);
  // Every release in the view.
  void mouse_released_at(const imaging::point3d& p);
  // Every mouse move over the view, with or without a button held, in scene coordinates.
  void mouse_moved_over(const QPointF& scene_point);
  // The mouse has left the view.
  void mouse_left();
  // The window changed by a key, a drag or a slot (black_value(), white_value()).
  void window_changed();

 public slots:
  void unzoom();
  void inc_slice();
  void dec_slice();
  void go_to_first_slice();
  void go_to_last_slice();
  // Shows the same image in another format and re-centres the lines; nothing without an image.
  void set_slice_format(imaging::slice_format sf);
  // Window ends as fractions of the value span; not limited, so the window may reach past it.
  void set_range_lo(double f);
  void set_range_hi(double f);
  void set_full_range();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  template <class T> void show_slice(const imaging::view3d<T>& volume);
  // Shows slice index and emits slice_changed(); nothing without an image, beyond the last slice
  // or when unchanged.
  void step_to(unsigned index);

  QGraphicsScene scene_;
  std::optional<QRectF> scene_rect_;  // the rectangle last given to the scene
  welk_slice_display_view* view_ = nullptr;
  const imaging::view3d_base* image_ = nullptr;
  double wi_ = 1.0, wj_ = 1.0, wk_ = 1.0;
  double range_lo_ = 0.0;
  double range_hi_ = 1.0;
  imaging::view2d<std::uint8_t> byte_slice_;
  imaging::view2d<std::uint8_t> mapped_;  // the byte slice in the memory order of its rows
  slices::slab_cache slab_;               // cross-cut slices next to the one shown, read ahead
  QImage picture_;
  QPixmap pixmap_;
  QGraphicsPixmapItem pixmap_item_;
  zarn_h_line h_line_;
  zarn_v_line v_line_;
  unsigned slice_ = 0;
  bool auto_window_ = false;
  std::optional<std::array<double, 2>> pinned_window_;
  imaging::slice_format slice_format_ = imaging::slice_format::IJ;
  std::array<QString, 4> side_letters_;
  std::array<double, 2> window_values_{0.0, 0.0};
};
