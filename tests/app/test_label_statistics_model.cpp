// The label statistics panel of the main window, its table and the CSV export.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QColor>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

#include "app/label_statistics_model.h"
#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "overlay/label_table.h"

using namespace editor_test;
using app_test::scripted_tool;

namespace {

// A file that cannot be opened gives a null string, which compares equal to an empty one, so this
// only tells success from failure where the expected text is not empty.
QString file_text(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Labels 1 (three voxels) and 3 (one) recorded on the start-up volume of 2 x 2 x 8 mm voxels.
void paint_two_labels(welk_overlay_editor& e)
{
  // Values go straight into the overlay's voxels, with no brush involved. The three voxels of
  // label 1 lie side by side in x, and (4, 1, 1) stays free for a test that adds a fourth.
  volume& v = e.overlay().voxels().bytes();
  v(1, 1, 1) = 1;
  v(2, 1, 1) = 1;
  v(3, 1, 1) = 1;
  v(9, 9, 9) = 3;
  // The recorded state is what the tests rely on to bring the table up to date, and it is also the
  // step that a later undo returns to.
  e.record_state();
}

}  // namespace

// Each test builds its own window, but dir_ is shared by the whole class, so file names must
// differ between tests. The export test counts the CSV files in it, and another test leaving one
// there would break that count.
class test_label_statistics_model : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  // Qt Test calls this before every test function and every data row, so settings stored by one
  // window cannot change how the next one starts.
  void init() { QSettings().clear(); }

  void the_panel_is_shown_by_default_and_toggled_from_the_view_menu()
  {
    welk_overlay_editor_tool w;
    w.show();
    // A dock reports itself visible only when its window is shown too, hence the wait before the
    // first check.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QDockWidget* dock = w.statistics_dock();
    QVERIFY(dock->isVisible());
    QCOMPARE(dock->windowTitle(), QString("Label statistics"));
    QCOMPARE(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    auto* table = qobject_cast<QTableView*>(dock->widget());
    QVERIFY(table);
    // QCOMPARE needs both sides to have the same type, so the model is cast to the base class that
    // the view returns.
    QCOMPARE(table->model(), static_cast<QAbstractItemModel*>(w.statistics_model()));
    // Found by its text, with the menu's mnemonic ampersand included. If either text changes,
    // toggle stays null and the check after the loop stops the test before it is used.
    QAction* toggle = nullptr;
    for (QAction* m : w.menuBar()->actions())
      if (m->text() == "&View")
        for (QAction* a : m->menu()->actions())
          if (a->text() == "Label statistics") toggle = a;
    QVERIFY(toggle);
    QVERIFY(toggle->isChecked());
    toggle->trigger();
    QVERIFY(!dock->isVisible());
    toggle->trigger();
    QVERIFY(dock->isVisible());
  }

  // One row per label present: label, swatch, voxels, mm³, ml; following each recorded state.
  void the_table_follows_the_recorded_states()
  {
    welk_overlay_editor_tool w;
    label_statistics_model* model = w.statistics_model();
    // Attached while the model is still empty, so that the first insertion of rows is checked as
    // well; an inconsistent signal or index is reported as a test failure.
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 7);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c) headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Shown", "Label", "Colour", "Name", "Voxels", "mm\u00b3", "ml"}));

    paint_two_labels(*w.editor());
    QCOMPARE(model->rowCount(), 2);
    // A cell without display text gives an invalid variant and so an empty string, which is what
    // the box and the swatch show in the rows compared below.
    auto text = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
    auto texts = [&](int row) {
      QStringList out;
      for (int c = 0; c < model->columnCount(); ++c) out << text(row, c);
      return out;
    };
    // A voxel of 2 x 2 x 8 mm holds 32 mm³, so three make 96.0 mm³, and a thousandth of that is
    // 0.096 ml.
    QCOMPARE(texts(0), (QStringList{"", "1", "", "", "3", "96.0", "0.096"}));
    QCOMPARE(texts(1), (QStringList{"", "3", "", "", "1", "32.0", "0.032"}));
    QCOMPARE(model->data(model->index(0, label_statistics_model::colour_column), Qt::DecorationRole).value<QColor>(),
             QColor(0, 255, 0));
    QCOMPARE(model->data(model->index(1, label_statistics_model::colour_column), Qt::DecorationRole).value<QColor>(),
             QColor(0, 0, 255));
    // The user role carries the bare number, apart from the text that is displayed.
    QCOMPARE(model->data(model->index(0, label_statistics_model::voxels_column), Qt::UserRole).toULongLong(), 3ull);

    // The same labels keep their rows: the figures change in place.
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    // Both spies start after the two rows exist, so they count only what the next steps cause.
    QSignalSpy data_changed(model, &QAbstractItemModel::dataChanged);
    w.editor()->overlay().voxels().bytes()(4, 1, 1) = 1;
    w.editor()->record_state();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(data_changed.count(), 1);
    QCOMPARE(text(0, label_statistics_model::voxels_column), QString("4"));

    // Undo returns to the state with three voxels. Clearing then removes both labels, and the
    // single reset counted at the end shows that undo caused none.
    w.editor()->undo();
    QCOMPARE(text(0, label_statistics_model::voxels_column), QString("3"));
    w.editor()->clear_overlay();
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(reset.count(), 1);
  }

  // File → Export label statistics: the table as CSV, the name proposed beside the image and
  // completed from the filter.
  void export_writes_the_table_as_csv()
  {
    QVERIFY(dir_.isValid());
    const QString image = app_test::write_volume(dir_.filePath("head.gipl"), 128, 128, 32);
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(image);
    }
    // Painted after the load, so the figures follow the loaded image's voxel size and not that of
    // the start-up volume.
    paint_two_labels(*w.editor());
    // One answer is queued and the first export uses it up; the second export finds none left,
    // which counts as a cancel.
    w.answers << dir_.filePath("volumes");
    w.export_statistics_action()->trigger();
    QCOMPARE(int(w.asked.size()), 1);
    QVERIFY(w.asked[0].save);
    QCOMPARE(w.asked[0].proposal, QFileInfo(image).absolutePath() + "/head_label_statistics.csv");
    QCOMPARE(w.asked[0].filters.first(), QString("CSV files (*.csv)"));
    // Voxels are 1 mm³ here, so three give 3.000 mm³ and 0.003000 ml, with more decimals than the
    // panel shows. No label is described, so the name after the last comma is empty.
    QCOMPARE(file_text(dir_.filePath("volumes.csv")), QString("label,voxels,mm3,ml,name\n"
                                                              "1,3,3.000,0.003000,\n"
                                                              "3,1,1.000,0.001000,\n"));

    // Cancelled: nothing asked of the editor, nothing written.
    w.export_statistics_action()->trigger();
    // The dialog did come up a second time, yet the folder still holds just the one CSV file.
    QCOMPARE(int(w.asked.size()), 2);
    QCOMPARE(QDir(dir_.path()).entryList({"*.csv"}).size(), 1);
  }

  // The check box of a label hides it in the views and shows it again; the voxels stay.
  void the_shown_box_hides_a_label()
  {
    welk_overlay_editor_tool w;
    label_statistics_model* model = w.statistics_model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    paint_two_labels(*w.editor());
    welk_overlay& overlay = w.editor()->overlay();
    const volume_summary before = summarise(overlay.voxels().bytes());
    const QModelIndex box = model->index(1, label_statistics_model::shown_column);
    QVERIFY(model->flags(box) & Qt::ItemIsUserCheckable);
    QVERIFY(!(model->flags(model->index(1, label_statistics_model::voxels_column)) & Qt::ItemIsUserCheckable));
    QCOMPARE(model->data(box, Qt::CheckStateRole).toInt(), int(Qt::Checked));

    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // Hiding a label has to announce itself twice, once from the model for the box and once from
    // the overlay for the views, and neither may repeat.
    QSignalSpy redrawn(&overlay, &welk_geometric_object::object_changed);
    QVERIFY(model->setData(box, Qt::Unchecked, Qt::CheckStateRole));
    QVERIFY(!overlay.labels().visible(3));
    QVERIFY(overlay.labels().visible(1));
    QCOMPARE(model->data(box, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(redrawn.count(), 1);
    QCOMPARE(summarise(overlay.voxels().bytes()).sum, before.sum);
    QCOMPARE(model->rowCount(), 2);  // still counted

    QVERIFY(model->setData(box, Qt::Checked, Qt::CheckStateRole));
    QVERIFY(overlay.labels().visible(3));
    // Only the box is checkable.
    QVERIFY(!model->setData(model->index(1, label_statistics_model::label_column), Qt::Unchecked, Qt::CheckStateRole));
  }

  // File → Load label descriptions: names and colours in the table, bad rows named on standard
  // error with their line and counted in the status bar; File → Save label descriptions writes
  // them back with a row for each label present.
  void label_descriptions_from_the_file_menu()
  {
    QVERIFY(dir_.isValid());
    const QString image = app_test::write_volume(dir_.filePath("brain.gipl"), 16, 16, 16);
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(image);
    }
    paint_two_labels(*w.editor());
    const QString table = dir_.filePath("atlas.txt");
    {
      QFile f(table);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("# atlas\n"
              "1 10 20 30 1 1 \"Precentral_L\"\n"
              "3 40 50 60 0.5 1 \"Thalamus\n"
              "0 0 0 0 0 0 0 \"Clear Label\"\n"
              "57 70 80 90 1 0 \"Postcentral_L\"\n");
    }
    w.answers << table;
    // Must be in place before the action is triggered, since the message is written while the file
    // loads.
    console_capture console;
    w.load_labels_action()->trigger();
    QCOMPARE(w.asked.back().filters.first(), QString("Label tables (*.txt *.label *.ctbl *.csv *.lut)"));
    QVERIFY2(QString::fromStdString(console.err()).contains(table + ":3: the name has no closing double quote; row skipped"),
             console.err().c_str());
    // Three rows are good, but the one for 0 is not counted as a label, which leaves 1 and 57.
    QCOMPARE(w.statusBar()->currentMessage(), QString("atlas.txt: 2 labels described, 1 row skipped (see the terminal)"));
    label_statistics_model* model = w.statistics_model();
    QCOMPARE(model->data(model->index(0, label_statistics_model::name_column)).toString(), QString("Precentral_L"));
    QCOMPARE(model->data(model->index(0, label_statistics_model::colour_column), Qt::DecorationRole).value<QColor>(),
             QColor(10, 20, 30));
    // The skipped row leaves label 3 without a name; nothing of it is taken over.
    QCOMPARE(model->data(model->index(1, label_statistics_model::name_column)).toString(), QString());
    QVERIFY(!w.editor()->overlay().labels().visible(57));

    w.answers << dir_.filePath("saved");
    w.save_labels_action()->trigger();
    QCOMPARE(w.asked.back().proposal, QFileInfo(image).absolutePath() + "/brain_label_descriptions.txt");
    QFile saved(dir_.filePath("saved.txt"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The saved text is parsed again and compared as a whole table, so a field lost or altered in
    // writing shows up here.
    const label_table_read back = parse_label_table(saved.readAll().toStdString());
    QVERIFY(back.errors.empty());
    QVERIFY(back.table == w.editor()->overlay().labels());
    QCOMPARE(int(back.rows), 4);  // 0, 1 and 57 as loaded, 3 because it is present
  }

  // A description file that changes nothing says why in the status bar, where the user looks
  // after choosing it; the names loaded before stay.
  void label_descriptions_that_change_nothing_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << "empty" << "no label descriptions in it; labels unchanged";
    QTest::newRow("comments only") << "comments" << "no label descriptions in it; labels unchanged";
    // A plain open of a FIFO for reading waits until a writer appears, so the loader has to turn
    // it down by its type or this row would hang.
    QTest::newRow("a FIFO") << "fifo" << "cannot be read (not a regular file); labels unchanged";
  }
  void label_descriptions_that_change_nothing()
  {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY(dir_.isValid());
    scripted_tool w;
    label_table t;
    // A table with a name in it is set first, so that a load which wrongly emptied or replaced it
    // would be noticed.
    t.set_entry(1, {{10, 20, 30, 255}, true, "Precentral_L"});
    w.editor()->overlay().set_labels(t);
    // The kind is part of the name because the rows share one folder, and mkfifo fails on a path
    // that already exists.
    const QString name = kind + "_descriptions.txt";
    const QString path = dir_.filePath(name);
    if (kind == "fifo") {
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      // The empty kind writes nothing, and opening alone creates the file. It is closed at the end
      // of this block, before the load reads it.
      if (kind == "comments") f.write("# label descriptions\n# none yet\n");
    }
    w.answers << path;
    console_capture console;
    w.load_labels_action()->trigger();
    QCOMPARE(w.statusBar()->currentMessage(), name + ": " + message);
    // Standard error gets the full path where the status bar has the file name only, and exactly
    // one line is allowed.
    QCOMPARE(console_capture::lines(console.err()), QStringList{path + ": " + message});
    QVERIFY(w.editor()->overlay().labels() == t);
  }

  // The answer lies in a folder that does not exist, so the file cannot be created. No label is
  // painted, because the failure does not depend on the table's contents.
  void a_failed_export_shows_a_warning()
  {
    scripted_tool w;
    w.answers << dir_.filePath("no/such/folder/stats.csv");
    // Set up before the trigger, since a modal warning holds up trigger() until something closes
    // it; what it showed is kept for the checks below.
    box_closer box;
    w.export_statistics_action()->trigger();
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QString("Export label statistics"));
    QVERIFY(box.text.contains("no/such/folder/stats.csv"));
  }
};

// The class is defined in a source file and uses Q_OBJECT, so the moc output has to be included
// after it.
WELK_TEST_CLASS(test_label_statistics_model)
#include "test_label_statistics_model.moc"
