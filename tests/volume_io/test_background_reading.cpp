// Reading and writing with progress and cancel, and the reader program of the crash-prone
// formats: missing, or hanging past its timeout.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "common/test_registry.h"
#include "common/console_tee.h"
#include "imaging/pixel_format.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace imaging;

namespace {

// Through the run's tee: the readers report from threads of their own.
struct cerr_capture {
  welk_test::stream_capture text{welk_test::err_tee()};
  int lines() const
  {
    const std::string s = text.str();
    return int(std::count(s.begin(), s.end(), '\n'));
  }
  std::string str() const { return text.str(); }
};

std::string path_in(const QTemporaryDir& dir, const QString& name)
{
  return QFile::encodeName(dir.filePath(name)).toStdString();
}

// Files of each reading path: a NIfTI (read in this process), a DICOM series of five slices and a
// PNG file (both in the reader program).
std::string make_input(const QTemporaryDir& dir, const QString& kind)
{
  if (kind == "nifti") {
    const unsigned ni = 64, nj = 48, nk = 40;
    std::vector<std::int16_t> v(std::size_t(ni) * nj * nk);
    for (std::size_t n = 0; n < v.size(); ++n) v[n] = std::int16_t(n * 7919 % 30011);
    const std::string path = path_in(dir, "v.nii");
    if (!io_detail::write_image_as_is(path, pixel_format::int16, 1, {ni, nj, nk}, {1, 1, 1}, {0, 0, 0}, v.data()))
      return {};
    return path;
  }
  if (kind == "series") {
    for (int s = 0; s < 5; ++s) {
      std::vector<std::int16_t> pixels(6 * 5, std::int16_t(s * 10));
      if (!io_detail::write_image_as_is(path_in(dir, QString("s%1.dcm").arg(s)), pixel_format::int16, 1, {6, 5, 1},
                                        {1.0, 1.0, 1.0}, {0.0, 0.0, double(s)}, pixels.data(),
                                        "1.2.826.0.1.3680043.2.1125.9"))
        return {};
    }
    return QFile::encodeName(dir.path()).toStdString();
  }
  QImage grey(7, 3, QImage::Format_Grayscale8);
  grey.fill(42);
  if (!grey.save(dir.filePath("one.png"))) return {};
  return path_in(dir, "one.png");
}

bool same_voxels(const view3d_base& a, const view3d_base& b)
{
  if (a.format() != b.format() || a.ni() != b.ni() || a.nj() != b.nj() || a.nk() != b.nk() ||
      a.nplanes() != b.nplanes())
    return false;
  bool same = false;
  visit_pixel_type(a.format(), [&](auto tag) {
    using T = decltype(tag);
    const auto& x = dynamic_cast<const view3d<T>&>(a);
    const auto& y = dynamic_cast<const view3d<T>&>(b);
    same = x.is_contiguous() && y.is_contiguous() && std::memcmp(x.origin_ptr(), y.origin_ptr(), x.size() * sizeof(T)) == 0;
  });
  return same;
}

// A reader program that never answers.
std::string write_silent_reader(const QTemporaryDir& dir)
{
  const std::string path = path_in(dir, "silent_reader");
  std::ofstream(path) << "#!/bin/sh\nexec sleep 60\n";
  QFile::setPermissions(QString::fromStdString(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

}  // namespace

class test_background_reading : public QObject {
  Q_OBJECT

 private slots:
  void cleanup()
  {
    set_volume_reader("");
    set_volume_reader_timeout(0);
  }

  void progressRisesToTheEndAndTheVolumeIsTheSame_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("steps");  // 0: no reports (the amount read is not known), 1: only the end, 2: more
    QTest::newRow("nifti in this process") << "nifti" << 0;
    QTest::newRow("dicom series") << "series" << 2;
    QTest::newRow("png in the reader") << "png" << 1;
  }

  void progressRisesToTheEndAndTheVolumeIsTheSame()
  {
    QFETCH(QString, kind);
    QFETCH(int, steps);
    QTemporaryDir dir;
    const std::string path = make_input(dir, kind);
    QVERIFY(!path.empty());
    std::vector<double> seen;
    io_progress progress;
    progress.report = [&seen](double f) { seen.push_back(f); };
    cerr_capture err;
    auto loaded = load_volume(path, progress);
    QVERIFY2(loaded, err.str().c_str());
    QCOMPARE(err.lines(), 0);
    auto plain = load_volume(path);
    QVERIFY(plain);
    QVERIFY(same_voxels(*loaded->image, *plain->image));
    if (steps == 0) {
      QVERIFY(seen.empty());
      return;
    }
    for (std::size_t n = 0; n < seen.size(); ++n) {
      QVERIFY2(seen[n] >= 0 && seen[n] <= 1, std::to_string(seen[n]).c_str());
      if (n) QVERIFY(seen[n] > seen[n - 1]);
    }
    QCOMPARE(seen.back(), 1.0);
    if (steps == 2) QVERIFY2(seen.size() > 1 && seen.front() < 1.0, std::to_string(seen.size()).c_str());
  }

  // Cancelled before the reading starts, at the first report of progress (mid-pixels, or after
  // the first slice of a series), or by a reader that cannot stop once it has finished: nothing is
  // given back, and one line says so.
  void cancelGivesNothing_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("at_start");
    for (const char* kind : {"nifti", "series", "png"})
      QTest::newRow(qPrintable(QString("%1 before the header").arg(kind))) << kind << true;
    QTest::newRow("series after its first slice") << "series" << false;
    QTest::newRow("png mid-pixels") << "png" << false;
  }

  void cancelGivesNothing()
  {
    QFETCH(QString, kind);
    QFETCH(bool, at_start);
    QTemporaryDir dir;
    const std::string path = make_input(dir, kind);
    QVERIFY(!path.empty());
    std::atomic<bool> cancel{at_start};
    io_progress progress;
    progress.cancel = &cancel;
    progress.report = [&cancel](double) { cancel = true; };
    cerr_capture err;
    QVERIFY(!load_volume(path, progress));
    QCOMPARE(err.lines(), 1);
    QVERIFY2(err.str() == path + ": loading cancelled\n", err.str().c_str());
  }

  void cancelledSaveLeavesTheFileAsItWas()
  {
    QTemporaryDir dir;
    const std::string path = path_in(dir, "labels.nii");
    view3d<std::uint8_t> labels(4, 3, 2);
    labels.fill(1);
    QVERIFY(save_volume(labels, volume_geometry{}, path));
    std::atomic<bool> cancel{true};
    io_progress progress;
    progress.cancel = &cancel;
    labels.fill(2);
    cerr_capture err;
    QVERIFY(!save_volume(labels, volume_geometry{}, path, progress));
    QCOMPARE(err.str(), path + ": saving cancelled\n");
    auto back = load_volume(path);
    QVERIFY(back);
    QCOMPARE((*std::dynamic_pointer_cast<view3d<std::uint8_t>>(back->image))(3, 2, 1), std::uint8_t(1));
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"labels.nii"});
  }

  // Without the reader program the crash-prone formats are refused, never read in this process.
  void missingReaderIsOneLine_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::newRow("png") << "png";
    QTest::newRow("dicom series") << "series";
  }

  void missingReaderIsOneLine()
  {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const std::string path = make_input(dir, kind);
    const std::string reader = path_in(dir, "no_such_reader");
    set_volume_reader(reader);
    QCOMPARE(volume_reader(), reader);
    cerr_capture err;
    QVERIFY(!load_volume(path));
    QCOMPARE(err.lines(), 1);
    QVERIFY2(err.str().rfind(path + ": cannot read: " + reader + " is missing", 0) == 0, err.str().c_str());
    // The formats read in this process do not need it.
    view3d<std::uint8_t> labels(2, 2, 2);
    QVERIFY(save_volume(labels, volume_geometry{}, path_in(dir, "l.nii")));
    QVERIFY(load_volume(path_in(dir, "l.nii")));
  }

  void hangingReaderIsEndedAfterItsTimeout()
  {
    QTemporaryDir dir;
    const std::string path = make_input(dir, "png");
    set_volume_reader(write_silent_reader(dir));
    set_volume_reader_timeout(1);
    cerr_capture err;
    QVERIFY(!load_volume(path));
    QCOMPARE(err.str(), path + ": cannot read: the reader did not answer for 1 s\n");
  }

  // A cancel ends a silent reader at once, without waiting for its timeout.
  void cancelEndsASilentReader()
  {
    QTemporaryDir dir;
    const std::string path = make_input(dir, "png");
    set_volume_reader(write_silent_reader(dir));
    std::atomic<bool> cancel{false};
    io_progress progress;
    progress.cancel = &cancel;
    std::optional<std::optional<loaded_volume>> result;
    cerr_capture err;
    std::thread worker([&] { result = load_volume(path, progress); });
    cancel = true;
    worker.join();
    QVERIFY(result && !*result);
    QCOMPARE(err.str(), path + ": loading cancelled\n");
  }

  // The reader program's own checks: asked wrongly it says how to ask.
  void readerProgramRefusesBadArguments()
  {
    QProcess p;
    p.start(QString::fromStdString(volume_reader()), {"nonsense"});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().startsWith("usage: "));
  }
};

WELK_TEST_CLASS(test_background_reading)
#include "test_background_reading.moc"
