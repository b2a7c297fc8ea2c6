// Memory refused, not crashed. A child process (memory_child.cpp) opens the window, loads an
// image, paints, holds itself to an address-space limit a little above what it maps and runs an
// operation that does not fit (an image or overlay load of 512^3 voxels, interpolation,
// clearing a volume whose record is large, an event handler's exception). It must not crash,
// and the labels and the history must be as they were. Refused beforehand: the status bar says
// why. Failed part way: the window says so and the recovery file holds the labels at once.
//
// Not under AddressSanitizer, whose shadow memory reserves terabytes of address space:
// tools/test runs these from the Release build.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "common/test_registry.h"
#include "editor/recovery_file.h"
#include "imaging/view3d.h"
#include "volume_io/volume_io.h"

namespace {

// A MetaImage header naming a raw data file of the right length that holds zeros (a sparse
// file: nothing is written).
bool write_big_image(const QString& dir, const QString& name, const char* element_type, int bytes_per_voxel)
{
  const unsigned side = 512;
  QFile header(QDir(dir).filePath(name + ".mha"));
  if (!header.open(QIODevice::WriteOnly)) return false;
  header.write(QString("ObjectType = Image\nNDims = 3\nBinaryData = True\nBinaryDataByteOrderMSB = False\n"
                       "CompressedData = False\nElementSpacing = 1 1 1\nDimSize = %1 %1 %1\nElementType = %2\n"
                       "ElementDataFile = %3.raw\n")
                   .arg(side)
                   .arg(element_type)
                   .arg(name)
                   .toLatin1());
  QFile data(QDir(dir).filePath(name + ".raw"));
  return data.open(QIODevice::WriteOnly) && data.resize(qint64(side) * side * side * bytes_per_voxel);
}

// What the child says of the editor: labels' checksum, history state, can undo, image size and
// path.
struct state_line {
  QStringList fields;
  bool operator==(const state_line& other) const { return fields == other.fields; }
};

}  // namespace

class test_memory_limits : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase()
  {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("memory limits are not testable under AddressSanitizer (its shadow memory reserves terabytes of "
          "address space); tools/test runs these tests from the Release build");
#endif
    imaging::register_volume_formats();
    QVERIFY(dir_.isValid());
    imaging::view3d<std::uint8_t> small(32, 32, 32);
    small.fill(40);
    QVERIFY(imaging::save_volume(small, imaging::volume_geometry{},
                                 QFile::encodeName(dir_.filePath("small.mha")).toStdString()));
    QVERIFY(write_big_image(dir_.path(), "big8", "MET_UCHAR", 1));
    QVERIFY(write_big_image(dir_.path(), "big16", "MET_SHORT", 2));
  }

  void init() { QDir(dir_.filePath("recovery")).removeRecursively(); }

  void refused_or_recovered_data()
  {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<QString>("told_in");  // "status" or "box"
    QTest::addColumn<QString>("message");  // how the message starts
    QTest::addColumn<bool>("recovery");    // a recovery file is due at once
    // 256 MB of image alone would fit; with the editor's labels, history and copies it does not.
    QTest::newRow("image load without room beside the image")
        << "image_refused" << "status"
        << "big16.mha: cannot read: the header asks for 512 x 512 x 512 pixels of 1 vxl_int_16 (256 MB, 768 MB with "
           "the 4 bytes per voxel that working on them takes), more than the "
        << false;
    QTest::newRow("image load whose read fails") << "image_read_fails" << "box" << "Not enough memory for loading big16.mha"
                                                 << true;
    QTest::newRow("image load whose labels fail")
        << "image_labels_fail" << "box" << "Not enough memory for the labels of big16.mha" << true;
    QTest::newRow("image load whose history fails")
        << "image_history_fails" << "box" << "Not enough memory for showing big16.mha" << true;
    QTest::newRow("interpolation without room for its copy")
        << "interpolation_refused" << "status" << "Interpolation not started: it needs 131 MB, more than the " << false;
    QTest::newRow("interpolation whose copy fails")
        << "interpolation_fails" << "box" << "Not enough memory for interpolating between slices" << true;
    QTest::newRow("overlay load without room for its copies")
        << "overlay_refused" << "status"
        << "big16.mha: cannot read: the header asks for 512 x 512 x 512 pixels of 1 vxl_int_16 (256 MB, 512 MB with "
           "the 2 bytes per voxel that working on them takes), more than the "
        << false;
    QTest::newRow("overlay load whose copy fails") << "overlay_fails" << "box" << "Not enough memory for loading big16.mha"
                                                   << true;
    QTest::newRow("clearing whose record fails") << "record_fails" << "box" << "Not enough memory for clearing the labels"
                                                 << true;
    QTest::newRow("an event handler's exception")
        << "handler_throws" << "status" << "Not enough memory for the last action" << true;
  }

  void refused_or_recovered()
  {
    QFETCH(QString, scenario);
    QFETCH(QString, told_in);
    QFETCH(QString, message);
    QFETCH(bool, recovery);
    QProcess child;
    child.start(WELK_MEMORY_CHILD, {scenario, dir_.path()});
    // Only against a hang: the work takes a few seconds.
    QVERIFY(child.waitForFinished(600000));
    const QString out = QString::fromLocal8Bit(child.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(child.readAllStandardError());
    const QString said = out + "\n--- standard error:\n" + err;
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(said));

    state_line before, after;
    QString outcome, status;
    QStringList boxes;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
      const QString word = line.section(' ', 0, 0), rest = line.section(' ', 1);
      if (word == "before") before.fields = rest.split(' ');
      if (word == "after") after.fields = rest.split(' ');
      if (word == "outcome") outcome = rest;
      if (word == "status") status = rest;
      if (word == "box") boxes << rest;
    }
    QCOMPARE(before.fields.size(), 5);
    QVERIFY2(after == before, qPrintable(said));
    QCOMPARE(outcome, QString("false"));
    if (told_in == "status") {
      QVERIFY2(status.startsWith(message), qPrintable(said));
      QVERIFY2(boxes.isEmpty(), qPrintable(said));
    } else {
      QVERIFY2(boxes.size() == 1, qPrintable(said));
      QVERIFY2(boxes.first().startsWith(message), qPrintable(said));
      QVERIFY2(boxes.first().endsWith("it was given up, and the labels are as they were before it"), qPrintable(said));
    }
    if (!recovery) return;

    // The labels as they were, on disk already.
    const QString image = QFile::decodeName(before.fields[4].toLocal8Bit());
    std::string reason;
    const std::optional<recovery_file::image_identity> id = recovery_file::identify(image, &reason);
    QVERIFY2(id, reason.c_str());
    const QString path = recovery_file::name_for(dir_.filePath("recovery"), *id, 0);
    QVERIFY2(QFile::exists(path), qPrintable(said));
    const QStringList size = before.fields[3].split('x');
    const auto kept =
        recovery_file::read(path, *id, size[0].toUInt(), size[1].toUInt(), size[2].toUInt(), &reason);
    QVERIFY2(kept, reason.c_str());
    QCOMPARE(QString::number(recovery_file::checksum(kept->bytes().origin_ptr(), kept->size())), before.fields[0]);
  }
};

WELK_TEST_CLASS(test_memory_limits)
#include "test_memory_limits.moc"
