// The window and unsaved labels: the title's mark, the Edit menu and the keys that reach it from
// any view, the question before labels would go (each answer), and the offer to restore labels
// kept from a crash. Dialogs and questions are answered by scripted_tool.

#include <QAction>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QObject>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QWindow>
#include <fcntl.h>
#include <sys/stat.h>

#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/recovery_file.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

using namespace editor_test;
using app_test::scripted_tool;
using app_test::write_volume;
using answer = welk_overlay_editor_tool::unsaved_answer;

namespace {

void stroke(welk_overlay_editor_tool& w, unsigned i, unsigned j, unsigned k, byte v)
{
  w.editor()->overlay().voxels().bytes()(i, j, k) = v;
  emit w.editor()->overlay().big_change_made();
}

volume copy_of(const volume& v)
{
  volume c;
  c.deep_copy(v);
  return c;
}

// The title as the window system shows it.
QString shown_title(QWidget& w) { return w.windowHandle() ? w.windowHandle()->title() : QString(); }

QByteArray bytes_of(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sets a file's modification time back by seconds.
bool age(const QString& path, int seconds)
{
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec -= seconds;
  return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

}  // namespace

Q_DECLARE_METATYPE(welk_overlay_editor_tool::unsaved_answer)

class test_unsaved_questions : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString head_, other_, labels_;  // two 6 x 5 x 4 images and a label file for them
  std::int64_t now_ = 0;

  // Loads head_ into w with its recovery files in a folder of the test's own, timed by now_.
  bool open_head(welk_overlay_editor_tool& w)
  {
    w.editor()->set_recovery_dir(dir_.filePath("recovery"));
    w.editor()->autosave().set_clock([this] { return now_; });
    console_capture quiet;
    w.load_image(head_);
    return w.editor()->image_path() == QFileInfo(head_).absoluteFilePath();
  }

  // Keeps the current labels in the recovery file at once.
  void keep_now(welk_overlay_editor_tool& w)
  {
    now_ += 60000;
    w.editor()->autosave().write_due();
    w.editor()->autosave().wait();
  }

 private slots:
  void initTestCase()
  {
    QVERIFY(dir_.isValid());
    head_ = write_volume(dir_.filePath("head.gipl"), 6, 5, 4);
    other_ = write_volume(dir_.filePath("other.gipl"), 6, 5, 4);
    labels_ = write_volume(dir_.filePath("labels.gipl"), 6, 5, 4, 2);
    QVERIFY(!head_.isEmpty() && !other_.isEmpty() && !labels_.isEmpty());
  }

  void init()
  {
    QSettings().clear();
    now_ = 0;
  }

  void title_names_the_image_and_marks_changes()
  {
    scripted_tool w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(shown_title(w), QString("welk_overlay_editor"));
    QVERIFY(open_head(w));
    QCOMPARE(shown_title(w), QString("head.gipl - welk_overlay_editor"));
    stroke(w, 1, 1, 1, 1);
    QCOMPARE(shown_title(w), QString("head.gipl* - welk_overlay_editor"));
    w.editor()->undo();
    QCOMPARE(shown_title(w), QString("head.gipl - welk_overlay_editor"));
    w.editor()->redo();
    QVERIFY(w.isWindowModified());
    w.answers << dir_.filePath("saved.nii.gz");
    {
      console_capture quiet;
      w.save_overlay();
    }
    QCOMPARE(shown_title(w), QString("head.gipl - welk_overlay_editor"));
  }

  // Undo and Redo in the Edit menu, enabled exactly like the buttons, with the usual keys; Save
  // also on the platform's Save key; Quit on Ctrl+Q.
  void edit_actions_follow_the_history()
  {
    scripted_tool w;
    welk_overlay_editor* e = w.editor();
    auto in_step = [&] {
      return w.undo_action()->isEnabled() == e->undo_button()->isEnabled() &&
             w.redo_action()->isEnabled() == e->redo_button()->isEnabled();
    };
    QVERIFY(!w.undo_action()->isEnabled());
    QVERIFY(!w.redo_action()->isEnabled());
    stroke(w, 1, 1, 1, 1);
    stroke(w, 2, 2, 2, 2);
    QVERIFY(w.undo_action()->isEnabled());
    QVERIFY(in_step());
    w.undo_action()->trigger();
    QCOMPARE(int(e->overlay().voxels().bytes()(2, 2, 2)), 0);
    QVERIFY(w.redo_action()->isEnabled());
    QVERIFY(in_step());
    w.undo_action()->trigger();
    QVERIFY(!w.undo_action()->isEnabled());
    QVERIFY(in_step());
    w.redo_action()->trigger();
    w.redo_action()->trigger();
    QCOMPARE(int(e->overlay().voxels().bytes()(2, 2, 2)), 2);
    QVERIFY(!w.redo_action()->isEnabled());
    QVERIFY(in_step());

    QVERIFY(w.undo_action()->shortcuts().contains(QKeySequence(QKeySequence::Undo)));
    for (const char* key : {"Ctrl+Shift+Z", "Ctrl+Y"})
      QVERIFY2(w.redo_action()->shortcuts().contains(QKeySequence(key)), key);
    QAction* save = w.actions_in_order().at(2);
    QCOMPARE(save->shortcut(), QKeySequence("Ctrl+P"));
    QVERIFY(save->shortcuts().contains(QKeySequence("Ctrl+S")));
    QCOMPARE(w.quit_action()->shortcut(), QKeySequence("Ctrl+Q"));
  }

  // Real key presses in a focused slice view, whose own keys are letters whatever the modifiers
  // (Z goes to the previous slice): the application's keys win, and the key of a disabled action
  // does nothing at all.
  void keys_reach_the_actions_from_a_focused_view_data()
  {
    QTest::addColumn<int>("view");
    QTest::newRow("view 1") << 1;
    QTest::newRow("view 2") << 2;
    QTest::newRow("view 3") << 3;
  }

  void keys_reach_the_actions_from_a_focused_view()
  {
    QFETCH(int, view);
    scripted_tool w;
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    welk_overlay_editor* e = w.editor();
    welk_slice_display* d = e->display()->display(view);
    QWidget* v = d->view();
    v->setFocus();
    QVERIFY(v->hasFocus());
    const unsigned slice = d->slice();
    QVERIFY(slice > 0);
    const volume& labels = e->overlay().voxels().bytes();

    stroke(w, 1, 1, 1, 1);
    stroke(w, 2, 2, 2, 2);
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(int(labels(2, 2, 2)), 0);
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(int(labels(2, 2, 2)), 2);
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(int(labels(2, 2, 2)), 2);
    QCOMPARE(d->slice(), slice);

    // Nothing left to undo or redo: the keys still do not move the slice.
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!w.undo_action()->isEnabled());
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(summarise(labels).nonzero, std::size_t(0));
    QTest::keyClick(v, Qt::Key_Y, Qt::ControlModifier);
    QTest::keyClick(v, Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(!w.redo_action()->isEnabled());
    QTest::keyClick(v, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(d->slice(), slice);
    // Z alone is still the view's.
    QTest::keyClick(v, Qt::Key_Z);
    QCOMPARE(d->slice(), slice - 1);

    // Ctrl+S opens the save dialog (answered with a cancel); Ctrl+Q asks about the unsaved
    // labels, and a cancel keeps the window.
    QTest::keyClick(v, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(int(w.asked.size()), 1);
    QCOMPARE(w.asked[0].caption, QString("Save overlay"));
    QTest::keyClick(v, Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(w.unsaved_asked.size(), 1);
    QVERIFY(w.isVisible());
    QCOMPARE(int(labels(2, 2, 2)), 2);
  }

  void no_question_without_changes()
  {
    scripted_tool w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(open_head(w));
    stroke(w, 1, 1, 1, 1);
    w.editor()->undo();
    {
      console_capture quiet;
      w.load_overlay(labels_);
      w.load_image(other_);
    }
    QVERIFY(w.close());
    QVERIFY(w.unsaved_asked.isEmpty());
  }

  // Each way labels could go, with each answer: Save (the dialog answered, or cancelled), Discard,
  // Cancel. Only a save that happened or a discard lets the action go on; a save or a discard
  // removes the recovery file, anything else keeps it and the labels.
  void questions_and_answers_data()
  {
    QTest::addColumn<QString>("action");
    QTest::addColumn<answer>("reply");
    QTest::addColumn<bool>("save_dialog_answered");
    QTest::addColumn<bool>("goes_on");
    for (const char* action : {"close", "quit", "open image", "load overlay", "drop image", "open recent"}) {
      QTest::addRow("%s, save", action) << action << answer::save << true << true;
      QTest::addRow("%s, save cancelled", action) << action << answer::save << false << false;
      QTest::addRow("%s, discard", action) << action << answer::discard << false << true;
      QTest::addRow("%s, cancel", action) << action << answer::cancel << false << false;
    }
  }

  void questions_and_answers()
  {
    QFETCH(QString, action);
    QFETCH(answer, reply);
    QFETCH(bool, save_dialog_answered);
    QFETCH(bool, goes_on);
    scripted_tool w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(open_head(w));
    stroke(w, 1, 1, 1, 3);
    stroke(w, 5, 4, 3, 1);
    const volume painted = copy_of(w.editor()->overlay().voxels().bytes());
    keep_now(w);
    const QString kept = w.editor()->autosave().recovery_path();
    QVERIFY(QFile::exists(kept));

    w.unsaved_answers << reply;
    const QString saved = dir_.filePath("answered.nii.gz");
    QFile::remove(saved);
    // The open dialog comes before the question, the save dialog after it.
    if (action == "open image") w.answers << other_;
    if (save_dialog_answered) w.answers << saved;
    {
      console_capture quiet;
      if (action == "close") w.close();
      if (action == "quit") w.quit_action()->trigger();
      if (action == "open image") w.load_image();
      if (action == "load overlay") w.load_overlay(labels_);
      if (action == "open recent") w.open_recent(other_);
      if (action == "drop image") {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(other_)});
        QVERIFY(w.drop_files(&data, Qt::NoModifier));
        QTRY_COMPARE(w.unsaved_asked.size(), 1);
      }
    }
    QCOMPARE(w.unsaved_asked, QStringList{"head.gipl"});
    QCOMPARE(QFile::exists(saved), save_dialog_answered);
    if (save_dialog_answered) {
      auto back = imaging::load_volume(QFile::encodeName(saved).toStdString());
      QVERIFY(back);
      QVERIFY(imaging::equal(*std::dynamic_pointer_cast<volume>(back->image), painted));
    }
    QCOMPARE(QFile::exists(kept), !goes_on);

    const bool closing = action == "close" || action == "quit";
    QCOMPARE(w.isVisible(), !(closing && goes_on));
    const volume& now = w.editor()->overlay().voxels().bytes();
    if (!goes_on) {
      QVERIFY(imaging::equal(now, painted));
      QVERIFY(w.editor()->modified());
      QCOMPARE(w.editor()->image_path(), QFileInfo(head_).absoluteFilePath());
    } else if (action == "load overlay") {
      QCOMPARE(summarise(now).nonzero, now.size());
      QVERIFY(!w.editor()->modified());
    } else if (!closing) {
      QCOMPARE(w.editor()->image_path(), QFileInfo(other_).absoluteFilePath());
      QCOMPARE(summarise(now).nonzero, std::size_t(0));
    }
  }

  // Labels kept by a session that never ended properly are offered when their image opens again,
  // with the time they were kept; restored, they are an unsaved change that can be undone;
  // discarded, the file goes.
  void recovery_offered_when_the_image_opens_data()
  {
    QTest::addColumn<bool>("restore");
    QTest::newRow("restore") << true;
    QTest::newRow("discard") << false;
  }

  void recovery_offered_when_the_image_opens()
  {
    QFETCH(bool, restore);
    QString kept;
    volume painted;
    {
      auto crashed = std::make_unique<scripted_tool>();
      QVERIFY(open_head(*crashed));
      stroke(*crashed, 1, 1, 1, 3);
      stroke(*crashed, 5, 4, 3, 1);
      painted = copy_of(crashed->editor()->overlay().voxels().bytes());
      keep_now(*crashed);
      kept = crashed->editor()->autosave().recovery_path();
      // Gone without a close: nothing asked, nothing removed.
    }
    QVERIFY(QFile::exists(kept));
    const QDateTime written = QFileInfo(kept).lastModified();

    scripted_tool w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.restore_answers << restore;
    w.editor()->set_recovery_dir(dir_.filePath("recovery"));
    console_capture console;
    w.load_image(head_);
    QCOMPARE(w.restore_asked, QStringList{"head.gipl"});
    QCOMPARE(w.restore_times, QList<QDateTime>{written});
    const volume& now = w.editor()->overlay().voxels().bytes();
    if (!restore) {
      QVERIFY(!QFile::exists(kept));
      QCOMPARE(summarise(now).nonzero, std::size_t(0));
      QVERIFY(!w.editor()->modified());
      QVERIFY(console.out().find("Restored") == std::string::npos);
      return;
    }
    QVERIFY(imaging::equal(now, painted));
    QVERIFY(w.editor()->modified());
    QCOMPARE(shown_title(w), QString("head.gipl* - welk_overlay_editor"));
    QVERIFY2(console.out().find(": 2 labelled voxels") != std::string::npos, console.out().c_str());
    QVERIFY(QFile::exists(kept));
    w.undo_action()->trigger();
    QCOMPARE(summarise(now).nonzero, std::size_t(0));
    w.redo_action()->trigger();
    QVERIFY(imaging::equal(now, painted));

    // Given up when another image opens, they go.
    w.unsaved_answers << answer::discard;
    w.load_image(other_);
    QVERIFY(!QFile::exists(kept));
  }

  // A second window on an image another window edits says so in its status bar (and in one line
  // on the terminal), asks nothing about the first one's labels, and its Discard leaves them.
  void second_window_on_the_same_image()
  {
    scripted_tool first;
    QVERIFY(open_head(first));
    stroke(first, 1, 1, 1, 3);
    keep_now(first);
    const QString first_file = first.editor()->autosave().recovery_path();
    const QByteArray first_bytes = bytes_of(first_file);
    QVERIFY(!first_bytes.isEmpty());

    scripted_tool second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.editor()->set_recovery_dir(dir_.filePath("recovery"));
    second.editor()->autosave().set_clock([this] { return now_; });
    {
      console_capture console;
      second.load_image(head_);
      QCOMPARE(console_capture::lines(console.err()).size(), 1);
      QVERIFY2(console.err().find("another window is editing the labels") != std::string::npos, console.err().c_str());
    }
    QVERIFY(second.restore_asked.isEmpty());
    QCOMPARE(second.statusBar()->currentMessage(),
             QString("Another window is editing the labels of head.gipl; this window keeps its own recovery file"));
    QCOMPARE(summarise(second.editor()->overlay().voxels().bytes()).nonzero, std::size_t(0));

    stroke(second, 2, 2, 2, 1);
    keep_now(second);
    const QString second_file = second.editor()->autosave().recovery_path();
    QVERIFY(QFile::exists(second_file));
    second.unsaved_answers << answer::discard;
    {
      console_capture quiet;
      second.load_image(other_);
    }
    QCOMPARE(second.unsaved_asked, QStringList{"head.gipl"});
    QVERIFY(!QFile::exists(second_file));
    QCOMPARE(bytes_of(first_file), first_bytes);
  }

  // Labels left by two windows that ended unsaved: asked about newest first; a discard removes
  // that file and the next is asked about; a restore ends the questions, and the files not asked
  // about stay for the next time.
  void each_ended_windows_labels_asked_about_data()
  {
    QTest::addColumn<QList<bool>>("answers");
    QTest::addColumn<int>("asked");
    QTest::newRow("restore the newest") << QList<bool>{true} << 1;
    QTest::newRow("discard the newest, restore the older") << QList<bool>{false, true} << 2;
    QTest::newRow("discard both") << QList<bool>{false, false} << 2;
  }

  void each_ended_windows_labels_asked_about()
  {
    QFETCH(QList<bool>, answers);
    QFETCH(int, asked);
    QDir(dir_.filePath("recovery")).removeRecursively();
    QString older_file, newer_file;
    volume older, newer;
    {
      scripted_tool a, b;
      QVERIFY(open_head(a) && open_head(b));
      stroke(a, 1, 1, 1, 1);
      stroke(b, 2, 2, 2, 2);
      keep_now(a);
      keep_now(b);
      older_file = a.editor()->autosave().recovery_path();
      newer_file = b.editor()->autosave().recovery_path();
      older = copy_of(a.editor()->overlay().voxels().bytes());
      newer = copy_of(b.editor()->overlay().voxels().bytes());
    }
    QVERIFY(age(older_file, 3600));

    scripted_tool w;
    w.editor()->set_recovery_dir(dir_.filePath("recovery"));
    w.restore_answers = answers;
    {
      console_capture quiet;
      w.load_image(head_);
    }
    QCOMPARE(w.restore_asked.size(), asked);
    if (asked == 2) QVERIFY(w.restore_times[0] > w.restore_times[1]);
    const volume& now = w.editor()->overlay().voxels().bytes();
    if (answers == QList<bool>{true}) {
      QVERIFY(imaging::equal(now, newer));
      QVERIFY(QFile::exists(older_file));
      QCOMPARE(w.editor()->autosave().recovery_path(), newer_file);
    } else if (answers.last()) {
      QVERIFY(imaging::equal(now, older));
      QVERIFY(!QFile::exists(newer_file));
      QCOMPARE(w.editor()->autosave().recovery_path(), older_file);
    } else {
      QCOMPARE(summarise(now).nonzero, std::size_t(0));
      QVERIFY(!QFile::exists(newer_file) && !QFile::exists(older_file));
    }
  }
};

WELK_TEST_CLASS(test_unsaved_questions)
#include "test_unsaved_questions.moc"
