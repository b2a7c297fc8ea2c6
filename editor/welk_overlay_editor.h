#pragma once
// The central editor: tool buttons beside three linked slice views and the projection view. It
// owns the image, the overlay painted over it and the undo history; the buttons choose how the
// mouse acts on the overlay.

#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>

#include "editor/overlay_history.h"
#include "imaging/geometry.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/overlay_editing.h"
#include "overlay/slice_interpolation.h"
#include "overlay/welk_overlay.h"
#include "volume_io/volume_io.h"

class QButtonGroup;
class QGraphicsItem;
class QToolButton;
class welk_slices_and_projection;

class welk_overlay_editor : public QWidget {
  Q_OBJECT

 public:
  enum edit_mode { drag = 0, paint = 1, grow_blob = 2, fill_blob = 3, delete_blob = 4, threshold_blob_above = 5 };

  explicit welk_overlay_editor(QWidget* parent = nullptr);
  ~welk_overlay_editor() override;

  welk_slices_and_projection* display() const { return display_; }
  const imaging::volume_ptr& image() const { return image_; }
  // Where the image's voxels lie in the world, as its file gave it.
  const imaging::volume_geometry& image_geometry() const { return image_geometry_; }
  welk_overlay& overlay() { return overlay_; }
  const overlay_history& history() const { return history_; }
  int mode() const { return mode_; }
  QToolButton* undo_button() const { return undo_button_; }
  QToolButton* redo_button() const { return redo_button_; }
  QButtonGroup* mode_buttons() const { return mode_group_; }

  // The label that interpolation fills: the brush's, or with the eraser (or before any brush
  // was chosen) the label last chosen for the brush, green at first.
  std::uint8_t active_label() const;
  // The slice view (1, 2 or 3) that last had the mouse or the keyboard focus; 1 at first.
  int active_display() const { return active_display_; }
  // Its slice format, whose normal interpolation runs along.
  imaging::slice_format active_slice_format() const;

  // Fills the slices between slices holding the active label along the normal of f (of the
  // active view without f) and records the result as one undo step; records nothing when
  // nothing was filled.
  blobs::interpolation_result interpolate_between_slices();
  blobs::interpolation_result interpolate_between_slices(imaging::slice_format f);

  // As load_image(filename), for a volume already read from filename (named in messages). A
  // volume that the views cannot show is refused with one line on standard error.
  bool show_image(const imaging::loaded_volume& loaded, const QString& filename);

 public slots:
  // Asks for a file and loads it as the image.
  void load_image();
  // Replaces the image, resizes and clears the overlay and shows the new image. On failure the
  // previous image, overlay and display stay as they were.
  bool load_image(const QString& filename);
  // Writes the overlay with its geometry (the image's); a failure shows a warning box.
  bool save_overlay(const QString& filename);
  // Replaces the overlay's voxels with the file's, converted to bytes. A file whose size differs
  // from the image is refused; the overlay takes the image's geometry (a file with other widths,
  // origin or direction is noted on standard error).
  bool load_overlay(const QString& filename);

  // A press in a slice view: fills or deletes the blob under it in those modes, when the press
  // landed on the overlay's slice graphic.
  void do_action_at(const imaging::point3d& p, QGraphicsItem* item);
  void do_action_at(const imaging::point3d& p);

  void clear_overlay();

  void set_drag_mode();
  void set_paint_mode(overlay_label label);
  void set_clear_paint_mode();
  void set_green_paint_mode();
  void set_red_paint_mode();
  void set_blue_paint_mode();
  void set_grow_blob_mode();
  void set_fill_blob_mode();
  void set_delete_blob_mode();
  void set_threshold_blob_above_mode();

  void more_opaque();
  void less_opaque();

  void undo();
  void redo();
  void record_state();

 private:
  void set_views(bool dragging);
  void update_history_buttons();
  void restore_snapshot();
  void show_test_volume();
  // The overlay slice and the point on it under a world point in a slice format; false when
  // the pixel there lies outside the overlay or holds no label.
  bool blob_at(const imaging::point3d& p, imaging::slice_format sf, overlay_slice& slice,
               blobs::pixel_point& point) const;
  void fill_blob_at(const imaging::point3d& p, imaging::slice_format sf);
  void delete_blob_at(const imaging::point3d& p, imaging::slice_format sf);

  welk_slices_and_projection* display_ = nullptr;
  imaging::volume_ptr image_;
  imaging::volume_geometry image_geometry_;  // widths as given to the display
  welk_overlay overlay_;
  overlay_editing editing_{&overlay_};  // the fill and delete clicks
  overlay_history history_{100};
  int mode_ = drag;
  std::uint8_t last_label_ = value_of(overlay_label::green);
  int active_display_ = 1;
  QMetaObject::Connection focus_watch_;
  QToolButton* undo_button_ = nullptr;
  QToolButton* redo_button_ = nullptr;
  QButtonGroup* mode_group_ = nullptr;
};
