// Refusals of the user's own commands reach the window: a load, a description file or a save that
// fails says why in a box, not only on the terminal.

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"

using namespace editor_test;
using app_test::scripted_tool;

class test_refusals : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString head_;

  // A file that is no volume, though its name says so.
  QString garbage(const QString& name)
  {
    const QString path = dir_.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write("this is not a volume at all\n");
    return path;
  }

 private slots:
  void initTestCase()
  {
    QVERIFY(dir_.isValid());
    head_ = app_test::write_volume(dir_.filePath("head.nii"), 6, 5, 4);
    QVERIFY(!head_.isEmpty());
  }

  // Each command started from the menus that is refused: one box, with the command as its caption
  // and the file's name and reason as its text; the image and labels stay.
  void refused_commands_say_why_data()
  {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("words");
    QTest::newRow("image missing") << "image" << "missing.nii" << "Open image" << "missing.nii: ";
    QTest::newRow("image unreadable") << "image" << "garbage.nii" << "Open image" << "garbage.nii: ";
    QTest::newRow("overlay missing") << "overlay" << "missing.nii" << "Load overlay" << "missing.nii: ";
    QTest::newRow("overlay unreadable") << "overlay" << "garbage.mha" << "Load overlay" << "garbage.mha: ";
    QTest::newRow("descriptions unreadable") << "labels" << "garbage.lut" << "Load label descriptions"
                                             << "garbage.lut: ";
    QTest::newRow("empty DICOM folder") << "folder" << "empty" << "Open image" << "empty: ";
  }
  void refused_commands_say_why()
  {
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, caption);
    QFETCH(QString, words);
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(head_);
    }
    QString path = dir_.filePath(file);
    if (file.startsWith("garbage")) path = garbage(file);
    if (command == "folder") QVERIFY(QDir(dir_.path()).mkpath(file));
    const auto image = w.editor()->image();
    w.answers << path;
    {
      console_capture quiet;
      if (command == "image") w.actions_in_order()[0]->trigger();
      if (command == "overlay") w.actions_in_order()[1]->trigger();
      if (command == "labels") w.load_labels_action()->trigger();
      if (command == "folder") w.open_folder_action()->trigger();
    }
    QCOMPARE(w.refusals.size(), 1);
    QCOMPARE(w.refusals[0].first, caption);
    const QString reason = w.refusals[0].second;
    QVERIFY2(reason.startsWith(words) && reason.size() > words.size() + 3, qPrintable(reason));
    QVERIFY2(!reason.contains("terminal"), qPrintable(reason));
    QVERIFY(!reason.contains('\n'));
    QCOMPARE(w.editor()->image(), image);
  }

  // A cancel is no refusal: no box.
  void cancelled_dialogs_say_nothing()
  {
    scripted_tool w;
    w.answers << QString() << QString() << QString();
    w.actions_in_order()[0]->trigger();
    w.actions_in_order()[1]->trigger();
    w.load_labels_action()->trigger();
    QVERIFY(w.refusals.isEmpty());
  }

  // The window itself: a warning box over it with the reason, window-modal, that waits for no
  // answer (the command has ended) and goes with OK.
  void the_window_shows_a_box()
  {
    welk_overlay_editor_tool w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    {
      console_capture quiet;
      w.load_image(dir_.filePath("missing.nii"));
    }
    QMessageBox* box = nullptr;
    for (QMessageBox* b : w.findChildren<QMessageBox*>())
      if (b->isVisible()) box = b;
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QString("Open image"));
    QCOMPARE(box->icon(), QMessageBox::Warning);
    QVERIFY2(box->text().startsWith("missing.nii: "), qPrintable(box->text()));
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QPointer<QMessageBox> gone = box;
    box->button(QMessageBox::Ok)->click();
    QTRY_VERIFY(!gone);
    QVERIFY(w.statusBar()->currentMessage().startsWith("missing.nii: "));
  }
};

WELK_TEST_CLASS(test_refusals)
#include "test_refusals.moc"
