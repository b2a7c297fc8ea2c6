#pragma once
/// The column of tools beside the slice views, top to bottom: a button for each editing tool of
/// the registry (edit_tools::registry(): hand, erase, green, red, blue, grow, threshold, fill,
/// delete), the active label's button and chooser (the last tool's), the brush's radius and "3D"
/// boxes, undo and redo. It only shows the buttons and says which tool was pressed.

#include <QWidget>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QCheckBox;
class QDoubleSpinBox;
class QToolButton;
class label_chooser;
class label_counts;
class reporter;
class welk_overlay;

class tool_column : public QWidget {
  Q_OBJECT

 public:
  tool_column(welk_overlay* overlay, const label_counts* counts, reporter* messages, QWidget* parent = nullptr);

  /// The button of the tool of this name, or null.
  QToolButton* tool_button(const std::string& name) const;
  /// The tools' buttons, the active label's last.
  QButtonGroup* mode_group() const { return group_; }
  label_chooser* chooser() const { return chooser_; }
  QDoubleSpinBox* brush_radius_box() const { return radius_box_; }
  QCheckBox* brush_ball_box() const { return ball_box_; }
  /// The [ and ] keys, window-wide.
  QAction* smaller_brush_action() const { return smaller_; }
  QAction* larger_brush_action() const { return larger_; }
  QToolButton* undo_button() const { return undo_; }
  QToolButton* redo_button() const { return redo_; }

  /// Shows the brush's radius and whether it is a ball, without a signal.
  void show_brush(double radius, bool ball);
  /// The tools' buttons while the document is busy (off) and after.
  void set_modes_enabled(bool enabled);

 signals:
  /// The button of the tool of this name was pressed.
  void tool_pressed(const std::string& name);

 private:
  std::vector<std::pair<std::string, QToolButton*>> buttons_;
  QButtonGroup* group_ = nullptr;
  label_chooser* chooser_ = nullptr;
  QDoubleSpinBox* radius_box_ = nullptr;
  QCheckBox* ball_box_ = nullptr;
  QAction* smaller_ = nullptr;
  QAction* larger_ = nullptr;
  QToolButton* undo_ = nullptr;
  QToolButton* redo_ = nullptr;
};
