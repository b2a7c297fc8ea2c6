// Several windows on one image, and images that change under their recovery files: each window
// keeps its labels in a slot of its own, locked while it edits; only files of windows that have
// ended, kept for this very version of the image, are offered. Windows are editor objects here
// (the lock belongs to the open file, so two in one process conflict as two processes do) and,
// where a kill matters, this executable started again as a helper process.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/helper_process.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/file_names.h"
#include "editor/frozen_state.h"
#include "editor/recovery_claim.h"
#include "editor/recovery_file.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

constexpr unsigned ni = 20, nj = 16, nk = 8;

void stroke(welk_overlay_editor& e, unsigned i, unsigned j, unsigned k, byte v)
{
  e.overlay().voxels().bytes()(i, j, k) = v;
  emit e.overlay().big_change_made();
}

// Two strokes of label v, at places that tell windows apart.
void paint(welk_overlay_editor& e, byte v)
{
  stroke(e, v, 2, 3, v);
  stroke(e, ni - 1, nj - 1 - v, nk - 1, byte(v + 1));
}

// Keeps the current labels in the recovery file at once.
void keep_now(welk_overlay_editor& e)
{
  e.autosave().set_interval(0);
  e.autosave().write_due();
  e.autosave().wait();
}

volume copy_of(const volume& v)
{
  volume c;
  c.deep_copy(v);
  return c;
}

QByteArray bytes_of(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

recovery_file::image_identity identity_of(const QString& path)
{
  std::string reason;
  const auto id = recovery_file::identify(path, &reason);
  return id ? *id : recovery_file::image_identity();
}

// An image whose voxels come from seed.
bool write_image(const QString& path, int seed)
{
  volume v(ni, nj, nk);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = byte(i * unsigned(seed) + j + 3 * k);
  console_capture quiet;
  return imaging::save_volume(v, imaging::volume_geometry{}, local_path(path));
}

// A window on image with its recovery files in dir; null when the image did not load.
std::unique_ptr<welk_overlay_editor> open_window(const QString& dir, const QString& image, std::string* err = nullptr)
{
  auto e = std::make_unique<welk_overlay_editor>();
  e->set_recovery_dir(dir);
  console_capture console;
  const bool loaded = e->load_image(image);
  if (err) *err = console.err();
  return loaded ? std::move(e) : nullptr;
}

QStringList lines_with(const std::string& text, const QString& what)
{
  QStringList found;
  for (const QString& line : console_capture::lines(text))
    if (line.contains(what)) found << line;
  return found;
}

bool is_fifo(const QString& path)
{
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool is_folder(const QString& path)
{
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- helper processes --------------------------------------------------------------------

// A window that opens image (arguments: recovery folder, image), paints label 5, keeps it, says
// "kept <file>" and edits on until it is killed or its input closes.
int keep_labels_role(const QStringList& args)
{
  if (args.size() != 2) return 2;
  imaging::register_volume_formats();
  std::unique_ptr<welk_overlay_editor> e = open_window(args[0], args[1]);
  if (!e) return 3;
  paint(*e, 5);
  keep_now(*e);
  std::cout << "kept " << local_path(e->autosave().recovery_path()) << std::endl;
  std::string line;
  std::getline(std::cin, line);
  return 0;
}

// Everything a window does with recovery files, each step bounded by an alarm: open the image
// (arguments: recovery folder, image), look for labels to offer, paint, keep them, discard them.
// Says "found <n>" and "own <file>".
int recovery_steps_role(const QStringList& args)
{
  if (args.size() != 2) return 2;
  ::alarm(30);
  imaging::register_volume_formats();
  auto e = std::make_unique<welk_overlay_editor>();
  e->set_recovery_dir(args[0]);
  // Standard error goes to the test, which reads what was said about the files passed over.
  if (!e->load_image(args[1])) return 3;
  const bool found = bool(e->find_recovery());
  paint(*e, 2);
  keep_now(*e);
  const bool kept = QFile::exists(e->autosave().recovery_path());
  e->discard_recovery();
  std::cout << "found " << (found ? 1 : 0) << std::endl;
  std::cout << "own " << local_path(e->autosave().recovery_path()) << (kept ? "" : " (not kept)") << std::endl;
  return 0;
}

}  // namespace

WELK_TEST_CHILD_ROLE(keep_labels, keep_labels_role)
WELK_TEST_CHILD_ROLE(recovery_steps, recovery_steps_role)

class test_recovery_instances : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString image_;     // dir_/images/head.gipl
  QString recovery_;  // cleared before each test

  std::unique_ptr<welk_overlay_editor> window(const QString& image, std::string* err = nullptr)
  {
    return open_window(recovery_, image, err);
  }

  // The names image_ goes by: as written, through a symlink to it, through a symlink to its
  // folder, and with dots.
  QString name_for(const QString& how) const
  {
    if (how == "symlink") return dir_.filePath("head-link.gipl");
    if (how == "symlinked folder") return dir_.filePath("images-link/head.gipl");
    if (how == "dots") return dir_.filePath("images/./../images/head.gipl");
    return image_;
  }

 private slots:
  void initTestCase()
  {
    imaging::register_volume_formats();
    QVERIFY(dir_.isValid());
    QVERIFY(QDir(dir_.path()).mkpath("images"));
    image_ = dir_.filePath("images/head.gipl");
    QVERIFY(write_image(image_, 1));
    QVERIFY(QFile::link(image_, dir_.filePath("head-link.gipl")));
    QVERIFY(QFile::link(dir_.filePath("images"), dir_.filePath("images-link")));
    recovery_ = dir_.filePath("recovery");
  }

  void init() { QDir(recovery_).removeRecursively(); }

  // A second window on the image (by any of its names) is told that another window edits it,
  // is not offered the first one's live labels, and keeps and discards its own labels in a file
  // of its own; the first one's file stays as the first window wrote it. Once the first window
  // has gone, its labels are offered under any of the names.
  void second_window_keeps_to_its_own_file_data()
  {
    QTest::addColumn<QString>("how");
    QTest::newRow("same path") << "same";
    QTest::newRow("through a symlink") << "symlink";
    QTest::newRow("through a symlinked folder") << "symlinked folder";
    QTest::newRow("with dots in the path") << "dots";
  }

  void second_window_keeps_to_its_own_file()
  {
    QFETCH(QString, how);
    auto first = window(image_);
    QVERIFY(first);
    paint(*first, 1);
    keep_now(*first);
    const QString first_file = first->autosave().recovery_path();
    QVERIFY(QFile::exists(first_file));
    const QByteArray first_bytes = bytes_of(first_file);

    std::string err;
    auto second = window(name_for(how), &err);
    QVERIFY(second);
    QVERIFY(second->edited_elsewhere());
    const QStringList said = lines_with(err, "another window is editing the labels");
    QVERIFY2(said.size() == 1 && console_capture::lines(err).size() == 1, err.c_str());
    QVERIFY(second->recovery_message().contains("Another window is editing the labels of head"));
    QVERIFY(!second->find_recovery());
    const QString second_file = second->autosave().recovery_path();
    QVERIFY(!second_file.isEmpty());
    QVERIFY(second_file != first_file);

    paint(*second, 3);
    keep_now(*second);
    QVERIFY(QFile::exists(second_file));
    second->discard_recovery();
    QVERIFY(!QFile::exists(second_file));
    QCOMPARE(bytes_of(first_file), first_bytes);

    // The first window goes on keeping its labels where it did.
    stroke(*first, 7, 7, 7, 2);
    keep_now(*first);
    std::string reason;
    auto kept = recovery_file::read(first_file, identity_of(image_), ni, nj, nk, &reason);
    QVERIFY2(kept, reason.c_str());
    QVERIFY(imaging::equal(*kept, first->overlay().voxels()));

    // Gone without a save: its labels are offered to the next window, whatever the name.
    const volume painted = copy_of(first->overlay().voxels().bytes());
    first.reset();
    second.reset();
    auto next = window(name_for(how));
    QVERIFY(next);
    QVERIFY(!next->edited_elsewhere());
    const auto found = next->find_recovery();
    QVERIFY(found);
    QCOMPARE(found->path, first_file);
    QVERIFY(imaging::equal(found->voxels, painted));
  }

  // Files of windows that ended unsaved are offered, never those of a window still open; a
  // discard removes only the file offered, a restore makes that file the window's own.
  void ended_windows_files_are_offered()
  {
    auto a = window(image_);
    auto b = window(image_);
    QVERIFY(a && b);
    paint(*a, 1);
    keep_now(*a);
    paint(*b, 3);
    keep_now(*b);
    const QString a_file = a->autosave().recovery_path(), b_file = b->autosave().recovery_path();
    const volume b_labels = copy_of(b->overlay().voxels().bytes());
    const volume a_labels = copy_of(a->overlay().voxels().bytes());
    a.reset();

    auto c = window(image_);
    QVERIFY(c);
    QVERIFY(c->edited_elsewhere());
    QCOMPARE(c->recovery().offered(), QStringList{a_file});
    auto found = c->find_recovery();
    QVERIFY(found);
    QVERIFY(imaging::equal(found->voxels, a_labels));
    c->discard_recovered(*found);
    QVERIFY(!QFile::exists(a_file));
    QVERIFY(!c->find_recovery());
    QVERIFY(QFile::exists(b_file));
    c.reset();

    const QByteArray b_bytes = bytes_of(b_file);
    b.reset();
    QCOMPARE(bytes_of(b_file), b_bytes);
    auto d = window(image_);
    QVERIFY(d);
    QVERIFY(!d->edited_elsewhere());
    found = d->find_recovery();
    QVERIFY(found);
    QCOMPARE(found->path, b_file);
    QVERIFY(d->restore_labels(*found));
    QVERIFY(imaging::equal(d->overlay().voxels(), b_labels));
    QCOMPARE(d->autosave().recovery_path(), b_file);
    stroke(*d, 9, 9, 5, 4);
    keep_now(*d);
    std::string reason;
    auto kept = recovery_file::read(b_file, identity_of(image_), ni, nj, nk, &reason);
    QVERIFY2(kept, reason.c_str());
    QVERIFY(imaging::equal(*kept, d->overlay().voxels()));
    {
      console_capture quiet;
      QVERIFY(d->save_overlay(dir_.filePath("labels.nii.gz")));
    }
    QVERIFY(!QFile::exists(b_file));
    // While restored labels are edited, their file is this window's: nobody else is offered it.
    stroke(*d, 9, 9, 6, 4);
    keep_now(*d);
    QVERIFY(window(image_)->edited_elsewhere());
    QVERIFY(!window(image_)->find_recovery());
  }

  // Locks go when another image is opened and when the window goes, lock files with them.
  void locks_go_with_the_image()
  {
    const QString other = dir_.filePath("images/other.gipl");
    QVERIFY(write_image(other, 2));
    auto a = window(image_);
    QVERIFY(a);
    {
      console_capture quiet;
      QVERIFY(a->load_image(other));
    }
    std::string err;
    auto b = window(image_, &err);
    QVERIFY(b);
    QVERIFY(!b->edited_elsewhere());
    QVERIFY2(err.empty(), err.c_str());
    QVERIFY(window(other)->edited_elsewhere());
    a.reset();
    b.reset();
    QCOMPARE(QDir(recovery_).entryList({"*.lock"}, QDir::Files | QDir::Hidden), QStringList());
  }

  // A real second process: while it runs, this one is not offered its labels and touches nothing
  // of it; killed (as a crash or kill -9 ends it), its labels are offered and can be restored.
  void killed_window_labels_offered()
  {
    welk_test::helper_process child("keep_labels", {recovery_, image_});
    QVERIFY(child.started());
    const QString kept = QFile::decodeName(child.line_starting("kept ").toLocal8Bit());
    QVERIFY2(!kept.isEmpty(), qPrintable(child.out() + child.err()));
    const QByteArray kept_bytes = bytes_of(kept);
    QVERIFY(!kept_bytes.isEmpty());

    auto b = window(image_);
    QVERIFY(b);
    QVERIFY(b->edited_elsewhere());
    QVERIFY(!b->find_recovery());
    paint(*b, 1);
    keep_now(*b);
    b->discard_recovery();
    QCOMPARE(bytes_of(kept), kept_bytes);

    QVERIFY(child.kill_hard());
    QCOMPARE(bytes_of(kept), kept_bytes);
    auto c = window(image_);
    QVERIFY(c);
    const auto found = c->find_recovery();
    QVERIFY(found);
    QCOMPARE(found->path, kept);
    volume expected(ni, nj, nk);
    expected.fill(0);
    expected(5, 2, 3) = 5;
    expected(ni - 1, nj - 1 - 5, nk - 1) = 6;
    QVERIFY(imaging::equal(found->voxels, expected));
    QVERIFY(c->restore_labels(*found));
    QCOMPARE(c->autosave().recovery_path(), kept);
  }

  // An image replaced at its path by another file, even of the same size and time, or touched,
  // is another version: the labels kept for the old one are not offered for it (one line says
  // why) and stay as they were; the window keeps its labels in another file.
  void replaced_image_is_not_offered_old_labels_data()
  {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("reason");
    QTest::newRow("untouched") << "none" << "";
    QTest::newRow("other voxels written over it, same size and time") << "overwrite" << "its contents";
    QTest::newRow("other file of the same size moved over it, same time") << "move" << "its contents";
    QTest::newRow("same voxels, newer time") << "touch" << "its time";
  }

  void replaced_image_is_not_offered_old_labels()
  {
    QFETCH(QString, change);
    QFETCH(QString, reason);
    const QString image = dir_.filePath("images/replaced-" + change + ".gipl");
    QFile::remove(image);
    QVERIFY(write_image(image, 1));
    volume painted;
    QString kept;
    {
      auto a = window(image);
      QVERIFY(a);
      paint(*a, 1);
      keep_now(*a);
      painted = copy_of(a->overlay().voxels().bytes());
      kept = a->autosave().recovery_path();
    }
    const QByteArray kept_bytes = bytes_of(kept);
    struct stat before {};
    QCOMPARE(::stat(QFile::encodeName(image).constData(), &before), 0);

    const QString replacement = dir_.filePath("replacement.gipl");
    QFile::remove(replacement);
    QVERIFY(write_image(replacement, 7));
    QCOMPARE(QFileInfo(replacement).size(), QFileInfo(image).size());
    if (change == "overwrite") {
      QFile f(image);
      QVERIFY(f.open(QIODevice::ReadWrite));
      QVERIFY(f.write(bytes_of(replacement)) == QFileInfo(image).size());
      f.close();
    } else if (change == "move") {
      QVERIFY(::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(image).constData()) == 0);
    }
    // The time as it was (or one second later, for a touch).
    timespec times[2] = {before.st_atim, before.st_mtim};
    if (change == "touch") times[1].tv_sec += 1;
    if (change != "none") QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(image).constData(), times, 0), 0);

    std::string err;
    auto b = window(image, &err);
    QVERIFY(b);
    const auto found = b->find_recovery();
    if (change == "none") {
      QVERIFY(found);
      QVERIFY(imaging::equal(found->voxels, painted));
      return;
    }
    QVERIFY(!found);
    const QStringList lines = console_capture::lines(err);
    QVERIFY2(lines.size() == 1 && lines[0].contains(QFile::decodeName(QFile::encodeName(kept))) &&
                 lines[0].contains("another version") && lines[0].contains(reason),
             err.c_str());
    QVERIFY(b->autosave().recovery_path() != kept);
    paint(*b, 3);
    keep_now(*b);
    b->discard_recovery();
    QCOMPARE(bytes_of(kept), kept_bytes);
  }

  // A folder is known by the files the loader reads from it: their names, sizes and times.
  void folder_identity_data()
  {
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("same");
    QTest::newRow("unchanged") << "none" << true;
    QTest::newRow("a hidden file added") << "hidden" << true;
    QTest::newRow("a file added") << "add" << false;
    QTest::newRow("a file removed") << "remove" << false;
    QTest::newRow("a file renamed") << "rename" << false;
    QTest::newRow("a file's time changed") << "touch" << false;
    QTest::newRow("a file grown") << "grow" << false;
  }

  void folder_identity()
  {
    QFETCH(QString, change);
    QFETCH(bool, same);
    QTemporaryDir series;
    QVERIFY(series.isValid());
    for (const char* name : {"s1.dcm", "s2.dcm", "s3.dcm"}) {
      QFile f(series.filePath(name));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray(100, name[1]));
    }
    const recovery_file::image_identity before = identity_of(series.path());
    QCOMPARE(before.path, QFileInfo(series.path()).canonicalFilePath());
    QCOMPARE(before.size, std::uint64_t(300));
    QCOMPARE(before.digest.size(), 32);
    auto append = [&](const QString& name, const QByteArray& bytes) {
      QFile f(series.filePath(name));
      return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
    };
    if (change == "hidden") QVERIFY(append(".index", "x"));
    if (change == "add") QVERIFY(append("s4.dcm", "x"));
    if (change == "remove") QVERIFY(QFile::remove(series.filePath("s2.dcm")));
    if (change == "rename") QVERIFY(QFile::rename(series.filePath("s2.dcm"), series.filePath("s9.dcm")));
    if (change == "grow") QVERIFY(append("s2.dcm", "x"));
    if (change == "touch") {
      struct stat st {};
      QCOMPARE(::stat(QFile::encodeName(series.filePath("s2.dcm")).constData(), &st), 0);
      timespec times[2] = {st.st_atim, st.st_mtim};
      times[1].tv_nsec = (times[1].tv_nsec + 1) % 1000000000;
      QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(series.filePath("s2.dcm")).constData(), times, 0), 0);
    }
    QCOMPARE(identity_of(series.path()) == before, same);
  }

  // With every slot taken by files kept for another version of the image, nothing can be kept:
  // said on the terminal and in the window's message, and editing goes on.
  void no_free_slot_is_said()
  {
    recovery_file::image_identity old = identity_of(image_);
    old.mtime_ns -= 1000000000;
    QVERIFY(QDir().mkpath(recovery_));
    volume labels(ni, nj, nk);
    labels.fill(1);
    for (int n = 0; n < recovery_claim::slot_count; ++n) {
      frozen_state state(labels, 1);
      std::string reason;
      QVERIFY2(recovery_file::write(state, old, recovery_file::name_for(recovery_, old, n), &reason), reason.c_str());
    }
    std::string err;
    auto e = window(image_, &err);
    QVERIFY(e);
    const QStringList lines = console_capture::lines(err);
    QCOMPARE(lines.size(), recovery_claim::slot_count + 1);
    QVERIFY2(lines.last().contains("unsaved labels cannot be kept for recovery"), qPrintable(lines.last()));
    QVERIFY(e->recovery_message().contains("cannot be kept for recovery"));
    QVERIFY(e->autosave().recovery_path().isEmpty());
    QVERIFY(!e->find_recovery());
    paint(*e, 2);
    keep_now(*e);
    QVERIFY(e->modified());
    QCOMPARE(QDir(recovery_).entryList({"*.welkrec"}, QDir::Files).size(), recovery_claim::slot_count);
  }

  // Something not a regular file where a recovery file or a lock file would be is neither waited
  // on nor replaced: the window passes it over with one line and keeps its labels elsewhere.
  // Played in a helper process whose steps are bounded by an alarm.
  void special_files_never_block_data()
  {
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO at the recovery file") << "file" << "fifo";
    QTest::newRow("FIFO at the lock file") << "lock" << "fifo";
    QTest::newRow("FIFO at the first layout's file") << "old" << "fifo";
    QTest::newRow("folder at the recovery file") << "file" << "folder";
  }

  void special_files_never_block()
  {
    QFETCH(QString, where);
    QFETCH(QString, kind);
    const recovery_file::image_identity id = identity_of(image_);
    const QString special = where == "file"   ? recovery_file::name_for(recovery_, id, 0)
                            : where == "lock" ? recovery_file::lock_name_for(recovery_, id, 0)
                                              : recovery_file::old_name_for(recovery_, image_);
    QVERIFY(QDir().mkpath(recovery_));
    if (kind == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(special).constData(), 0600), 0);
    else QVERIFY(QDir().mkpath(special));

    welk_test::helper_process child("recovery_steps", {recovery_, image_});
    QVERIFY(child.started());
    const bool ended_well = child.finished_well();
    const QString err = child.err();
    QVERIFY2(ended_well, qPrintable("stdout:\n" + child.out() + "\nstderr:\n" + err +
                                    (child.process().exitStatus() == QProcess::CrashExit ? "\n(killed: hung?)" : "")));
    QVERIFY2(child.out().contains("found 0\n"), qPrintable(child.out()));
    const QString own = child.out().section("own ", 1).section('\n', 0, 0);
    QVERIFY2(!own.isEmpty() && own != special && !own.contains("not kept"), qPrintable(child.out()));
    QVERIFY(kind == "fifo" ? is_fifo(special) : is_folder(special));
    QStringList named;
    for (const QString& line : err.split('\n', Qt::SkipEmptyParts))
      if (line.contains(special)) named << line;
    QVERIFY2(named.size() == 1 && named[0].contains("not a regular file"), qPrintable(err));
  }
};

WELK_TEST_CLASS(test_recovery_instances)
#include "test_recovery_instances.moc"
