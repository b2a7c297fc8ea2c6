#pragma once
// The turning 3D view beside the slice views: the three orthogonal slices through the
// cross-hair voxel, as textured planes inside the green wire-frame box of the volume, rendered in
// software into a 250 x 250 canvas. It turns about the volume's j axis ten steps a second; the
// keys A/Z tilt it, S/D turn it and M stops and restarts the turning. Under other editors'
// habits a left-drag turns it (and stops the turning) and the wheel zooms about the mouse; a
// middle-drag pans it in both.
//
// Changes only mark the picture out of date: it is drawn at the next paint of the view, once
// however many changes came before, and not at all while the view is hidden. Reading the
// picture (picture(), canvas(), pixmap_item()) draws it first when it is out of date.

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "imaging/view2d.h"
#include "imaging/view3d.h"

class QKeyEvent;
class QTimer;
class welk_projection_item;
class zarn_zoom_view;

class welk_slice_projection : public QWidget {
  Q_OBJECT

 public:
  // Side of the square canvas, in pixels.
  static constexpr unsigned canvas_size = 250;
  // Angle added by the keys and slots, in radians.
  static constexpr double angle_step = 0.0628;
  // Interval of the turning timer, in milliseconds.
  static constexpr int tick_ms = 100;

  explicit welk_slice_projection(QWidget* parent = nullptr);
  ~welk_slice_projection() override;

  // Marks the picture out of date and asks for a paint, which draws it.
  virtual void refresh();
  // Draws the picture now if it is out of date; whether it drew. Nothing is drawn without a
  // volume or when the current voxel is outside it; for voxel types it cannot draw it keeps the
  // previous picture.
  bool render_pending() const;
  // Takes a new volume (kept by address, not owned; it must outlive this view or be replaced)
  // and its voxel widths in millimetres. Centres the current voxel, maps the volume's full value
  // range to 0 ... 255 and redraws.
  virtual void set_image(const imaging::view3d_base& image, double wi, double wj, double wk);

  QSize minimumSizeHint() const override;

  // Moves the slices to voxel (i, j, k), each index clamped to its axis, and redraws. Nothing
  // happens without a volume.
  void set_cross_hair_voxel(unsigned i, unsigned j, unsigned k);
  // Other editors' habits: left-drag turns, the wheel zooms about the mouse (towards the user
  // zooms in); else the view's own (left-drag pans, the wheel zooms about the centre).
  void set_other_editors_habits(bool on);
  bool other_editors_habits() const { return other_editors_; }
  // Whether the three slices are drawn (the box and the items always are).
  void set_planes_shown(bool shown);
  bool planes_shown() const { return planes_shown_; }
  // Back to the first viewpoint and the whole picture in sight.
  void reset_view();
  // Radians a left-drag turns per pixel.
  static constexpr double drag_turn_per_pixel = 0.01;
  // Appends an item; this view owns it from now on.
  void add_item(welk_projection_item* item);
  // Deletes every item and redraws.
  void clear_items();

  // State, for the container and for tests.
  const imaging::view3d_base* image() const { return image_; }
  double theta() const { return theta_; }
  double phi() const { return phi_; }
  bool is_moving() const { return moving_; }
  double gain() const { return gain_; }
  double offset() const { return offset_; }
  unsigned current_i() const { return ci_; }
  unsigned current_j() const { return cj_; }
  unsigned current_k() const { return ck_; }
  const imaging::view2d<std::uint8_t>& canvas() const
  {
    render_pending();
    return canvas_;
  }
  const QImage& picture() const
  {
    render_pending();
    return picture_;
  }
  const QGraphicsPixmapItem& pixmap_item() const
  {
    render_pending();
    return pixmap_item_;
  }
  // Whether a change waits for the next paint.
  bool out_of_date() const { return dirty_; }
  QGraphicsScene* scene() { return &scene_; }
  zarn_zoom_view* view() const { return view_; }
  QTimer* timer() const { return timer_; }
  std::size_t n_items() const { return items_.size(); }
  // Pictures drawn so far, for tests and benchmarks.
  std::uint64_t renders() const { return renders_; }

 public slots:
  void unzoom();
  void inc_theta();
  void dec_theta();
  void inc_phi();
  void dec_phi();
  void refresh_view();
  // One timer tick: turns the picture by the spin step while moving.
  void tweak_view();
  void toggle_moving();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // Draws an out-of-date picture as the view's viewport is about to paint.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Draws the picture from the state; false when it could not.
  bool draw() const;

  QGraphicsScene scene_;
  zarn_zoom_view* view_ = nullptr;
  const imaging::view3d_base* image_ = nullptr;
  double wi_ = 1.0, wj_ = 1.0, wk_ = 1.0;
  double gain_ = 0.0, offset_ = 0.0;
  // The drawn picture, a cache of the state below: drawn when read out of date.
  mutable imaging::view2d<std::uint8_t> canvas_;
  mutable QImage picture_;
  mutable QPixmap pixmap_;
  mutable QGraphicsPixmapItem pixmap_item_;
  mutable bool dirty_ = false;
  mutable std::uint64_t renders_ = 0;
  std::vector<welk_projection_item*> items_;
  unsigned ci_ = 0, cj_ = 0, ck_ = 0;
  double theta_ = 0.25;
  double phi_ = 0.25;
  QTimer* timer_ = nullptr;
  double spin_step_ = 0.0628;
  bool moving_ = true;
  bool other_editors_ = false;
  bool planes_shown_ = true;
  // A drag under way: the button and where the mouse was last.
  Qt::MouseButton dragging_ = Qt::NoButton;
  QPoint drag_last_;
};
