// Labels beyond three in the editor: the active label and its chooser, and label description
// files read and written through the editor.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <sys/stat.h>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "overlay/label_table.h"

using namespace editor_test;

namespace {

void type_into(QComboBox* chooser, const QString& text)
{
  chooser->lineEdit()->selectAll();
  QTest::keyClicks(chooser->lineEdit(), text);
  QTest::keyClick(chooser->lineEdit(), Qt::Key_Return);
}

QList<int> listed(const QComboBox* chooser)
{
  QList<int> out;
  for (int n = 0; n < chooser->count(); ++n) out << chooser->itemData(n).toInt();
  return out;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class test_editor_labels : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  // A typed value, a typed name, a chosen entry and the three dots all set the label the brush
  // paints, and check the button that paints it.
  void the_chooser_sets_the_active_label()
  {
    welk_overlay_editor e;
    QComboBox* chooser = e.label_chooser();
    welk_overlay& overlay = e.overlay();
    QCOMPARE(int(overlay.active_label()), 1);
    QCOMPARE(listed(chooser), (QList<int>{1, 2, 3}));
    QCOMPARE(chooser->currentText(), QString("1"));

    type_into(chooser, "57");
    QCOMPARE(int(overlay.active_label()), 57);
    QCOMPARE(int(overlay.paint_value()), 57);
    QCOMPARE(e.tool_name(), QString("label"));
    QVERIFY(overlay.brushing());
    QCOMPARE(e.mode_buttons()->checkedButton(), static_cast<QAbstractButton*>(e.active_label_button()));
    QCOMPARE(listed(chooser), (QList<int>{1, 2, 3, 57}));
    QCOMPARE(chooser->currentText(), QString("57"));

    // Not a label: nothing changes, one line says why.
    {
      console_capture console;
      type_into(chooser, "70000");
      QCOMPARE(console_capture::lines(console.err()).size(), 1);
      QVERIFY(console.err().find("\"70000\" is no label") != std::string::npos);
    }
    QCOMPARE(int(overlay.active_label()), 57);
    QCOMPARE(chooser->currentText(), QString("57"));

    // The green dot paints 1 and makes it active; label 3 chosen checks the blue dot.
    QList<QAbstractButton*> buttons = e.mode_buttons()->buttons();
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    QCOMPARE(int(overlay.active_label()), 1);
    QCOMPARE(int(overlay.paint_value()), 1);
    QCOMPARE(chooser->currentText(), QString("1"));
    chooser->activated(chooser->findData(3));
    QCOMPARE(int(overlay.paint_value()), 3);
    QCOMPARE(e.mode_buttons()->checkedButton(), buttons[4]);
    // Erasing keeps the active label; its button paints it again.
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    QCOMPARE(int(overlay.paint_value()), 0);
    QCOMPARE(int(overlay.active_label()), 3);
    QTest::mouseClick(e.active_label_button(), Qt::LeftButton);
    QCOMPARE(int(overlay.paint_value()), 3);

    // Names once described; labels present are listed too.
    label_table t;
    t.set_entry(57, {builtin_label_colour(57), true, "Postcentral_L"});
    t.set_entry(90, {{1, 2, 3, 255}, true, "Temporal_Inf_R"});
    overlay.set_labels(t);
    overlay.voxels().bytes()(1, 1, 1) = 200;
    e.record_state();
    QCOMPARE(listed(chooser), (QList<int>{1, 2, 3, 57, 90, 200}));
    QCOMPARE(chooser->itemText(chooser->findData(90)), QString("90  Temporal_Inf_R"));
    type_into(chooser, "temporal");
    QCOMPARE(int(overlay.active_label()), 90);
    QCOMPARE(chooser->currentText(), QString("90  Temporal_Inf_R"));
  }

  // Reading through the editor: good rows replace the table, bad ones are named by line on
  // standard error (the first 20, then a count).
  void loading_names_bad_rows_by_line()
  {
    QVERIFY(dir_.isValid());
    welk_overlay_editor e;
    QByteArray text = "# two good rows, 25 bad ones\n1 9 9 9 1 1 \"One\"\n";
    for (int n = 0; n < 25; ++n) text += "7 9 9 9 1 1 Seven\n";
    text += "200 1 2 3 0.25 0 \"Two hundred\"\n";
    const QString path = dir_.filePath("many_bad.txt");
    QVERIFY(write_file(path, text));
    std::size_t rows = 0, skipped = 0;
    console_capture console;
    QVERIFY(e.load_label_table(path, &rows, &skipped));
    QCOMPARE(int(rows), 2);
    QCOMPARE(int(skipped), 25);
    const QStringList lines = console_capture::lines(console.err());
    QCOMPARE(lines.size(), 21);
    QVERIFY2(lines[0].startsWith(path + ":3: expected: IDX R G B A VIS MSH \"LABEL\""), qPrintable(lines[0]));
    QVERIFY(lines[0].endsWith("; row skipped"));
    QVERIFY(lines[19].startsWith(path + ":22: "));
    QCOMPARE(lines[20], path + ": 5 more rows skipped");
    QCOMPARE(e.overlay().labels().name(1), std::string("One"));
    QCOMPARE(e.overlay().labels().entry(200), (label_entry{{1, 2, 3, 64}, false, "Two hundred"}));
  }

  // Files that describe no label, or are not label descriptions at all, change nothing and say
  // why in one line. A FIFO is opened without waiting for a writer: nothing here writes to it.
  void files_that_change_nothing_data()
  {
    QTest::addColumn<QString>("kind");      // file, missing, fifo, directory, sparse (a hole of that size)
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing" << QByteArray() << "cannot be read (No such file or directory)";
    QTest::newRow("fifo") << "fifo" << QByteArray() << "cannot be read (not a regular file)";
    QTest::newRow("directory") << "directory" << QByteArray() << "cannot be read (not a regular file)";
    QTest::newRow("binary") << "file" << QByteArray("1 0 0 0 1 1 \"a\"\n\0\x01\x02", 19) << "not a text file";
    QTest::newRow("too large") << "sparse" << QByteArray::number(qint64(max_label_table_bytes) + 1)
                               << "larger than any label description file";
    QTest::newRow("only bad rows") << "file" << QByteArray("1 2 3\n4 5 6 7 8 9 \"x\"\n") << "no row describes a label";
    QTest::newRow("empty") << "file" << QByteArray() << "no label descriptions in it";
    QTest::newRow("comments only") << "file" << QByteArray("# labels\n\n   # none yet\r\n") << "no label descriptions in it";
    QTest::newRow("only a row for 0") << "file" << QByteArray("0 0 0 0 0 0 \"Clear Label\"\n")
                                      << "no label descriptions in it";
  }
  void files_that_change_nothing()
  {
    QFETCH(QString, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, message);
    QVERIFY(dir_.isValid());
    welk_overlay_editor e;
    label_table t;
    t.set_entry(5, {{1, 1, 1, 255}, true, "kept"});
    e.overlay().set_labels(t);
    QSignalSpy changed(&e.overlay(), &welk_overlay::labels_changed);
    const QString path = dir_.filePath(QString("unchanged_%1.txt").arg(QTest::currentDataTag()).replace(' ', '_'));
    if (kind == "file") QVERIFY(write_file(path, bytes));
    if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "directory") QVERIFY(QDir().mkdir(path));
    if (kind == "sparse") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(bytes.toLongLong()));
    }
    console_capture console;
    std::string reason;
    QVERIFY(!e.load_label_table(path, nullptr, nullptr, &reason));
    const QStringList err = console_capture::lines(console.err());
    QVERIFY2(!err.isEmpty() && err.last() == path + ": " + QString::fromStdString(reason) + "; labels unchanged",
             console.err().c_str());
    QVERIFY2(QString::fromStdString(reason).startsWith(message), reason.c_str());
    QCOMPARE(changed.count(), 0);
    QVERIFY(e.overlay().labels() == t);
  }

  // A file of long names the editor wrote, over a megabyte, loads again as it was.
  void large_files_round_trip()
  {
    QVERIFY(dir_.isValid());
    welk_overlay_editor e;
    label_table t;
    for (int v = 1; v < 256; ++v) {
      std::string name = std::to_string(v) + " ";
      while (name.size() + 3 <= max_label_name_bytes) name += "\xE2\x80\x94";  // a dash, three bytes
      t.set_entry(std::uint8_t(v), {{std::uint8_t(v), 7, std::uint8_t(255 - v), std::uint8_t(v)}, v % 2 == 0, name});
    }
    e.overlay().set_labels(t);
    const QString path = dir_.filePath("long_names.txt");
    QVERIFY(e.save_label_table(path));
    QVERIFY(QFileInfo(path).size() > (1 << 20));

    welk_overlay_editor f;
    std::size_t rows = 0, skipped = 0;
    console_capture quiet;
    QVERIFY(f.load_label_table(path, &rows, &skipped));
    QCOMPARE(int(rows), 255);
    QCOMPARE(int(skipped), 0);
    QVERIFY(f.overlay().labels() == t);
  }

  void save_and_load_round_trip()
  {
    QVERIFY(dir_.isValid());
    welk_overlay_editor e;
    label_table t;
    t.set_entry(2, {{255, 0, 0, 128}, false, "Lesion \xC3\xA9"});
    t.set_entry(117, {{3, 4, 5, 255}, true, "Vermis_10"});
    e.overlay().set_labels(t);
    e.overlay().voxels().bytes()(2, 2, 2) = 40;  // present, not yet recorded: written all the same
    const QString path = dir_.filePath("round.txt");
    QVERIFY(e.save_label_table(path));

    welk_overlay_editor f;
    std::size_t rows = 0;
    QVERIFY(f.load_label_table(path, &rows));
    QCOMPARE(int(rows), 3);  // 2, 40, 117; 0's row is kept but describes no label
    QVERIFY(f.overlay().labels() == t);

    // A save that fails says so.
    box_closer box;
    QVERIFY(!e.save_label_table(dir_.filePath("no/such/folder/labels.txt")));
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Save label descriptions"));
  }
};

WELK_TEST_CLASS(test_editor_labels)
#include "test_editor_labels.moc"
