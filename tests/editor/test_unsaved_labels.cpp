// Unsaved labels: the editor's modified flag, the recovery file and its format, and the autosave
// that writes it, timed by a clock the tests set.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>
#include <memory>
#include <sys/stat.h>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/frozen_state.h"
#include "editor/overlay_autosave.h"
#include "editor/recovery_file.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

constexpr unsigned ni = 70, nj = 50, nk = 30;  // several pages, and a partial last one

// What a brush stroke leaves behind: changed voxels, then the end-of-gesture signal.
void stroke(welk_overlay_editor& e, unsigned i, unsigned j, unsigned k, byte v)
{
  e.overlay().voxels().bytes()(i, j, k) = v;
  emit e.overlay().big_change_made();
}

volume copy_of(const volume& v)
{
  volume c;
  c.deep_copy(v);
  return c;
}

// The labels a recovery file holds, or an empty volume.
volume read_back(const welk_overlay_editor& e)
{
  std::string reason;
  auto v = recovery_file::read(e.autosave().recovery_path(), *e.autosave().image(), ni, nj, nk, &reason);
  return v && !v->wide() ? v->bytes() : volume();
}

recovery_file::image_identity identity_of(const QString& path)
{
  std::string reason;
  const auto id = recovery_file::identify(path, &reason);
  return id ? *id : recovery_file::image_identity();
}

}  // namespace

class test_unsaved_labels : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString image_;
  std::int64_t now_ = 0;  // the autosave's clock, milliseconds

  // An editor over image_ whose recovery files go to a folder of the test's own, timed by now_.
  std::unique_ptr<welk_overlay_editor> editor(const QString& recovery = QString())
  {
    auto e = std::make_unique<welk_overlay_editor>();
    e->set_recovery_dir(recovery.isEmpty() ? dir_.filePath("recovery") : recovery);
    e->autosave().set_clock([this] { return now_; });
    console_capture quiet;
    if (!e->load_image(image_)) return nullptr;
    return e;
  }

  // Writes the current state as the timer would, and waits for it.
  static void write_now(welk_overlay_editor& e)
  {
    e.autosave().write_due();
    e.autosave().wait();
  }

  // A recovery file for image_ holding labels, written as the autosave writes it.
  QString write_recovery(const imaging::label_volume& labels, const QString& path)
  {
    frozen_state state(labels.deep_copy(), 1);
    std::string reason;
    return recovery_file::write(state, identity_of(image_), path, &reason) ? path : QString();
  }

  // Where the first window on image_ keeps its labels.
  QString first_slot() const { return recovery_file::name_for(dir_.filePath("recovery"), identity_of(image_), 0); }

 private slots:
  void initTestCase()
  {
    imaging::register_volume_formats();
    QVERIFY(dir_.isValid());
    volume image(ni, nj, nk);
    for (std::size_t n = 0; n < image.size(); ++n) image.origin_ptr()[n] = byte(n % 251);
    image_ = dir_.filePath("image.gipl");
    console_capture quiet;
    QVERIFY(imaging::save_volume(image, imaging::volume_geometry{}, QFile::encodeName(image_).toStdString()));
  }

  void init()
  {
    now_ = 0;
    QDir(dir_.filePath("recovery")).removeRecursively();
  }

  // ---- the modified flag -------------------------------------------------------------------

  // Modified means: another history state than the one loaded or last saved. Undoing back to it
  // clears the flag, redoing past it sets it again, and so does a new change after an undo.
  void modified_through_save_undo_and_redo()
  {
    auto e = editor();
    QVERIFY(e);
    QSignalSpy flag(e.get(), &welk_overlay_editor::modified_changed);
    QVERIFY(!e->modified());
    stroke(*e, 1, 1, 1, 1);
    QVERIFY(e->modified());
    stroke(*e, 2, 2, 2, 2);
    QCOMPARE(flag.count(), 1);

    console_capture quiet;
    QVERIFY(e->save_overlay(dir_.filePath("saved.nii.gz")));
    QVERIFY(!e->modified());
    e->undo();
    QVERIFY(e->modified());
    e->redo();
    QVERIFY(!e->modified());
    e->undo();
    stroke(*e, 3, 3, 3, 3);  // the state saved can no longer be reached
    QVERIFY(e->modified());
    e->undo();
    QVERIFY(e->modified());  // the state after the first stroke, not the one saved
    e->redo();
    QCOMPARE(flag.count(), 5);
    QCOMPARE(flag.at(1).at(0).toBool(), false);

    // A change that changes nothing is not a change.
    QVERIFY(e->save_overlay(dir_.filePath("saved.nii.gz")));
    stroke(*e, 3, 3, 3, 3);
    QVERIFY(!e->modified());
    // A failed save leaves the labels unsaved.
    stroke(*e, 4, 4, 4, 1);
    box_closer box;
    QVERIFY(!e->save_overlay(dir_.filePath("no/such/folder/saved.nii.gz")));
    QVERIFY(box.seen);
    QVERIFY(e->modified());
  }

  // Loading an overlay or another image starts afresh: nothing unsaved, nothing to undo.
  void loading_starts_unmodified()
  {
    auto e = editor();
    QVERIFY(e);
    stroke(*e, 1, 1, 1, 1);
    const QString labels = dir_.filePath("labels.nii.gz");
    {
      console_capture quiet;
      QVERIFY(e->save_overlay(labels));
    }
    stroke(*e, 2, 1, 1, 1);
    {
      console_capture quiet;
      QVERIFY(e->load_overlay(labels));
    }
    QVERIFY(!e->modified());
    QVERIFY(!e->history().can_undo());
    stroke(*e, 2, 1, 1, 1);
    {
      console_capture quiet;
      QVERIFY(e->load_image(image_));
    }
    QVERIFY(!e->modified());
    QVERIFY(!e->history().can_undo());
  }

  // ---- the recovery file -------------------------------------------------------------------

  // Byte and two-byte labels (values to 65535) come back as they were kept, at their width; a
  // byte file of the earlier layout, which had no width in its header, still reads.
  void recovery_file_round_trip_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<bool>("earlier_layout");
    QTest::newRow("empty labels") << "empty" << false << false;
    QTest::newRow("runs") << "runs" << false << false;
    QTest::newRow("every voxel differs") << "noise" << false << false;
    QTest::newRow("runs, earlier layout") << "runs" << false << true;
    QTest::newRow("empty labels, two bytes") << "empty" << true << false;
    QTest::newRow("runs of 256 to 65535") << "runs" << true << false;
    QTest::newRow("every voxel differs, two bytes") << "noise" << true << false;
  }

  void recovery_file_round_trip()
  {
    QFETCH(QString, kind);
    QFETCH(bool, wide);
    QFETCH(bool, earlier_layout);
    const imaging::label_value wide_values[] = {0, 256, 300, 1024, 2035, 65535, 255, 1};
    imaging::label_volume v(ni, nj, nk);
    if (wide) v.widen();
    std::uint32_t r = 7;
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) {
          const std::size_t n = (std::size_t(k) * nj + j) * ni + i;
          r = r * 1664525u + 1013904223u;
          const unsigned noise = wide ? r >> 16 : n % 2 ? r >> 24 : 255 - (r >> 24);
          const unsigned runs = wide ? wide_values[(n / 97) % 8] : (n / 97) % 4;
          v.set(i, j, k, imaging::label_value(kind == "empty" ? 0 : kind == "runs" ? runs : noise));
        }
    QString path = write_recovery(v, dir_.filePath("round.welkrec"));
    QVERIFY(!path.isEmpty());
    QVERIFY(QDir(QFileInfo(path).path()).entryList({".welk-save-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    if (earlier_layout) {
      // The same file without the width, as the earlier layout wrote it.
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadWrite));
      QByteArray bytes = f.readAll();
      QCOMPARE(bytes.left(8), QByteArray("WELKREC3"));
      QCOMPARE(int(bytes[20]), 1);
      bytes[7] = '2';
      bytes.remove(20, 4);
      QVERIFY(f.resize(0) && f.seek(0));
      f.write(bytes);
    }
    std::string reason;
    QVERIFY2(recovery_file::check(path, ni, nj, nk, &reason), reason.c_str());
    auto back = recovery_file::read(path, identity_of(image_), ni, nj, nk, &reason);
    QVERIFY2(back, reason.c_str());
    QCOMPARE(back->wide(), wide);
    QVERIFY(imaging::equal(*back, v));
    if (wide && kind == "runs") QCOMPARE(int(back->max_value()), 65535);
    // Runs pack small; noise at most doubles a byte voxel, adds half to a two-byte one.
    const qint64 bytes = qint64(v.size() * v.bytes_per_voxel());
    if (kind != "noise") QVERIFY(QFileInfo(path).size() < bytes / 20);
    QVERIFY(QFileInfo(path).size() < (wide ? bytes * 3 / 2 : 2 * bytes) + 1000);
  }

  // Damaged, foreign and strange files are refused with a reason, never read as labels; the
  // editor says so in one line (when it opens the image, or when it reads the labels), leaves the
  // file alone and keeps its own labels elsewhere.
  void unusable_recovery_file_data()
  {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty file") << "empty" << "not a recovery file";
    QTest::newRow("not a recovery file") << "text" << "not a recovery file";
    QTest::newRow("cut in the header") << "cut 20" << "not a recovery file";
    QTest::newRow("cut in the identity") << "cut identity" << "cut short";
    QTest::newRow("cut in the data") << "cut -10" << "cut short";
    QTest::newRow("a voxel changed") << "flip -3" << "corrupt";
    QTest::newRow("checksum changed") << "flip 30" << "checksum";
    QTest::newRow("bytes added") << "append" << "corrupt";
    QTest::newRow("another size") << "size" << "holds 70x50x29 voxels but the image has 70x50x30";
    QTest::newRow("another image") << "image" << "made for another image";
    QTest::newRow("first layout") << "old" << "earlier version of the program";
    QTest::newRow("first layout, at its name") << "old name" << "earlier version of the program";
    QTest::newRow("voxels of three bytes") << "width 3" << "corrupt header";
    QTest::newRow("a FIFO") << "fifo" << "not a regular file";
    QTest::newRow("a folder") << "folder" << "not a regular file";
  }

  void unusable_recovery_file()
  {
    QFETCH(QString, damage);
    QFETCH(QString, reason);
    const QString path = damage == "old name"
                             ? recovery_file::old_name_for(dir_.filePath("recovery"), QFileInfo(image_).absoluteFilePath())
                             : first_slot();
    volume labels(ni, nj, nk);
    labels.fill(2);
    labels(5, 5, 5) = 1;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(!write_recovery(labels, path).isEmpty());

    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // The next rows write their file at the same place.
    struct remover {
      QString path;
      ~remover()
      {
        if (!path.isEmpty()) QDir().rmdir(path) || QFile::remove(path);
      }
    } cleanup;
    const QStringList words = damage.split(' ');
    const int at = words.size() > 1 ? words[1].toInt() : 0;
    if (damage == "empty") bytes.clear();
    if (damage == "text") bytes = "labels: 1 2 3\n";
    if (damage == "cut identity") bytes.truncate(36 + identity_of(image_).path.toUtf8().size() + 10);
    else if (words[0] == "cut") bytes.truncate(at > 0 ? at : bytes.size() + at);
    if (words[0] == "flip") bytes[at >= 0 ? at : bytes.size() + at] = char(bytes[at >= 0 ? at : bytes.size() + at] ^ 4);
    if (damage == "append") bytes.append("more");
    if (words[0] == "old") bytes[7] = '1';
    if (words[0] == "width") bytes[20] = char(at);
    if (damage == "size" || damage == "image") {
      volume other(ni, nj, damage == "size" ? nk - 1 : nk);
      other.fill(1);
      frozen_state state(other, 1);
      std::string why;
      const QString other_image = dir_.filePath("other.gipl");
      QVERIFY(QFile::copy(image_, other_image) || QFile::exists(other_image));
      QVERIFY(recovery_file::write(state, identity_of(damage == "size" ? image_ : other_image), path, &why));
    } else if (damage == "fifo" || damage == "folder") {
      // Nothing writes to the FIFO: a read that waited for a writer would never return.
      QVERIFY(QFile::remove(path));
      cleanup.path = path;
      if (damage == "fifo") QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
      else QVERIFY(QDir().mkdir(path));
    } else {
      QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
      f.write(bytes);
      f.close();
    }
    const QByteArray kept = [&] {
      // Never open the FIFO: that would wait for a writer.
      QFile k(path);
      return QFileInfo(path).isFile() && k.open(QIODevice::ReadOnly) ? k.readAll() : QByteArray();
    }();

    auto e = std::make_unique<welk_overlay_editor>();
    e->set_recovery_dir(dir_.filePath("recovery"));
    e->autosave().set_clock([this] { return now_; });
    console_capture console;
    QVERIFY(e->load_image(image_));
    QVERIFY(!e->find_recovery());
    const QStringList err = console_capture::lines(console.err());
    QCOMPARE(err.size(), 1);
    QVERIFY2(err[0].contains(QFile::decodeName(QFile::encodeName(path))) && err[0].contains("ignored") &&
                 err[0].contains(reason),
             qPrintable(err[0]));
    QCOMPARE(summarise(e->overlay().voxels().bytes()).nonzero, std::size_t(0));
    QVERIFY(!e->edited_elsewhere());

    // This window's labels go to a file of their own; the one refused stays as it was.
    QVERIFY(e->autosave().recovery_path() != path);
    stroke(*e, 1, 1, 1, 3);
    now_ = 60000;
    write_now(*e);
    QVERIFY(QFile::exists(e->autosave().recovery_path()));
    e->discard_recovery();
    if (damage == "fifo" || damage == "folder") {
      QVERIFY(!QFileInfo(path).isFile() && QFileInfo::exists(path));
      return;
    }
    QFile k(path);
    QVERIFY(k.open(QIODevice::ReadOnly));
    QCOMPARE(k.readAll(), kept);
  }

  // No file, no question; the start-up test volume has no file to keep labels for.
  void no_recovery_without_a_file()
  {
    auto e = editor();
    QVERIFY(e);
    QVERIFY(!e->find_recovery());
    welk_overlay_editor start_up;
    QVERIFY(start_up.autosave().recovery_path().isEmpty());
    stroke(start_up, 1, 1, 1, 1);
    start_up.autosave().write_due();
    QVERIFY(!start_up.autosave().running());
  }

  // ---- the autosave ------------------------------------------------------------------------

  // After a change the state is written when the interval has passed, and then at most once per
  // interval however many changes follow; what is written is the history's state.
  void written_at_most_once_per_interval()
  {
    auto e = editor();
    QVERIFY(e);
    overlay_autosave& a = e->autosave();
    QCOMPARE(a.interval(), 60000);
    const QString path = a.recovery_path();
    QCOMPARE(path, first_slot());
    QSignalSpy written(&a, &overlay_autosave::written);

    QVERIFY(!a.pending());
    stroke(*e, 1, 2, 3, 1);
    QVERIFY(a.pending());
    QVERIFY(!QFile::exists(path));
    now_ = 60000;
    write_now(*e);
    QCOMPARE(written.count(), 1);
    QVERIFY(imaging::equal(read_back(*e), e->overlay().voxels()));
    QVERIFY(!a.pending());

    // A minute has not passed since the last write began: the change waits.
    now_ = 70000;
    stroke(*e, 4, 5, 6, 2);
    QVERIFY(a.pending());
    write_now(*e);
    QCOMPARE(written.count(), 1);
    QVERIFY(a.pending());
    QCOMPARE(int(read_back(*e)(4, 5, 6)), 0);
    now_ = 119999;
    write_now(*e);
    QCOMPARE(written.count(), 1);
    now_ = 120000;
    write_now(*e);
    QCOMPARE(written.count(), 2);
    QCOMPARE(int(read_back(*e)(4, 5, 6)), 2);
    QCOMPARE(written.last().at(1).value<std::uint64_t>(), e->history().state_id());

    // Nothing new: nothing written.
    now_ = 500000;
    write_now(*e);
    QCOMPARE(written.count(), 2);
    QVERIFY(!a.pending());
  }

  // After a failure the state is wanted on disk at once: write_now() does not wait for the
  // interval, and one asked for while a write runs follows it with the newer state.
  void written_at_once_when_asked()
  {
    auto e = editor();
    QVERIFY(e);
    overlay_autosave& a = e->autosave();
    QSignalSpy written(&a, &overlay_autosave::written);
    stroke(*e, 1, 2, 3, 1);
    QVERIFY(a.pending());
    a.write_now();
    QVERIFY(a.running());
    a.wait();
    QCOMPARE(written.count(), 1);
    QVERIFY(imaging::equal(read_back(*e), e->overlay().voxels()));

    // Within the interval of that write, and while a write runs.
    now_ = 1000;
    stroke(*e, 4, 5, 6, 2);
    now_ = 60000;
    a.write_due();
    QVERIFY(a.running());
    stroke(*e, 7, 8, 9, 3);
    a.write_now();
    a.wait();
    QCOMPARE(written.count(), 2);
    QVERIFY(a.running());
    a.wait();
    QCOMPARE(written.count(), 3);
    QCOMPARE(written.last().at(1).value<std::uint64_t>(), e->history().state_id());
    QCOMPARE(int(read_back(*e)(7, 8, 9)), 3);

    // Nothing unsaved: nothing to write.
    e->undo();
    e->undo();
    e->undo();
    QVERIFY(!e->modified());
    a.write_now();
    QVERIFY(!a.running());
    QCOMPARE(written.count(), 3);
  }

  // The real timer, with an interval of 0, gets there by itself.
  void the_timer_writes()
  {
    auto e = editor();
    QVERIFY(e);
    e->autosave().set_clock(nullptr);
    e->autosave().set_interval(0);
    QSignalSpy written(&e->autosave(), &overlay_autosave::written);
    stroke(*e, 1, 2, 3, 1);
    QVERIFY(written.wait(10000));
    QVERIFY(imaging::equal(read_back(*e), e->overlay().voxels()));
  }

  // Edits made while a write runs do not reach the file: it holds the state the write began with.
  void edits_during_a_write_stay_out()
  {
    auto e = editor();
    QVERIFY(e);
    stroke(*e, 1, 2, 3, 1);
    const volume at_start = copy_of(e->overlay().voxels().bytes());
    now_ = 60000;
    e->autosave().write_due();
    QVERIFY(e->autosave().running());
    for (unsigned k = 0; k < nk; ++k) stroke(*e, 10, 10, k, 3);
    e->clear_overlay();
    e->undo();
    e->autosave().wait();
    QVERIFY(imaging::equal(read_back(*e), at_start));
  }

  // A save removes the file, also when it comes while a write runs; so does a discard, and
  // undoing back to the saved labels.
  void file_removed_data()
  {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("while_writing");
    QTest::newRow("save") << "save" << false;
    QTest::newRow("save while writing") << "save" << true;
    QTest::newRow("discard") << "discard" << false;
    QTest::newRow("discard while writing") << "discard" << true;
    QTest::newRow("undo to the saved labels") << "undo" << false;
    QTest::newRow("undo while writing") << "undo" << true;
  }

  void file_removed()
  {
    QFETCH(QString, how);
    QFETCH(bool, while_writing);
    auto e = editor();
    QVERIFY(e);
    const QString path = e->autosave().recovery_path();
    stroke(*e, 1, 2, 3, 1);
    now_ = 60000;
    write_now(*e);
    QVERIFY(QFile::exists(path));
    stroke(*e, 1, 2, 4, 1);
    if (while_writing) {
      now_ = 120000;
      e->autosave().write_due();
      QVERIFY(e->autosave().running());
    }
    if (how == "save") {
      console_capture quiet;
      QVERIFY(e->save_overlay(dir_.filePath("saved.nii.gz")));
    } else if (how == "discard") {
      e->discard_recovery();
    } else {
      e->undo();
      e->undo();
      QVERIFY(!e->modified());
    }
    e->autosave().wait();
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir(QFileInfo(path).path()).entryList({".welk-save-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
    QVERIFY(!e->autosave().pending());
    // The next change is kept again.
    stroke(*e, 9, 9, 9, 2);
    QVERIFY(e->autosave().pending());
    now_ = 300000;
    write_now(*e);
    QVERIFY(QFile::exists(path));
  }

  // A session that ends without a save or a discard (a crash) leaves its labels behind; the next
  // session finds them for the same image and restores them as an unsaved change.
  void restored_after_a_crash()
  {
    const QString recovery = dir_.filePath("recovery");
    volume painted;
    {
      auto e = editor(recovery);
      QVERIFY(e);
      stroke(*e, 1, 2, 3, 1);
      stroke(*e, 69, 49, 29, 3);
      painted = copy_of(e->overlay().voxels().bytes());
      now_ = 60000;
      write_now(*e);
    }
    auto e = editor(recovery);
    QVERIFY(e);
    QVERIFY(!e->modified());
    std::optional<welk_overlay_editor::recovered_labels> found = e->find_recovery();
    QVERIFY(found);
    QVERIFY(imaging::equal(found->voxels, painted));
    QCOMPARE(found->path, first_slot());
    QVERIFY(e->autosave().recovery_path() != found->path);
    QVERIFY(found->written.isValid());
    QVERIFY(e->restore_labels(*found));
    // The restored labels are kept in their file from now on.
    QCOMPARE(e->autosave().recovery_path(), found->path);
    QVERIFY(imaging::equal(e->overlay().voxels(), painted));
    QVERIFY(e->modified());
    // Kept until saved or discarded.
    QVERIFY(QFile::exists(found->path));
    e->undo();
    QCOMPARE(summarise(e->overlay().voxels().bytes()).nonzero, std::size_t(0));
    e->redo();
    QVERIFY(imaging::equal(e->overlay().voxels(), painted));

    // Labels of another size are refused.
    QVERIFY(!e->restore_labels(volume(ni + 1, nj, nk)));
  }
};

WELK_TEST_CLASS(test_unsaved_labels)
#include "test_unsaved_labels.moc"
