#pragma once
// The main window: menus with their shortcuts, the file dialogs, the help box, and status labels
// for the voxel under the mouse, the cross-hair voxel and the loaded image. The editor widget
// does the work. Files dropped on the window open as the image (as the overlay with Ctrl held);
// the dialogs' directories, the recent images, the window's layout and the opacity are kept
// between runs (QSettings). Unsaved labels are never dropped without a question: closing,
// quitting and loading ask first, and labels kept from a crash are offered when their image opens.

#include <QDateTime>
#include <QMainWindow>
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <string>

#include "app/recent_files.h"
#include "editor/welk_overlay_editor.h"
#include "imaging/point3d.h"
#include "imaging/slice.h"
#include "overlay/slice_interpolation.h"

class QAction;
class QDockWidget;
class QKeyEvent;
class QLabel;
class QMenu;
class QMimeData;
class QSettings;
class label_statistics_model;
class welk_slice_display;

class welk_overlay_editor_tool : public QMainWindow {
  Q_OBJECT

 public:
  welk_overlay_editor_tool();
  ~welk_overlay_editor_tool() override;

  welk_overlay_editor* editor() { return &editor_; }
  QLabel* image_label() const { return image_label_; }
  QLabel* cross_hair_label() const { return cross_hair_label_; }
  QLabel* mouse_label() const { return mouse_label_; }
  const std::string& image_dir() const { return image_dir_; }
  const std::string& overlay_dir() const { return overlay_dir_; }
  // In creation order: Open Image, Load Overlay, Save overlay, Clear overlay, More opaque,
  // Less opaque, Help.
  const QList<QAction*>& actions_in_order() const { return actions_; }

  // The help box's text, as shown.
  static QString help_text();
  // Help → Keys and mouse: every key and mouse action of every mode and tool, in both settings
  // of View → Mouse and keys (HTML).
  static QString keys_and_mouse_text();
  QAction* keys_and_mouse_action() const { return keys_and_mouse_action_; }
  // The cross-hair label's text for voxel (i, j, k) at world point p (millimetres).
  static QString cross_hair_text(unsigned i, unsigned j, unsigned k, const imaging::point3d& p);
  // The mouse label's text for voxel (i, j, k) at world point p with the image's value there
  // and its label, named when name is not empty.
  static QString mouse_text(unsigned i, unsigned j, unsigned k, const imaging::point3d& p, const QString& value,
                            unsigned label, const QString& name);
  // The name of a label value, or empty while none is known.
  QString label_name(label_value label) const;

  // The image last loaded from a file, absolute; empty for the start-up test volume.
  const QString& image_path() const { return image_path_; }
  const recent_files& recent() const { return recent_; }
  QMenu* recent_menu() const { return recent_menu_; }
  QAction* open_folder_action() const { return open_folder_action_; }
  // The label statistics panel (View → Label statistics), its table and File → Export label
  // statistics.
  QDockWidget* statistics_dock() const { return statistics_dock_; }
  label_statistics_model* statistics_model() const { return statistics_model_; }
  QAction* export_statistics_action() const { return export_statistics_action_; }
  QMenu* edit_menu() const { return edit_menu_; }
  // Tools: one checkable entry per editing tool of the registry, in its order.
  QMenu* tools_menu() const { return tools_menu_; }
  QAction* undo_action() const { return undo_action_; }
  QAction* redo_action() const { return redo_action_; }
  QAction* quit_action() const { return quit_action_; }

  enum class unsaved_answer { save, discard, cancel };
  // Saving in a format that loses part of the labels' placement: save anyway, choose another
  // format (the save dialog again), or cancel.
  enum class lossy_answer { save, other_format, cancel };
  // When the labels have unsaved changes, asks whether to save them: true when what was asked for
  // may go on (saved, or discarded), false when it must not (cancelled, or not saved).
  bool settle_unsaved_labels();
  // View menu: anatomical orientation (checkable) and its two exclusive side conventions.
  QAction* orientation_action() const { return orientation_action_; }
  QAction* radiological_action() const { return radiological_action_; }
  QAction* neurological_action() const { return neurological_action_; }
  // View → Mouse and keys: this program's own habits, or other editors' (the wheel steps
  // through slices, Ctrl+wheel zooms about the mouse, keys go to the view under the mouse, a
  // press on a cross-hair line paints outside the hand mode).
  QAction* as_built_action() const { return as_built_action_; }
  QAction* other_editors_action() const { return other_editors_action_; }
  bool other_editors_habits() const { return other_editors_action_->isChecked(); }
  // The status bar's text for a window from black to white.
  static QString window_text(double black, double white);
  // File → Load label descriptions and Save label descriptions (label_table.h).
  QAction* load_labels_action() const { return load_labels_action_; }
  QAction* save_labels_action() const { return save_labels_action_; }
  // Edit → Interpolate between slices, View → Labels in 3D, File → Export label surfaces….
  QAction* interpolate_action() const { return interpolate_action_; }
  QAction* labels_in_3d_action() const { return labels_in_3d_action_; }
  QAction* export_surfaces_action() const { return export_surfaces_action_; }
  // How long a command's outcome stands in the status bar.
  static constexpr int report_ms = 15000;

  // The status bar's report of an interpolation of label (named when name is not empty) along
  // the normal of slice format f.
  static QString interpolation_text(label_value label, const QString& name, imaging::slice_format f,
                                    const blobs::interpolation_result& r);

  // Everything kept between runs, in one place: written at close and after each file opened or
  // saved, read at construction (settings_file.h: a settings file that is not a regular file is
  // neither read nor written). Each value read that is malformed or out of range is ignored or
  // clamped, with one line on standard error.
  void write_settings(QSettings& settings);
  void read_settings(QSettings& settings);
  // Whether the settings file was left alone, so that the settings are not kept.
  bool settings_refused() const { return settings_refused_; }

  // A drop of data with these keys held: the first local file opens as the image, or with Ctrl
  // as the overlay, once control is back in the event loop. False when data names no local file.
  bool drop_files(const QMimeData* data, Qt::KeyboardModifiers modifiers);

 public slots:
  void load_image();
  void load_image(const QString& filename);
  void load_overlay();
  void load_overlay(const QString& filename);
  void save_overlay();
  // Asks for a file name and writes the label statistics there as CSV.
  void export_label_statistics();
  // Ask for a label description file and read it into the labels, or write them to one. The
  // status bar tells how many rows were read and skipped.
  void load_label_descriptions();
  void save_label_descriptions();
  void show_help();
  void show_keys_and_mouse();
  // Shows voxel (i, j, k) of the editor's image and its world position.
  void show_cross_hair_voxel(unsigned i, unsigned j, unsigned k);
  // Asks for a folder and loads it as the image (a DICOM series).
  void open_folder();
  // Loads image and then, if it loaded and overlay is not empty, overlay.
  void open_recent(const QString& image, const QString& overlay = QString());
  // Shows what lies under the mouse at voxel (i, j, k): world position, value and label.
  void show_mouse_voxel(unsigned i, unsigned j, unsigned k);
  void clear_mouse_voxel();
  // Interpolates the active label in the active slice view's direction and reports it in the
  // status bar.
  void interpolate_between_slices();
  // Asks for a name and a format and writes the surface of every label present.
  void export_surfaces();
  // File → Clear overlay: asks first, naming how many labelled voxels will go.
  void clear_overlay();

 protected:
  // The dialogs, kept apart so tests can answer them; each returns an empty name on cancel.
  // The save dialog starts at proposal and tells which filter was chosen.
  virtual QString ask_open_file(const QString& caption, const std::string& dir, const QStringList& filters);
  virtual QString ask_save_file(const QString& caption, const QString& proposal, const QStringList& filters,
                                QString* chosen_filter);
  virtual QString ask_directory(const QString& caption, const std::string& dir);
  // Whether an existing file may be replaced.
  virtual bool ask_replace(const QString& path);
  // One flow for every save: where to (the name as typed, and with the chosen filter's
  // extension when with_extension; empty when cancelled), then a question about replacing the
  // files among replaced that the dialog did not ask about, false when the answer is no.
  struct save_target {
    QString typed, name, filter;
  };
  save_target ask_save_target(const QString& caption, const QString& proposal, const QStringList& filters,
                              bool with_extension = true);
  bool confirm_replacing(const QString& caption, const QStringList& replaced, const save_target& target);
  // Save, discard or keep the unsaved labels over the image of this name.
  virtual unsaved_answer ask_unsaved(const QString& image_name);
  // Whether to save as name, whose format does not keep `lost`.
  virtual lossy_answer ask_lossy_format(const QString& name, const QString& lost);
  // Whether to restore the unsaved labels over the image of this name, kept at that time; no
  // discards them.
  virtual bool ask_restore(const QString& image_name, const QDateTime& written);
  // Whether to remove all `labelled` labelled voxels.
  virtual bool ask_clear(std::size_t labelled);

  // Keeps the application's Ctrl keys from the views' letter keys (see guard_application_keys).
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Whether these existing files may all be replaced; caption names the command.
  virtual bool ask_replace_files(const QString& caption, const QStringList& paths);

  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QAction* add_action(const QString& text, const QString& shortcut, const QString& tip);
  void add_file_extras();
  // The menu bar and its menus, built once all actions are made.
  void build_menus();
  // The statistics dock, its View entry and the export entry; the brush keys in the View menu.
  void add_label_statistics();
  void add_edit_actions();
  void add_tool_actions();
  // The views act on letters whatever the modifiers: a Ctrl key of a disabled action must not
  // reach them as its letter.
  void guard_application_keys();
  void update_title();
  // For the image just opened: says when another window edits its labels, and offers the labels
  // that windows which ended unsaved kept for it.
  void offer_recovery();
  // The Save overlay dialog and the save; true when the labels were saved.
  bool save_overlay_to_file();
  void add_orientation_actions();
  // View → Mouse and keys, and the window readout of the slice views.
  void add_mouse_habits();
  void apply_mouse_habits();
  // The slice display or 3D view that widget w belongs to; null for others.
  QWidget* view_of(QObject* w) const;
  // Under other editors' habits, a key typed into one view goes to the view under the mouse.
  bool send_key_to_view_under_mouse(QObject* watched, QKeyEvent* key);
  // Hands the View menu's orientation choice to the slice views.
  void apply_orientation();
  // The two label description entries of the File menu.
  void add_label_descriptions();
  void add_interpolation();
  void add_label_surfaces();
  void rebuild_recent_menu();
  // Shows the outcome of a command in the status bar for report_ms, the mouse readout hidden
  // meanwhile.
  void report(const QString& text);
  void set_up_mouse_readout();
  void set_up_drops();
  // The mouse's voxel from the view it was last seen over, after the slice, the image or the
  // labels changed under a still mouse.
  void refresh_mouse_voxel();
  // Notes a newly loaded image or overlay in the recent list and the settings.
  void remember_image(const QString& filename);
  void remember_overlay(const QString& filename);
  void save_settings();
  // The splitters' states, each when it fits its splitter.
  void restore_splitters(QSettings& settings);
  // Actions that would start another file operation or change the labels are disabled while the
  // editor reads or writes a file.
  void follow_busy(bool busy);
  // load_image(QString) with its result: true when the image loaded.
  bool open_image(const QString& filename);

  welk_overlay_editor editor_;
  QList<QAction*> actions_;
  QAction* open_image_action_ = nullptr;
  QAction* load_overlay_action_ = nullptr;
  QAction* save_overlay_action_ = nullptr;
  QAction* clear_action_ = nullptr;
  QAction* more_opaque_action_ = nullptr;
  QAction* less_opaque_action_ = nullptr;
  QAction* help_action_ = nullptr;
  QMenu* file_menu_ = nullptr;
  QMenu* view_menu_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QLabel* image_label_ = nullptr;
  QLabel* cross_hair_label_ = nullptr;
  QLabel* mouse_label_ = nullptr;
  QAction* open_folder_action_ = nullptr;
  QAction* orientation_action_ = nullptr;
  QAction* radiological_action_ = nullptr;
  QAction* neurological_action_ = nullptr;
  QAction* keys_and_mouse_action_ = nullptr;
  QAction* as_built_action_ = nullptr;
  QAction* other_editors_action_ = nullptr;
  QMenu* mouse_menu_ = nullptr;
  // The view (slice display or 3D view) the mouse is in.
  QPointer<QWidget> view_under_mouse_;
  QAction* interpolate_action_ = nullptr;
  QAction* labels_in_3d_action_ = nullptr;
  QAction* export_surfaces_action_ = nullptr;
  QMenu* recent_menu_ = nullptr;
  QDockWidget* statistics_dock_ = nullptr;
  label_statistics_model* statistics_model_ = nullptr;
  QAction* export_statistics_action_ = nullptr;
  QMenu* edit_menu_ = nullptr;
  QMenu* tools_menu_ = nullptr;
  QActionGroup* tool_actions_ = nullptr;
  QAction* undo_action_ = nullptr;
  QAction* redo_action_ = nullptr;
  QAction* quit_action_ = nullptr;
  QAction* load_labels_action_ = nullptr;
  QAction* save_labels_action_ = nullptr;
  std::string overlay_dir_;
  std::string image_dir_;
  QString image_path_;
  recent_files recent_;
  // The slice view the mouse is over and where, in scene coordinates.
  QPointer<welk_slice_display> mouse_display_;
  QPointF mouse_point_;
  bool close_after_work_ = false;  // closing waits for the cancelled work to stop
  bool settings_refused_ = false;
};
