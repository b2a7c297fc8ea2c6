// The label statistics panel of the main window, its table and the CSV export.

#include <QAbstractItemModelTester>
#include <QAction>
#include <QColor>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include "app/label_statistics_model.h"
#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"

using namespace editor_test;
using app_test::scripted_tool;

namespace {

QString file_text(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Labels 1 (three voxels) and 3 (one) recorded on the start-up volume of 2 x 2 x 8 mm voxels.
void paint_two_labels(welk_overlay_editor& e)
{
  volume& v = e.overlay().voxels();
  v(1, 1, 1) = 1;
  v(2, 1, 1) = 1;
  v(3, 1, 1) = 1;
  v(9, 9, 9) = 3;
  e.record_state();
}

}  // namespace

class test_label_statistics_model : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void init() { QSettings().clear(); }

  void the_panel_is_shown_by_default_and_toggled_from_the_view_menu()
  {
    welk_overlay_editor_tool w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QDockWidget* dock = w.statistics_dock();
    QVERIFY(dock->isVisible());
    QCOMPARE(dock->windowTitle(), QString("Label statistics"));
    QCOMPARE(w.dockWidgetArea(dock), Qt::RightDockWidgetArea);
    auto* table = qobject_cast<QTableView*>(dock->widget());
    QVERIFY(table);
    QCOMPARE(table->model(), static_cast<QAbstractItemModel*>(w.statistics_model()));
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
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->columnCount(), 5);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c) headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Label", "Colour", "Voxels", "mm\u00b3", "ml"}));

    paint_two_labels(*w.editor());
    QCOMPARE(model->rowCount(), 2);
    auto text = [&](int row, int column) { return model->data(model->index(row, column)).toString(); };
    QCOMPARE((QStringList{text(0, 0), text(0, 1), text(0, 2), text(0, 3), text(0, 4)}),
             (QStringList{"1", "", "3", "96.0", "0.096"}));
    QCOMPARE((QStringList{text(1, 0), text(1, 2), text(1, 3), text(1, 4)}), (QStringList{"3", "1", "32.0", "0.032"}));
    QCOMPARE(model->data(model->index(0, label_statistics_model::colour_column), Qt::DecorationRole).value<QColor>(),
             QColor(0, 255, 0));
    QCOMPARE(model->data(model->index(1, label_statistics_model::colour_column), Qt::DecorationRole).value<QColor>(),
             QColor(0, 0, 255));
    QCOMPARE(model->data(model->index(0, label_statistics_model::voxels_column), Qt::UserRole).toULongLong(), 3ull);

    // The same labels keep their rows: the figures change in place.
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QSignalSpy data_changed(model, &QAbstractItemModel::dataChanged);
    w.editor()->overlay().voxels()(4, 1, 1) = 1;
    w.editor()->record_state();
    QCOMPARE(reset.count(), 0);
    QCOMPARE(data_changed.count(), 1);
    QCOMPARE(text(0, 2), QString("4"));

    w.editor()->undo();
    QCOMPARE(text(0, 2), QString("3"));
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
    paint_two_labels(*w.editor());
    w.answers << dir_.filePath("volumes");
    w.export_statistics_action()->trigger();
    QCOMPARE(int(w.asked.size()), 1);
    QVERIFY(w.asked[0].save);
    QCOMPARE(w.asked[0].proposal, QFileInfo(image).absolutePath() + "/head_label_statistics.csv");
    QCOMPARE(w.asked[0].filters.first(), QString("CSV files (*.csv)"));
    QCOMPARE(file_text(dir_.filePath("volumes.csv")), QString("label,voxels,mm3,ml\n"
                                                              "1,3,3.000,0.003000\n"
                                                              "3,1,1.000,0.001000\n"));

    // Cancelled: nothing asked of the editor, nothing written.
    w.export_statistics_action()->trigger();
    QCOMPARE(int(w.asked.size()), 2);
    QCOMPARE(QDir(dir_.path()).entryList({"*.csv"}).size(), 1);
  }

  void a_failed_export_shows_a_warning()
  {
    scripted_tool w;
    w.answers << dir_.filePath("no/such/folder/stats.csv");
    box_closer box;
    w.export_statistics_action()->trigger();
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QString("Export label statistics"));
    QVERIFY(box.text.contains("no/such/folder/stats.csv"));
  }
};

WELK_TEST_CLASS(test_label_statistics_model)
#include "test_label_statistics_model.moc"
