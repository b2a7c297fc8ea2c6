/*
 * Joins the tool column, the options panel and the views to one document and keeps them in step.
 * Choices of a tool or a label end in select_tool, which sets up the views, the overlay and the
 * panel together. What the document reports comes back as signals, which update the buttons or
 * open dialogs and are mostly passed on to the widget's own listeners. The views point into the
 * document, so they are filled after it exists and deleted before it goes.
 */
#include "editor/welk_overlay_editor.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>
#include <algorithm>
#include <new>
#include <optional>

#include "editor/background_task.h"
#include "editor/label_chooser.h"
#include "editor/tool_column.h"
#include "editor/tools/edit_tool.h"
#include "editor/tools/effect_host.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"

// Builds the widgets first, then the connections, then the callbacks, and only then shows the
// image and chooses a tool, since each of those steps uses the ones before.
welk_overlay_editor::welk_overlay_editor(QWidget* parent) : QWidget(parent)
{
  welk_overlay& overlay = document_.overlay();
  display_ = new welk_slices_and_projection(this);
  column_ = new tool_column(&overlay, &document_.label_statistics(), &document_.messages(), this);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(column_);
  // Placed between the column and the views, and made before the first select_tool, which tells it
  // the tool to show options for.
  effects_ = new edit_tools::effect_host(document_, this);
  layout->addWidget(effects_);
  layout->addWidget(display_);

  connect(column_, &tool_column::tool_pressed, this, &welk_overlay_editor::select_tool);
  auto* chooser = column_->chooser();
  connect(chooser, &::label_chooser::chosen, this, &welk_overlay_editor::set_active_label);
  connect(&document_, &overlay_document::label_statistics_changed, chooser, &::label_chooser::update);
  connect(column_->undo_button(), &QToolButton::pressed, this, &welk_overlay_editor::undo);
  connect(column_->redo_button(), &QToolButton::pressed, this, &welk_overlay_editor::redo);
  connect(column_->brush_radius_box(), &QDoubleSpinBox::valueChanged, this, &welk_overlay_editor::set_brush_radius);
  connect(column_->brush_ball_box(), &QCheckBox::toggled, this, &welk_overlay_editor::set_brush_ball);
  connect(column_->smaller_brush_action(), &QAction::triggered, this, &welk_overlay_editor::smaller_brush);
  connect(column_->larger_brush_action(), &QAction::triggered, this, &welk_overlay_editor::larger_brush);

  // The document's signals, passed on, and what the widget shows of them.
  connect(&document_, &overlay_document::modified_changed, this, &welk_overlay_editor::modified_changed);
  connect(&document_, &overlay_document::history_changed, this, &welk_overlay_editor::update_history_buttons);
  connect(&document_, &overlay_document::label_statistics_changed, this,
          &welk_overlay_editor::label_statistics_changed);
  // The history has not changed here, but its buttons depend on busy() as well, so they are
  // refreshed too. The widget's own controls are up to date before busy_changed reaches the
  // listeners outside.
  connect(&document_, &overlay_document::busy_changed, this, [this](bool busy) {
    column_->set_modes_enabled(!busy);
    emit tools_enabled(!busy);
    update_history_buttons();
    emit busy_changed(busy);
  });
  connect(&document_, &overlay_document::work_started, this, [this](background_task* task) {
    task->show_dialog_over(this);
    emit work_started(task);
  });
  connect(&document_, &overlay_document::notice, this, &welk_overlay_editor::notice);
  connect(&document_, &overlay_document::warning, this, [this](const QString& title, const QString& text) {
    QMessageBox::warning(this, title, text, QMessageBox::Ok, QMessageBox::NoButton);
  });

  // The document asks through this callback and so needs no widgets of its own. No is the default
  // button, so only a clear Yes resamples.
  document_.set_resample_question([this](const QString& question) {
    return QMessageBox::question(this, tr("Load overlay"), question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
  });
  // Called by the document when it has an image to show. It uses display_, which is why the
  // destructor takes it back before deleting the views.
  document_.set_image_shower([this](const imaging::view3d_base& image, const imaging::volume_geometry& g) {
    display_->set_geometry(g);
    display_->set_image(image, g.widths[0], g.widths[1], g.widths[2]);
  });
  // The document already holds an image before the callback above is set, so this first one is
  // shown by hand, in the same order: geometry, then image.
  display_->set_geometry(document_.image_geometry());
  const auto [wi, wj, wk] = document_.image_geometry().widths;
  display_->set_image(*document_.image(), wi, wj, wk);
  // From here on tool_ is set, which tool_name() relies on. It needs the display, the column and
  // the options panel, all made above.
  select_tool("hand");
  display_->add_object(&overlay);

  // The view interpolation works in: the one last under the mouse or holding the focus.
  for (int n = 1; n <= 3; ++n)
    connect(display_->display(n), &welk_slice_display::mouse_moved_over, this, [this, n] { active_display_ = n; });
  // The cast fails without a QApplication, and then only the mouse decides the active view.
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    focus_watch_ = connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      // Focus that moves outside the three views, such as to a button of the column, changes
      // nothing, so interpolation still runs along the view used last.
      for (int n = 1; n <= 3; ++n)
        if (now && display_ && display_->display(n)->isAncestorOf(now)) active_display_ = n;
    });
}

// Qt deletes child widgets in the base class's destructor, after the members of this class are
// gone. Left to that, the views would outlive document_, so they are deleted here while it still
// exists. The focus handler and the image callback both use display_ and are taken away first.
welk_overlay_editor::~welk_overlay_editor()
{
  // Focus moves while the views go.
  disconnect(focus_watch_);
  document_.set_image_shower({});
  // The display's graphics and views point at the overlay and the image: they go first.
  delete display_;
  // Cleared so that nothing running later in the destruction takes it for a live widget.
  display_ = nullptr;
}

// These pass on the column's own widgets, which belong to it; callers must not delete them or keep
// them longer than the editor.
QToolButton* welk_overlay_editor::undo_button() const { return column_->undo_button(); }
QToolButton* welk_overlay_editor::redo_button() const { return column_->redo_button(); }
QButtonGroup* welk_overlay_editor::mode_buttons() const { return column_->mode_group(); }
QDoubleSpinBox* welk_overlay_editor::brush_radius_box() const { return column_->brush_radius_box(); }
QCheckBox* welk_overlay_editor::brush_ball_box() const { return column_->brush_ball_box(); }
QAction* welk_overlay_editor::smaller_brush_action() const { return column_->smaller_brush_action(); }
QAction* welk_overlay_editor::larger_brush_action() const { return column_->larger_brush_action(); }
QToolButton* welk_overlay_editor::active_label_button() const { return column_->chooser()->button(); }
QComboBox* welk_overlay_editor::label_chooser() const { return column_->chooser()->box(); }

void welk_overlay_editor::update_history_buttons()
{
  // The buttons also go grey while the document is busy, but the signal carries the history's
  // state alone: with one step to undo during a task, the button is off and can_undo is still
  // true. Listeners have to take busy_changed into account themselves.
  const overlay_history& h = document_.history();
  column_->undo_button()->setEnabled(h.can_undo() && !busy());
  column_->redo_button()->setEnabled(h.can_redo() && !busy());
  emit history_changed(h.can_undo(), h.can_redo());
}

// ---- modes --------------------------------------------------------------------------------

void welk_overlay_editor::set_views(bool dragging)
{
  for (int n = 1; n <= 3; ++n)
    display_->display(n)->view()->setDragMode(dragging ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
  // Interactive in every mode, so that the cross-hair lines can always be dragged; while the
  // views pan, they keep every other press from the items (welk_slice_display_view).
  for (int n = 1; n <= 3; ++n) display_->display(n)->view()->setInteractive(true);
}

// Dereferences tool_ without a test, since the constructor chooses the hand.
QString welk_overlay_editor::tool_name() const { return QString::fromStdString(tool_->name()); }

// The one way to change the tool. An unknown name returns before anything is touched, so the
// former tool stays fully set up.
bool welk_overlay_editor::select_tool(const std::string& name)
{
  // The tool belongs to the registry, a static list that is never changed after it is built, so
  // the plain pointer can be kept.
  const edit_tools::edit_tool* tool = edit_tools::find(name);
  if (!tool) return false;
  tool_ = tool;
  const edit_tools::setup s = tool->chosen(overlay());
  set_views(s.pans);
  // A tool that does not edit switches editing off and leaves the overlay's former tool in place;
  // the next editing tool replaces it.
  document_.set_editable(s.edits);
  if (s.edits) overlay().set_tool(*tool);
  // Tests whether there is a value, not whether it is zero, so a paint value of 0 is set like any
  // other. Tools without one keep the brush's value and the active label.
  if (s.paint) {
    overlay().set_paint_value(*s.paint);
    // Erasing leaves the active label as it was.
    overlay().set_active_label(*s.paint);
  }
  // A tool without a button in the column gives null here and is still chosen.
  if (QToolButton* b = column_->tool_button(name)) b->setChecked(true);
  if (effects_) effects_->show_tool(tool);
  emit tool_chosen(QString::fromStdString(name));
  return true;
}

void welk_overlay_editor::set_active_label(label_value label)
{
  // 0 stands for empty voxels and cannot be the active label.
  if (label == 0) return;
  overlay().set_active_label(label);
  // The overlay has its new label by now, which matters because select_tool hands the overlay to
  // the tool's chosen(). Label 2 goes to "red", label 7 to "label".
  select_tool(label == 1 ? "green" : label == 2 ? "red" : label == 3 ? "blue" : "label");
  // Also when the label was active already: the chooser shows its whole entry again.
  column_->chooser()->update();
}

// The sum is an int and is limited before it is narrowed: 240 + 25 gives 255, where a plain cast
// of 265 would wrap round to 9.
void welk_overlay_editor::more_opaque() { overlay().set_alpha(std::uint8_t(std::min(255, overlay().alpha() + 25))); }

// Limited at 0 for the same reason: 10 - 25 would wrap round to 241 and make the overlay nearly
// opaque.
void welk_overlay_editor::less_opaque() { overlay().set_alpha(std::uint8_t(std::max(0, overlay().alpha() - 25))); }

// ---- interpolation ------------------------------------------------------------------------

imaging::slice_format welk_overlay_editor::active_slice_format() const
{
  return display_->display(active_display_)->slice_format();
}

blobs::interpolation_result welk_overlay_editor::interpolate_between_slices()
{
  // The direction is that of the view used last; the outcome and any cancelling are the document's
  // matter.
  return document_.interpolate_between_slices(active_slice_format());
}

// ---- brush --------------------------------------------------------------------------------

void welk_overlay_editor::set_brush_radius(double radius)
{
  // The brush is set as a whole, so the ball setting is carried over. The column is then given the
  // values read back from the overlay, not the argument, so it shows the radius really in use if
  // that was limited.
  overlay().set_brush({radius, overlay().brush().ball});
  column_->show_brush(overlay().brush().radius, overlay().brush().ball);
}

// Does not check the limits itself; set_brush_radius handles a step past the end like any other
// radius.
void welk_overlay_editor::smaller_brush() { set_brush_radius(overlay().brush().radius - blobs::brush_radius_step); }

void welk_overlay_editor::larger_brush() { set_brush_radius(overlay().brush().radius + blobs::brush_radius_step); }

void welk_overlay_editor::set_brush_ball(bool ball)
{
  // The counterpart of set_brush_radius: here the radius is carried over and only the shape
  // changes.
  overlay().set_brush({overlay().brush().radius, ball});
  column_->show_brush(overlay().brush().radius, overlay().brush().ball);
}
