#pragma once
// The main window: menus with their shortcuts, the file dialogs, the help box, and status labels
// for the cross-hair voxel and the loaded image. The editor widget does the work.

#include <QMainWindow>
#include <string>

#include "editor/welk_overlay_editor.h"
#include "imaging/point3d.h"

class QAction;
class QLabel;
class QMenu;

class welk_overlay_editor_tool : public QMainWindow {
  Q_OBJECT

 public:
  welk_overlay_editor_tool();
  ~welk_overlay_editor_tool() override;

  welk_overlay_editor* editor() { return &editor_; }
  QLabel* image_label() const { return image_label_; }
  QLabel* cross_hair_label() const { return cross_hair_label_; }
  const std::string& image_dir() const { return image_dir_; }
  const std::string& overlay_dir() const { return overlay_dir_; }
  // In creation order: Open Image, Load Overlay, Save overlay, Clear overlay, More opaque,
  // Less opaque, Help.
  const QList<QAction*>& actions_in_order() const { return actions_; }

  // The help box's text, as shown.
  static QString help_text();
  // The cross-hair label's text for voxel (i, j, k) at world point p (millimetres).
  static QString cross_hair_text(unsigned i, unsigned j, unsigned k, const imaging::point3d& p);

 public slots:
  void load_image();
  void load_image(const QString& filename);
  void load_overlay();
  void load_overlay(const QString& filename);
  void save_overlay();
  void show_help();
  // Shows voxel (i, j, k) of the editor's image and its world position.
  void show_cross_hair_voxel(unsigned i, unsigned j, unsigned k);

 protected:
  // The dialogs, kept apart so tests can answer them. Both return an empty name on cancel.
  virtual QString ask_open_file(const QString& caption, const std::string& dir);
  virtual QString ask_save_file(const QString& caption, const std::string& dir);

 private:
  QAction* add_action(const QString& text, const QString& shortcut, const QString& tip);

  welk_overlay_editor editor_;
  QList<QAction*> actions_;
  QMenu* file_menu_ = nullptr;
  QMenu* view_menu_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QLabel* image_label_ = nullptr;
  QLabel* cross_hair_label_ = nullptr;
  std::string overlay_dir_;
  std::string image_dir_;
};
