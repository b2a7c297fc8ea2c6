/*
 * Builds the column once from the tool registry and turns a press of a tool's button into
 * tool_pressed() with the tool's name. The buttons share one QButtonGroup, exclusive by default,
 * so checking one unchecks the rest. The constructor connects only the tool buttons; the brush
 * boxes, the bracket actions, undo and redo are handed out through the accessors.
 */
#include "editor/tool_column.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeySequence>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/editor_icons.h"
#include "editor/label_chooser.h"
#include "editor/tools/edit_tool.h"
#include "overlay/welk_overlay.h"

tool_column::tool_column(welk_overlay* overlay, const label_counts* counts, reporter* messages, QWidget* parent)
    : QWidget(parent)
{
  // As narrow as its buttons and boxes: the views take the rest.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto make_button = [&](const QIcon& icon, const QString& tip, bool checkable) {
    auto* b = new QToolButton(this);
    b->setIcon(icon);
    b->setIconSize(QSize(32, 32));
    b->setContentsMargins(0, 0, 0, 0);
    b->setToolTip(tip);
    b->setCheckable(checkable);
    return b;
  };
  group_ = new QButtonGroup(this);
  chooser_ = new label_chooser(overlay, counts, messages, this);
  for (const auto& tool : edit_tools::registry()) {
    if (!tool->in_column()) continue;
    // The active label's tool is known by its place alone: it has to stay last in the registry, or
    // another tool gets the chooser's button.
    const bool chooser_tool = tool.get() == edit_tools::registry().back().get();
    QToolButton* b = chooser_tool ? chooser_->button() : make_button(tool->icon(), tool->tooltip(), true);
    if (!tool->shortcut().isEmpty()) b->setShortcut(tool->shortcut());
    buttons_.emplace_back(tool->name(), b);
    group_->addButton(b);
    column->addWidget(chooser_tool ? static_cast<QWidget*>(chooser_) : b);
    // pressed comes when the button goes down, even on one already checked, and the name is copied
    // into the lambda.
    connect(b, &QToolButton::pressed, this, [this, name = tool->name()] { emit tool_pressed(name); });
  }
  // setChecked() does not emit pressed, so the first tool is shown as chosen without a
  // tool_pressed().
  buttons_.front().second->setChecked(true);

  radius_box_ = new QDoubleSpinBox(this);
  radius_box_->setRange(blobs::min_brush_radius, blobs::max_brush_radius);
  radius_box_->setSingleStep(blobs::brush_radius_step);
  radius_box_->setDecimals(1);
  // Range and decimals are set first because setValue() clamps and rounds to them: a radius of
  // 3.14 shows as 3.1.
  radius_box_->setValue(overlay->brush().radius);
  radius_box_->setToolTip(tr("Brush radius in pixels\n[ smaller, ] larger"));
  // Typing a value waits for Enter or leaving the box; the arrows and [ ] act at once.
  radius_box_->setKeyboardTracking(false);
  ball_box_ = new QCheckBox(tr("3D"), this);
  ball_box_->setToolTip(tr("Paint a ball of the brush's radius,\nreaching the neighbouring slices"));
  column->addWidget(radius_box_);
  column->addWidget(ball_box_);

  // Window-wide, so that the keys work while a slice view has the focus.
  smaller_ = new QAction(tr("Smaller brush"), this);
  smaller_->setShortcut(QKeySequence(Qt::Key_BracketLeft));
  larger_ = new QAction(tr("Larger brush"), this);
  larger_->setShortcut(QKeySequence(Qt::Key_BracketRight));
  for (QAction* a : {smaller_, larger_}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }

  undo_ = make_button(editor_icons::undo_arrow(0), tr("Undo"), false);
  redo_ = make_button(editor_icons::undo_arrow(180), tr("Redo"), false);
  column->addSpacing(5);
  column->addStretch(0);
  column->addWidget(undo_);
  column->addWidget(redo_);
  undo_->setEnabled(false);
  redo_->setEnabled(false);
}

QToolButton* tool_column::tool_button(const std::string& name) const
{
  // Only tools with in_column() are listed, so "hollow" gives null although the registry may hold
  // it.
  for (const auto& [n, b] : buttons_)
    if (n == name) return b;
  return nullptr;
}

void tool_column::show_brush(double radius, bool ball)
{
  // Unblocked, these setters would emit change signals just as an edit by the user does.
  const QSignalBlocker quiet_radius(radius_box_), quiet_ball(ball_box_);
  radius_box_->setValue(radius);
  ball_box_->setChecked(ball);
}

void tool_column::set_modes_enabled(bool enabled)
{
  // Undo, redo, the brush boxes and the bracket actions are not in the group and keep their state.
  for (QAbstractButton* b : group_->buttons()) b->setEnabled(enabled);
}
