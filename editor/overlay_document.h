#pragma once
/// The labels being edited and everything they are edited with, without a widget: the image,
/// its geometry, the overlay painted over it, the undo history, the state last loaded or saved,
/// the label statistics that follow the history, and the recovery file of unsaved labels
/// (overlay_autosave). File work runs in the background (background_task); the window attaches
/// its progress dialog when work_started() says so, shows warning() in a message box and
/// notice() in its status bar.
///
/// Memory: an image is loaded only when there is room beside it for what the document allocates
/// for it (working_bytes_per_voxel()); work that needs a large buffer (interpolation, an overlay
/// load, a surface rebuild) is refused beforehand with one line when it does not fit. When an
/// allocation fails all the same, the operation is given up, the labels and the history are as
/// they were before it, the window is told (warning() for menu commands, notice() for the rest)
/// and the unsaved labels are written to the recovery file at once.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editor/overlay_autosave.h"
#include "editor/overlay_history.h"
#include "editor/recovery_claim.h"
#include "editor/reporter.h"
#include "imaging/geometry.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "overlay/label_statistics.h"
#include "overlay/label_table_formats.h"
#include "overlay/overlay_editing.h"
#include "overlay/slice_interpolation.h"
#include "overlay/welk_overlay.h"
#include "volume_io/volume_io.h"

class background_task;

class overlay_document : public QObject {
  Q_OBJECT

 public:
  /// Starts on the built-in test volume (128 × 128 × 32 voxels of 2 × 2 × 8 mm), empty labels.
  explicit overlay_document(QObject* parent = nullptr);
  ~overlay_document() override;

  /// Who shows the image: called with each image that becomes the document's, before its labels
  /// change over. What it throws (std::bad_alloc) gives up the change of image.
  using image_shower = std::function<void(const imaging::view3d_base&, const imaging::volume_geometry&)>;
  void set_image_shower(image_shower show) { show_image_ = std::move(show); }

  const imaging::volume_ptr& image() const { return image_; }
  /// Where the image's voxels lie in the world, as its file gave it.
  const imaging::volume_geometry& image_geometry() const { return image_geometry_; }
  welk_overlay& overlay() { return overlay_; }
  const welk_overlay& overlay() const { return overlay_; }
  const overlay_history& history() const { return history_; }
  /// Where one-line messages go (the console, and notice() for the window).
  reporter& messages() { return reporter_; }

  // ---- files ---------------------------------------------------------------------------------

  /// Replaces the image, resizes and clears the overlay and shows the new image. On failure the
  /// previous image, overlay and display stay as they were.
  bool load_image(const QString& filename);
  /// As load_image(filename), for a volume already read from filename (named in messages). A
  /// volume that the views cannot show is refused with one line on standard error.
  bool show_image(const imaging::loaded_volume& loaded, const QString& filename);
  /// Writes the overlay with its geometry (the image's); a failure is a warning().
  bool save_overlay(const QString& filename);
  /// Replaces the overlay's voxels with the file's, converted to bytes. The overlay takes the
  /// image's geometry: a file on the image's lattice with its axes in another order or reversed
  /// is reindexed onto the image's grid, with one line; one of another size on another lattice
  /// is refused unless the resample question (below) agrees to resample it by nearest
  /// neighbour; one of the image's size with other widths, origin or direction is loaded index
  /// for index and noted on standard error.
  bool load_overlay(const QString& filename);
  /// Asks whether to resample an overlay of another grid into the image's; without one, such an
  /// overlay is refused.
  void set_resample_question(std::function<bool(const QString& text)> ask) { ask_resample_ = std::move(ask); }

  /// Reads a label table of any format read (label_table_formats.h) into the overlay's labels.
  /// Each malformed row is named with its line on standard error and skipped. A file that is not
  /// a regular file, is unreadable, not text, larger than the largest the writer makes
  /// (max_label_table_bytes), no table read or describes no label from 1 up (empty, comments
  /// only, only malformed rows) changes nothing and gives false, with the reason in one line on
  /// standard error and in reason when given. rows, skipped and beyond, when given, receive the
  /// numbers of good rows for labels 1 to 255, skipped rows and rows for values past 255.
  bool load_label_table(const QString& filename, std::size_t* rows = nullptr, std::size_t* skipped = nullptr,
                        std::string* reason = nullptr, std::size_t* beyond = nullptr);
  /// Reads the table beside a labels file (MRIcron's pair, or the same stem with a table's
  /// extension) as load_label_table does; the line for the status bar, empty when there is none.
  QString load_label_table_beside(const QString& overlay_file);
  /// Writes the overlay's labels: row 0, every label listed or not as built in, and every label
  /// present, in format or else the one of the file's extension. A failure is a warning().
  bool save_label_table(const QString& filename, std::optional<label_table_format> format = std::nullopt);
  /// Writes label_statistics_rows() as CSV; a failure is a warning().
  bool export_label_statistics(const QString& filename);

  /// Whether a file is being read or written in the background. Meanwhile the labels cannot be
  /// edited, undone or redone, and a second file operation is refused with one line.
  bool busy() const { return task_ != nullptr; }
  /// The background work under way, or null.
  background_task* current_task() const { return task_; }
  /// Cancels the background work under way: what it was doing leaves everything as it was.
  void cancel_work();

  /// Bytes per voxel the document allocates for an image beside the image itself, at most at
  /// once: the labels, the history's snapshot of them, the surfaces' copy for a full rebuild,
  /// and the larger of interpolation's working copy and a save's read-back (one runs at a time).
  std::uint64_t working_bytes_per_voxel() const;

  // ---- editing -------------------------------------------------------------------------------

  /// Whether the chosen tool lets the mouse change the overlay; held back while busy.
  void set_editable(bool editable);
  /// Records the overlay as it is now as one undo step (after a gesture or any other edit).
  void record_state();
  void undo();
  void redo();
  void clear_overlay();
  /// Fills the slices between slices holding the active label along the normal of f and records
  /// the result as one undo step; records nothing when nothing was filled.
  blobs::interpolation_result interpolate_between_slices(imaging::slice_format f);
  /// Whether the last interpolation was cancelled from its progress dialog (nothing changed).
  bool interpolation_cancelled() const { return interpolation_cancelled_; }
  /// Whether the last interpolation was refused or given up for lack of memory (nothing
  /// changed; the window has been told).
  bool interpolation_short_of_memory() const { return interpolation_short_of_memory_; }
  /// An allocation failed during `what` ("editing the labels"), which was stopped: the labels go
  /// back to the history's current state, notice() says so and the recovery file is written at
  /// once.
  void out_of_memory(const QString& what);
  /// Runs edit on the overlay and records what it changed as one undo step; an allocation that
  /// fails in it puts the labels back and is told as a failure of `what`. Nothing while busy.
  void apply_edit(const QString& what, const std::function<void(welk_overlay&)>& edit);
  /// As apply_edit, for an edit worked out first by work on a worker thread, which only reads
  /// the overlay (locked meanwhile), with the progress dialog (label) when it takes long. edit
  /// announces the box it changed. Cancelled (cancel_work, the dialog) or refused: nothing
  /// changes and false comes back.
  bool apply_edit_in_background(const QString& label, const QString& what,
                                const std::function<void(const std::atomic<bool>* cancel)>& work,
                                const std::function<void(welk_overlay&)>& edit);

  // ---- statistics ----------------------------------------------------------------------------

  /// Voxels per label of the overlay as last recorded, restored or loaded. They follow each
  /// recorded state, undo and redo from the voxels that changed; the whole overlay is counted
  /// only when the history starts and when an overlay is loaded.
  const label_counts& label_statistics() const { return label_statistics_; }
  /// The table of the statistics, volumes from the overlay's voxel widths.
  std::vector<label_row> label_statistics_rows() const;

  // ---- unsaved changes and recovery ----------------------------------------------------------

  /// Whether the labels differ from what was last loaded or saved, by history state.
  bool modified() const { return history_.state_id() != saved_state_; }
  /// The image loaded from a file, absolute; empty for the start-up test volume.
  const QString& image_path() const { return image_path_; }
  overlay_autosave& autosave() { return autosave_; }
  const overlay_autosave& autosave() const { return autosave_; }
  /// Where recovery files are kept (default: recovery_file::default_dir()); takes effect at the
  /// next image loaded.
  void set_recovery_dir(const QString& dir) { recovery_dir_ = dir; }
  const QString& recovery_dir() const { return recovery_dir_; }
  /// What the window says about keeping this image's unsaved labels, in one line: another
  /// window is editing them, or they cannot be kept; empty when all is well.
  const QString& recovery_message() const { return recovery_message_; }
  /// Another window (in this process or another) holds a recovery slot of the current image.
  bool edited_elsewhere() const { return recovery_.elsewhere(); }
  const recovery_claim& recovery() const { return recovery_; }

  struct recovered_labels {
    imaging::label_volume voxels;
    QDateTime written;
    QString path;
  };
  /// The labels of the newest recovery file that a window which ended without a save or a
  /// discard kept for this very image (never those of a window still editing it); empty when
  /// there is none. A file that cannot be used is named on standard error with the reason, left
  /// alone and passed over.
  std::optional<recovered_labels> find_recovery();
  /// Puts found's labels in the overlay as an unsaved, undoable change; its file becomes this
  /// window's recovery file, and the other files found stay for the next time the image opens.
  bool restore_labels(const recovered_labels& found);
  /// Puts labels in the overlay as an unsaved, undoable change.
  bool restore_labels(const imaging::label_volume& labels);
  /// Recovered labels are given up: found's file goes.
  void discard_recovered(const recovered_labels& found);
  /// This window's unsaved labels are given up: its recovery file goes.
  void discard_recovery();

 signals:
  /// modified() turned to this value.
  void modified_changed(bool modified);
  /// What undo and redo can do has changed.
  void history_changed(bool can_undo, bool can_redo);
  /// label_statistics() or the voxel widths have changed.
  void label_statistics_changed();
  /// busy() turned to this value.
  void busy_changed(bool busy);
  /// Background work has started: its progress is to be had from it, and a dialog attached.
  void work_started(background_task* task);
  /// One line for the window's status bar: why a load failed, or work refused or given up for
  /// lack of memory.
  void notice(const QString& text);
  /// A failure of a command from a menu, for a message box.
  void warning(const QString& title, const QString& text);

 private:
  void show_test_volume();
  /// Lets go of the recovery files of the image shown so far and claims the current image's.
  void claim_recovery();
  /// The overlay as it is now becomes the history's base state and counts as saved.
  void start_history();
  /// What follows a new base state of the history.
  void history_started();
  /// After every change of the history's current state.
  void state_changed();
  /// Runs work on a worker thread (background_task), blocking edits meanwhile; false when it
  /// was cancelled.
  bool run_in_background(const QString& label, const std::function<void(const imaging::io_progress&)>& work);
  /// One line on standard error when a file operation is asked for while another runs.
  bool refuse_while_busy(const QString& filename, const char* what);
  /// The statistics after a step of the history, and after the overlay was replaced.
  void follow_history_in_statistics();
  // One step back (undo) or forward (redo) through the history.
  void step_history(bool forward);
  void restore_snapshot();
  /// Records the overlay, comparing only inside box when one is given (every change since the
  /// last record lies in it), else the whole volume. When the history cannot take it for lack
  /// of memory, the labels go back to the history's state and the failure of `what` is told (in
  /// a warning() when from_menu); false then.
  bool record_announced(const std::optional<voxel_box>& box, const QString& what, bool from_menu);
  bool record_change(const QString& what, bool from_menu);
  /// One line on standard error and in notice() when `bytes` cannot be had: "<what>: it needs ...".
  bool refused_for_memory(std::uint64_t bytes, const QString& what);
  /// An allocation failed during what: put_back: the labels go back to the history's state
  /// (they may have changed part way). Told in a warning() when from_menu, else in notice(); the
  /// unsaved labels are written to the recovery file at once.
  void memory_failure(const QString& what, bool from_menu, bool put_back);
  /// The overlay's voxels as the history's current state holds them, copying only what differs.
  void put_back_recorded_labels();
  /// A failed write of filename: the reason on standard error and in a warning().
  bool write_failed(const QString& filename, const QString& title, const QString& what, const std::string& reason);

  image_shower show_image_;
  std::function<bool(const QString&)> ask_resample_;
  reporter reporter_;
  imaging::volume_ptr image_;
  imaging::volume_geometry image_geometry_;  // widths as given to the display
  std::string image_series_uid_;             // the DICOM series of the image; empty for other files
  welk_overlay overlay_;
  overlay_history history_{100};
  std::uint64_t saved_state_ = 0;  // history state last loaded or saved
  bool was_modified_ = false;
  QString image_path_;
  QString recovery_dir_;
  // Before the autosave: a write it finishes while it goes still lands in a slot this window holds.
  recovery_claim recovery_;
  QString recovery_message_;
  overlay_autosave autosave_{&history_};
  bool editable_ = false;            // as the tool wants it
  background_task* task_ = nullptr;  // while busy
  bool interpolation_cancelled_ = false;
  bool interpolation_short_of_memory_ = false;
  label_counts recorded_statistics_;  // of history_.snapshot()
  std::uint64_t followed_state_ = 0;   // the history state the statistics were last brought to
  label_counts label_statistics_;     // shown
};
