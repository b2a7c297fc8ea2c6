/*
 * Drives the whole overlay editor window through Qt Test: its menus, status bar, file dialogs,
 * message boxes, shortcuts and the static functions that build its texts. A typical test builds
 * its own window, triggers an action or types a key, then reads back labels, editor state or
 * voxels. File dialogs go through scripted_tool, whose answers are queued before the trigger and
 * whose asked list holds what was requested. Message boxes need a box_closer or box_answerer in
 * place before the trigger, and its fields are read afterwards. Tests that load or save share one
 * temporary folder, where a small head volume is written once before they run.
 */
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <string>
#include <vector>

#include "app/path_utils.h"
#include "app/welk_overlay_editor_tool.h"
#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/tools/edit_tool.h"
#include "editor/tool_column.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"

using namespace editor_test;
using app_test::scripted_tool;
using app_test::write_volume;

namespace {

// n is the position in actions_in_order(), from 0 for Open Image to 6 for Help as actions_data()
// lists them. Other tests pass these numbers bare, so a new order changes what they trigger.
QAction* action(welk_overlay_editor_tool& w, int n) { return w.actions_in_order().at(n); }

// Compared as a whole string in help_box() and shortcuts(), so a change of wording, spacing or
// line break in the tool's own text has to be made here as well.
const QString help_text =
    "Tool to edit overlay on 3D image volumes\nIn slice views:\n  Drag cross-hair lines to show different slices\n"
    "  A/Z keys to move through slices\n  Q/W keys increase/decrease value mapped to black\n"
    "  E/R keys increase/decrease value mapped to white\n  N key displays full intensity range\n"
    "  U key unzooms to display whole image\n  Cntr-N/M to decrease/increase opacity.\nIn projection view:\n"
    "  A/Z and S/D change viewpoint\n  M toggles moving on/off\n";

// Restores the working directory when a test leaves.
struct current_dir_guard {
  // Read when the guard is constructed, so the guard must be declared before the directory is
  // changed.
  QString saved = QDir::currentPath();
  // A failing QVERIFY or QCOMPARE leaves the test by a plain return, so restoring in the
  // destructor covers that way out too.
  ~current_dir_guard() { QDir::setCurrent(saved); }
};

}  // namespace

// Qt Test runs the private slots: initTestCase() once, init() before each test and each data row,
// and a slot ending in _data to supply the rows for the slot named without it.
class test_welk_overlay_editor_tool : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Path of the volume that the loading tests share; they expect its label to read "head.gipl
  // 6x5x4", so the size written in initTestCase() and those texts go together.
  QString head_;  // 6 x 5 x 4 voxels

 private slots:
  void initTestCase()
  {
    // A failure here makes Qt Test skip the tests that follow, so they can rely on the folder and
    // the volume.
    QVERIFY(dir_.isValid());
    head_ = write_volume(dir_.filePath("head.gipl"), 6, 5, 4);
    QVERIFY(!head_.isEmpty());
  }

  // Every window starts from no remembered settings.
  void init() { QSettings().clear(); }

  // One row for each action of actions_in_order(), with n as its index there. The ampersands are
  // part of the compared text, so the keyboard mnemonics are checked too.
  void actions_data()
  {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QString>("menu");
    QTest::addColumn<int>("place");  // position among the seven within its menu
    QTest::newRow("open image") << 0 << "&Open Image" << "Ctrl+O" << "Open an image" << "&File" << 0;
    QTest::newRow("load overlay") << 1 << "&Load Overlay" << "Ctrl+L" << "Load a set of overlay" << "&File" << 1;
    QTest::newRow("save overlay") << 2 << "Save &overlay" << "Ctrl+P" << "Save overlay to file" << "&File" << 2;
    // Place 3 counts only the seven listed actions: in the full File menu other entries and
    // separators stand between Save overlay and this one.
    QTest::newRow("clear overlay") << 3 << "&Clear overlay" << "Ctrl+C" << "Remove all overlay." << "&File" << 3;
    QTest::newRow("more opaque") << 4 << "&More opaque" << "Ctrl+M" << "Make overlay more opaque." << "&View" << 0;
    QTest::newRow("less opaque") << 5 << "&Less opaque" << "Ctrl+N" << "Make overlay less opaque." << "&View" << 1;
    QTest::newRow("help") << 6 << "&Help" << "Ctrl+H" << "Help: Show help information" << "&Help" << 0;
  }

  // Checks one action's texts and shortcut, then searches the menu bar for the menu holding it and
  // works out its place there.
  void actions()
  {
    QFETCH(int, n);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    QFETCH(QString, tip);
    QFETCH(QString, menu);
    QFETCH(int, place);
    welk_overlay_editor_tool w;
    QCOMPARE(w.actions_in_order().size(), 7);
    QAction* a = action(w, n);
    QCOMPARE(a->text(), text);
    QCOMPARE(a->shortcut(), QKeySequence(shortcut));
    QCOMPARE(a->statusTip(), tip);
    QCOMPARE(a->parent(), &w);
    // Stays null when no top-level menu holds the action, which the check after the loop turns
    // into a failure before the pointer is used.
    QMenu* holder = nullptr;
    for (QAction* m : w.menuBar()->actions())
      if (m->menu() && m->menu()->actions().contains(a)) holder = m->menu();
    QVERIFY(holder);
    QCOMPARE(holder->title(), menu);
    // Keeps only the listed actions in menu order, so entries added around them leave the expected
    // place unchanged. In View this leaves More opaque at 0 and Less opaque at 1.
    QList<QAction*> seven;
    for (QAction* in_menu : holder->actions())
      if (w.actions_in_order().contains(in_menu)) seven << in_menu;
    QCOMPARE(seven.indexOf(a), place);
  }

  // The Tools menu is the registry's list, and it and the tool column show the same choice.
  void tools_menu_follows_the_registry()
  {
    welk_overlay_editor_tool w;
    const QList<QAction*> entries = w.tools_menu()->actions();
    QCOMPARE(entries.size(), int(edit_tools::registry().size()));
    // Menu entries and registry are compared index by index, so their order must agree, and the
    // first registered tool must be the one checked at the start.
    for (int n = 0; n < entries.size(); ++n) {
      QCOMPARE(entries[n]->text(), edit_tools::registry()[std::size_t(n)]->title());
      QCOMPARE(entries[n]->isChecked(), n == 0);
    }
    // Looked up by the identifier in the action's data, not by the title shown, so a reworded
    // title does not break the search.
    QAction* fill = nullptr;
    for (QAction* a : entries)
      if (a->data().toString() == "fill") fill = a;
    QVERIFY(fill);
    // One trigger in the menu has to reach three places: the editor's tool name, the button in the
    // column and the overlay's mouse action.
    fill->trigger();
    QCOMPARE(w.editor()->tool_name(), QString("fill"));
    QVERIFY(w.editor()->tools()->tool_button("fill")->isChecked());
    QCOMPARE(w.editor()->overlay().mouse_action(), overlay_action::fill);
    // Chosen from the column, the menu follows.
    w.editor()->tools()->tool_button("grow")->click();
    QCOMPARE(w.editor()->tool_name(), QString("grow"));
    // Demands a check mark on the grow entry and on no other, so the earlier fill entry must have
    // been switched off.
    for (QAction* a : entries) QCOMPARE(a->isChecked(), a->data().toString() == "grow");
  }

  void menus_and_start_state()
  {
    welk_overlay_editor_tool w;
    QStringList titles;
    for (QAction* m : w.menuBar()->actions()) titles << m->text();
    QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Tools", "&Help"}));
    // Open Image, then the folder and recent entries, then the overlay's entries with the exports
    // and the label descriptions, then Quit.
    QStringList file;
    // Separators are written as "-", so the comparison covers the grouping of the entries as well
    // as their order.
    for (QAction* a : w.menuBar()->actions()[0]->menu()->actions()) file << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(file, (QStringList{"&Open Image", "Open &DICOM folder\u2026", "Open &recent", "-", "&Load Overlay",
                                "Save &overlay", "&Export label statistics\u2026", "Export label surfaces\u2026",
                                "Load label &descriptions\u2026", "Save label d&escriptions\u2026", "-",
                                "&Clear overlay", "-", "&Quit"}));
    const QList<QAction*> edit = w.menuBar()->actions()[1]->menu()->actions();
    // Four entries counting the separator: undo, redo, the separator and interpolation.
    QCOMPARE(edit.size(), 4);
    QCOMPARE(edit[0], w.undo_action());
    QCOMPARE(edit[1], w.redo_action());
    QVERIFY(edit[2]->isSeparator());
    QCOMPARE(edit[3], w.interpolate_action());
    // The opacity, the orientation, the statistics panel, the brush's size, the labels in 3D.
    QStringList view;
    for (QAction* a : w.menuBar()->actions()[2]->menu()->actions()) view << (a->isSeparator() ? "-" : a->text());
    QCOMPARE(view, (QStringList{"&More opaque", "&Less opaque", "-", "&Anatomical orientation",
                                "&Radiological convention", "&Neurological convention", "Mouse and &keys", "-", "Label statistics", "-",
                                "Smaller brush", "Larger brush", "-", "Labels in 3D"}));
    // Index 4 is Help, which holds the help action and the entry for keys and mouse. The Tools
    // menu at index 3 has its own test above.
    QCOMPARE(w.menuBar()->actions()[4]->menu()->actions().size(), 2);
    QCOMPARE(w.menuBar()->actions()[4]->menu()->actions()[1], w.keys_and_mouse_action());
    QCOMPARE(w.centralWidget(), w.editor());
    QVERIFY(w.image_label());
    QVERIFY(w.statusBar()->isAncestorOf(w.image_label()));
    QVERIFY(w.image_label()->text().isEmpty());
    // Both directories begin as "./" with the slash; a loaded bare file name gives "." instead, as
    // bare_file_name() checks.
    QCOMPARE(w.image_dir(), std::string("./"));
    QCOMPARE(w.overlay_dir(), std::string("./"));
  }

  // The entries for interpolation and the labels in 3D.
  void label_entries()
  {
    welk_overlay_editor_tool w;
    QAction* interpolate = w.interpolate_action();
    QCOMPARE(interpolate->text(), QString("Interpolate between slices"));
    QCOMPARE(interpolate->shortcut(), QKeySequence("Ctrl+I"));
    QVERIFY(!interpolate->statusTip().isEmpty());
    QAction* in_3d = w.labels_in_3d_action();
    QCOMPARE(in_3d->text(), QString("Labels in 3D"));
    QVERIFY(in_3d->isCheckable());
    QVERIFY(in_3d->isChecked());
    QVERIFY(w.editor()->overlay().surfaces_shown());
    // Triggered twice, so the test sees the surfaces go away and come back, and not only a single
    // change.
    in_3d->trigger();
    QVERIFY(!w.editor()->overlay().surfaces_shown());
    in_3d->trigger();
    QVERIFY(w.editor()->overlay().surfaces_shown());
    QCOMPARE(w.export_surfaces_action()->text(), QString("Export label surfaces\u2026"));
  }

  // Ctrl+I in a slice view holding the focus reaches the window's entry, across that view's
  // normal; the plain letter I does nothing there. The status bar reports what was done.
  void interpolate_key_in_a_focused_view_data()
  {
    QTest::addColumn<int>("display");
    QTest::addColumn<bool>("anatomical");
    QTest::addColumn<QString>("message");
    // The test volume lies square to the patient: the anatomical views cut the same planes, their
    // axes reversed.
    for (const bool anatomical : {false, true}) {
      const QByteArray turned = anatomical ? ", anatomical" : "";
      QTest::newRow("display 1" + turned) << 1 << anatomical << "Interpolated label 2 along k: 3 slices filled";
      QTest::newRow("display 2" + turned) << 2 << anatomical << "Interpolated label 2 along i: 3 slices filled";
      QTest::newRow("display 3" + turned) << 3 << anatomical << "Interpolated label 2 along j: 3 slices filled";
    }
  }
  void interpolate_key_in_a_focused_view()
  {
    QFETCH(int, display);
    QFETCH(bool, anatomical);
    QFETCH(QString, message);
    welk_overlay_editor_tool w;
    w.orientation_action()->setChecked(anatomical);
    w.show();
    w.activateWindow();
    // Key presses and focus depend on an active window, so the test waits for the activation
    // before it goes on.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    welk_overlay_editor* e = w.editor();
    e->select_tool("red");
    // Squares on slices 4 and 8 across every normal at once: a cube's two opposite faces.
    volume& v = e->overlay().voxels().bytes();
    // a takes only 4 and 8 and is used as the index along the display's normal: k for display 1, i
    // for display 2, j for display 3. Slices 5, 6 and 7 between the two squares are empty, which
    // gives the 3 slices in the expected message.
    for (unsigned a = 4; a <= 8; a += 4)
      for (unsigned b = 10; b < 20; ++b)
        for (unsigned c = 10; c < 20; ++c) {
          if (display == 1) v(b, c, a) = 2;
          if (display == 2) v(a, c, b) = 2;
          if (display == 3) v(b, a, c) = 2;
        }
    // The voxels were written straight into the volume, so the overlay has to announce the change
    // and the editor has to record it before the key is tried.
    e->overlay().announce_change();
    e->record_state();
    welk_slice_display* d = e->display()->display(display);
    d->view()->setFocus();
    // Focus can arrive only after events have been processed, so this polls for it instead of
    // checking once.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(d->view()));
    // Kept to show later that interpolating does not move the view to another slice.
    const unsigned slice = d->slice();

    QTest::keyClick(d->view(), Qt::Key_I);
    // These three voxels lie halfway through the gap, at slice 6, and inside the squares, for the
    // normals k, i and j in turn. All of them empty means the plain letter filled nothing.
    QCOMPARE(int(v(14, 14, 6)) + int(v(6, 14, 14)) + int(v(14, 6, 14)), 0);
    QTest::keyClick(d->view(), Qt::Key_I, Qt::ControlModifier);
    QCOMPARE(w.statusBar()->currentMessage(), message);
    // Looks only at the voxel for this display's normal, which must now carry label 2 like the
    // squares on both sides.
    QCOMPARE(int(display == 1 ? v(14, 14, 6) : display == 2 ? v(6, 14, 14) : v(14, 6, 14)), 2);
    QCOMPARE(d->slice(), slice);
    QVERIFY(e->undo_button()->isEnabled());
  }

  // No room for interpolation's copy: the status bar says why, in place of an outcome, and the
  // labels and history stay as they were. A failed load says why there too.
  void refusals_in_the_status_bar()
  {
    welk_overlay_editor_tool w;
    welk_overlay_editor* e = w.editor();
    // The same voxel on slices 2 and 6 leaves slices 3, 4 and 5 as a gap, so there is work to do
    // and the refusal can only come from the memory limit.
    for (unsigned k : {2u, 6u}) e->overlay().voxels().bytes()(3, 3, k) = 1;
    e->record_state();
    const std::uint64_t recorded = e->history().state_id();
    editor_test::console_capture quiet;
    imaging::set_volume_memory_budget(4096);
    w.interpolate_action()->trigger();
    // The limit is set by a free function and not on the window, so it would outlast this test. It
    // is set again before the checks, because a failing check returns at once.
    imaging::set_volume_memory_budget(0);
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("Interpolation not started: it needs 1 MB, more than the 4 KB of memory allowed"));
    // Slice 4 is the middle of the gap between 2 and 6, so a fill that had gone ahead would show
    // here.
    QCOMPARE(int(e->overlay().voxels().bytes()(3, 3, 4)), 0);
    QCOMPARE(e->history().state_id(), recorded);

    QTemporaryDir dir;
    const QString missing = dir.filePath("missing.nii");
    QVERIFY(!e->load_image(missing));
    // The message names the file without its folder, which keeps the expected text independent of
    // the temporary path.
    QCOMPARE(w.statusBar()->currentMessage(), QString("missing.nii: cannot read: No such file or directory"));
  }

  // Nothing to fill: the status bar says so and nothing is recorded.
  void nothing_to_interpolate()
  {
    welk_overlay_editor_tool w;
    welk_overlay_editor* e = w.editor();
    // A single voxel puts the label on one slice only, so there is no second slice to fill towards
    // and no gap.
    e->overlay().voxels().bytes()(3, 3, 3) = 1;
    e->record_state();
    const std::uint64_t recorded = e->history().state_id();
    // The window is never shown, so no slice view holds the focus; the expected axis is then k.
    w.interpolate_action()->trigger();
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("Nothing to interpolate for label 1 along k: no gap between slices holding it"));
    QCOMPARE(e->history().state_id(), recorded);
    // The mouse readout makes room for the message while it stands.
    QVERIFY(w.mouse_label()->isHidden());
    w.statusBar()->clearMessage();
    QVERIFY(!w.mouse_label()->isHidden());
  }

  void interpolation_text_data()
  {
    // The slice format travels as an int and is cast back in the test, which spares the enum a
    // meta type declaration.
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<unsigned>("gaps");
    QTest::addColumn<unsigned>("filled");
    QTest::addColumn<QString>("text");
    // A count of one must give "slice" and not "slices". The axis named is the one missing from
    // the format: JK leaves i, KI leaves j, IJ and JI leave k.
    QTest::newRow("one slice") << int(imaging::slice_format::JK) << "" << 1u << 1u
                               << "Interpolated label 7 along i: 1 slice filled";
    // Gaps and slices differ here, 2 against 12, so the row shows that the text reports the slices
    // filled. A name, when there is one, follows the label number in brackets.
    QTest::newRow("named") << int(imaging::slice_format::KI) << "Liver" << 2u << 12u
                           << "Interpolated label 7 (Liver) along j: 12 slices filled";
    // Reversing one or both axes of a format leaves its plane as it was, so the axis named must
    // not change.
    QTest::newRow("reversed axes") << int(imaging::flipped(imaging::slice_format::IJ, true, true)) << "" << 2u << 3u
                                   << "Interpolated label 7 along k: 3 slices filled";
    QTest::newRow("reversed rows") << int(imaging::flipped(imaging::slice_format::KI, false, true)) << "" << 2u << 3u
                                   << "Interpolated label 7 along j: 3 slices filled";
    // A gap exists but nothing was filled, which needs a different reason from the one for no gap
    // at all, tested in nothing_to_interpolate().
    QTest::newRow("no room") << int(imaging::slice_format::JI) << "" << 1u << 0u
                             << "Nothing to interpolate for label 7 along k: no empty voxel between its slices to fill";
  }
  void interpolation_text()
  {
    QFETCH(int, format);
    QFETCH(QString, name);
    QFETCH(unsigned, gaps);
    QFETCH(unsigned, filled);
    QFETCH(QString, text);
    blobs::interpolation_result r;
    r.gaps = gaps;
    r.slices_filled = filled;
    QCOMPARE(welk_overlay_editor_tool::interpolation_text(7, name, imaging::slice_format(format), r), text);
  }

  void label_after_loading_real_image()
  {
    const QString ch2 = "/usr/share/mricron/templates/ch2.nii.gz";
    // The image comes from a system package, so the test is skipped and not failed where that is
    // absent.
    if (!QFile::exists(ch2)) QSKIP("mricron-data is not installed");
    scripted_tool w;
    console_capture console;
    w.load_image(ch2);
    QCOMPARE(w.image_label()->text(), QString("ch2.nii.gz 181x217x181"));
    QCOMPARE(w.image_dir(), std::string("/usr/share/mricron/templates"));
    QCOMPARE(w.overlay_dir(), std::string("./"));
    // The next Open Image dialog starts there.
    action(w, 0)->trigger();
    QCOMPARE(int(w.asked.size()), 1);
    QCOMPARE(w.asked[0].caption, QString("Open Image"));
    QCOMPARE(w.asked[0].dir, std::string("/usr/share/mricron/templates"));
  }

  void bare_file_name()
  {
    current_dir_guard guard;
    // The bare name resolves only when the shared folder is the working directory. The guard above
    // has already saved the old one.
    QVERIFY(QDir::setCurrent(dir_.path()));
    welk_overlay_editor_tool w;
    console_capture console;
    w.load_image("head.gipl");
    QCOMPARE(w.image_label()->text(), QString("head.gipl 6x5x4"));
    // A name without a separator gives "." as its directory, which differs from the starting "./"
    // and so shows that the load did set it.
    QCOMPARE(w.image_dir(), std::string("."));
  }

  void failed_load_keeps_label()
  {
    welk_overlay_editor_tool w;
    console_capture console;
    w.load_image(head_);
    QCOMPARE(w.image_label()->text(), QString("head.gipl 6x5x4"));
    const std::string dir = w.image_dir();
    // Two loads that must fail, one from a folder that does not exist and one with an empty path.
    // Label, directory and the image itself must all remain those of the first load.
    w.load_image(dir_.filePath("elsewhere/missing.gipl"));
    w.load_image(QString());
    QCOMPARE(w.image_label()->text(), QString("head.gipl 6x5x4"));
    QCOMPARE(w.image_dir(), dir);
    QCOMPARE(w.editor()->image()->ni(), 6u);
  }

  void open_image_dialog()
  {
    scripted_tool w;
    // The raw pointer is kept for identity only: if it is still the same after the cancelled
    // dialog, the start image was not replaced.
    const imaging::view3d_base* start = w.editor()->image().get();
    // An empty answer stands for a cancelled dialog.
    w.answers << QString();
    action(w, 0)->trigger();
    QCOMPARE(int(w.asked.size()), 1);
    QCOMPARE(w.asked[0].caption, QString("Open Image"));
    QCOMPARE(w.asked[0].dir, std::string("./"));
    QVERIFY(!w.asked[0].save);
    QVERIFY(w.image_label()->text().isEmpty());
    QCOMPARE(w.editor()->image().get(), start);

    w.answers << head_;
    console_capture console;
    action(w, 0)->trigger();
    QCOMPARE(w.image_label()->text(), QString("head.gipl 6x5x4"));
    // The directory is a std::string of encoded bytes, so the expected path goes through
    // QFile::encodeName() and not through a plain string conversion.
    QCOMPARE(w.image_dir(), QFile::encodeName(dir_.path()).toStdString());
    action(w, 0)->trigger();
    QCOMPARE(w.asked.back().dir, w.image_dir());
  }

  void overlay_dialogs()
  {
    scripted_tool w;
    console_capture console;
    w.load_image(head_);
    // Same size as the head volume, with 2 as the value that is looked for at voxel (3, 3, 3)
    // after loading.
    const QString labels = write_volume(dir_.filePath("labels.gipl"), 6, 5, 4, 2);
    QVERIFY(!labels.isEmpty());

    // Loading through the dialog does not move the overlay directory.
    w.answers << labels;
    action(w, 1)->trigger();
    QCOMPARE(w.asked.back().caption, QString("Load overlay"));
    QCOMPARE(w.asked.back().dir, std::string("./"));
    QVERIFY(!w.asked.back().save);
    QCOMPARE(int(w.editor()->overlay().voxels().bytes()(3, 3, 3)), 2);
    QCOMPARE(w.overlay_dir(), std::string("./"));

    // A cancelled save writes nothing and keeps the directory. The dialog proposes a name
    // beside the image.
    const int files = QDir(dir_.path()).entryList(QDir::Files).size();
    w.answers << QString();
    action(w, 2)->trigger();
    QCOMPARE(w.asked.back().caption, QString("Save overlay"));
    QCOMPARE(w.asked.back().proposal, dir_.filePath("head_labels.nii.gz"));
    QVERIFY(w.asked.back().save);
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files).size(), files);
    QCOMPARE(w.overlay_dir(), std::string("./"));

    // A failed save keeps it too.
    {
      box_closer box;
      // The folder in this path was never created, so writing fails and the tool must put up a
      // box.
      w.answers << dir_.filePath("no folder/seg.gipl");
      action(w, 2)->trigger();
      QVERIFY(box.seen);
      QCOMPARE(box.title, QString("Save overlay"));
    }
    QCOMPARE(w.overlay_dir(), std::string("./"));

    // A save moves it for the Load overlay dialog; the save dialog keeps proposing the image's
    // folder.
    QVERIFY(QDir(dir_.path()).mkpath("out"));
    const QString out = dir_.filePath("out");
    w.answers << out + "/seg.gipl";
    action(w, 2)->trigger();
    QVERIFY(QFile::exists(out + "/seg.gipl"));
    QCOMPARE(w.overlay_dir(), QFile::encodeName(out).toStdString());
    // Two cancelled dialogs, one for the load and one for the save that follow; answers are used
    // up in order.
    w.answers << QString() << QString();
    action(w, 1)->trigger();
    QCOMPARE(w.asked.back().dir, w.overlay_dir());
    action(w, 2)->trigger();
    QCOMPARE(w.asked.back().proposal, dir_.filePath("head_labels.nii.gz"));
    // Neither loading an overlay nor an image moves it.
    w.answers << labels;
    // The labels file lies in the shared folder and not in "out", so a load that moved the overlay
    // directory would show in the last check.
    action(w, 1)->trigger();
    w.load_image(head_);
    QCOMPARE(w.overlay_dir(), QFile::encodeName(out).toStdString());
  }

  // The cross-hair voxel and its world position, from the start, after a click in a slice view
  // and after a new image; a status tip leaves the label in place.
  void cross_hair_status()
  {
    welk_overlay_editor_tool w;
    w.resize(1000, 800);
    w.show();
    // The window must be on screen and laid out before a scene position can be turned into a
    // meaningful click position.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QLabel* label = w.cross_hair_label();
    QVERIFY(label && w.statusBar()->isAncestorOf(label));
    // The start-up volume: 128 x 128 x 32 voxels of 2 x 2 x 8 mm, lines at the middles.
    QCOMPARE(label->text(), QString("Cross-hair voxel (64, 64, 16)  world (128.0, 128.0, 128.0) mm"));

    welk_slice_display* d = w.editor()->display()->display(1);
    // The scene is measured in millimetres here: voxels of 2 mm put voxel 60 at 120 and voxel 55
    // at 110, the same figures the label then gives as world coordinates.
    const QPoint at = d->view()->mapFromScene(QPointF(60 * 2.0, 55 * 2.0));
    // mapFromScene() gives viewport coordinates, so the click goes to the viewport and not to the
    // view around it.
    QTest::mouseClick(d->view()->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(label->text(), QString("Cross-hair voxel (60, 55, 16)  world (120.0, 110.0, 128.0) mm"));

    w.statusBar()->showMessage("a status tip");
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), QString("Cross-hair voxel (60, 55, 16)  world (120.0, 110.0, 128.0) mm"));

    // 6 x 5 x 4 voxels of 2.5 x 1 x 0.5 mm: the middles are voxel 3 (7.5 mm), 2 (2.5 mm lies
    // halfway, to even) and 2 (1 mm).
    volume v(6, 5, 4);
    v.fill(0);
    const QString path = dir_.filePath("widths.gipl");
    {
      console_capture quiet;
      QVERIFY(imaging::save_volume(v, {2.5, 1.0, 0.5}, QFile::encodeName(path).toStdString()));
      w.load_image(path);
    }
    QCOMPARE(label->text(), QString("Cross-hair voxel (3, 2, 2)  world (7.5, 2.0, 1.0) mm"));
    // Display 2 cuts across i, so End moves to the last of the 6 slices, voxel 5, at 5 x 2.5 =
    // 12.5 mm. The other two coordinates stay.
    QTest::keyClick(w.editor()->display()->display(2)->view(), Qt::Key_End);
    QCOMPARE(label->text(), QString("Cross-hair voxel (5, 2, 2)  world (12.5, 2.0, 1.0) mm"));
  }

  void cross_hair_text_data()
  {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("z");
    QTest::addColumn<QString>("world");
    QTest::newRow("whole") << 0.0 << 12.0 << 90.0 << "(0.0, 12.0, 90.0)";
    // One decimal, rounded to the nearest and not cut off: 1.26 becomes 1.3 and 0.94 becomes 0.9.
    QTest::newRow("rounded") << 1.26 << 0.94 << 1234.56 << "(1.3, 0.9, 1234.6)";
    QTest::newRow("negative") << -90.0 << -126.04 << -0.26 << "(-90.0, -126.0, -0.3)";
    // Tiny negative values round to zero and must lose their sign, where plain number formatting
    // would give "-0.0". In the row above, -0.26 rounds to -0.3 and keeps it.
    QTest::newRow("just below zero") << -0.04 << -1e-12 << 0.04 << "(0.0, 0.0, 0.0)";
  }
  void cross_hair_text()
  {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, z);
    QFETCH(QString, world);
    // Voxel numbers of one, two and three digits show that the text neither pads nor groups them.
    QCOMPARE(welk_overlay_editor_tool::cross_hair_text(1, 22, 333, imaging::point3d(x, y, z)),
             "Cross-hair voxel (1, 22, 333)  world " + world + " mm");
  }

  void help_box()
  {
    welk_overlay_editor_tool w;
    QCOMPARE(welk_overlay_editor_tool::help_text(), help_text);
    // Has to exist before the trigger: a modal box holds up the call that opened it until
    // something closes it.
    box_closer box;
    action(w, 6)->trigger();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("welk_overlay_editor_tool"));
    QCOMPARE(box.text, help_text);
    QCOMPARE(box.icon, QMessageBox::Information);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }

  // Help → Keys and mouse names every key and mouse gesture, in both settings.
  void keys_and_mouse_help()
  {
    welk_overlay_editor_tool w;
    box_closer box;
    w.keys_and_mouse_action()->trigger();
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Keys and mouse"));
    // Each part is looked for on its own, and QVERIFY2 prints the one that is missing. A new
    // gesture in the help needs an entry here to be covered.
    for (const char* part : {"Ctrl+C", "Ctrl+I", "Ctrl+Z", "[, ]", "Home, End", "Q, W / E, R", "T", "U", "H",
                             "middle-drag", "Shift+left-drag", "Shift+wheel", "Ctrl+wheel", "as built",
                             "as in other editors", "cross-hair line", "threshold", "A, Z, S, D", "M"})
      QVERIFY2(box.text.contains(part), part);
  }

  // The window's own keys, typed into the active window.
  void shortcuts()
  {
    welk_overlay_editor_tool w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    welk_overlay_editor* e = w.editor();

    QTest::keyClick(&w, Qt::Key_M, Qt::ControlModifier);
    // One step up gives 195 and two steps down from there give 145, which fits steps of 25 from a
    // start of 170.
    QCOMPARE(int(e->overlay().alpha()), 195);
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(int(e->overlay().alpha()), 145);

    // A reference to the overlay's own voxels, so the later checks see the effect of the clear and
    // of the undo without fetching them again.
    volume& v = e->overlay().voxels().bytes();
    v(9, 9, 9) = 1;
    // The voxel was written directly, so the signal has to be sent by hand for the rest of the
    // editor to take note.
    emit e->overlay().big_change_made();
    {
      // Kept in its own block so that it is gone before box_closer handles the help box further
      // down.
      box_answerer clear("Clear");
      QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
      QVERIFY(clear.seen);
    }
    // The box took the activation with it.
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QVERIFY(e->undo_button()->isEnabled());
    // The undo must bring back the voxel set above, which shows that the clear went into the
    // history.
    e->undo();
    QCOMPARE(int(v(9, 9, 9)), 1);

    box_closer box;
    QTest::keyClick(&w, Qt::Key_H, Qt::ControlModifier);
    QVERIFY(box.seen);
    QCOMPARE(box.text, help_text);
  }

  // Clear asks first, naming what goes; Cancel, Escape and Enter keep the labels; a clear says
  // Undo brings them back; with nothing labelled nothing is asked.
  void clear_question()
  {
    welk_overlay_editor_tool w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    welk_overlay_editor* e = w.editor();
    volume& v = e->overlay().voxels().bytes();
    // Two voxels of label 2 and one of label 7: the question must say 3, the number of voxels, and
    // not 2, the number of labels.
    v(1, 1, 1) = 2;
    v(2, 1, 1) = 2;
    v(3, 4, 5) = 7;
    emit e->overlay().big_change_made();
    for (const QString answer : {"Cancel", ""}) {
      // The box of the previous round took the activation, and the shortcut reaches the window
      // only once it is active again.
      w.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&w));
      box_answerer box(answer);
      QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
      QVERIFY(box.seen);
      QCOMPARE(box.text, QString("Remove all 3 labelled voxels?"));
      QVERIFY(box.informative.contains("Undo"));
      // With Cancel as the default button, a hasty Enter keeps the labels.
      QCOMPARE(box.default_text, QString("Cancel"));
      QCOMPARE(summarise(v).nonzero, std::size_t(3));
    }
    {
      box_answerer box("Clear");
      // Goes through the action this time and not the key, so both ways to the question are
      // covered.
      action(w, 3)->trigger();
      QVERIFY(box.seen);
    }
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QCOMPARE(w.statusBar()->currentMessage(), QString("Cleared 3 labelled voxels; Edit \u2192 Undo brings them back"));
    e->undo();
    QCOMPARE(summarise(v).nonzero, std::size_t(3));

    // The undo has just brought the three voxels back, so they are wiped directly to get a volume
    // without labels.
    v.fill(0);
    emit e->overlay().big_change_made();
    // Stands ready so that a box opened by mistake would be closed and noted instead of blocking
    // the test.
    box_closer none;
    action(w, 3)->trigger();
    QVERIFY(!none.seen);
    QCOMPARE(w.statusBar()->currentMessage(), QString("No labels to clear"));
  }

  // The split falls at the last separator, slash or backslash. The separator itself belongs to
  // neither piece.
  void path_pieces_data()
  {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::newRow("absolute") << "/data/study/head.gipl" << "/data/study" << "head.gipl";
    QTest::newRow("relative") << "study/head.gipl" << "study" << "head.gipl";
    QTest::newRow("bare name") << "head.gipl" << "." << "head.gipl";
    QTest::newRow("backslashes") << "C:\\data\\head.gipl" << "C:\\data" << "head.gipl";
    // With both kinds in one path the later one decides: the cut is at the backslash, and the
    // earlier slash stays in the directory.
    QTest::newRow("mixed, backslash last") << "data/study\\head.gipl" << "data/study" << "head.gipl";
    QTest::newRow("mixed, slash last") << "data\\study/head.gipl" << "data\\study" << "head.gipl";
    // Nothing follows the last separator, so the name is empty and "study" counts as part of the
    // directory.
    QTest::newRow("trailing separator") << "data/study/" << "data/study" << "";
    // An empty path is treated like a bare name: the directory is "." and the name stays empty.
    QTest::newRow("empty") << "" << "." << "";
    QTest::newRow("dots in directory") << "./a.b/c" << "./a.b" << "c";
  }

  void path_pieces()
  {
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    // Directory and name are taken from the same path by two separate functions, so every row
    // checks that both cut at the same place.
    QCOMPARE(QString::fromStdString(path_dirname(path.toStdString())), dir);
    QCOMPARE(QString::fromStdString(path_strip_directory(path.toStdString())), name);
  }
};

// The class with Q_OBJECT is defined in a source file and not in a header, so its moc output has
// to be included here, after the class.
WELK_TEST_CLASS(test_welk_overlay_editor_tool)
#include "test_welk_overlay_editor_tool.moc"
