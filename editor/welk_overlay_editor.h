#pragma once
/// The central editor widget: the tool column beside three linked slice views and the
/// projection view, over a document (overlay_document) that holds the image, the overlay and the
/// undo history. The buttons choose how the mouse acts on the overlay; the widget shows the
/// document's progress dialogs and message boxes.

#include <QString>
#include <QWidget>
#include <cstdint>

#include "editor/overlay_document.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "overlay/overlay_editing.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGraphicsItem;
class QToolButton;
class tool_column;
namespace edit_tools {
class edit_tool;
class effect_host;
}
class welk_slices_and_projection;

class welk_overlay_editor : public QWidget {
  Q_OBJECT

 public:
  explicit welk_overlay_editor(QWidget* parent = nullptr);
  ~welk_overlay_editor() override;

  overlay_document& document() { return document_; }
  const overlay_document& document() const { return document_; }
  welk_slices_and_projection* display() const { return display_; }
  tool_column* tools() const { return column_; }
  /// The column of the chosen tool's options panel (hidden when it has none).
  edit_tools::effect_host* tool_options() const { return effects_; }

  // The document's parts, as the window and the tests reach them.
  const imaging::volume_ptr& image() const { return document_.image(); }
  const imaging::volume_geometry& image_geometry() const { return document_.image_geometry(); }
  welk_overlay& overlay() { return document_.overlay(); }
  const welk_overlay& overlay() const { return document_.overlay(); }
  const overlay_history& history() const { return document_.history(); }
  const label_counts& label_statistics() const { return document_.label_statistics(); }
  std::vector<label_row> label_statistics_rows() const { return document_.label_statistics_rows(); }
  bool modified() const { return document_.modified(); }
  bool busy() const { return document_.busy(); }
  background_task* current_task() const { return document_.current_task(); }
  const QString& image_path() const { return document_.image_path(); }
  overlay_autosave& autosave() { return document_.autosave(); }
  const overlay_autosave& autosave() const { return document_.autosave(); }
  void set_recovery_dir(const QString& dir) { document_.set_recovery_dir(dir); }
  const QString& recovery_message() const { return document_.recovery_message(); }
  bool edited_elsewhere() const { return document_.edited_elsewhere(); }
  const recovery_claim& recovery() const { return document_.recovery(); }
  using recovered_labels = overlay_document::recovered_labels;
  std::optional<recovered_labels> find_recovery() { return document_.find_recovery(); }
  bool restore_labels(const recovered_labels& found) { return document_.restore_labels(found); }
  bool restore_labels(const imaging::view3d<std::uint8_t>& labels) { return document_.restore_labels(labels); }
  void discard_recovered(const recovered_labels& found) { document_.discard_recovered(found); }
  void discard_recovery() { document_.discard_recovery(); }
  bool interpolation_cancelled() const { return document_.interpolation_cancelled(); }
  bool interpolation_short_of_memory() const { return document_.interpolation_short_of_memory(); }
  std::uint64_t working_bytes_per_voxel() const { return document_.working_bytes_per_voxel(); }
  bool show_image(const imaging::loaded_volume& loaded, const QString& filename)
  {
    return document_.show_image(loaded, filename);
  }
  bool load_label_table(const QString& filename, std::size_t* rows = nullptr, std::size_t* skipped = nullptr,
                        std::string* reason = nullptr, std::size_t* beyond = nullptr)
  {
    return document_.load_label_table(filename, rows, skipped, reason, beyond);
  }
  QString load_label_table_beside(const QString& overlay_file)
  {
    return document_.load_label_table_beside(overlay_file);
  }
  /// Asks whether to resample an overlay of another grid into the image's; a question box unless
  /// set (tests answer it).
  void set_resample_question(std::function<bool(const QString& text)> ask)
  {
    document_.set_resample_question(std::move(ask));
  }
  bool save_label_table(const QString& filename, std::optional<label_table_format> format = std::nullopt)
  {
    return document_.save_label_table(filename, format);
  }
  bool export_label_statistics(const QString& filename) { return document_.export_label_statistics(filename); }

  /// The chosen editing tool (edit_tools::registry()); the hand at first.
  const edit_tools::edit_tool* tool() const { return tool_; }
  QString tool_name() const;
  QToolButton* undo_button() const;
  QToolButton* redo_button() const;
  QButtonGroup* mode_buttons() const;
  /// The brush's controls below the paint buttons, and the actions of the [ and ] keys.
  QDoubleSpinBox* brush_radius_box() const;
  QCheckBox* brush_ball_box() const;
  QAction* smaller_brush_action() const;
  QAction* larger_brush_action() const;
  /// The button that paints the active label (last in the mode group) and the label chooser.
  QToolButton* active_label_button() const;
  QComboBox* label_chooser() const;

  /// The label that interpolation fills: the overlay's active label (the brush's, kept while
  /// erasing; green at first).
  label_value active_label() const { return document_.overlay().active_label(); }
  /// The slice view (1, 2 or 3) that last had the mouse or the keyboard focus; 1 at first.
  int active_display() const { return active_display_; }
  /// Its slice format, whose normal interpolation runs along.
  imaging::slice_format active_slice_format() const;
  /// Interpolation along the active view's normal, or f's.
  blobs::interpolation_result interpolate_between_slices();
  blobs::interpolation_result interpolate_between_slices(imaging::slice_format f)
  {
    return document_.interpolate_between_slices(f);
  }

 public slots:
  bool load_image(const QString& filename) { return document_.load_image(filename); }
  bool save_overlay(const QString& filename) { return document_.save_overlay(filename); }
  bool load_overlay(const QString& filename) { return document_.load_overlay(filename); }
  void clear_overlay() { document_.clear_overlay(); }
  void cancel_work() { document_.cancel_work(); }
  void undo() { document_.undo(); }
  void redo() { document_.redo(); }
  void record_state() { document_.record_state(); }
  void out_of_memory(const QString& what) { document_.out_of_memory(what); }

  /// Chooses the editing tool of this name ("hand", "erase", "green", "red", "blue", "grow",
  /// "threshold", "fill", "delete", "label"), checking its button; false for an unknown name.
  bool select_tool(const std::string& name);
  /// The chooser's choice: label (1 to 255; 0 does nothing) becomes the active label and the
  /// brush paints it. 1, 2 and 3 choose their own tools, any other the active label's.
  void set_active_label(label_value label);

  void more_opaque();
  void less_opaque();

  /// The brush's radius in pixels (limited to 0.5 .. 50), one step of 0.5 smaller or larger,
  /// and whether it paints a ball through the neighbouring slices.
  void set_brush_radius(double radius);
  void smaller_brush();
  void larger_brush();
  void set_brush_ball(bool ball);

 signals:
  // The document's, passed on.
  void modified_changed(bool modified);
  void history_changed(bool can_undo, bool can_redo);
  void label_statistics_changed();
  void busy_changed(bool busy);
  void work_started(background_task* task);
  void notice(const QString& text);
  // A tool was chosen, by the column, a menu or a call.
  void tool_chosen(const QString& name);
  // The tools can be chosen (not while the document is busy).
  void tools_enabled(bool enabled);

 private:
  void set_views(bool dragging);
  void update_history_buttons();

  overlay_document document_;
  welk_slices_and_projection* display_ = nullptr;
  tool_column* column_ = nullptr;
  edit_tools::effect_host* effects_ = nullptr;  // the chosen tool's options
  const edit_tools::edit_tool* tool_ = nullptr;
  int active_display_ = 1;
  QMetaObject::Connection focus_watch_;
};
