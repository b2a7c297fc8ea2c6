/*
 * Puts the main window around the overlay editor: the menus, the status bar, the questions to the
 * user, and the routes by which files and keys reach the editor and its document. A command asks
 * for a file name, settles unsaved labels where it would replace them, hands the work to the
 * document and then reports in the status bar or in a warning box. An image that opens sets
 * image_path_, which the later save proposals, the recent list and the recovery questions build
 * on. While the editor or a surface export is at work, follow_busy holds back the file and label
 * commands, and a request to close waits until that work has stopped. The constructor's order
 * matters: actions first, then the menus that show them, then the passes over the finished
 * widgets, and the stored settings last.
 */
#include "app/welk_overlay_editor_tool.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QMessageBox>
#include <QMimeData>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <limits>
#include <optional>

#include "app/file_filters.h"
#include "app/label_statistics_model.h"
#include "app/layout_states.h"
#include "app/path_utils.h"
#include "app/settings_file.h"
#include "app/status_readout.h"
#include "app/surface_export.h"
#include "app/window_dialog.h"
#include "editor/background_task.h"
#include "editor/tools/edit_tool.h"
#include "editor/file_names.h"
#include "overlay/blob_operations.h"
#include "overlay/label_surface.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

namespace {

// The first local file a drag or drop carries; empty when none.
QString dropped_file(const QMimeData* data)
{
  // Null data and data without URLs both give the empty string, which take_as_copy and drop_files
  // read as nothing to open. When several files are dragged together only the first local one
  // counts; web addresses before it are passed over.
  if (!data || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls())
    if (url.isLocalFile() && !url.toLocalFile().isEmpty()) return url.toLocalFile();
  return {};
}

// A menu entry's text shows "&" as itself.
QString menu_text(QString text) { return text.replace('&', "&&"); }

// Those of paths that name files already there.
QStringList existing(const QStringList& paths)
{
  QStringList out;
  for (const QString& p : paths)
    if (QFileInfo::exists(p)) out << p;
  return out;
}

}  // namespace

welk_overlay_editor_tool::welk_overlay_editor_tool() : QMainWindow(nullptr), editor_(this)
{
  // The window becomes the editor's parent here, yet editor_ stays a member. It is destroyed
  // before the base class deletes its children and takes itself off the child list as it goes, so
  // it is not deleted a second time.
  setCentralWidget(&editor_);

  QAction* open_image = add_action(tr("&Open Image"), tr("Ctrl+O"), tr("Open an image"));
  QAction* load_overlay = add_action(tr("&Load Overlay"), tr("Ctrl+L"), tr("Load a set of overlay"));
  QAction* save_overlay = add_action(tr("Save &overlay"), tr("Ctrl+P"), tr("Save overlay to file"));
  QAction* clear_overlay = add_action(tr("&Clear overlay"), tr("Ctrl+C"), tr("Remove all overlay."));
  QAction* more_opaque = add_action(tr("&More opaque"), tr("Ctrl+M"), tr("Make overlay more opaque."));
  QAction* less_opaque = add_action(tr("&Less opaque"), tr("Ctrl+N"), tr("Make overlay less opaque."));
  QAction* help = add_action(tr("&Help"), tr("Ctrl+H"), tr("Help: Show help information"));

  connect(open_image, &QAction::triggered, this, qOverload<>(&welk_overlay_editor_tool::load_image));
  connect(load_overlay, &QAction::triggered, this, qOverload<>(&welk_overlay_editor_tool::load_overlay));
  connect(save_overlay, &QAction::triggered, this, &welk_overlay_editor_tool::save_overlay);
  connect(clear_overlay, &QAction::triggered, this, &welk_overlay_editor_tool::clear_overlay);
  connect(more_opaque, &QAction::triggered, &editor_, &welk_overlay_editor::more_opaque);
  connect(less_opaque, &QAction::triggered, &editor_, &welk_overlay_editor::less_opaque);
  connect(help, &QAction::triggered, this, &welk_overlay_editor_tool::show_help);

  open_image_action_ = open_image;
  load_overlay_action_ = load_overlay;
  save_overlay_action_ = save_overlay;
  clear_action_ = clear_overlay;
  more_opaque_action_ = more_opaque;
  less_opaque_action_ = less_opaque;
  help_action_ = help;

  image_label_ = new QLabel;
  statusBar()->addPermanentWidget(image_label_, 0);
  // Permanent, so that the menus' status tips leave it in place; left of the image's name.
  cross_hair_label_ = new QLabel;
  statusBar()->insertPermanentWidget(0, cross_hair_label_, 0);
  connect(editor_.display(), &welk_three_slice_display::cross_hair_voxel_changed, this,
          &welk_overlay_editor_tool::show_cross_hair_voxel);
  // The connection above brings later changes; without this first call the label would stay blank
  // until the cross-hairs next move.
  const std::array<unsigned, 3> voxel = editor_.display()->cross_hair_voxel();
  show_cross_hair_voxel(voxel[0], voxel[1], voxel[2]);

  overlay_dir_ = "./";
  image_dir_ = "./";

  // Room for four readable views on an ordinary screen.
  resize(1100, 820);

  // These steps create the actions, submenus and panel that build_menus uses without testing for
  // null, so a new one has to go before it. set_up_drops and guard_application_keys walk over the
  // child widgets that exist when they run, so widgets added after them would miss their
  // treatment.
  add_file_extras();
  add_orientation_actions();
  add_mouse_habits();
  add_label_statistics();
  add_edit_actions();
  add_tool_actions();
  add_label_descriptions();
  add_interpolation();
  add_label_surfaces();
  build_menus();
  set_up_mouse_readout();
  set_up_drops();
  guard_application_keys();
  // Failed loads and work refused or given up for lack of memory.
  connect(&editor_, &welk_overlay_editor::notice, this, &welk_overlay_editor_tool::report);
  // The editor's own warnings take the same road as failed loads: refused puts up a box that does
  // not block, so the editor's work is not held inside a nested event loop.
  editor_.set_warning_shower([this](const QString& title, const QString& text) { refused(title, text); });
  update_title();
  // Read last, when every action and view that a stored setting might change exists. Problems go
  // to the terminal and the window opens all the same; settings_refused_ records that there was no
  // settings object to read from.
  settings_access access = open_settings();
  for (const std::string& line : access.problems) std::cerr << line << std::endl;
  if (access.settings) read_settings(*access.settings);
  else settings_refused_ = true;
}

// The body runs while the members are still alive, which both steps need. Deleting the dock here
// also takes it off the window's child list, so the base class does not meet it again.
welk_overlay_editor_tool::~welk_overlay_editor_tool()
{
  // The panel's table reads the editor, a member that is gone before the base class hides and
  // deletes its children.
  delete statistics_dock_;
  // The views send events while they go, and the filter reads members already gone by then.
  for (QWidget* w : editor_.findChildren<QWidget*>()) w->removeEventFilter(this);
}

// Makes an action owned by the window and notes it in actions_. Qt answers a shortcut only once
// its action sits on a widget, and here that happens when build_menus puts it in a menu.
QAction* welk_overlay_editor_tool::add_action(const QString& text, const QString& shortcut, const QString& tip)
{
  auto* action = new QAction(text, this);
  action->setShortcut(QKeySequence(shortcut));
  action->setStatusTip(tip);
  actions_.append(action);
  return action;
}

// Sets the order of the entries, so an action's place is changed here and not where it is made. No
// pointer is tested: all but the keys and mouse entry, which is made below, must be set by the
// constructor's earlier steps.
void welk_overlay_editor_tool::build_menus()
{
  // Every menu in one pass, top to bottom as shown.
  file_menu_ = menuBar()->addMenu(tr("&File"));
  file_menu_->addAction(open_image_action_);
  file_menu_->addAction(open_folder_action_);
  file_menu_->addMenu(recent_menu_);
  file_menu_->addSeparator();
  file_menu_->addAction(load_overlay_action_);
  file_menu_->addAction(save_overlay_action_);
  file_menu_->addAction(export_statistics_action_);
  file_menu_->addAction(export_surfaces_action_);
  file_menu_->addAction(load_labels_action_);
  file_menu_->addAction(save_labels_action_);
  file_menu_->addSeparator();
  file_menu_->addAction(clear_action_);
  file_menu_->addSeparator();
  file_menu_->addAction(quit_action_);

  edit_menu_ = menuBar()->addMenu(tr("&Edit"));
  edit_menu_->addAction(undo_action_);
  edit_menu_->addAction(redo_action_);
  edit_menu_->addSeparator();
  edit_menu_->addAction(interpolate_action_);
  edit_menu_->addSeparator();
  edit_menu_->addAction(add_label_action_);

  view_menu_ = menuBar()->addMenu(tr("&View"));
  view_menu_->addAction(more_opaque_action_);
  view_menu_->addAction(less_opaque_action_);
  view_menu_->addSeparator();
  view_menu_->addAction(orientation_action_);
  view_menu_->addAction(radiological_action_);
  view_menu_->addAction(neurological_action_);
  view_menu_->addMenu(mouse_menu_);
  view_menu_->addAction(window_action_);
  view_menu_->addSeparator();
  // Qt keeps this action in step with the panel: its check mark also follows when the user closes
  // the dock by its own button, so no connection is needed.
  view_menu_->addAction(statistics_dock_->toggleViewAction());
  view_menu_->addSeparator();
  view_menu_->addAction(editor_.smaller_brush_action());
  view_menu_->addAction(editor_.larger_brush_action());
  view_menu_->addSeparator();
  view_menu_->addAction(labels_in_3d_action_);
  view_menu_->addAction(planes_in_3d_action_);
  view_menu_->addAction(reset_3d_action_);

  tools_menu_ = menuBar()->addMenu(tr("&Tools"));
  tools_menu_->addActions(tool_actions_->actions());

  help_menu_ = menuBar()->addMenu(tr("&Help"));
  help_menu_->addAction(help_action_);
  keys_and_mouse_action_ = help_menu_->addAction(tr("&Keys and mouse"));
  keys_and_mouse_action_->setStatusTip(tr("Every key and mouse action of the views and tools"));
  connect(keys_and_mouse_action_, &QAction::triggered, this, &welk_overlay_editor_tool::show_keys_and_mouse);
}

// Builds one checkable action per registered tool, so a tool added to the registry appears in the
// menu without a change here. Choosing runs in a circle: the action calls select_tool, and the
// editor's tool_chosen signal comes back to show_chosen, which moves the check mark.
void welk_overlay_editor_tool::add_tool_actions()
{
  // From the same registry as the tool column; either way of choosing checks the other.
  tool_actions_ = new QActionGroup(this);
  tool_actions_->setExclusive(true);
  for (const auto& tool : edit_tools::registry()) {
    auto* a = new QAction(tool->icon(), tool->title(), tool_actions_);
    a->setCheckable(true);
    a->setData(QString::fromStdString(tool->name()));
    // The status bar has room for one line, so only the tooltip's first is used: "Brush\nPress and
    // drag" would give "Brush".
    a->setStatusTip(tool->tooltip().section('\n', 0, 0));
    if (!tool->shortcut().isEmpty()) a->setShortcut(tool->shortcut());
    // Connected to triggered and not to toggled: setChecked in show_chosen does not emit
    // triggered, so a tool chosen elsewhere moves the mark without calling select_tool again. The
    // name is copied into the lambda, which outlives this loop.
    connect(a, &QAction::triggered, this, [this, name = tool->name()] { editor_.select_tool(name); });
  }
  auto show_chosen = [this](const QString& name) {
    // The group is exclusive, so checking the matching action unchecks the former one. A name that
    // matches no action leaves the marks as they are.
    for (QAction* a : tool_actions_->actions())
      if (a->data().toString() == name) a->setChecked(true);
  };
  connect(&editor_, &welk_overlay_editor::tool_chosen, this, show_chosen);
  connect(&editor_, &welk_overlay_editor::tools_enabled, tool_actions_, &QActionGroup::setEnabled);
  // The tool already active was chosen before the signal was connected, so its mark is set by
  // hand.
  show_chosen(editor_.tool_name());
}

void welk_overlay_editor_tool::add_file_extras()
{
  open_folder_action_ = new QAction(tr("Open &DICOM folder\u2026"), this);
  open_folder_action_->setStatusTip(tr("Open a folder of DICOM slices as the image"));
  connect(open_folder_action_, &QAction::triggered, this, &welk_overlay_editor_tool::open_folder);
  recent_menu_ = new QMenu(tr("Open &recent"), this);
  // Files come and go while the program runs.
  connect(recent_menu_, &QMenu::aboutToShow, this, &welk_overlay_editor_tool::rebuild_recent_menu);
  // The list is still empty at this point, so this call disables the submenu. A disabled submenu
  // cannot be opened and so never sends aboutToShow; that is why remember_image rebuilds the menu
  // too, which enables it once there is an entry.
  rebuild_recent_menu();
}

void welk_overlay_editor_tool::add_edit_actions()
{
  // Save overlay keeps Ctrl+P and answers the platform's Save key too.
  QAction* save = save_overlay_action_;
  // The action's present key stays first, since Qt shows the first of the list in the menu. Where
  // the platform's Save key is Ctrl+S, the list becomes Ctrl+P, Ctrl+S; a key already in the list
  // is not added twice.
  QList<QKeySequence> save_keys{save->shortcut()};
  for (const QKeySequence& k : QKeySequence::keyBindings(QKeySequence::Save))
    if (!save_keys.contains(k)) save_keys << k;
  save->setShortcuts(save_keys);

  quit_action_ = new QAction(tr("&Quit"), this);
  quit_action_->setShortcut(QKeySequence(tr("Ctrl+Q")));
  quit_action_->setStatusTip(tr("Close the window (asks about unsaved labels)"));
  connect(quit_action_, &QAction::triggered, this, &QWidget::close);

  undo_action_ = new QAction(tr("&Undo"), this);
  undo_action_->setShortcuts(QKeySequence::Undo);
  undo_action_->setStatusTip(tr("Undo the last change of the labels"));
  redo_action_ = new QAction(tr("&Redo"), this);
  // Both usual redo keys, whatever the platform's own list holds.
  QList<QKeySequence> redo_keys = QKeySequence::keyBindings(QKeySequence::Redo);
  // Adds only what is lacking: where the platform's list holds just Ctrl+Y, Ctrl+Shift+Z is
  // appended and Ctrl+Y keeps its place at the front.
  for (const QKeySequence& k : {QKeySequence(tr("Ctrl+Shift+Z")), QKeySequence(tr("Ctrl+Y"))})
    if (!redo_keys.contains(k)) redo_keys << k;
  redo_action_->setShortcuts(redo_keys);
  redo_action_->setStatusTip(tr("Redo the change last undone"));
  connect(undo_action_, &QAction::triggered, &editor_, &welk_overlay_editor::undo);
  connect(redo_action_, &QAction::triggered, &editor_, &welk_overlay_editor::redo);
  auto enable = [this](bool can_undo, bool can_redo) {
    undo_action_->setEnabled(can_undo);
    redo_action_->setEnabled(can_redo);
  };
  connect(&editor_, &welk_overlay_editor::history_changed, this, enable);
  connect(&editor_, &welk_overlay_editor::busy_changed, this, &welk_overlay_editor_tool::follow_busy);
  // The signal reports later changes, so the starting state is read from the history once. Without
  // it both actions would be enabled with nothing to undo or redo.
  enable(editor_.history().can_undo(), editor_.history().can_redo());

  connect(&editor_, &welk_overlay_editor::modified_changed, this, &welk_overlay_editor_tool::update_title);
}

// Reaches only the widgets that exist below the editor now; one created later would bypass
// eventFilter until the filter is installed on it too. The destructor makes the same walk to take
// the filter off.
void welk_overlay_editor_tool::guard_application_keys()
{
  for (QWidget* w : editor_.findChildren<QWidget*>()) w->installEventFilter(this);
}

// Sees the events of the editor's widgets before they do. Returning true ends an event here; the
// other cases fall through to the base class, so the widget still gets it. Keys are tried in
// order: those of the window's own actions, then forwarding to the view under the mouse, then
// Shift+T.
bool welk_overlay_editor_tool::eventFilter(QObject* watched, QEvent* event)
{
  switch (event->type()) {
    case QEvent::KeyPress: {
      // An enabled action's key never gets here: its shortcut takes it first.
      auto* key = static_cast<QKeyEvent*>(event);
      // The keypad flag is dropped so that a key pressed on the keypad compares equal to the same
      // shortcut, which is stored without that flag.
      const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
      // A key that arrives here belongs to an action that is disabled just now, such as Ctrl+Z
      // with an empty history. It is swallowed, because a view that has a use for the bare letter
      // Z could otherwise take it for a step to another slice.
      for (const QAction* a : {undo_action_, redo_action_, quit_action_, save_overlay_action_})
        if (a && a->shortcuts().contains(pressed)) return true;
      if (send_key_to_view_under_mouse(watched, key)) return true;
      if (key->key() == Qt::Key_T && (key->modifiers() & Qt::ShiftModifier) &&
          qobject_cast<welk_slice_display*>(view_of(watched))) {
        // Comes after the forwarding, so with the other editors' habits Shift+T works for the view
        // under the mouse: the copy sent there comes through this filter again and ends up here.
        robust_window();
        return true;
      }
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      // The click that brings the window to the front only does that: in a view it would move
      // the cross-hairs or paint where the user merely meant to come back to the window.
      if (!isActiveWindow() && view_of(watched)) {
        // Only views swallow this press. For the editor's other widgets view_of gives null, and
        // their first click works as usual.
        activateWindow();
        return true;
      }
      break;
    case QEvent::Enter:
    case QEvent::MouseMove:
      // Mouse moves count as well as Enter, so the view is found again even when no new Enter
      // event comes. Over a widget outside the views nothing is changed here; clearing is left to
      // Leave.
      if (QWidget* view = view_of(watched)) view_under_mouse_ = view;
      break;
    case QEvent::Leave:
      // The event must come from the view itself. A Leave from a widget inside it, as when the
      // mouse passes from a child to the view's own margin, does not mean that the mouse has left
      // the view.
      if (view_of(watched) == view_under_mouse_ && watched == view_under_mouse_) view_under_mouse_ = nullptr;
      break;
    default: break;
  }
  return QMainWindow::eventFilter(watched, event);
}

// Climbs from w through its parents to the slice display or projection that holds it, w itself
// included. The climb stops at the editor, so the result is null for panels, buttons, a null w and
// objects that have no view among their parents.
QWidget* welk_overlay_editor_tool::view_of(QObject* w) const
{
  for (QObject* o = w; o && o != &editor_; o = o->parent())
    if (qobject_cast<welk_slice_display*>(o) || qobject_cast<welk_slice_projection*>(o)) return static_cast<QWidget*>(o);
  return nullptr;
}

// Hands a key to the view under the mouse when the focus is elsewhere. True means the key was
// passed on and the caller must swallow the original, or two widgets would act on it. False leaves
// the key to the widget that has the focus.
bool welk_overlay_editor_tool::send_key_to_view_under_mouse(QObject* watched, QKeyEvent* key)
{
  if (!other_editors_habits() || !view_under_mouse_) return false;
  QWidget* from = view_of(watched);
  // Ordinary delivery already reaches the right view. This test also ends the forwarding: the copy
  // sent below comes back through eventFilter with the target as its source, and without the test
  // it would be sent again and again.
  if (from == view_under_mouse_) return false;
  // Typing into a field or a list stays there; so do the keys that work buttons and focus.
  if (!from) {
    // Reached only when the focus is outside every view. Letters and digits are input to these
    // widgets, so a name typed in the panel must not step through slices because the mouse rests
    // on a picture.
    if (qobject_cast<QLineEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched) ||
        qobject_cast<QAbstractItemView*>(watched) || qobject_cast<QComboBox*>(watched))
      return false;
    switch (key->key()) {
      case Qt::Key_Space:
      case Qt::Key_Tab:
      case Qt::Key_Backtab:
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Escape: return false;
      default: break;
    }
  }
  QWidget* to = view_under_mouse_;
  // A slice display is the frame around the widget that works the keys, so the key goes to that
  // inner view. The projection takes its keys itself.
  if (auto* d = qobject_cast<welk_slice_display*>(to)) to = d->view();
  // The original event belongs to Qt and is still being delivered, so a copy is sent. sendEvent
  // returns after the copy has been handled and does not take ownership, so it can live on the
  // stack.
  QKeyEvent copy(key->type(), key->key(), key->modifiers(), key->text(), key->isAutoRepeat(), key->count());
  QCoreApplication::sendEvent(to, &copy);
  return true;
}

// Sets up the choice between the two mouse habits, the window and level dialog, and the status
// messages for the threshold and for the slice views' windows.
void welk_overlay_editor_tool::add_mouse_habits()
{
  mouse_menu_ = new QMenu(tr("Mouse and &keys"), this);
  as_built_action_ = mouse_menu_->addAction(tr("As &built"));
  as_built_action_->setStatusTip(tr("The wheel zooms, the lines take every press, keys go to the view clicked last"));
  other_editors_action_ = mouse_menu_->addAction(tr("As in &other editors"));
  other_editors_action_->setStatusTip(
      tr("The wheel steps through slices, Ctrl+wheel zooms, keys go to the view under the mouse"));
  auto* group = new QActionGroup(this);
  for (QAction* a : {as_built_action_, other_editors_action_}) {
    a->setCheckable(true);
    group->addAction(a);
    // Both actions send toggled when the choice changes, one for going on and one for going off,
    // so apply_mouse_habits runs twice. It reads the current choice instead of the signal's
    // argument, so the last run settles the state.
    connect(a, &QAction::toggled, this, &welk_overlay_editor_tool::apply_mouse_habits);
  }
  // Checked after the connections on purpose: the change from unchecked sends toggled, which gives
  // the views their first setting.
  as_built_action_->setChecked(true);
  window_action_ = new QAction(tr("&Window and level\u2026"), this);
  window_action_->setStatusTip(tr("Type the window or choose a preset: CT windows, the full range, percentiles"));
  connect(window_action_, &QAction::triggered, this, [this] {
    // The dialog opens with the first slice view's values, though the three views may differ by
    // then; whatever it applies goes to all three through set_window. The dialog lives on this
    // stack frame, so run_window_dialog may return only when it is finished with.
    const welk_slice_display* d = editor_.display()->display(1);
    window_dialog dialog(editor_.image().get(), d->black_value(), d->white_value(), this);
    connect(&dialog, &window_dialog::applied, this, &welk_overlay_editor_tool::set_window);
    run_window_dialog(dialog);
  });
  connect(&editor_.overlay(), &welk_overlay::threshold_shown, this,
          [this](float t) { report(tr("Threshold %1").arg(QString::number(double(t), 'g', 6))); });
  // The displays are numbered 1 to 3, not from 0, here and in the other loops over them.
  for (int n = 1; n <= 3; ++n) {
    welk_slice_display* d = editor_.display()->display(n);
    connect(d, &welk_slice_display::window_changed, this,
            [this, d] { report(window_text(d->black_value(), d->white_value())); });
  }
}

void welk_overlay_editor_tool::run_window_dialog(window_dialog& dialog) { dialog.exec(); }

void welk_overlay_editor_tool::set_window(double black, double white)
{
  for (int n = 1; n <= 3; ++n) editor_.display()->display(n)->set_window_values(black, white);
}

// Shows the image with its extreme values cut off, so that a few very bright or dark voxels do not
// flatten the contrast. Of 1000 values, about 5 at each end fall outside the window. Without an
// image nothing happens.
void welk_overlay_editor_tool::robust_window()
{
  if (!editor_.image()) return;
  const std::vector<double> p = image_percentiles(*editor_.image(), {0.005, 0.995});
  // The results stand in the order of the fractions asked for, so p[0] becomes black and p[1]
  // becomes white.
  set_window(p[0], p[1]);
  // Comes after set_window, because the window_changed signals of the views bring reports of their
  // own; this text is meant to be the last one.
  report(tr("0.5 to 99.5 % of the values: ") + window_text(p[0], p[1]));
}

void welk_overlay_editor_tool::apply_mouse_habits()
{
  const bool other = other_editors_habits();
  for (int n = 1; n <= 3; ++n) editor_.display()->display(n)->view()->set_other_editors_habits(other);
  editor_.display()->projection()->set_other_editors_habits(other);
}

// Turns the two end values into width and centre: black 100 and white 300 give window 200 and
// level 200. One arg call fills all four places in a single pass, and six significant digits keep
// fractional values short.
QString welk_overlay_editor_tool::window_text(double black, double white)
{
  auto number = [](double v) { return QString::number(v, 'g', 6); };
  return tr("Window %1  level %2  (black %3, white %4)")
      .arg(number(white - black), number((black + white) / 2), number(black), number(white));
}

void welk_overlay_editor_tool::update_title()
{
  const QString name = QFileInfo(editor_.image_path()).fileName();
  // Qt replaces the [*] by its mark for a modified document, or by nothing, according to
  // setWindowModified. A title without the placeholder could not show unsaved labels.
  setWindowTitle(name.isEmpty() ? QString("welk_overlay_editor[*]") : name + "[*] - welk_overlay_editor");
  setWindowModified(editor_.modified());
}

// Asked before anything that would replace or drop the labels: another image, another overlay,
// closing. True means that the caller may go on, either because nothing is unsaved or because the
// user chose what to do; false means that the labels must stay.
bool welk_overlay_editor_tool::settle_unsaved_labels()
{
  if (!editor_.modified()) return true;
  const QString name = QFileInfo(editor_.image_path()).fileName();
  switch (ask_unsaved(name.isEmpty() ? tr("the test volume") : name)) {
    // The result of the save decides, so a cancelled file dialog or a failed write also stops the
    // caller, and the labels are not lost after the user asked to keep them.
    case unsaved_answer::save: return save_overlay_to_file();
    // The kept recovery copy goes with the labels; otherwise offer_recovery could later offer
    // changes that the user had thrown away.
    case unsaved_answer::discard: editor_.document().discard_recovery(); return true;
    case unsaved_answer::cancel: break;
  }
  return false;
}

welk_overlay_editor_tool::unsaved_answer welk_overlay_editor_tool::ask_unsaved(const QString& image_name)
{
  const auto answer = QMessageBox::warning(
      this, tr("Unsaved labels"), tr("The labels over %1 have changes that are not saved.\nSave them?").arg(image_name),
      QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
  if (answer == QMessageBox::Save) return unsaved_answer::save;
  if (answer == QMessageBox::Discard) return unsaved_answer::discard;
  // Escape and closing the box end up here, as Cancel does, so no labels are dropped without a
  // plain choice of Discard.
  return unsaved_answer::cancel;
}

// Puts the two times side by side so that the user can judge which labels are newer.
// labels_written is read only when labels_file is not empty, so the caller may leave it unset
// otherwise.
QString welk_overlay_editor_tool::recovery_question(const QString& image_name, const QDateTime& written,
                                                   const QString& labels_file, const QDateTime& labels_written)
{
  const QString kept = tr("Changes to the labels over %1 that were not saved were kept at %2.")
                           .arg(image_name, QLocale().toString(written, QLocale::ShortFormat));
  const QString saved =
      labels_file.isEmpty()
          ? tr("No labels file of this image is known: they may never have been saved.")
          : tr("Its labels file %1 was last written at %2.")
                .arg(QFileInfo(labels_file).fileName(), QLocale().toString(labels_written, QLocale::ShortFormat));
  return kept + "\n" + saved + "\n" + tr("Restore them?");
}

// False makes offer_recovery discard the kept labels for good. Both Enter and Escape therefore
// stand for Restore, and only a click on Discard gives false.
bool welk_overlay_editor_tool::ask_restore(const QString& image_name, const QDateTime& written,
                                           const QString& labels_file, const QDateTime& labels_written)
{
  QMessageBox box(QMessageBox::Question, tr("Recover labels"),
                  recovery_question(image_name, written, labels_file, labels_written), QMessageBox::NoButton, this);
  QPushButton* restore = box.addButton(tr("Restore"), QMessageBox::AcceptRole);
  box.addButton(tr("Discard"), QMessageBox::DestructiveRole);
  box.setDefaultButton(restore);
  // Closing the box loses nothing.
  box.setEscapeButton(restore);
  box.exec();
  return box.clickedButton() == restore;
}

bool welk_overlay_editor_tool::ask_clear(std::size_t labelled)
{
  QMessageBox box(QMessageBox::Warning, tr("Clear overlay"),
                  labelled == 1 ? tr("Remove the 1 labelled voxel?")
                                : tr("Remove all %1 labelled voxels?").arg(QLocale().toString(qulonglong(labelled))),
                  QMessageBox::NoButton, this);
  box.setInformativeText(tr("Edit → Undo brings them back."));
  QPushButton* clear = box.addButton(tr("Clear"), QMessageBox::DestructiveRole);
  QPushButton* keep = box.addButton(QMessageBox::Cancel);
  // Ctrl+C is the copy key elsewhere: Enter after it keeps the labels.
  box.setDefaultButton(keep);
  box.setEscapeButton(keep);
  box.exec();
  return box.clickedButton() == clear;
}

void welk_overlay_editor_tool::clear_overlay()
{
  // While the editor works, the voxels are neither counted nor changed. follow_busy disables the
  // action as well; this test covers calls that do not come through it.
  if (editor_.busy()) return;
  // Used twice: before clearing for the question, and afterwards to learn whether the clearing
  // took place, as clear_overlay gives no result here. A volume without planes counts as holding
  // no labels.
  auto count = [this] {
    return editor_.overlay().voxels().visit([](const auto& v) {
      std::size_t n = 0;
      if (v.nplanes() == 0) return n;
      for (unsigned k = 0; k < v.nk(); ++k)
        for (unsigned j = 0; j < v.nj(); ++j)
          for (unsigned i = 0; i < v.ni(); ++i) n += v(i, j, k) != 0;
      return n;
    });
  };
  const std::size_t labelled = count();
  // An overlay with no labels gets a message instead of a question, and the editor is not asked to
  // clear anything.
  if (labelled == 0) {
    report(tr("No labels to clear"));
    return;
  }
  if (!ask_clear(labelled)) return;
  editor_.clear_overlay();
  // Refused for lack of memory, the editor has said why and the labels stay.
  if (count() == 0)
    report(labelled == 1 ? tr("Cleared 1 labelled voxel; Edit → Undo brings it back")
                         : tr("Cleared %1 labelled voxels; Edit → Undo brings them back")
                               .arg(QLocale().toString(qulonglong(labelled))));
}

// Needs image_path_ and the recent list to describe the image just opened, so open_image calls it
// after remember_image. Each turn of the loop either discards one kept set of labels and looks for
// the next, or ends the search.
void welk_overlay_editor_tool::offer_recovery()
{
  // What the terminal said about keeping these labels (another window edits them, or they cannot
  // be kept) goes in the status bar too.
  if (!editor_.recovery_message().isEmpty()) report(editor_.recovery_message());
  // Each file left by a window that ended unsaved is asked about, newest first, until one is
  // restored; those not asked about stay for the next time the image opens.
  while (std::optional<overlay_document::recovered_labels> found = editor_.document().find_recovery()) {
    // The labels file last used with the image, when it is still there.
    QString labels_file;
    QDateTime labels_written;
    // Matches on the absolute path that remember_image stored. A labels file that has since been
    // deleted or moved is treated as unknown, and the question then says that none is known.
    for (const recent_files::entry& e : recent_.entries())
      if (e.image == image_path_ && !e.overlay.isEmpty() && QFileInfo::exists(e.overlay)) {
        labels_file = e.overlay;
        labels_written = QFileInfo(e.overlay).lastModified();
      }
    if (!ask_restore(QFileInfo(editor_.image_path()).fileName(), found->written, labels_file, labels_written)) {
      // The search starts afresh after this, so the discarded labels must be out of
      // find_recovery's reach, or the same question would come back without end.
      editor_.document().discard_recovered(*found);
      continue;
    }
    // When restoring fails the questions end as well, and the remaining kept labels are not
    // touched.
    if (!editor_.document().restore_labels(*found)) return;
    std::size_t labelled = 0;
    // The count is only for the line on the terminal. It runs over the voxels as one continuous
    // block of v.size() values from the origin pointer.
    found->voxels.visit([&](const auto& v) {
      for (std::size_t n = 0; n < v.size(); ++n) labelled += v.origin_ptr()[n] != 0;
    });
    std::cout << "Restored unsaved labels kept at " << found->written.toString(Qt::ISODate).toStdString() << ": "
              << labelled << " labelled voxels" << std::endl;
    return;
  }
}

void welk_overlay_editor_tool::add_orientation_actions()
{
  orientation_action_ = new QAction(tr("&Anatomical orientation"), this);
  orientation_action_->setCheckable(true);
  orientation_action_->setStatusTip(tr("Show axial, sagittal and coronal views the way scans are read, with side letters"));
  radiological_action_ = new QAction(tr("&Radiological convention"), this);
  radiological_action_->setStatusTip(tr("The patient's right on the screen's left"));
  neurological_action_ = new QAction(tr("&Neurological convention"), this);
  neurological_action_->setStatusTip(tr("The patient's right on the screen's right"));
  auto* conventions = new QActionGroup(this);
  for (QAction* a : {radiological_action_, neurological_action_}) {
    a->setCheckable(true);
    conventions->addAction(a);
  }
  // Checked before the connections below, unlike the mouse habits, so that building the actions
  // does not run apply_orientation: it clears the mouse readout, which the constructor sets up
  // later.
  radiological_action_->setChecked(true);
  for (QAction* a : {orientation_action_, radiological_action_, neurological_action_})
    connect(a, &QAction::toggled, this, &welk_overlay_editor_tool::apply_orientation);
}

// Runs for each toggled signal, so a change of convention brings it twice, once for the action
// going on and once for the one going off. It reads both choices anew each time. The convention is
// passed on even while the anatomical orientation is off.
void welk_overlay_editor_tool::apply_orientation()
{
  const auto convention = neurological_action_->isChecked() ? imaging::side_convention::neurological
                                                            : imaging::side_convention::radiological;
  editor_.display()->set_anatomical_orientation(orientation_action_->isChecked(), convention);
  // The pictures turned under a mouse that may not have moved: its readout waits for the next move.
  mouse_display_ = nullptr;
  clear_mouse_voxel();
}

void welk_overlay_editor_tool::add_label_descriptions()
{
  load_labels_action_ = new QAction(tr("Load label &descriptions\u2026"), this);
  load_labels_action_->setStatusTip(tr("Read the labels' colours, names and visibility from a text file"));
  save_labels_action_ = new QAction(tr("Save label d&escriptions\u2026"), this);
  save_labels_action_->setStatusTip(tr("Write the labels' colours, names and visibility to a text file"));
  connect(load_labels_action_, &QAction::triggered, this, &welk_overlay_editor_tool::load_label_descriptions);
  connect(save_labels_action_, &QAction::triggered, this, &welk_overlay_editor_tool::save_label_descriptions);
}

void welk_overlay_editor_tool::add_interpolation()
{
  interpolate_action_ = new QAction(tr("Interpolate between slices"), this);
  interpolate_action_->setShortcut(QKeySequence(tr("Ctrl+I")));
  interpolate_action_->setStatusTip(
      tr("Fill the slices between outlined slices of the brush's label, across the last used slice view"));
  connect(interpolate_action_, &QAction::triggered, this, &welk_overlay_editor_tool::interpolate_between_slices);
}

void welk_overlay_editor_tool::add_label_surfaces()
{
  labels_in_3d_action_ = new QAction(tr("Labels in 3D"), this);
  labels_in_3d_action_->setCheckable(true);
  // The mark is taken from the overlay before the connection is made, so setting it does not send
  // a change back to the overlay.
  labels_in_3d_action_->setChecked(editor_.overlay().surfaces_shown());
  labels_in_3d_action_->setStatusTip(tr("Show the labels' surfaces in the 3D view"));
  connect(labels_in_3d_action_, &QAction::toggled, &editor_.overlay(), &welk_overlay::set_surfaces_shown);

  planes_in_3d_action_ = new QAction(tr("Slice planes in 3D"), this);
  planes_in_3d_action_->setCheckable(true);
  // Also set before connecting, so the projection is not told anything here: the mark agrees with
  // the picture as long as the projection starts with its planes shown.
  planes_in_3d_action_->setChecked(true);
  planes_in_3d_action_->setStatusTip(tr("Show the three slices in the 3D view; off, the surfaces are seen whole"));
  connect(planes_in_3d_action_, &QAction::toggled, editor_.display()->projection(),
          &welk_slice_projection::set_planes_shown);
  reset_3d_action_ = new QAction(tr("Reset 3D view"), this);
  reset_3d_action_->setStatusTip(tr("The 3D view's first viewpoint, the whole picture in sight"));
  connect(reset_3d_action_, &QAction::triggered, editor_.display()->projection(), &welk_slice_projection::reset_view);

  export_surfaces_action_ = new QAction(tr("Export label surfaces\u2026"), this);
  export_surfaces_action_->setStatusTip(tr("Write the labels' surfaces as STL or OBJ meshes in world millimetres"));
  connect(export_surfaces_action_, &QAction::triggered, this, &welk_overlay_editor_tool::export_surfaces);
}

// Empties the menu and fills it again from the recent list, checking anew which files are still
// there. It runs when the menu is about to open and after each change of the list.
void welk_overlay_editor_tool::rebuild_recent_menu()
{
  // Later, not now: the entry that was chosen may be the one whose signal is running.
  for (QAction* old : recent_menu_->actions()) {
    recent_menu_->removeAction(old);
    old->deleteLater();
  }
  int n = 0;
  for (const recent_files::entry& e : recent_.entries()) {
    ++n;
    // The first nine entries get their number as the menu key: entry 3 reads "&3", while entry 10
    // reads plain "10", since a menu key is a single character.
    const QString number = n < 10 ? "&" + QString::number(n) : QString::number(n);
    QAction* image = recent_menu_->addAction(number + " " + menu_text(QFileInfo(e.image).fileName()));
    image->setStatusTip(e.image);
    // An image that is missing just now stays in the list, greyed, because its drive may come
    // back; it can be chosen again when a later rebuild finds it.
    image->setEnabled(QFileInfo::exists(e.image));
    // The path is copied into the lambda. Opening the file changes the recent list, so a reference
    // to the entry could be left pointing at nothing in the middle of the call.
    connect(image, &QAction::triggered, this, [this, path = e.image] { open_recent(path); });
    if (!e.overlay.isEmpty() && image->isEnabled() && QFileInfo::exists(e.overlay)) {
      QAction* both = recent_menu_->addAction(
          tr("     with overlay %1").arg(menu_text(QFileInfo(e.overlay).fileName())));
      both->setStatusTip(e.image + " + " + e.overlay);
      connect(both, &QAction::triggered, this,
              [this, path = e.image, overlay = e.overlay] { open_recent(path, overlay); });
    }
  }
  if (n > 0) {
    recent_menu_->addSeparator();
    connect(recent_menu_->addAction(tr("&Clear list")), &QAction::triggered, this, [this] {
      // The rebuild removes the very action whose signal is running. deleteLater keeps that action
      // and its lambda alive until control is back in the event loop, so the save that follows
      // still runs properly.
      recent_.clear();
      rebuild_recent_menu();
      save_settings();
    });
  }
  recent_menu_->setEnabled(n > 0);
}

// Loads the overlay only when its image opened, so it never lands on the image shown before. Both
// strings live in the menu action's lambda, and open_image rebuilds that menu in between; they
// last because the old actions are deleted later.
void welk_overlay_editor_tool::open_recent(const QString& image, const QString& overlay)
{
  if (open_image(image) && !overlay.isEmpty()) load_overlay(overlay);
}

void welk_overlay_editor_tool::open_folder()
{
  const QString folder = ask_directory("Open DICOM folder", image_dir_);
  // A folder takes the same road as a single file, with the question about unsaved labels, the
  // recent list and the recovery offer.
  if (!folder.isEmpty()) load_image(folder);
}

QString welk_overlay_editor_tool::ask_open_file(const QString& caption, const std::string& dir,
                                                const QStringList& filters)
{
  // Qt separates the filters of one dialog with two semicolons. A cancelled dialog gives an empty
  // string, which the callers take as the end of the command.
  return QFileDialog::getOpenFileName(this, caption, qt_path(dir), filters.join(";;"));
}

QString welk_overlay_editor_tool::ask_save_file(const QString& caption, const QString& proposal,
                                                const QStringList& filters, QString* chosen_filter)
{
  return QFileDialog::getSaveFileName(this, caption, proposal, filters.join(";;"), chosen_filter);
}

// Keeps the name as typed beside the name with its extension, because confirm_replacing must know
// which one the dialog has already asked about. filters must hold at least one entry. After a
// cancel typed is empty, and callers that test name rely on with_filter_extension leaving an empty
// name empty.
welk_overlay_editor_tool::save_target welk_overlay_editor_tool::ask_save_target(const QString& caption,
                                                                          const QString& proposal,
                                                                          const QStringList& filters,
                                                                          bool with_extension)
{
  save_target t;
  // This is input as well as output: the dialog opens with the filter named here, and the first
  // one stays in place if the dialog reports no other.
  t.filter = filters.first();
  t.typed = ask_save_file(caption, proposal, filters, &t.filter);
  t.name = with_extension ? with_filter_extension(t.typed, t.filter) : t.typed;
  return t;
}

bool welk_overlay_editor_tool::confirm_replacing(const QString& caption, const QStringList& replaced,
                                                 const save_target& target)
{
  // The dialog asked about the name as typed only: the others are asked about here, all of them
  // named when more than the one file is among them.
  QStringList unasked;
  for (const QString& f : replaced)
    if (QFileInfo(f) != QFileInfo(target.typed)) unasked << f;
  if (unasked.isEmpty()) return true;
  // With "a" typed and "a.nii" to be replaced, only the completed name is unasked, so the short
  // question does. With "a.mhd" typed and its data file "a.raw" there too, the unasked file is not
  // the target, so the longer question names both files.
  if (unasked.size() == 1 && QFileInfo(unasked.front()) == QFileInfo(target.name)) return ask_replace(target.name);
  return ask_replace_files(caption, replaced);
}

bool welk_overlay_editor_tool::ask_replace(const QString& path)
{
  // No is the default, so pressing Enter without reading keeps the existing file.
  return QMessageBox::question(this, tr("Save overlay"),
                               tr("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName()),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// Offers a way back before a format drops part of the placement. The default is to choose another
// format, and everything except the first two buttons, closing the box included, counts as cancel.
welk_overlay_editor_tool::lossy_answer welk_overlay_editor_tool::ask_lossy_format(const QString& name, const QString& lost)
{
  QMessageBox box(QMessageBox::Warning, tr("Save overlay"),
                  tr("%1 will not keep %2.\nNIfTI, MetaImage, NRRD and v3i/v3m keep the whole placement.")
                      .arg(QFileInfo(name).fileName(), lost),
                  QMessageBox::NoButton, this);
  QPushButton* other = box.addButton(tr("Choose another format"), QMessageBox::AcceptRole);
  QPushButton* save = box.addButton(tr("Save anyway"), QMessageBox::DestructiveRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(other);
  box.exec();
  if (box.clickedButton() == other) return lossy_answer::other_format;
  if (box.clickedButton() == save) return lossy_answer::save;
  return lossy_answer::cancel;
}

bool welk_overlay_editor_tool::ask_replace_files(const QString& caption, const QStringList& paths)
{
  QStringList names;
  for (const QString& p : paths) names << QFileInfo(p).fileName();
  return QMessageBox::question(this, caption,
                               tr("These files already exist:\n%1\nDo you want to replace them?").arg(names.join('\n')),
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

QString welk_overlay_editor_tool::ask_directory(const QString& caption, const std::string& dir)
{
  return QFileDialog::getExistingDirectory(this, caption, qt_path(dir));
}

void welk_overlay_editor_tool::load_image()
{
  QString name = ask_open_file("Open Image", image_dir_, open_name_filters());
  if (!name.isEmpty()) load_image(name);
}

void welk_overlay_editor_tool::load_image(const QString& filename) { open_image(filename); }

// Returns true only when the new image is in the editor. The unsaved labels are settled before
// loading, since loading replaces what they belong to. On failure image_path_, image_dir_ and the
// recent list keep their values, so the window still describes the former image.
bool welk_overlay_editor_tool::open_image(const QString& filename)
{
  if (filename.isEmpty()) return false;
  if (!settle_unsaved_labels()) return false;
  if (!with_refusal(tr("Open image"), [&] { return editor_.document().load_image(filename); })) return false;
  const imaging::view3d_base& image = *editor_.image();
  const std::string path = local_path(filename);
  image_label_->setText(qt_path(path_strip_directory(path)) + " " + QString::number(image.ni()) + "x" +
                        QString::number(image.nj()) + "x" + QString::number(image.nk()));
  image_dir_ = path_dirname(path);
  remember_image(filename);
  update_title();
  // May put up questions and change the labels, so it comes when the window's own record of the
  // image is complete.
  offer_recovery();
  return true;
}

void welk_overlay_editor_tool::load_overlay()
{
  QString name = ask_open_file("Load overlay", overlay_dir_, open_name_filters());
  if (!name.isEmpty()) load_overlay(name);
}

// An empty name or a Cancel at the question about unsaved labels ends it with the labels as they
// are. The file enters the recent list only after it has loaded.
void welk_overlay_editor_tool::load_overlay(const QString& filename)
{
  if (filename.isEmpty() || !settle_unsaved_labels()) return;
  if (!with_refusal(tr("Load overlay"), [&] { return editor_.document().load_overlay(filename); })) return;
  remember_overlay(filename);
  // A label table found beside the overlay is read along with it. The returned text tells what
  // came of that; when it is empty the status bar keeps its present message.
  const QString table = editor_.document().load_label_table_beside(filename);
  if (!table.isEmpty()) statusBar()->showMessage(table);
}

// Runs a load while listening to the document's notices, and shows the last one in a box if the
// load fails. A load that fails without a notice stays silent, and a notice that accompanies
// success is not turned into a warning here.
bool welk_overlay_editor_tool::with_refusal(const QString& caption, const std::function<bool()>& load)
{
  QString reason;
  const QMetaObject::Connection c =
      connect(&editor_.document(), &overlay_document::notice, this, [&reason](const QString& text) { reason = text; });
  bool done = false;
  try {
    done = load();
  } catch (...) {
    // The connected lambda writes to the local variable reason, so the connection has to end on
    // every way out, an exception included; a later notice would otherwise write into a dead stack
    // frame.
    disconnect(c);
    throw;
  }
  disconnect(c);
  if (!done && !reason.isEmpty()) refused(caption, reason);
  return done;
}

void welk_overlay_editor_tool::refused(const QString& caption, const QString& reason)
{
  // Window-modal, without an event loop of its own: whatever the command was in the middle of
  // ends first, and a second refusal comes on top.
  auto* box = new QMessageBox(QMessageBox::Warning, caption, reason, QMessageBox::Ok, this);
  // open returns at once, so no caller is left to delete the box. It deletes itself when closed,
  // and the window, as its parent, takes care of one still open at the end.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void welk_overlay_editor_tool::save_overlay() { save_overlay_to_file(); }

// True only when the labels are in the file, which settle_unsaved_labels relies on before it lets
// them go. The checks run from the name to the format's losses, the files to be replaced and the
// user's consent; nothing is written until all have passed.
bool welk_overlay_editor_tool::save_overlay_to_file()
{
  const save_target target =
      ask_save_target("Save overlay", proposed_overlay_name(image_path_, qt_path(overlay_dir_)), save_name_filters());
  const QString& name = target.name;
  if (name.isEmpty()) return false;
  const QString lost = lost_placement(name, editor_.overlay().geometry().has_identity_direction());
  if (!lost.isEmpty()) {
    switch (ask_lossy_format(name, lost)) {
      case lossy_answer::save: break;
      // Starts over from the file dialog, so the new name goes through every check again, and its
      // result becomes the result of this call.
      case lossy_answer::other_format: return save_overlay_to_file();
      case lossy_answer::cancel: return false;
    }
  }
  // What the save will write and replace, before anything is: the data file of a two-file
  // format may replace a file of its own, and never one that another file or the image uses.
  const imaging::save_plan plan =
      imaging::plan_save(local_path(name), imaging::files_of_volume(local_path(editor_.image_path())));
  if (!plan.refusal.empty()) {
    std::cerr << local_path(name) << ": cannot save: " << plan.refusal << std::endl;
    refused(tr("Save overlay"), tr("Failed to save overlay to\n%1\n%2").arg(name, QString::fromStdString(plan.refusal)));
    return false;
  }
  QStringList replaced;
  for (const std::string& f : plan.replaced) replaced << qt_path(f);
  // The list comes from the plan and not from the typed name, so a data file that goes with the
  // chosen one is asked about as well.
  if (!confirm_replacing(tr("Save overlay"), replaced, target)) return false;
  if (!editor_.document().save_overlay(name)) return false;
  // The folder and the recent entry change only after a successful save, so a failed one does not
  // leave the recent list pointing at a file that was not written.
  overlay_dir_ = path_dirname(local_path(name));
  remember_overlay(name);
  return true;
}

// The document does the writing; here the name is chosen and replacing is confirmed. A name used
// just as typed gets no second question, because the dialog has already asked about it.
void welk_overlay_editor_tool::export_label_statistics()
{
  const save_target target = ask_save_target("Export label statistics",
                                             proposed_statistics_name(image_path_, qt_path(overlay_dir_)),
                                             {tr("CSV files (*.csv)"), tr("All files (*)")});
  if (target.name.isEmpty() || !confirm_replacing(tr("Export label statistics"), existing({target.name}), target))
    return;
  editor_.document().export_label_statistics(target.name);
}

namespace {

QStringList label_description_filters()
{
  // These free functions borrow the window class's tr, so that their texts are looked up with
  // those of the class.
  return {welk_overlay_editor_tool::tr("Label tables (*.txt *.label *.ctbl *.csv *.lut)"),
          welk_overlay_editor_tool::tr("All files (*)")};
}

// The save dialog's filters, each with the format it writes.
const std::vector<std::pair<QString, label_table_format>>& label_table_save_filters()
{
  // Built at the first call and kept, so the texts stay in the language in use then.
  // save_label_descriptions compares the chosen filter with these same strings, so they must not
  // differ between showing and comparing. The first entry is the one the dialog preselects.
  static const std::vector<std::pair<QString, label_table_format>> filters{
      {welk_overlay_editor_tool::tr("ITK-SNAP label descriptions (*.txt *.label)"), label_table_format::itksnap},
      {welk_overlay_editor_tool::tr("3D Slicer colour table (*.ctbl)"), label_table_format::slicer},
      {welk_overlay_editor_tool::tr("3D Slicer colour table, CSV (*.csv)"), label_table_format::slicer_csv},
      {welk_overlay_editor_tool::tr("FreeSurfer colour table (*.txt)"), label_table_format::freesurfer},
      {welk_overlay_editor_tool::tr("FSL lookup table (*.lut)"), label_table_format::fsl},
  };
  return filters;
}

}  // namespace

// Reads a table chosen by the user and tells how many rows were used, skipped or left out. Failure
// gets both a status message and a box, since the colours stay as they were and the user might not
// notice.
void welk_overlay_editor_tool::load_label_descriptions()
{
  const QString name = ask_open_file("Load label descriptions", overlay_dir_, label_description_filters());
  if (name.isEmpty()) return;
  std::size_t rows = 0, skipped = 0, beyond = 0;
  std::string reason, first_skipped;
  const bool loaded = editor_.document().load_label_table(name, &rows, &skipped, &reason, &beyond, &first_skipped);
  const QString file = QFileInfo(name).fileName();
  if (!loaded) {
    const QString text = tr("%1: %2; labels unchanged").arg(file, QString::fromLocal8Bit(reason.c_str()));
    statusBar()->showMessage(text, report_ms);
    refused(tr("Load label descriptions"), text);
  } else {
    QString text = rows == 1 ? tr("%1: 1 label described").arg(file) : tr("%1: %2 labels described").arg(file).arg(rows);
    text += overlay_document::skipped_rows_text(skipped, first_skipped);
    if (beyond == 1) text += tr(", 1 row past 65535 left out");
    if (beyond > 1) text += tr(", %1 rows past 65535 left out").arg(beyond);
    statusBar()->showMessage(text);
  }
  // Set after a failed read too, so the next dialog opens in the folder where the user was
  // looking.
  overlay_dir_ = path_dirname(local_path(name));
}

void welk_overlay_editor_tool::save_label_descriptions()
{
  QStringList filters;
  for (const auto& f : label_table_save_filters()) filters << f.first;
  filters << tr("All files (*)");
  const save_target target = ask_save_target(
      "Save label descriptions", proposed_label_table_name(image_path_, qt_path(overlay_dir_)), filters);
  if (target.name.isEmpty() || !confirm_replacing(tr("Save label descriptions"), existing({target.name}), target))
    return;
  // The chosen filter's format; with All files, the extension's.
  std::optional<label_table_format> format;
  // The chosen text is looked up among the pairs: the FSL filter gives the fsl format. All files
  // is not among them, so format stays empty and save_label_table has only the name to go by.
  for (const auto& f : label_table_save_filters())
    if (f.first == target.filter) format = f.second;
  // A name typed with another table's extension under the first filter writes that table.
  if (format == label_table_format::itksnap) format.reset();
  if (!editor_.document().save_label_table(target.name, format)) return;
  overlay_dir_ = path_dirname(local_path(target.name));
}

// Words the result for the status bar and tells three outcomes apart: slices were filled, gaps
// were found but had nothing to fill, or there was no gap at all. A label with a name is shown
// with it, as in "7 (Liver)".
QString welk_overlay_editor_tool::interpolation_text(label_value label, const QString& name, imaging::slice_format f,
                                                     const blobs::interpolation_result& r)
{
  const QString which = name.isEmpty() ? QString::number(label) : QString("%1 (%2)").arg(label).arg(name);
  // The anatomical views show formats with reversed axes; the normal is the plain format's.
  const imaging::slice_format plain = imaging::unflipped(f);
  const char* axis = (plain == imaging::slice_format::IJ || plain == imaging::slice_format::JI)   ? "k"
                     : (plain == imaging::slice_format::IK || plain == imaging::slice_format::KI) ? "j"
                                                                                                   : "i";
  if (r.slices_filled > 0) {
    const QString filled = r.slices_filled == 1 ? tr("1 slice filled") : tr("%1 slices filled").arg(r.slices_filled);
    return tr("Interpolated label %1 along %2: %3").arg(which, axis, filled);
  }
  if (r.gaps > 0)
    return tr("Nothing to interpolate for label %1 along %2: no empty voxel between its slices to fill").arg(which, axis);
  return tr("Nothing to interpolate for label %1 along %2: no gap between slices holding it").arg(which, axis);
}

void welk_overlay_editor_tool::interpolate_between_slices()
{
  // Label and view are noted before the work starts, so the report names what was worked on even
  // if the choice changes meanwhile.
  const label_value label = editor_.active_label();
  const imaging::slice_format f = editor_.active_slice_format();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const blobs::interpolation_result r = editor_.interpolate_between_slices(f);
  // Qt stacks override cursors, so this must match the one set above and come before the return
  // below, or the wait cursor would stay over the whole program.
  QApplication::restoreOverrideCursor();
  // The editor has said why already.
  if (editor_.interpolation_short_of_memory()) return;
  report(editor_.interpolation_cancelled() ? tr("Interpolation cancelled: the labels are as they were")
                                           : interpolation_text(label, label_name(label), f, r));
}

// Writes the labels' surfaces to one or several files on another thread while the window stays
// alive. The names are settled first, then follow_busy holds back the other commands, and the
// result is reported once the task has ended.
void welk_overlay_editor_tool::export_surfaces()
{
  const welk_overlay& overlay = editor_.overlay();
  const std::vector<imaging::label_value> labels = surfaces::labels_present(overlay.voxels());
  if (labels.empty()) {
    report(tr("No labels to export"));
    return;
  }
  // The name is taken as typed, without an extension added, because surface_files works out the
  // real paths from it together with the filter and the labels.
  const save_target target = ask_save_target(
      tr("Export label surfaces"), proposed_surface_name(image_path_, qt_path(overlay_dir_)), surface_export_filters(), false);
  if (target.typed.isEmpty()) return;
  const std::vector<surface_file> files = surface_files(target.typed, target.filter, labels);
  QStringList paths;
  // The typed path is left out, since the dialog has already asked about replacing it; only the
  // further files can need a question.
  for (const surface_file& f : files)
    if (f.path != target.typed) paths << f.path;
  if (!confirm_replacing(tr("Export label surfaces"), existing(paths), target)) return;

  // The work reads a copy on its own thread, while the window repaints and offers Cancel.
  const imaging::label_volume voxels = overlay.voxels().deep_copy();
  const imaging::volume_geometry geometry = overlay.geometry();
  // Progress is counted in meshes and not in files, as files may hold different numbers of labels.
  // With one file of 1 label and another of 3 there are 4 meshes, and the first one finished
  // reports 0.25.
  std::size_t meshes = 0;
  for (const surface_file& f : files) meshes += f.labels.size();
  std::size_t written = 0;
  QString failed, why;
  background_task task(tr("Exporting label surfaces"));
  // Lets closeEvent cancel the export. It points to a local object, so it has to be null again
  // before this method ends.
  exporting_ = &task;
  connect(&task, &background_task::started, this, [this, &task] { task.show_dialog_over(this); });
  follow_busy(true);
  bool finished = false;
  try {
    // The function fills written, failed and why by reference while this method waits in run; they
    // are read only after run has come back.
    finished = task.run([&](const imaging::io_progress& p) {
      std::size_t made = 0;
      auto one_more = [&] {
        ++made;
        if (p.report) p.report(double(made) / double(meshes));
      };
      for (const surface_file& f : files) {
        std::string reason;
        if (!write_surface_file(f, voxels, geometry, &reason, p.cancel, one_more)) {
          // Writing also stops with false when the user cancels, and that is not an error: failed
          // stays empty and the code below reports a cancelled export instead.
          if (!(p.cancel && p.cancel->load())) {
            failed = f.path;
            why = QString::fromStdString(reason);
          }
          // The first failure ends the export. Files finished before it stay on the disk.
          return;
        }
        ++written;
      }
    });
  } catch (const std::bad_alloc&) {
    // Which file was under way is not known here, so the message names the first.
    failed = files.front().path;
    why = tr("not enough memory");
  }
  // Cleared before follow_busy, because that call may queue the close the user asked for, and
  // closeEvent must then find no export under way.
  exporting_ = nullptr;
  follow_busy(editor_.busy());
  if (!failed.isEmpty()) {
    refused(tr("Export label surfaces"), tr("Failed to export label surfaces to\n%1\n%2").arg(failed, why));
    return;
  }
  if (!finished) {
    report(written == 0 ? tr("Surface export cancelled: no file written")
                        : tr("Surface export cancelled: %1 of %2 files written").arg(written).arg(files.size()));
    return;
  }
  const QString what = labels.size() == 1 ? tr("the surface of label %1").arg(labels.front())
                                         : tr("the surfaces of %1 labels").arg(labels.size());
  report(files.size() == 1 ? tr("Exported %1 to %2").arg(what, files.front().path)
                                             : tr("Exported %1 to %2 files in %3")
                                                   .arg(what)
                                                   .arg(files.size())
                                                   .arg(QFileInfo(files.front().path).path()));
}

void welk_overlay_editor_tool::remember_image(const QString& filename)
{
  // The absolute path is the key under which the recent list and offer_recovery find this image
  // again, whatever folder the program was started in.
  image_path_ = QFileInfo(filename).absoluteFilePath();
  recent_.add_image(image_path_);
  rebuild_recent_menu();
  // Written at once and not just on closing, so the list outlasts a session that ends without a
  // proper close.
  save_settings();
}

void welk_overlay_editor_tool::remember_overlay(const QString& filename)
{
  // A recent overlay is stored with its image. Without an image opened from a file there is no
  // entry to attach it to.
  if (image_path_.isEmpty()) return;
  recent_.set_overlay(image_path_, QFileInfo(filename).absoluteFilePath());
  rebuild_recent_menu();
  save_settings();
}

QString welk_overlay_editor_tool::help_text()
{
  return tr("Tool to edit overlay on 3D image volumes\n"
            "In slice views:\n"
            "  Drag cross-hair lines to show different slices\n"
            "  A/Z keys to move through slices\n"
            "  Q/W keys increase/decrease value mapped to black\n"
            "  E/R keys increase/decrease value mapped to white\n"
            "  N key displays full intensity range\n"
            "  U key unzooms to display whole image\n"
            "  Cntr-N/M to decrease/increase opacity.\n"
            "In projection view:\n"
            "  A/Z and S/D change viewpoint\n"
            "  M toggles moving on/off\n");
}

void welk_overlay_editor_tool::set_up_drops()
{
  setAcceptDrops(true);
  // The views would take a drag for their scenes and refuse it; without them it reaches the window.
  for (QWidget* w : findChildren<QWidget*>()) w->setAcceptDrops(false);
}

// True means that a file was accepted, not that it has loaded: the loading is still to come. With
// Ctrl held at the moment of the drop the file is an overlay, otherwise an image.
bool welk_overlay_editor_tool::drop_files(const QMimeData* data, Qt::KeyboardModifiers modifiers)
{
  const QString file = dropped_file(data);
  if (file.isEmpty()) return false;
  const bool as_overlay = modifiers.testFlag(Qt::ControlModifier);
  // Loading may take a while: not while the dragging program waits for the drop to finish.
  QTimer::singleShot(0, this, [this, file, as_overlay] {
    if (as_overlay) load_overlay(file);
    else load_image(file);
  });
  return true;
}

namespace {

// Takes a drag or drop that carries a local file, as a copy, so that the dragging program never
// deletes the file as after a move.
bool take_as_copy(QDropEvent* event)
{
  if (dropped_file(event->mimeData()).isEmpty() || !(event->possibleActions() & Qt::CopyAction)) {
    event->ignore();
    return false;
  }
  // The drag may propose a move, so the action is set to copy by hand and then accepted;
  // acceptProposedAction would restore the proposal.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  return true;
}

}  // namespace

// Enter, move and drop all apply the same test, so the pointer shows during the drag what the drop
// will do. Qt sends the later events only after an accepted enter.
void welk_overlay_editor_tool::dragEnterEvent(QDragEnterEvent* event) { take_as_copy(event); }

void welk_overlay_editor_tool::dragMoveEvent(QDragMoveEvent* event) { take_as_copy(event); }

void welk_overlay_editor_tool::dropEvent(QDropEvent* event)
{
  if (take_as_copy(event)) drop_files(event->mimeData(), event->modifiers());
}

// Closing may take two rounds. While work is under way the request is only noted and the work
// cancelled; follow_busy then closes the window again, and that round asks about unsaved labels
// and writes the settings. Cancel at that question keeps the window open.
void welk_overlay_editor_tool::closeEvent(QCloseEvent* event)
{
  // A file being read or written is cancelled first; the window closes when it has stopped.
  if (editor_.busy() || exporting_) {
    close_after_work_ = true;
    editor_.cancel_work();
    if (exporting_) exporting_->cancel();
    event->ignore();
    return;
  }
  if (!settle_unsaved_labels()) {
    event->ignore();
    return;
  }
  save_settings();
  QMainWindow::closeEvent(event);
}

// Called when work starts and when it ends, by the editor's signal and by export_surfaces. Quit
// stays enabled, since closing is the way to cancel and leave at once. A new command that reads
// files or changes labels belongs in the list below.
void welk_overlay_editor_tool::follow_busy(bool busy)
{
  // What would start another file operation or change the labels waits for the one under way.
  for (QAction* a : {open_image_action_, load_overlay_action_, save_overlay_action_, clear_action_, undo_action_, redo_action_,
                     open_folder_action_, export_statistics_action_, export_surfaces_action_, interpolate_action_,
                     load_labels_action_, save_labels_action_})
    if (a) a->setEnabled(!busy);
  if (recent_menu_) recent_menu_->setEnabled(!busy && !recent_.entries().empty());
  if (!busy) {
    // The loop above has just enabled both without regard to the history, so their real state is
    // set again here.
    undo_action_->setEnabled(editor_.history().can_undo());
    redo_action_->setEnabled(editor_.history().can_redo());
  }
  if (!busy && close_after_work_) {
    // Cleared before the close is queued, so if the user answers Cancel to the question about
    // unsaved labels, the next finished work does not try to close the window again.
    close_after_work_ = false;
    // Queued and not called directly, because the caller may still be in the middle of its work:
    // export_surfaces has its report to give after this returns.
    QTimer::singleShot(0, this, &QWidget::close);
  }
}

// The text is written out by hand and nothing ties it to the actions or views, so a changed key or
// mouse habit has to be changed here as well.
QString welk_overlay_editor_tool::keys_and_mouse_text()
{
  auto table = [](const QString& title, const QList<QPair<QString, QString>>& rows) {
    QString html = "<h3>" + title + "</h3><table cellspacing=\"4\">";
    // Both columns are escaped, so a key such as < or & shows as itself instead of being read as
    // markup. Titles go in as they are and must therefore be valid HTML.
    for (const auto& r : rows) html += "<tr><td><b>" + r.first.toHtmlEscaped() + "</b></td><td>" + r.second.toHtmlEscaped() + "</td></tr>";
    return html + "</table>";
  };
  QString html;
  html += table(tr("Window (in any view)"),
                {{tr("Ctrl+O, Ctrl+L"), tr("open an image, load an overlay")},
                 {tr("Ctrl+P or Ctrl+S"), tr("save the overlay")},
                 {tr("Ctrl+Z; Ctrl+Shift+Z or Ctrl+Y"), tr("undo; redo")},
                 {tr("Ctrl+C"), tr("clear the overlay (asks first; undoable)")},
                 {tr("Ctrl+I"), tr("interpolate the brush's label between slices across the view under the mouse or "
                                   "with the focus")},
                 {tr("Ctrl+M, Ctrl+N"), tr("overlay more, less opaque")},
                 {tr("[, ]"), tr("brush smaller, larger by half a pixel")},
                 {tr("Ctrl+H"), tr("help")},
                 {tr("Ctrl+Q"), tr("quit (asks about unsaved labels)")},
                 {tr("0 to 9"), tr("centre the views on that object")}});
  html += table(tr("Slice views: keys"),
                {{tr("A, Z or Page Up, Page Down"), tr("next, previous slice")},
                 {tr("Home, End"), tr("first, last slice")},
                 {tr("Q, W / E, R"), tr("move the value shown as black / as white down, up (the numbers in the status "
                                        "bar)")},
                 {tr("N"), tr("full intensity range")},
                 {tr("T"), tr("window from the slice's histogram (5 % to 95 %), on or off")},
                 {tr("Shift+T"), tr("robust window: 0.5 % to 99.5 % of the whole image's values (View → Window "
                                    "and level has more presets)")},
                 {tr("U"), tr("fit the whole slice")},
                 {tr("H"), tr("hide or show the cross-hair lines")},
                 {tr("+, −"), tr("zoom in, out")}});
  html += table(tr("Slice views: mouse in every mode and both settings"),
                {{tr("middle-drag"), tr("pan")},
                 {tr("Shift+left-drag"), tr("window: right widens it, up raises the level; window and level in the "
                                            "status bar")},
                 {tr("right-click"), tr("the menu of the blob under the mouse (fill, delete, recolour)")},
                 {tr("first click while another window is active"), tr("brings this window to the front only")}});
  html += table(tr("Slice views: mouse, as built (View → Mouse and keys)"),
                {{tr("wheel"), tr("zoom about the view's centre; away from you zooms out")},
                 {tr("press on a cross-hair line"), tr("drag the line, in every mode")},
                 {tr("keys"), tr("go to the view with the focus (the one clicked last)")}});
  html += table(tr("Slice views: mouse, as in other editors (View → Mouse and keys)"),
                {{tr("wheel"), tr("next (away from you) or previous slice of the view under the mouse")},
                 {tr("Shift+wheel"), tr("ten slices at a time")},
                 {tr("Ctrl+wheel"), tr("zoom about the mouse; towards you zooms in")},
                 {tr("press on a cross-hair line"), tr("drags the line in the hand mode; in the other modes the "
                                                       "tool acts there (the brush paints)")},
                 {tr("keys"), tr("go to the view under the mouse")}});
  html += table(tr("Tools (left button)"),
                {{tr("four arrows (hand)"), tr("drag to pan; click to move the cross-hairs there")},
                 {tr("dots, square"), tr("brush: press and drag to paint (black erases); \"3D\" paints a ball")},
                 {tr("grow"), tr("press on a blob to grow it; drag to keep growing")},
                 {tr("threshold"), tr("press on a blob, drag left or right; the threshold shows in the status bar")},
                 {tr("fill"), tr("click on a blob to fill its holes")},
                 {tr("delete"), tr("click on a blob to delete it")}});
  html += table(tr("3D view"),
                {{tr("A, Z, S, D"), tr("turn the view")},
                 {tr("M"), tr("stop or restart the turning")},
                 {tr("+, −"), tr("zoom")},
                 {tr("middle-drag"), tr("pan (both settings)")},
                 {tr("left-drag"), tr("as built: pan; as in other editors: turn the view (its own turning stops)")},
                 {tr("wheel"), tr("as built: zoom about the centre; as in other editors: zoom about the mouse, "
                                  "towards you zooms in")}});
  html += table(tr("Label statistics panel"),
                {{tr("double-click a colour"), tr("choose another")},
                 {tr("double-click a name or an opacity"), tr("edit it; Enter keeps, Escape drops")},
                 {tr("Shown box"), tr("hide or show the label in every view")},
                 {tr("Add label…"), tr("a new label's value, name and colour (also in the Edit menu)")}});
  return html;
}

void welk_overlay_editor_tool::show_keys_and_mouse()
{
  QMessageBox box(QMessageBox::NoIcon, tr("Keys and mouse"), keys_and_mouse_text(), QMessageBox::Ok, this);
  // Set explicitly because the text is HTML; the tables must not depend on Qt's guess at the
  // format.
  box.setTextFormat(Qt::RichText);
  box.exec();
}

void welk_overlay_editor_tool::show_help()
{
  QMessageBox::information(this, tr("welk_overlay_editor_tool"), help_text(), QMessageBox::Ok, QMessageBox::NoButton);
}
