#pragma once
// Draws one slice of the overlay over the image in one slice view, in the label colours with the
// overlay's opacity, and turns mouse presses, drags and a context menu of blob and slice
// operations into calls of its overlay_editing: the left button's gesture and the menu's last
// entries are the overlay's tool's (slice_tool).
//
// Slice geometry: with the widths A (slice columns), B (slice rows) and N (normal) of the slice
// format, slice pixel (i, j) is centred at scene point (i*A, j*B) and the slice shown is the one
// at index trunc(slice position / N + 0.5) (imaging::locate). Every operation works on that
// slice; when the index lies outside the overlay the graphic draws nothing and edits nothing.
//
// While the overlay paints with the brush, the brush's outline follows the mouse over the view
// (the graphic watches its scene's mouse moves, not only those over the slice).

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QRectF>
#include <QStringList>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "imaging/slice.h"
#include "overlay/overlay_editing.h"
#include "overlay/slice_tool.h"
#include "slices/welk_slice_graphic.h"

class QGraphicsEllipseItem;
class QGraphicsSceneMouseEvent;
class welk_overlay;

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
  // A new position that still selects the slice drawn last keeps its picture: the cross-hair
  // lines tell every graphic the position on each move, and a slice cut across the overlay's rows
  // costs far more to draw again than the move itself.
  void set_slice_position(double position) override;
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
  imaging::along_slice<double> widths() const;
  // Number of overlay slices in the slice format (0 without an overlay).
  unsigned n_slices() const;
  // The slice the position points at, or -1 when it lies outside the overlay.
  long current_index() const;
  // The slice the edits act on: this graphic's format at current_index().
  overlay_slice current() const { return {slice_format_, current_index()}; }
  // The point in pixel units of the current slice under scene point p (not rounded).
  blobs::pixel_point pixel_point_of(const QPointF& p) const;

  // The brush's outline: a child item, shown while the mouse is over the view, the overlay paints
  // with the brush and a slice is shown; centred at the mouse, the brush's size in scene units,
  // drawn with a cosmetic pen in the label's colour (white for erasing). Presses pass through it.
  QGraphicsEllipseItem* brush_outline() const { return outline_; }

  // The edits of this graphic, with the state of its gestures and its image caches.
  overlay_editing& editing() { return editing_; }
  const overlay_editing& editing() const { return editing_; }

  // ---- context menu ------------------------------------------------------------------------

  // The menu's entries for the current slice, in menu order: the graphic's, then the tool's.
  QStringList menu_entries() const;
  // Carries out the entry with this text for a right press at scene point p, screen position
  // screen_pos, and emits the overlay's big_change_made() when it changed the labels. Unknown
  // texts do nothing.
  void menu_action(const QString& text, const QPointF& p, const QPoint& screen_pos);
  // Replaces the popup menu (a null function restores it): tests choose without a blocking menu.
  void set_menu_runner(menu_runner runner) { menu_runner_ = std::move(runner); }

 public slots:
  void update_view() override;
  // Shows, moves, resizes or hides the brush's outline after the mouse or the brush changed.
  void update_brush_outline();

 protected:
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;
  // Follows the mouse over the scene for the brush's outline.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseMoveEvent(QGraphicsSceneMouseEvent* event) override;
  void mouseReleaseEvent(QGraphicsSceneMouseEvent* event) override;

 private:
  // Redraws only the part of the picture inside the overlay's change box; false when the picture
  // has to be drawn whole instead.
  bool redraw_changed_box(const voxel_box& box);
  // The overlay's voxel widths; 1, 1, 1 without an overlay.
  std::array<double, 3> voxel_width() const;
  // Where scene point p lies on the slices of this graphic's format.
  imaging::slice_location location_of(const QPointF& p) const;
  void show_context_menu(const QPointF& p, const QPoint& screen_pos);
  // The menu's entries on the slice shown, in order, as indices into the table of entries.
  std::vector<int> offered_entries() const;
  // Carries out the table's entry n.
  void apply_offered(int n, const QPointF& p, const QPoint& screen_pos);
  // The menu entry (an entry of the source's list, as a number) at q of slice here; s: the slice
  // last drawn.
  void apply_entry(int chosen, const overlay_slice& here, const blobs::pixel_point& q, long s, const QPoint& screen_pos);
  // A gesture or menu entry of the overlay's tool at scene point p.
  slice_tool_context context_of(const QPointF& p, const QPoint& screen_pos);
  // An allocation failed during what: the gesture stops and the overlay says so.
  void out_of_memory(const QString& what);
  const std::vector<QRgb>& colour_table();
  // Patches the picture of the slice drawn last where box changed it.
  template <class T> bool patch_box(const imaging::view2d<T>& slice, const voxel_box& box);

  welk_overlay* overlay_ = nullptr;
  QPixmap pixmap_;
  bool pixmap_stale_ = false;
  QRect pixmap_dirty_;        // part of the pixmap behind the image, when not all of it is
  QImage image_;
  QRectF rect_;
  double a_ = 1.0, b_ = 1.0;  // widths of the picture last drawn
  int slice_index_ = -1;
  imaging::slice_format drawn_format_ = imaging::slice_format::IJ;
  imaging::view2d<std::uint8_t> gathered_;  // a slice cut across memory rows, copied in memory order
  imaging::view2d<std::uint16_t> gathered_wide_;
  bool drawn_wide_ = false;  // the picture is ARGB32 of 16-bit labels, not indexed bytes
  std::vector<QRgb> table_;
  int table_alpha_ = -1;
  std::uint64_t table_version_ = 0;  // of the overlay's labels when table_ was made

  overlay_editing editing_;
  menu_runner menu_runner_;

  QGraphicsEllipseItem* outline_ = nullptr;  // child item
  std::optional<QPointF> mouse_at_;          // scene point of the mouse while it is over the view
};
