// The main window while a file is read in the background: the actions that would start another
// file operation or change the labels are disabled, and closing cancels the work, then closes.

#include <QAction>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>

#include "app/app_test_support.h"
#include "common/test_registry.h"
#include "editor/background_task.h"

using namespace editor_test;

class test_background_window : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void cleanup() { imaging::set_volume_reader(""); }

  void actions_wait_and_closing_cancels_first()
  {
    // A reader that never answers keeps the load running until it is cancelled.
    const QString reader = dir_.filePath("silent_reader");
    std::ofstream(QFile::encodeName(reader).toStdString()) << "#!/bin/sh\nexec sleep 60\n";
    QFile::setPermissions(reader, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    imaging::set_volume_reader(QFile::encodeName(reader).toStdString());
    QImage grey(4, 3, QImage::Format_Grayscale8);
    grey.fill(9);
    const QString png = dir_.filePath("slice.png");
    QVERIFY(grey.save(png));

    app_test::scripted_tool w;
    w.show();
    const QList<QAction*> actions = w.actions_in_order();
    QList<bool> enabled_during;
    bool still_open = false;
    QObject::connect(w.editor(), &welk_overlay_editor::work_started, &w, [&](background_task*) {
      for (int n = 0; n < 4; ++n) enabled_during << actions[n]->isEnabled();
      enabled_during << w.open_folder_action()->isEnabled();
      for (QAction* a : {w.interpolate_action(), w.export_surfaces_action(), w.load_labels_action(),
                         w.save_labels_action()})
        enabled_during << a->isEnabled();
      w.close();
      still_open = w.isVisible();
    });
    {
      console_capture quiet;
      w.load_image(png);
    }
    QCOMPARE(enabled_during, (QList<bool>(9, false)));
    QVERIFY(still_open);
    QVERIFY(!w.editor()->busy());
    for (int n = 0; n < 4; ++n) QVERIFY(actions[n]->isEnabled());
    QVERIFY(w.interpolate_action()->isEnabled());
    QTRY_VERIFY(!w.isVisible());
  }
};

WELK_TEST_CLASS(test_background_window)
#include "test_background_window.moc"
