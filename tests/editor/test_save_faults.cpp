// Saves that fail, through the editor's save as the menus call it: whatever went wrong, the old
// file stays byte for byte, nothing is left beside it, the labels stay marked unsaved with their
// recovery file, and the window names the file and the reason.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>

#include "common/helper_process.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/atomic_file.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

constexpr unsigned ni = 40, nj = 30, nk = 20;

std::string read_bytes(const QString& path)
{
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every entry of a folder, hidden ones too.
QStringList entries(const QString& dir)
{
  QStringList e = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  e.sort();
  return e;
}

// Labels that compress badly (more than 8 KB), so that a small file size limit stops the writer
// part way.
void paint_noise(welk_overlay_editor& e)
{
  volume& v = e.overlay().voxels().bytes();
  std::mt19937 random(5);
  for (std::size_t n = 0; n < v.size(); ++n) v.origin_ptr()[n] = byte(random() % 7);
  e.overlay().announce_change();
  emit e.overlay().big_change_made();
}

// A window on image (arguments: fault, recovery folder, image, target) that paints, keeps its
// labels for recovery, then saves to target with the fault in place: a file size limit
// ("limit"), or a kill once the file is written and before it is renamed ("kill"). Says
// "outcome saved=<0|1> modified=<0|1> box=<0|1>".
int save_with_fault_role(const QStringList& args)
{
  if (args.size() != 4) return 2;
  imaging::register_volume_formats();
  welk_overlay_editor e;
  e.set_recovery_dir(args[1]);
  if (!e.load_image(args[2])) return 3;
  paint_noise(e);
  e.autosave().write_due();
  e.autosave().wait();
  if (!QFileInfo::exists(e.autosave().recovery_path())) return 4;
  if (args[0] == "kill") {
    imaging::io_detail::set_after_write_hook([](const std::string&) { raise(SIGKILL); });
  } else {
    rlimit limit{4 * 1024, 4 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 5;
  }
  box_closer box;
  const bool saved = e.save_overlay(args[3]);
  std::cout << "outcome saved=" << saved << " modified=" << e.modified() << " box=" << box.seen << std::endl;
  return 0;
}

}  // namespace

WELK_TEST_CHILD_ROLE(save_with_fault, save_with_fault_role)

class test_save_faults : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString image_;

 private slots:
  void initTestCase()
  {
    imaging::register_volume_formats();
    QVERIFY(dir_.isValid());
    volume image(ni, nj, nk);
    for (std::size_t n = 0; n < image.size(); ++n) image.origin_ptr()[n] = byte(n % 200);
    image_ = dir_.filePath("scan.mhd");
    console_capture quiet;
    QVERIFY(imaging::save_volume(image, imaging::volume_geometry{}, QFile::encodeName(image_).toStdString()));
  }

  void cleanup() { imaging::io_detail::set_after_write_hook(nullptr); }


  void fault_keeps_old_file_and_unsaved_labels_data()
  {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");  // in the message box
    QTest::newRow("file size limit, nii.gz") << "limit" << "labels.nii.gz" << "";
    QTest::newRow("file size limit, gipl.gz") << "limit" << "labels.gipl.gz" << "";
    QTest::newRow("file size limit, mhd") << "limit" << "labels.mhd" << "";
    QTest::newRow("kill before the rename") << "kill" << "labels.nii.gz" << "";
    QTest::newRow("damaged before the rename") << "damage" << "labels.nii.gz" << "incomplete";
    QTest::newRow("directory") << "directory" << "labels.nii.gz" << "directory";
    QTest::newRow("fifo") << "fifo" << "labels.nii.gz" << "not a regular file";
    QTest::newRow("the image's header") << "none" << "scan.mhd" << "open image";
  }

  void fault_keeps_old_file_and_unsaved_labels()
  {
    QFETCH(QString, fault);
    QFETCH(QString, target);
    QFETCH(QString, reason);
    QTemporaryDir work;
    // The image and an old labels file in one folder, as users keep them.
    const QString image = work.filePath("scan.mhd");
    QVERIFY(QFile::copy(image_, image) && QFile::copy(dir_.filePath("scan.raw"), work.filePath("scan.raw")));
    const QString path = work.filePath(target);
    QTemporaryDir kept;
    const QString recovery_dir = kept.filePath("recovery");
    console_capture console;
    if (fault == "directory") {
      QVERIFY(QDir().mkpath(path));
    } else if (fault == "fifo") {
      QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0600) == 0);
    } else if (fault != "none") {
      volume old_labels(ni, nj, nk);
      old_labels.fill(0);
      old_labels(1, 1, 1) = 3;
      QVERIFY(imaging::save_volume(old_labels, {}, QFile::encodeName(path).toStdString()));
    }
    const QStringList before = entries(work.path());
    std::map<QString, std::string> bytes;
    for (const QString& name : before)
      if (QFileInfo(work.filePath(name)).isFile()) bytes[name] = read_bytes(work.filePath(name));

    if (fault == "limit" || fault == "kill") {
      // In a process of its own, so that the limit or the kill stays there.
      welk_test::helper_process child("save_with_fault", {fault, recovery_dir, image, path});
      QVERIFY(child.started());
      if (fault == "kill") {
        QVERIFY(child.process().waitForFinished(300000));
        QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
      } else {
        const QString outcome = child.line_starting("outcome ");
        QVERIFY2(outcome == "saved=0 modified=1 box=1", qPrintable(outcome + "\n" + child.err()));
        QVERIFY(child.finished_well());
      }
      // The labels it could not save are still kept for recovery.
      QCOMPARE(QDir(recovery_dir).entryList({"*.welkrec"}, QDir::Files).size(), 1);
    } else {
      welk_overlay_editor e;
      e.set_recovery_dir(recovery_dir);
      QVERIFY(e.load_image(image));
      paint_noise(e);
      e.autosave().write_due();
      e.autosave().wait();
      const QString recovery = e.autosave().recovery_path();
      QVERIFY(QFileInfo::exists(recovery));
      if (fault == "damage")
        imaging::io_detail::set_after_write_hook([](const std::string& scratch) {
          const std::string file = scratch + "/labels.nii.gz";
          struct stat st {};
          QVERIFY(stat(file.c_str(), &st) == 0 && truncate(file.c_str(), st.st_size / 2) == 0);
        });
      box_closer box;
      QVERIFY(!e.save_overlay(path));
      QVERIFY(box.seen);
      QCOMPARE(box.title, QString("Save overlay"));
      QVERIFY2(box.text.startsWith("Failed to save overlay to\n" + path + "\n"), qPrintable(box.text));
      QVERIFY2(box.text.contains(reason), qPrintable(box.text));
      QVERIFY(e.modified());
      QVERIFY(QFileInfo::exists(recovery));
    }
    QStringList now = entries(work.path());
    if (fault == "kill") {
      // The killed save's scratch folder stays until the next save into the folder.
      QCOMPARE(now.size(), before.size() + 1);
      now = now.filter(QRegularExpression("^(?!\\.welk-save-)"));
    }
    QCOMPARE(now, before);
    for (const auto& [name, content] : bytes) QCOMPARE(read_bytes(work.filePath(name)), content);
    if (fault == "kill") {
      QVERIFY(imaging::save_volume(volume(2, 2, 2), {}, QFile::encodeName(work.filePath("other.nii.gz")).toStdString()));
      QVERIFY(!entries(work.path()).join(' ').contains(".welk-save-"));
    }
  }

  // After a good save the marks go; the same editor saves again after a failure.
  void save_after_a_failure()
  {
    QTemporaryDir work;
    welk_overlay_editor e;
    e.set_recovery_dir(work.filePath("recovery"));
    console_capture console;
    QVERIFY(e.load_image(image_));
    paint_noise(e);
    const QString path = work.filePath("l.nii.gz");
    imaging::io_detail::set_after_write_hook([](const std::string& scratch) { truncate((scratch + "/l.nii.gz").c_str(), 0); });
    {
      box_closer box;
      QVERIFY(!e.save_overlay(path));
    }
    imaging::io_detail::set_after_write_hook(nullptr);
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(e.modified());
    QVERIFY(e.save_overlay(path));
    QVERIFY(!e.modified());
    auto back = imaging::load_volume(QFile::encodeName(path).toStdString());
    QVERIFY(back);
    QVERIFY(imaging::equal(*dynamic_cast<const volume*>(back->image.get()), e.overlay().voxels()));
  }
};

WELK_TEST_CLASS(test_save_faults)
#include "test_save_faults.moc"
