#pragma once
/// Where the options panels of the 3D effects (margin, islands, logic, hollow) live: a column
/// beside the tool column showing the chosen tool's options_panel(), and the way from a panel
/// or a click to the document. An effect is worked out on a worker thread while the labels are
/// only read, with the progress dialog when it takes long and Cancel leaving everything as it
/// was; then written and recorded as one undo step, with one line in the status bar.

#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "editor/tools/edit_tool.h"
#include "overlay/label_effects.h"

class QFormLayout;
class QIcon;
class QLabel;
class QSpinBox;
class overlay_document;
class welk_overlay;
struct slice_tool_context;

namespace edit_tools {

class effect_host : public QWidget {
  Q_OBJECT

 public:
  effect_host(overlay_document& document, QWidget* parent = nullptr);
  ~effect_host() override;

  /// The host a panel lies in (walking up from w), or null.
  static effect_host* of(const QWidget* w);
  /// The host of the editor that shows overlay, or null.
  static effect_host* of(const welk_overlay& overlay);

  overlay_document& document() const { return document_; }
  /// Shows tool's options panel, or hides the column when it has none.
  void show_tool(const edit_tool* tool);
  QWidget* panel() const { return panel_; }

  /// Works out work and writes what it gives as one undo step, titled title ("Margin"); the
  /// line said of it comes back (and goes to the status bar). False when it was cancelled,
  /// refused or changed nothing.
  bool run(const QString& title, const std::function<label_effects::patch(label_effects::stop_flag)>& work,
           const std::function<QString(const label_effects::patch&)>& describe);
  /// The last line said.
  const QString& last_line() const { return last_line_; }
  /// Says line in the status bar and below the panel.
  void say(const QString& line);

  /// What a click on a slice does while the panel wants one (the islands' pick); null else.
  std::function<void(const std::array<unsigned, 3>& voxel)> on_click;
  /// The voxel under a tool's press, or none outside the overlay.
  static std::optional<std::array<unsigned, 3>> voxel_at(const slice_tool_context& c);

  /// A spin box showing and setting the overlay's active label, for a panel's first row.
  static QSpinBox* active_label_box(overlay_document& document, QWidget* parent);
  /// An effect's panel: a titled form whose first row is the active label; rows go in form.
  static QWidget* make_panel(effect_host& host, QWidget* parent, const QString& title, QFormLayout*& form);
  /// The tool button's icon: a letter on a rounded square.
  static QIcon letter_icon(const QString& letter);

 private:
  overlay_document& document_;
  const welk_overlay* overlay_;
  QWidget* panel_ = nullptr;
  QLabel* line_ = nullptr;
  QString last_line_;
};

/// An effect of the Tools menu: while it is chosen the views pan and a click moves the cross-hairs
/// (the labels change only by its Apply, or by a click the effect asks for), and its options
/// panel is make_panel()'s form, to which the effect adds its rows and Apply.
class effect_tool : public edit_tool {
 public:
  overlay_action action() const override { return overlay_action::brush; }
  bool in_column() const override { return false; }
  setup chosen(const welk_overlay&) const override { return {true, false, std::nullopt}; }
  QWidget* options_panel(QWidget* parent) const override;

 protected:
  /// The panel's title; the Tools menu's entry by default.
  virtual QString panel_title() const { return title(); }
  virtual void add_rows(effect_host* host, QWidget* panel, QFormLayout* form) const = 0;
};

}  // namespace edit_tools
