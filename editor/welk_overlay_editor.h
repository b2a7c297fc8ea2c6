#pragma once
// The central editor: tool buttons beside three linked slice views and the projection view. It
// owns the image, the overlay painted over it and the undo history; the buttons choose how the
// mouse acts on the overlay. It knows whether the labels differ from what was last loaded or
// saved, and keeps unsaved labels of an image file in a recovery file (overlay_autosave).
//
// Memory: an image is loaded only when there is room beside it for what the editor allocates
// for it (working_bytes_per_voxel()); work that needs a large buffer (interpolation, an overlay
// load, a surface rebuild) is refused beforehand with one line when it does not fit. When an
// allocation fails all the same, the operation is given up, the labels and the history are as
// they were before it, the window says so (a message box for menu commands, notice() for the
// rest) and the unsaved labels are written to the recovery file at once.

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/overlay_autosave.h"
#include "editor/overlay_history.h"
#include "editor/recovery_claim.h"
#include "imaging/geometry.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/label_statistics.h"
#include "overlay/label_table_formats.h"
#include "overlay/overlay_editing.h"
#include "overlay/slice_interpolation.h"
#include "overlay/welk_overlay.h"
#include "volume_io/volume_io.h"

class QAction;
class background_task;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QVBoxLayout;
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
  const welk_overlay& overlay() const { return overlay_; }
  const overlay_history& history() const { return history_; }
  int mode() const { return mode_; }
  QToolButton* undo_button() const { return undo_button_; }
  QToolButton* redo_button() const { return redo_button_; }
  QButtonGroup* mode_buttons() const { return mode_group_; }
  // The brush's controls below the paint buttons, and the actions of the [ and ] keys.
  QDoubleSpinBox* brush_radius_box() const { return brush_radius_box_; }
  QCheckBox* brush_ball_box() const { return brush_ball_box_; }
  QAction* smaller_brush_action() const { return smaller_brush_action_; }
  QAction* larger_brush_action() const { return larger_brush_action_; }
  // Below the mode buttons: the button that paints the active label (a square of its colour,
  // last in the mode group) and the label chooser, listing labels 1 to 3, the described ones,
  // those present and the active one, each with swatch, value and name; a value 1 to 255 or a
  // name can be typed in.
  QToolButton* active_label_button() const { return active_label_button_; }
  QComboBox* label_chooser() const { return label_chooser_; }

  // Reads a label table of any format read (label_table_formats.h) into the overlay's labels.
  // Each malformed row is named with its line on standard error and skipped. A file that is not a
  // regular file, is unreadable, not text, larger than the largest the writer makes
  // (max_label_table_bytes), no table read or describes no label from 1 up (empty, comments
  // only, only malformed rows) changes nothing and gives false, with the reason in one line on
  // standard error and in reason when given. rows, skipped and beyond, when given, receive the
  // numbers of good rows for labels 1 to 255, skipped rows and rows for values past 255.
  bool load_label_table(const QString& filename, std::size_t* rows = nullptr, std::size_t* skipped = nullptr,
                        std::string* reason = nullptr, std::size_t* beyond = nullptr);
  // Reads the table beside a labels file (MRIcron's pair, or the same stem with a table's
  // extension) as load_label_table does; the line for the status bar, empty when there is none.
  QString load_label_table_beside(const QString& overlay_file);
  // Writes the overlay's labels: row 0, every label listed or not as built in, and every label
  // present, in format or else the one of the file's extension. A failure shows a warning box.
  bool save_label_table(const QString& filename, std::optional<label_table_format> format = std::nullopt);

  // Voxels per label of the overlay as last recorded, restored or loaded. They follow each
  // recorded state, undo and redo from the voxels that changed; the whole overlay is counted
  // only when the history starts and when an overlay is loaded.
  const label_counts& label_statistics() const { return label_statistics_; }
  // The table of the statistics, volumes from the overlay's voxel widths.
  std::vector<label_row> label_statistics_rows() const;

  // The label that interpolation fills: the overlay's active label (the brush's, kept while
  // erasing; green at first).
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
  // Whether the last interpolation was cancelled from its progress dialog (nothing changed).
  bool interpolation_cancelled() const { return interpolation_cancelled_; }
  // Whether the last interpolation was refused or given up for lack of memory (nothing changed;
  // the window has been told).
  bool interpolation_short_of_memory() const { return interpolation_short_of_memory_; }

  // Bytes per voxel the editor allocates for an image beside the image itself, at most at once:
  // the labels, the history's snapshot of them, the surfaces' copy for a full rebuild, and the
  // larger of interpolation's working copy and a save's read-back (one runs at a time).
  std::uint64_t working_bytes_per_voxel() const;

  // Whether a file is being read or written in the background. Meanwhile the labels cannot be
  // edited, undone or redone, and a second file operation is refused with one line.
  bool busy() const { return task_ != nullptr; }
  // The background work under way, or null.
  background_task* current_task() const { return task_; }

  // As load_image(filename), for a volume already read from filename (named in messages). A
  // volume that the views cannot show is refused with one line on standard error.
  bool show_image(const imaging::loaded_volume& loaded, const QString& filename);

  // ---- unsaved changes and recovery ----------------------------------------------------------

  // Whether the labels differ from what was last loaded or saved, by history state.
  bool modified() const { return history_.state_id() != saved_state_; }
  // The image loaded from a file, absolute; empty for the start-up test volume.
  const QString& image_path() const { return image_path_; }
  overlay_autosave& autosave() { return autosave_; }
  const overlay_autosave& autosave() const { return autosave_; }
  // Where recovery files are kept (default: recovery_file::default_dir()); takes effect at the
  // next image loaded.
  void set_recovery_dir(const QString& dir) { recovery_dir_ = dir; }
  const QString& recovery_dir() const { return recovery_dir_; }

  // What the window says about keeping this image's unsaved labels, in one line: another window
  // is editing them, or they cannot be kept; empty when all is well.
  const QString& recovery_message() const { return recovery_message_; }
  // Another window (in this process or another) holds a recovery slot of the current image.
  bool edited_elsewhere() const { return recovery_.elsewhere(); }
  const recovery_claim& recovery() const { return recovery_; }

  struct recovered_labels {
    imaging::view3d<std::uint8_t> voxels;
    QDateTime written;
    QString path;
  };
  // The labels of the newest recovery file that a window which ended without a save or a
  // discard kept for this very image (never those of a window still editing it); empty when
  // there is none. A file that cannot be used is named on standard error with the reason, left
  // alone and passed over.
  std::optional<recovered_labels> find_recovery();
  // Puts found's labels in the overlay as an unsaved, undoable change; its file becomes this
  // window's recovery file, and the other files found stay for the next time the image opens.
  bool restore_labels(const recovered_labels& found);
  // Puts labels in the overlay as an unsaved, undoable change.
  bool restore_labels(const imaging::view3d<std::uint8_t>& labels);
  // Recovered labels are given up: found's file goes.
  void discard_recovered(const recovered_labels& found);
  // This window's unsaved labels are given up: its recovery file goes.
  void discard_recovery();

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

  // Cancels the background work under way: what it was doing leaves everything as it was.
  void cancel_work();

  void set_drag_mode();
  void set_paint_mode(overlay_label label);
  void set_clear_paint_mode();
  void set_green_paint_mode();
  void set_red_paint_mode();
  void set_blue_paint_mode();
  // Paints with the active label, which the chooser (or one of the paint buttons) set.
  void set_active_paint_mode();
  // The chooser's choice: label (1 to 255; 0 does nothing) becomes the active label and the brush
  // paints it. 1, 2 and 3 check their own buttons, any other the active label's button.
  void set_active_label(std::uint8_t label);
  void set_grow_blob_mode();
  void set_fill_blob_mode();
  void set_delete_blob_mode();
  void set_threshold_blob_above_mode();

  void more_opaque();
  void less_opaque();

  void undo();
  void redo();
  void record_state();

  // The brush's radius in pixels (limited to 0.5 .. 50), one step of 0.5 smaller or larger, and
  // whether it paints a ball through the neighbouring slices.
  void set_brush_radius(double radius);
  void smaller_brush();
  void larger_brush();
  void set_brush_ball(bool ball);

  // Writes label_statistics_rows() as CSV; a failure shows a warning box.
  bool export_label_statistics(const QString& filename);

  // An allocation failed during `what` ("editing the labels"), which was stopped: the labels go
  // back to the history's current state, notice() says so and the recovery file is written at
  // once.
  void out_of_memory(const QString& what);

 signals:
  // modified() turned to this value.
  void modified_changed(bool modified);
  // What undo and redo can do has changed.
  void history_changed(bool can_undo, bool can_redo);
  // label_statistics() or the voxel widths have changed.
  void label_statistics_changed();
  // busy() turned to this value.
  void busy_changed(bool busy);
  // Background work has started: its progress and its dialog are to be had from it.
  void work_started(background_task* task);
  // One line for the window's status bar: why a load failed, or work refused or given up for
  // lack of memory.
  void notice(const QString& text);

 private:
  // Lets go of the recovery files of the image shown so far and claims the current image's.
  void claim_recovery();
  // The overlay as it is now becomes the history's base state and counts as saved.
  void start_history();
  // What follows a new base state of the history.
  void history_started();
  // After every change of the history's current state.
  void state_changed();
  void set_views(bool dragging);
  // Whether the mode lets the mouse change the overlay; held back while busy.
  void set_editable(bool editable);
  // Runs work on a worker thread behind a progress dialog showing label, blocking edits
  // meanwhile; false when it was cancelled.
  bool run_in_background(const QString& label, const std::function<void(const imaging::io_progress&)>& work);
  // One line on standard error when a file operation is asked for while another runs.
  bool refuse_while_busy(const QString& filename, const char* what) const;
  // The radius box, the 3D box and the [ and ] actions, added to the tool column.
  void add_brush_controls(QVBoxLayout* column);
  // The active label's button and the chooser, added to the tool column and the mode group.
  void add_label_chooser(QVBoxLayout* column);
  // The chooser's list, rebuilt when its labels or their look changed, showing the active label;
  // the active label's button in its colour.
  void update_label_chooser();
  // Enter in the chooser: the label typed, or the active one shown again when there is none.
  void choose_typed_label();
  // The statistics after a step of the history, and after the overlay was replaced.
  void follow_history_in_statistics();
  void update_history_buttons();
  void restore_snapshot();
  // Records the overlay, comparing only inside box when one is given (every change since the
  // last record lies in it), else the whole volume. When the history cannot take it for lack of
  // memory, the labels go back to the history's state and the failure of `what` is told (in a
  // message box when from_menu); false then.
  bool record_announced(const std::optional<voxel_box>& box, const QString& what, bool from_menu);
  bool record_change(const QString& what, bool from_menu);
  // One line on standard error and in notice() when `bytes` cannot be had: "<what>: it needs ...".
  bool refused_for_memory(std::uint64_t bytes, const QString& what);
  // An allocation failed during what: put_back: the labels go back to the history's state (they
  // may have changed part way). Told in a message box when from_menu, else in notice(); the
  // unsaved labels are written to the recovery file at once.
  void memory_failure(const QString& what, bool from_menu, bool put_back);
  // The overlay's voxels as the history's current state holds them, copying only what differs.
  void put_back_recorded_labels();
  // One line on standard error and in notice().
  void tell(const QString& text);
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
  std::string image_series_uid_;             // the DICOM series of the image; empty for other files
  welk_overlay overlay_;
  overlay_editing editing_{&overlay_};  // the fill and delete clicks
  overlay_history history_{100};
  std::uint64_t saved_state_ = 0;  // history state last loaded or saved
  bool was_modified_ = false;
  QString image_path_;
  QString recovery_dir_;
  // Before the autosave: a write it finishes while it goes still lands in a slot this window holds.
  recovery_claim recovery_;
  QString recovery_message_;
  overlay_autosave autosave_{&history_};
  int mode_ = drag;
  int active_display_ = 1;
  QMetaObject::Connection focus_watch_;
  bool editable_ = false;            // as the mode wants it
  background_task* task_ = nullptr;  // while busy
  bool interpolation_cancelled_ = false;
  bool interpolation_short_of_memory_ = false;
  QToolButton* undo_button_ = nullptr;
  QToolButton* redo_button_ = nullptr;
  QButtonGroup* mode_group_ = nullptr;
  QDoubleSpinBox* brush_radius_box_ = nullptr;
  QCheckBox* brush_ball_box_ = nullptr;
  QAction* smaller_brush_action_ = nullptr;
  QAction* larger_brush_action_ = nullptr;
  QToolButton* active_label_button_ = nullptr;
  QComboBox* label_chooser_ = nullptr;
  std::vector<std::uint8_t> chooser_labels_;  // the chooser's list, in order
  std::uint64_t chooser_version_ = ~std::uint64_t(0);  // of the overlay's labels it was made with
  label_counts recorded_statistics_;  // of history_.snapshot()
  std::uint64_t followed_state_ = 0;   // the history state the statistics were last brought to
  label_counts label_statistics_;     // shown
};
