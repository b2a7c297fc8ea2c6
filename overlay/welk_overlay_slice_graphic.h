#pragma once
// Draws one slice of the overlay over the image in one slice view, in the label colours with the
// overlay's opacity, and edits the overlay with the mouse: brush strokes, blob growing and
// thresholding, and a context menu of blob and slice operations.
//
// Slice geometry: with the widths A (slice columns), B (slice rows) and N (normal) of the slice
// format, slice pixel (i, j) is centred at scene point (i*A, j*B) and the slice shown is the one
// at index trunc(slice position / N + 0.5). Every operation works on that slice; when the index
// lies outside the overlay the graphic draws nothing and edits nothing.

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/pixel_format.h"
#include "imaging/stats.h"
#include "imaging/view3d.h"
#include "overlay/blob_growing.h"
#include "overlay/blob_operations.h"
#include "slices/welk_slice_graphic.h"

class QGraphicsSceneMouseEvent;
class welk_overlay;
struct voxel_box;

class welk_overlay_slice_graphic : public welk_slice_graphic {
  Q_OBJECT

 public:
  enum { Type = QGraphicsItem::UserType + 7 };

  // Shows the choices at a screen position and returns the chosen one, or an empty string when
  // the menu was closed without a choice.
  using menu_runner = std::function<QString(const QStringList& entries, const QPoint& screen_pos)>;

  welk_overlay_slice_graphic();
  ~welk_overlay_slice_graphic() override;

  // Keeps the overlay (not owned) and draws its current slice.
  void set_object(welk_geometric_object* object) override;
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  int type() const override { return Type; }

  // ---- state -----------------------------------------------------------------------------

  welk_overlay* overlay() const { return overlay_; }
  // Index of the overlay slice last drawn; -1 when none is shown.
  int slice_index() const { return slice_index_; }
  // The indexed picture of the slice last drawn (null when nothing is shown).
  const QImage& image() const { return image_; }
  // The pixmap painted; made from image() when it is first needed after a redraw.
  const QPixmap& pixmap();
  // Widths of the slice format from the overlay's voxel widths (1, 1, 1 without an overlay).
  blobs::slice_widths widths() const;
  // Number of overlay slices in the slice format (0 without an overlay).
  unsigned n_slices() const;
  // The slice the position points at, or -1 when it lies outside the overlay.
  long current_index() const;

  // ---- label editing on the current slice ---------------------------------------------------

  // One brush step to scene point p in the overlay's paint value: a disk at p for a new stroke,
  // otherwise disks along the segment from the previous point.
  void brush_to(const QPointF& p, bool new_stroke);
  // The blob under p becomes blob_chords() (empty on an empty pixel or outside the slice).
  void select_blob(const QPointF& p);
  void set_blob_value(const QPointF& p, std::uint8_t value);
  // Every voxel of this label on the current slice becomes 0.
  void delete_value(std::uint8_t value);
  // The current slice becomes a copy of slice k (same format); nothing for k itself or outside.
  void copy_slice_from(int k);
  // The current slice becomes value where slice k is not 0, else 0.
  void copy_mask_from(int k, std::uint8_t value);
  // Fills the holes of every blob of this label, on the current slice or on every slice.
  void fill_blobs(std::uint8_t value);
  void fill_all_blobs(std::uint8_t value);

  const blobs::chords& blob_chords() const { return blob_chords_; }
  // Pixel units (x / A, y / B) of the end of the previous brush segment.
  blobs::pixel_point last_point() const { return last_point_; }

  // ---- growing and thresholding -------------------------------------------------------------

  // The image's current slice as floats, and its feature planes; both empty when there is no
  // image or slice, or the image's pixel type is not supported. Cached per slice and image.
  const blobs::float_slice& image_slice();
  const blobs::float_slice& feature_slice();

  // One grow step of the blob under scene point p.
  void grow_blob(const QPointF& p);
  // One event of a threshold gesture at scene point p and screen position screen_pos: a press
  // takes the blob under p; press and move apply the threshold moved by the horizontal drag.
  // Returns the threshold applied, 0 when nothing was changed.
  float threshold_blob(const QPointF& p, const QPoint& screen_pos, bool is_press);
  float threshold_blob(const QGraphicsSceneMouseEvent* event, bool is_press);
  // The end of a threshold gesture: applies it once more and keeps the threshold it used.
  float finish_threshold(const QPointF& p, const QPoint& screen_pos);

  float threshold() const { return threshold_.threshold; }
  std::uint8_t threshold_label() const { return threshold_.label; }
  const imaging::running_stats& threshold_statistics() const { return threshold_.stats; }
  QPoint press_screen_position() const { return QPoint(threshold_.press_x, threshold_.press_y); }

  // ---- context menu ------------------------------------------------------------------------

  // The menu's entries for the current slice, in menu order.
  QStringList menu_entries() const;
  // Carries out the entry with this text for a right press at scene point p, screen position
  // screen_pos. Unknown texts do nothing.
  void menu_action(const QString& text, const QPointF& p, const QPoint& screen_pos);
  // Replaces the popup menu (a null function restores it): tests choose without a blocking menu.
  void set_menu_runner(menu_runner runner) { menu_runner_ = std::move(runner); }

 public slots:
  void update_view() override;

 protected:
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  // Identifies the slice of one image that a cache holds; a new image (even at the same
  // address), another size, pixel type, slice format or index gives another key.
  struct image_key {
    bool valid = false;
    long index = -1;
    imaging::slice_format format = imaging::slice_format::IJ;
    std::weak_ptr<imaging::view3d_base> image;
    unsigned ni = 0, nj = 0, nk = 0, nplanes = 0;
    imaging::pixel_format pixel = imaging::pixel_format::uint8;
  };
  image_key key_now() const;
  static bool same_key(const image_key& a, const image_key& b);

  // The current overlay slice; false when there is none.
  bool current_slice(blobs::byte_slice& slice) const;
  // Announces a change confined to columns c0 .. c1 and rows r0 .. r1 of the current slice
  // (clamped to it; non-finite or empty ranges are fine).
  void announce_slice_change(double c0, double c1, double r0, double r1);
  // Redraws only the part of the picture inside the overlay's change box; false when the picture
  // has to be drawn whole instead.
  bool redraw_changed_box(const voxel_box& box);
  // Pixel indices of a scene point (may lie outside the slice).
  void pixel_of(const QPointF& p, long& i, long& j) const;
  float threshold_event(const QPointF& p, const QPoint& screen_pos, blobs::threshold_phase phase);
  void announce_change();
  void show_context_menu(const QPointF& p, const QPoint& screen_pos);
  const std::vector<QRgb>& colour_table();

  welk_overlay* overlay_ = nullptr;
  QPixmap pixmap_;
  bool pixmap_stale_ = false;
  QRect pixmap_dirty_;        // part of the pixmap behind the image, when not all of it is
  QImage image_;
  QRectF rect_;
  double a_ = 1.0, b_ = 1.0;  // widths of the picture last drawn
  int slice_index_ = -1;
  imaging::slice_format drawn_format_ = imaging::slice_format::IJ;
  blobs::byte_slice gathered_;  // a slice cut across memory rows, copied in memory order
  std::vector<QRgb> table_;
  int table_alpha_ = -1;

  blobs::pixel_point last_point_;
  blobs::chords blob_chords_;
  bool gesture_ = false;  // a left or middle press started an edit that its release ends

  blobs::float_slice image_slice_;
  image_key image_slice_key_;
  blobs::float_slice features_;
  image_key features_key_;

  blobs::threshold_state threshold_;
  menu_runner menu_runner_;
};
