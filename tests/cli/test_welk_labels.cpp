// Runs the built welk_labels on small fixtures and compares what it writes with the same work
// done here through the editor's own functions.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <fstream>
#include <optional>

#include "common/test_registry.h"
#include "overlay/label_effects.h"
#include "overlay/label_smoothing.h"
#include "overlay/label_statistics.h"
#include "overlay/label_surface.h"
#include "overlay/label_table.h"
#include "overlay/label_table_formats.h"
#include "overlay/slice_interpolation.h"
#include "volume_io/atomic_file.h"
#include "volume_io/label_values.h"
#include "volume_io/volume_io.h"

namespace {

// Each test starts the program as a separate process and judges it by its exit code, its two text
// streams and the files it leaves in one temporary directory. initTestCase must run first, since
// it writes the labels, image and name table that later slots pass as arguments. Expected results
// are computed in this process from fixture_labels and fixture_geometry, so a test shows that
// program and library agree, not that either matches a stored answer. The codes expected are 0 for
// success, 1 for a refused input and 2 for wrong usage; run keeps -1 for a process that did not
// end normally.
struct run_result {
  int code = -1;
  QString out, err;
};

// With WELK_BINARY_DIR unset the path becomes "/app/welk_labels"; initTestCase tests that the file
// exists before anything is run.
QString program()
{
  const QByteArray dir = qgetenv("WELK_BINARY_DIR");
  return QString::fromLocal8Bit(dir) + "/app/welk_labels";
}

// Blocks until the program ends. A start that takes over 30 s or a run over 120 s returns the
// initial result, code -1 with empty texts, so a test that compares the code fails instead of
// hanging.
run_result run(const QStringList& args)
{
  QProcess p;
  p.start(program(), args);
  run_result r;
  if (!p.waitForStarted(30000) || !p.waitForFinished(120000)) return r;
  // exitCode() means something only after a normal exit, so a crash is turned into -1, which no
  // test expects.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
  r.err = QString::fromLocal8Bit(p.readAllStandardError());
  return r;
}

// Paths go to the library as std::string in the local 8-bit encoding, and captured output is
// turned back into bytes the same way for comparison.
std::string local(const QString& s) { return s.toLocal8Bit().toStdString(); }

// 6 x 5 x 7 labels: 1 a block, 3 a column, 2 on slices k = 1 and k = 5 only (a gap for
// interpolation between them); widths and origin not the defaults.
imaging::label_volume fixture_labels()
{
  // The three sizes differ, so swapped axes show up as a wrong size. The conditions below never
  // overlap: label 1 gets 2 x 2 x 3 = 12 voxels, label 2 gets 3 x 3 on two slices = 18, and label
  // 3 gets one voxel on each of 7 slices.
  imaging::label_volume v(6, 5, 7);
  for (unsigned k = 0; k < 7; ++k)
    for (unsigned j = 0; j < 5; ++j)
      for (unsigned i = 0; i < 6; ++i) {
        imaging::label_value l = 0;
        if (i < 2 && j < 2 && k < 3) l = 1;
        if (i == 5 && j == 4) l = 3;
        if ((k == 1 || k == 5) && i >= 2 && i <= 4 && j >= 1 && j <= 3) l = 2;
        v.set(i, j, k, l);
      }
  return v;
}

imaging::volume_geometry fixture_geometry()
{
  // Each axis has its own width and origin, so an exchanged or dropped component is noticed. All
  // the values are exact in binary, which lets convert compare them without a tolerance.
  imaging::volume_geometry g;
  g.widths = {0.5, 2.0, 1.5};
  g.origin = {10.0, -20.0, 3.0};
  return g;
}

// A NIfTI-1 file of 2 x 2 x 2 floats, one of them 0.5: an image, not labels.
void write_float_nifti(const std::string& path)
{
  // The 348 header bytes and 4 zero bytes that announce no extension; the voxel data follow
  // directly, at the offset of 352 written below.
  char header[352] = {};
  // The fields are copied by memcpy because offsets in a char array need not be aligned for the
  // type; they get the byte order of the machine running the test.
  auto put32 = [&](int at, std::int32_t v) { std::memcpy(header + at, &v, 4); };
  auto put16 = [&](int at, std::int16_t v) { std::memcpy(header + at, &v, 2); };
  auto putf = [&](int at, float v) { std::memcpy(header + at, &v, 4); };
  put32(0, 348);
  // The first entry is the number of dimensions, the next three are the sizes, and the unused ones
  // are 1.
  const std::int16_t dim[8] = {3, 2, 2, 2, 1, 1, 1, 1};
  for (int n = 0; n < 8; ++n) put16(40 + 2 * n, dim[n]);
  put16(70, 16);  // float32
  put16(72, 32);
  for (int n = 0; n < 8; ++n) putf(76 + 4 * n, 1.0f);
  putf(108, 352.0f);
  // Four bytes are copied so that the terminating zero of the magic goes in too.
  std::memcpy(header + 344, "n+1", 4);
  // 0.5 is the only value that is not a whole number, and it is what keeps the file from being
  // read as labels.
  const float data[8] = {0, 1, 2, 0.5f, 0, 0, 1, 1};
  std::ofstream f(path, std::ios::binary);
  f.write(header, sizeof header);
  f.write(reinterpret_cast<const char*>(data), sizeof data);
}

// A file that does not load, or loads but does not hold labels, gives a default volume, so callers
// need no check of their own before comparing.
imaging::label_volume read_back(const QString& path)
{
  std::optional<imaging::loaded_volume> loaded = imaging::load_volume(local(path));
  if (!loaded) return {};
  imaging::label_reading r = imaging::read_labels(*loaded->image);
  return r.labels ? *r.labels : imaging::label_volume();
}

// The sizes are compared first because the loop indexes b with the limits of a. Geometry is not
// looked at; convert checks that separately.
bool same_voxels(const imaging::label_volume& a, const imaging::label_volume& b)
{
  if (a.ni() != b.ni() || a.nj() != b.nj() || a.nk() != b.nk()) return false;
  for (unsigned k = 0; k < a.nk(); ++k)
    for (unsigned j = 0; j < a.nj(); ++j)
      for (unsigned i = 0; i < a.ni(); ++i)
        if (a.at(i, j, k) != b.at(i, j, k)) return false;
  return true;
}

}  // namespace

class test_welk_labels : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  // Full paths set once in initTestCase. Tests only read these files and write their results under
  // other names, so the slots do not depend on each other's order.
  QString labels_, image_, table_;

  QString path(const QString& name) const { return dir_.filePath(name); }

 private slots:
  void initTestCase()
  {
    // A skip here skips the whole class, so a build without the program does not count as a
    // failure.
    if (!QFile::exists(program())) QSKIP("welk_labels is not built beside the editor");
    QVERIFY(dir_.isValid());
    imaging::register_volume_formats();  // as the program does
    labels_ = path("labels.nii.gz");
    QVERIFY(imaging::save_volume(fixture_labels(), fixture_geometry(), local(labels_)));
    // The image the labels lie on: the labels themselves will do, times nothing.
    image_ = path("image.nrrd");
    QVERIFY(imaging::save_volume(fixture_labels(), fixture_geometry(), local(image_)));
    table_ = path("names.label");
    label_table t;
    // The entry is changed as a copy and has to be put back with set_entry. stats builds the same
    // name in memory, and table looks for it after conversion.
    label_entry e = t.entry(3);
    e.name = "Column three";
    t.set_entry(3, e);
    std::string reason;
    QVERIFY(imaging::save_file(local(table_), label_table_text(t), reason));
  }

  void help()
  {
    // Asking for help is a success with its text on standard output, unlike wrong usage, which
    // must exit with 2 and write to standard error.
    const run_result all = run({"--help"});
    QCOMPARE(all.code, 0);
    for (const char* c : {"info", "stats", "convert", "table", "mesh", "interpolate", "margin", "islands", "smooth", "hollow"}) QVERIFY(all.out.contains(c));
    for (const char* c : {"info", "stats", "convert", "table", "mesh", "interpolate", "margin", "islands", "smooth", "hollow"}) {
      const run_result one = run({c, "--help"});
      QCOMPARE(one.code, 0);
      QVERIFY2(one.out.startsWith(QString("Usage: welk_labels ") + c), qPrintable(one.out));
    }
  }

  void info()
  {
    const run_result r = run({"info", labels_});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.out.contains("size: 6 x 5 x 7\n"), qPrintable(r.out));
    QVERIFY(r.out.contains("widths 0.5 x 2 x 1.5 mm"));
    QVERIFY(r.out.contains("labels: 3\n"));
    label_counts counts;
    counts.count(fixture_labels());
    // The lines expected are built from a count made here, for example "label 1: 12 voxels" for
    // the block.
    for (const imaging::label_value l : {1, 2, 3})
      QVERIFY(r.out.contains(QString("label %1: %2 voxels\n").arg(l).arg(counts[l])));
  }

  // The panel's table, with the names of a description file, to standard output and to a file.
  void stats()
  {
    label_counts counts;
    counts.count(fixture_labels());
    label_table names;
    label_entry e = names.entry(3);
    e.name = "Column three";
    names.set_entry(3, e);
    // Built without reading table_, so the name of label 3 can match only if the program really
    // read the file given with --table.
    const std::string expected = label_csv(label_rows(counts, fixture_geometry().widths), names);

    const run_result out = run({"stats", image_, labels_, "--table", table_});
    QCOMPARE(out.code, 0);
    QCOMPARE(local(out.out), expected);

    const QString csv = path("stats.csv");
    // --quiet stands before the command here. With the table going to a file, both streams have to
    // stay empty.
    const run_result file = run({"--quiet", "stats", image_, labels_, "--csv", csv, "--table", table_});
    QCOMPARE(file.code, 0);
    QVERIFY(file.out.isEmpty() && file.err.isEmpty());
    QFile f(csv);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll().toStdString(), expected);
  }

  // Every voxel and the geometry arrive in the other format.
  void convert_data()
  {
    QTest::addColumn<QString>("out");
    QTest::newRow("nrrd") << "converted.nrrd";
    QTest::newRow("mhd") << "converted.mhd";
    QTest::newRow("v3m") << "converted.v3m";
  }
  void convert()
  {
    QFETCH(QString, out);
    const run_result r = run({"convert", labels_, path(out)});
    QCOMPARE(r.code, 0);
    std::optional<imaging::loaded_volume> loaded = imaging::load_volume(local(path(out)));
    // Must hold before the geometry is read through loaded below; a failed QVERIFY leaves the test
    // at once.
    QVERIFY(loaded);
    QVERIFY(same_voxels(read_back(path(out)), fixture_labels()));
    QCOMPARE(loaded->geometry.widths, fixture_geometry().widths);
    QCOMPARE(loaded->geometry.origin, fixture_geometry().origin);
  }

  void table()
  {
    const QString out = path("names.ctbl");
    const run_result r = run({"table", table_, out});
    QCOMPARE(r.code, 0);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const std::string bytes = f.readAll().toStdString();
    // The result is read back through the library's own reader, so the test checks the format and
    // the name, not the exact bytes.
    const label_table_file_read back = read_label_table_file(bytes, "names.ctbl");
    QCOMPARE(back.format, label_table_format::slicer);
    QVERIFY(back.refusal.empty());
    // Slicer's table has no blanks in names.
    QCOMPARE(back.table.name(3), std::string("Column_three"));
  }

  // One binary STL of the labels asked for: as many triangles as the editor's surfaces have.
  void mesh()
  {
    const QString out = path("surfaces.stl");
    const run_result r = run({"mesh", labels_, out, "--labels", "1,3", "--ras"});
    QCOMPARE(r.code, 0);
    const imaging::label_volume v = fixture_labels();
    // Labels 1 and 3 are counted separately and added. Label 2 is left out, so the size check
    // below also shows that --labels was obeyed.
    const std::size_t triangles = surfaces::label_surface(v, 1, fixture_geometry().widths).triangles.size() +
                                  surfaces::label_surface(v, 3, fixture_geometry().widths).triangles.size();
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // A binary STL is an 80-byte header, a 4-byte triangle count and 50 bytes for each triangle,
    // so the file size alone gives the number of triangles.
    QCOMPARE(std::size_t(bytes.size()), 84 + 50 * triangles);
    QVERIFY(bytes.left(80).contains("SPACE=RAS"));

    const QString obj = path("surfaces.obj");
    // Without --labels every label in the volume is expected, each as an object of its own.
    QCOMPARE(run({"mesh", labels_, obj}).code, 0);
    QFile o(obj);
    QVERIFY(o.open(QIODevice::ReadOnly));
    const QByteArray text = o.readAll();
    for (const char* name : {"o label1\n", "o label2\n", "o label3\n"}) QVERIFY(text.contains(name));
  }

  void interpolate()
  {
    const QString out = path("filled.nii.gz");
    const run_result r = run({"interpolate", labels_, out, "--label", "2", "--axis", "k"});
    QCOMPARE(r.code, 0);
    imaging::label_volume expected = fixture_labels();
    // Fills expected in place. Slices in the IJ plane are stacked along k, which is what --axis k
    // asks of the program.
    const blobs::interpolation_result done =
        blobs::interpolate_label(expected, imaging::slice_format::IJ, 2, fixture_geometry().widths);
    // Guards against an empty success: if nothing were filled here, a program that merely copied
    // its input would pass the comparison.
    QVERIFY(done.voxels_written > 0);
    const imaging::label_volume written = read_back(out);
    QVERIFY(same_voxels(written, expected));
    // The centre of the 3 x 3 square on k = 3, halfway between the drawn slices 1 and 5; it is 0
    // in the fixture.
    QCOMPARE(written.at(3, 2, 3), imaging::label_value(2));
  }

  // The effects give what the editor's own effects give on the same labels.
  void effects_data()
  {
    QTest::addColumn<QStringList>("args");
    // The number picks the matching library call in effects and also names the output file, so
    // each row needs its own number and its own case there.
    QTest::addColumn<int>("effect");
    QTest::newRow("margin grows") << QStringList{"margin", "--label", "1", "--mm", "2"} << 0;
    QTest::newRow("margin shrinks") << QStringList{"margin", "--label", "1", "--mm", "-0.5"} << 1;
    QTest::newRow("islands, largest") << QStringList{"islands", "--label", "2"} << 2;
    QTest::newRow("islands, split") << QStringList{"islands", "--label", "2", "--action", "split", "--connectivity", "26"}
                                    << 3;
    QTest::newRow("smooth, opening") << QStringList{"smooth", "--label", "2", "--mm", "1", "--method", "opening"} << 4;
    QTest::newRow("hollow, outside") << QStringList{"hollow", "--label", "2", "--mm", "1", "--side", "outside"} << 5;
  }
  void effects()
  {
    QFETCH(QStringList, args);
    QFETCH(int, effect);
    const QString out = path(QString("effect%1.nrrd").arg(effect));
    // The rows leave out the paths, which go in right after the command: "margin --label 1 --mm 2"
    // becomes "margin labels out --label 1 --mm 2".
    args.insert(1, labels_);
    args.insert(2, out);
    const run_result r = run(args);
    QCOMPARE(r.code, 0);
    imaging::label_volume expected = fixture_labels();
    const std::array<double, 3> w = fixture_geometry().widths;
    label_effects::patch p;
    // The counterpart of "--action split --connectivity 26". The two plates of label 2 lie four
    // slices apart, so they are separate islands even when diagonal neighbours count as connected.
    label_effects::islands_request split;
    split.action = label_effects::island_action::split;
    split.connected = label_effects::connectivity::all;
    switch (effect) {
      case 0: p = label_effects::margin(expected, 1, 2.0, w); break;
      case 1: p = label_effects::margin(expected, 1, -0.5, w); break;
      // This row gives neither action nor connectivity, so it also checks that the program's
      // defaults agree with those of a default islands_request.
      case 2: p = label_effects::islands(expected, 2, label_effects::islands_request()).changes; break;
      case 3: p = label_effects::islands(expected, 2, split).changes; break;
      case 4: p = label_smoothing::smooth(expected, 2, label_smoothing::method::opening, 1.0, w); break;
      default: p = label_effects::hollow(expected, 2, 1.0, label_effects::shell_side::outside, w); break;
    }
    // An effect that changed nothing would make the comparison below pass for a plain copy of the
    // input.
    QVERIFY(p.changed > 0);
    // The library calls above return their changes as a patch; expected becomes the result only
    // once the patch is applied.
    label_effects::apply(p, expected);
    QVERIFY(same_voxels(read_back(out), expected));
  }

  // A refused input: exit 1 and one line naming the file.
  void refused_data()
  {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    QTest::newRow("info, missing file") << QStringList{"info", "@/missing.nii"} << "@/missing.nii";
    QTest::newRow("info, not a volume") << QStringList{"info", "@/text.nii"} << "@/text.nii";
    QTest::newRow("convert, not labels") << QStringList{"convert", "@/float.nii", "@/out.nrrd"} << "@/float.nii";
    // Both files load, but the image is 2 x 2 x 2 and the labels are 6 x 5 x 7; the message has to
    // name the labels file.
    QTest::newRow("stats, other size") << QStringList{"stats", "@/float.nii", "@/labels.nii.gz"} << "@/labels.nii.gz";
    QTest::newRow("table, not a table") << QStringList{"table", "@/float.nii", "@/out.label"} << "@/float.nii";
    QTest::newRow("mesh, label absent") << QStringList{"mesh", "@/labels.nii.gz", "@/m.stl", "--labels", "7"}
                                        << "@/labels.nii.gz";
  }
  void refused()
  {
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    {
      // The inner block closes the file, so its bytes are on disk before the program opens it.
      QFile t(path("text.nii"));
      QVERIFY(t.open(QIODevice::WriteOnly));
      t.write("not a volume\n");
    }
    write_float_nifti(local(path("float.nii")));
    // "@" stands for the temporary directory. Arguments without it, such as the command or "7",
    // stay as they are.
    for (QString& a : args) a.replace("@", dir_.path());
    file.replace("@", dir_.path());
    const run_result r = run(args);
    QCOMPARE(r.code, 1);
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    // Empty parts are skipped so that the final line break does not count as a second line. The
    // check also makes front() valid below.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.front().startsWith(file + ":"), qPrintable(r.err));
    // A refusal must leave no output behind. No other test writes these three names, and since the
    // directory is shared by the rows, a file left by one row would fail the later ones too.
    QVERIFY(!QFile::exists(path("out.nrrd")) && !QFile::exists(path("out.label")) && !QFile::exists(path("m.stl")));
  }

  void usage_data()
  {
    QTest::addColumn<QStringList>("args");
    // The arguments a and b are not fixture files. Expecting 2 and not 1 therefore requires the
    // command line to be judged before a missing input is reported.
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"paint"};
    QTest::newRow("missing file") << QStringList{"info"};
    QTest::newRow("extra argument") << QStringList{"info", "a", "b"};
    QTest::newRow("unknown option") << QStringList{"convert", "a", "b", "--fast"};
    QTest::newRow("option without value") << QStringList{"stats", "a", "b", "--csv"};
    QTest::newRow("mesh format") << QStringList{"mesh", "a", "b.ply"};
    QTest::newRow("label list") << QStringList{"mesh", "a", "b.stl", "--labels", "1,x"};
    QTest::newRow("label 0") << QStringList{"interpolate", "a", "b", "--label", "0", "--axis", "k"};
    // 65535 is the largest 16-bit value, so this is the first number above the range, as 0 in the
    // row before is the first below it.
    QTest::newRow("label too large") << QStringList{"interpolate", "a", "b", "--label", "65536", "--axis", "k"};
    QTest::newRow("axis") << QStringList{"interpolate", "a", "b", "--label", "1", "--axis", "z"};
    QTest::newRow("no axis") << QStringList{"interpolate", "a", "b", "--label", "1"};
    // The number must take up the whole argument; a unit after it is refused instead of being
    // ignored.
    QTest::newRow("margin distance") << QStringList{"margin", "a", "b", "--label", "1", "--mm", "2mm"};
    QTest::newRow("islands action") << QStringList{"islands", "a", "b", "--label", "1", "--action", "merge"};
    QTest::newRow("islands connectivity") << QStringList{"islands", "a", "b", "--label", "1", "--connectivity", "8"};
  }
  void usage()
  {
    QFETCH(QStringList, args);
    const run_result r = run(args);
    QCOMPARE(r.code, 2);
    QVERIFY(!r.err.isEmpty());
  }
};

// The moc include after this line is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would not be linked.
WELK_TEST_CLASS(test_welk_labels)
#include "test_welk_labels.moc"
