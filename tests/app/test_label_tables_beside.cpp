// Label tables beside an overlay, read when it loads and said in the status bar; the tables the
// File menu saves, in the format of the chosen filter; MRIcron's AAL atlas with its names.

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

#include "app/label_statistics_model.h"
#include "app_test_support.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "overlay/label_table_formats.h"

using app_test::scripted_tool;
using editor_test::console_capture;

namespace {

// The trailing slash matters: file names are appended straight to this string.
const QString templates = "/usr/share/mricron/templates/";

// True only when the number of bytes accepted equals the whole array, so a short write counts as a
// failure. The file closes as the function returns, before the test reads it or loads the overlay.
bool write_file(const QString& path, const QByteArray& bytes)
{
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives the same empty array as an empty file, so callers notice a
// missing file only through their checks on the contents.
QByteArray file_bytes(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Labels 1 and 57 in a 16-voxel cube.
QString write_labels(const QString& path)
{
  imaging::view3d<std::uint8_t> v(16, 16, 16);
  v.fill(0);
  v(1, 1, 1) = 1;
  // A second, separate voxel, which read_with_the_overlay looks up again to see that the labels
  // themselves were loaded.
  v(2, 2, 2) = 57;
  console_capture quiet;
  // The spacing of 1 mm makes each label 1 mm3, or 0.001 ml, the volumes the statistics CSV is
  // checked against. A failed save gives an empty path.
  return imaging::save_volume(v, {1.0, 1.0, 1.0}, QFile::encodeName(path).toStdString()) ? path : QString();
}

}  // namespace

// The test functions share one temporary directory, so each case works in a folder of its own; a
// table left by one case would otherwise sit beside the labels of the next.
class test_label_tables_beside : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  // A window on a 16-voxel image in its own folder, the labels file written into it.
  QString setup(scripted_tool& w, const QString& folder, const QString& labels_name)
  {
    QDir(dir_.path()).mkpath(folder);
    const QString image = app_test::write_volume(dir_.filePath(folder + "/brain.nii.gz"), 16, 16, 16);
    console_capture quiet;
    w.load_image(image);
    // The labels are written but not loaded, which leaves the caller time to put tables beside
    // them before calling load_overlay.
    return write_labels(dir_.filePath(folder + "/" + labels_name));
  }

 private slots:
  // What sits beside the labels file, and what the window says on loading it.
  void read_with_the_overlay_data()
  {
    QTest::addColumn<QString>("labels");              // the labels file's name
    QTest::addColumn<QStringList>("beside");          // name=contents, "fifo" or "huge" for the content
    QTest::addColumn<QString>("status");              // the status bar's message after the load
    QTest::addColumn<QString>("name57");              // label 57's name then
    QTest::addColumn<bool>("palette_colour");         // 57 coloured as the palette says
    // Only .gz is dropped from the labels' name here: atlas.nii.gz goes with atlas.nii.lut and
    // atlas.nii.txt. The text has CRLF line ends and a third column, neither of which may end up
    // in the name.
    QTest::newRow("MRIcron pair") << "atlas.nii.gz"
                                  << QStringList{"atlas.nii.lut=PALETTE", "atlas.nii.txt=1 Precentral_L 2001\r\n57 Postcentral_L 6201\r\n"}
                                  << "atlas.nii.lut and atlas.nii.txt beside the overlay read: 2 labels described"
                                  << "Postcentral_L" << true;
    QTest::newRow("MRIcron names alone") << "atlas.nii.gz" << QStringList{"atlas.nii.txt=57 Postcentral_L\n"}
                                         << "atlas.nii.txt beside the overlay read: 1 label described"
                                         << "Postcentral_L" << false;
    // Two rows but one label described: the background row, 0, is not counted.
    QTest::newRow("Slicer table, same stem") << "seg.nrrd" << QStringList{"seg.ctbl=# Color table file seg.ctbl\n0 Background 0 0 0 0\n57 vessel 1 2 3 255\n"}
                                             << "seg.ctbl beside the overlay read: 1 label described" << "vessel" << false;
    // Both tables describe label 57 under different names, so the name found afterwards tells
    // which file was read.
    QTest::newRow("ITK-SNAP first of two") << "seg.nii.gz"
                                           << QStringList{"seg.txt=57 1 2 3 1 1 1 \"from txt\"\n", "seg.csv=LabelValue,Name,Color_R,Color_G,Color_B\n57,from csv,1,2,3\n"}
                                           << "seg.txt beside the overlay read: 1 label described" << "from txt" << false;
    // Label 1000 cannot occur in 8-bit voxels, yet it counts towards the 2 labels described.
    QTest::newRow("FreeSurfer, rows past 255 kept")
        << "aseg.nii" << QStringList{"aseg.txt=#No. Label Name: R G B A\n57 Right-Lesion 1 2 3 0\n1000 ctx-lh-unknown 1 2 3 0\n"}
        << "aseg.txt beside the overlay read: 2 labels described" << "Right-Lesion" << false;
    // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
    // does here, so a loader that simply opened it would hang the test.
    QTest::newRow("a FIFO is not waited on") << "seg.nii.gz" << QStringList{"seg.txt=fifo"}
                                             << "seg.txt beside the overlay not read: cannot be read (not a regular file); labels unchanged"
                                             << "" << false;
    QTest::newRow("too large") << "seg.nii.gz" << QStringList{"seg.label=huge"}
                               << "seg.label beside the overlay not read: larger than any label description file" << "" << false;
    QTest::newRow("comments only") << "seg.nii.gz" << QStringList{"seg.txt=# nothing yet\n"}
                                   << "seg.txt beside the overlay not read: no label descriptions in it; labels unchanged"
                                   << "" << false;
    // other.txt does not share the stem seg, so it must be ignored. The empty status means that
    // the message may not mention a table beside the overlay at all.
    QTest::newRow("nothing beside") << "seg.nii.gz" << QStringList{"other.txt=57 1 2 3 1 1 1 \"other\"\n"} << ""
                                    << "" << false;
  }
  void read_with_the_overlay()
  {
    QFETCH(QString, labels);
    QFETCH(QStringList, beside);
    QFETCH(QString, status);
    QFETCH(QString, name57);
    QFETCH(bool, palette_colour);
    QVERIFY(dir_.isValid());
    // The row's tag becomes its folder name: "MRIcron names alone" gives MRIcron_names_alone.
    const QString folder = QString(QTest::currentDataTag()).replace(' ', '_').replace(',', '_');
    scripted_tool w;
    // Names loaded before: kept when the table beside is not read.
    label_table before;
    before.set_entry(5, {{1, 1, 1, 255}, true, "kept"});
    // Set ahead of setup, so these names have to survive loading the image as well as the overlay.
    w.editor()->overlay().set_labels(before);
    const QString path = setup(w, folder, labels);
    QVERIFY(!path.isEmpty());
    for (const QString& b : beside) {
      // Split at the first equals sign only; later ones stay in the content.
      const QString name = b.section('=', 0, 0), content = b.section('=', 1);
      const QString file = dir_.filePath(folder + "/" + name);
      if (content == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
      else if (content == "huge") {
        QFile f(file);
        // One byte past the limit, the smallest size that must be refused.
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(max_label_table_bytes) + 1));
      } else if (content == "PALETTE") {
        QByteArray palette(int(mricron_palette_bytes), '\0');
        // Three planes of 256 bytes, red, green, then blue. Label 57 gets red 57, green 255 - 57 =
        // 198 and blue 7, the colour compared at the end of the test.
        for (int v = 0; v < 256; ++v) palette[v] = char(v), palette[256 + v] = char(255 - v), palette[512 + v] = char(7);
        QVERIFY(write_file(file, palette));
      } else {
        QVERIFY(write_file(file, content.toUtf8()));
      }
    }
    // Clears whatever setup left in the status bar, so that the message read below comes from
    // loading the overlay.
    w.statusBar()->clearMessage();
    {
      console_capture quiet;
      w.load_overlay(path);
    }
    // The voxels must arrive in every row, also where the table beside them is refused.
    QCOMPARE(w.editor()->overlay().voxels().bytes()(2, 2, 2), std::uint8_t(57));
    const QString said = w.statusBar()->currentMessage();
    QVERIFY2(status.isEmpty() ? !said.contains("beside") : said.startsWith(status), qPrintable(said));
    const label_table& t = w.editor()->overlay().labels();
    QCOMPARE(QString::fromStdString(t.name(57)), name57);
    // An empty name stands for a table that was not read: the whole earlier table must be
    // unchanged, not just label 57.
    if (name57.isEmpty()) QVERIFY(t == before);
    if (palette_colour) QCOMPARE(t.colour(57), (label_rgba{57, 198, 7, 255}));
  }

  // Save label descriptions writes the chosen filter's format; with the first filter, a name
  // typed with another table's extension writes that table. The statistics CSV names each label.
  void saved_in_the_chosen_format()
  {
    QVERIFY(dir_.isValid());
    scripted_tool w;
    const QString path = setup(w, "save", "labels.nii.gz");
    {
      console_capture quiet;
      w.load_overlay(path);
    }
    label_table t = w.editor()->overlay().labels();
    // The space in the name is deliberate: it shows how each format copes with one.
    t.set_entry(57, {{12, 34, 56, 255}, true, "Postcentral L"});
    w.editor()->overlay().set_labels(t);

    struct want {
      QString filter, typed, file;
      label_table_format format;
    };
    // ITK-SNAP and FreeSurfer both save as .txt, so the extension alone cannot prove the format;
    // the contents are read back for that. The two Slicer filters get the same typed name and must
    // add different extensions.
    const std::vector<want> cases = {
        {"ITK-SNAP label descriptions (*.txt *.label)", "snap", "snap.txt", label_table_format::itksnap},
        {"3D Slicer colour table (*.ctbl)", "slicer", "slicer.ctbl", label_table_format::slicer},
        {"3D Slicer colour table, CSV (*.csv)", "slicer", "slicer.csv", label_table_format::slicer_csv},
        {"FreeSurfer colour table (*.txt)", "fs", "fs.txt", label_table_format::freesurfer},
        {"FSL lookup table (*.lut)", "fsl", "fsl.lut", label_table_format::fsl},
        {"ITK-SNAP label descriptions (*.txt *.label)", "typed.ctbl", "typed.ctbl", label_table_format::slicer},
    };
    for (const want& c : cases) {
      // The answers are queued before the action is triggered, since the scripted dialog takes
      // them while the action runs.
      w.answers << dir_.filePath("save/" + c.typed);
      w.chosen_filters << c.filter;
      w.save_labels_action()->trigger();
      // The scripted filter must be one the dialog really offers, or the case would test a choice
      // no user can make.
      QVERIFY2(w.asked.back().filters.contains(c.filter), qPrintable(w.asked.back().filters.join('|')));
      const QByteArray bytes = file_bytes(dir_.filePath("save/" + c.file));
      const label_table_file_read back = read_label_table_file(bytes.toStdString(), c.file.toStdString());
      QVERIFY2(back.refusal.empty() && back.errors.empty(), qPrintable(c.file + ": " + bytes));
      QCOMPARE(int(back.format), int(c.format));
      QCOMPARE(back.table.colour(57).r, std::uint8_t(12));
      // Either spelling passes, as a format may store the space as an underscore.
      QVERIFY(back.table.name(57) == "Postcentral L" || back.table.name(57) == "Postcentral_L");
      QVERIFY(back.table.listed(1));  // present, so written
    }

    w.answers << dir_.filePath("save/volumes.csv");
    w.export_statistics_action()->trigger();
    const QString csv = QString::fromUtf8(file_bytes(dir_.filePath("save/volumes.csv")));
    // Label 1 has no name, so its row ends in a bare comma.
    QVERIFY2(csv.startsWith("label,voxels,mm3,ml,name\n1,1,1.000,0.001000,\n57,1,1.000,0.001000,Postcentral L\n"),
             qPrintable(csv));
  }

  // The AAL atlas MRIcron ships, over ch2: the names beside it are read with it.
  void the_aal_atlas()
  {
    if (!QFile::exists(templates + "ch2.nii.gz") || !QFile::exists(templates + "aal.nii.txt"))
      QSKIP("mricron-data is not installed");
    scripted_tool w;
    console_capture quiet;
    w.load_image(templates + "ch2.nii.gz");
    w.load_overlay(templates + "aal.nii.gz");
    QCOMPARE(w.statusBar()->currentMessage(),
             QString("aal.nii.lut and aal.nii.txt beside the overlay read: 116 labels described"));
    const label_table& t = w.editor()->overlay().labels();
    QCOMPARE(t.name(1), std::string("Precentral_L"));
    QCOMPARE(t.name(57), std::string("Postcentral_L"));
    QCOMPARE(t.name(116), std::string("Vermis_10"));
    const QByteArray palette = file_bytes(templates + "aal.nii.lut");
    // The expected colour comes from the installed palette itself, at bytes 57, 256 + 57 = 313 and
    // 512 + 57 = 569. The casts are needed because char may be signed, which would turn values
    // above 127 negative.
    QCOMPARE(t.colour(57), (label_rgba{std::uint8_t(palette[57]), std::uint8_t(palette[256 + 57]),
                                       std::uint8_t(palette[512 + 57]), 255}));
    // 117 is the first label after the 116 described, so it must keep its built-in entry.
    QVERIFY(t.is_builtin(117));
  }
};

WELK_TEST_CLASS(test_label_tables_beside)
#include "test_label_tables_beside.moc"
