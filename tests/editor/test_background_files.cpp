// Loading and saving on a worker thread: the same volumes and files as a plain call, progress,
// cancel at several points leaving image, overlay and history as they were, edits held back
// while the work runs, and the progress dialog's Cancel button.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cstring>
#include <fstream>
#include <functional>

#include "common/test_registry.h"
#include "editor/background_task.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace editor_test;

namespace {

constexpr unsigned ni = 6, nj = 5, nk = 5;

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// An image of ni x nj x nk signed 16-bit voxels, in one of the ways it can be read: a NIfTI file
// (in this process), a DICOM series (in the reader program, slice by slice) or, of one slice, a
// PNG file (in the reader program).
QString write_input(const QTemporaryDir& dir, const QString& kind, short base = 0)
{
  if (kind == "png") {
    QImage grey(ni, nj, QImage::Format_Grayscale8);
    grey.fill(base & 255);
    const QString path = dir.filePath("one.png");
    return grey.save(path) ? path : QString();
  }
  std::vector<std::int16_t> v(std::size_t(ni) * nj * nk);
  for (std::size_t n = 0; n < v.size(); ++n) v[n] = std::int16_t(base + n % 4);
  if (kind == "nifti") {
    const QString path = dir.filePath(QString("image%1.nii").arg(base));
    return imaging::io_detail::write_image_as_is(local(path), imaging::pixel_format::int16, 1, {ni, nj, nk},
                                                 {1, 1, 1}, {0, 0, 0}, v.data())
               ? path
               : QString();
  }
  QDir(dir.path()).mkpath("series");
  for (unsigned k = 0; k < nk; ++k)
    if (!imaging::io_detail::write_image_as_is(local(dir.filePath(QString("series/s%1.dcm").arg(k))),
                                               imaging::pixel_format::int16, 1, {ni, nj, 1}, {1, 1, 1},
                                               {0, 0, double(k)}, v.data() + k * ni * nj,
                                               "1.2.826.0.1.3680043.2.1125.11"))
      return QString();
  return dir.filePath("series");
}

// A reader program that never answers, so that the work runs until it is cancelled.
QString write_silent_reader(const QTemporaryDir& dir)
{
  const QString path = dir.filePath("silent_reader");
  std::ofstream(local(path)) << "#!/bin/sh\nexec sleep 60\n";
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

struct editor_state {
  imaging::volume_ptr image;
  volume overlay;
  std::uint64_t state_id;
  bool can_undo;
};

editor_state state_of(welk_overlay_editor& e)
{
  volume copy;
  copy.deep_copy(e.overlay().voxels().bytes());
  return {e.image(), copy, e.history().state_id(), e.history().can_undo()};
}

// Runs f once, when the editor's next background work starts.
void on_next_work(welk_overlay_editor& e, std::function<void(background_task*)> f)
{
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(&e, &welk_overlay_editor::work_started, &e, [connection, f](background_task* t) {
    QObject::disconnect(*connection);
    f(t);
  });
}

}  // namespace

class test_background_files : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

  // An editor with an image loaded, labels painted and recorded: a history to keep.
  void prepare(welk_overlay_editor& e)
  {
    console_capture quiet;
    QVERIFY(e.load_image(write_input(dir_, "nifti", 100)));
    e.overlay().voxels().bytes()(1, 2, 3) = 2;
    e.record_state();
    QVERIFY(e.history().can_undo());
  }

 private slots:
  void cleanup() { imaging::set_volume_reader(""); }

  void load_and_save_give_what_the_plain_calls_give()
  {
    welk_overlay_editor e;
    prepare(e);
    const QString image = write_input(dir_, "nifti", 7);
    {
      console_capture quiet;
      QVERIFY(e.load_image(image));
    }
    auto direct = imaging::load_volume(local(image));
    QVERIFY(direct);
    const auto& shown = dynamic_cast<const imaging::view3d<std::int16_t>&>(*e.image());
    const auto& read = dynamic_cast<const imaging::view3d<std::int16_t>&>(*direct->image);
    QVERIFY(std::memcmp(shown.origin_ptr(), read.origin_ptr(), shown.size() * 2) == 0);

    e.overlay().voxels().bytes()(5, 4, 4) = 3;
    e.overlay().voxels().bytes()(0, 0, 0) = 1;
    const QString through_editor = dir_.filePath("editor.nii"), plain = dir_.filePath("plain.nii");
    QVERIFY(e.save_overlay(through_editor));
    QVERIFY(imaging::save_volume(e.overlay().voxels().bytes(), e.overlay().geometry(), local(plain)));
    QFile a(through_editor), b(plain);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(a.readAll(), b.readAll());

    const volume saved = e.overlay().voxels().bytes();
    volume before;
    before.deep_copy(saved);
    e.clear_overlay();
    {
      console_capture quiet;
      QVERIFY(e.load_overlay(through_editor));
    }
    QVERIFY(imaging::equal(e.overlay().voxels(), before));
  }

  void progress_rises_to_the_end()
  {
    welk_overlay_editor e;
    QList<double> seen;
    on_next_work(e, [&seen](background_task* t) {
      QObject::connect(t, &background_task::progress, t, [&seen](double f) { seen << f; });
    });
    console_capture quiet;
    QVERIFY(e.load_image(write_input(dir_, "series")));
    QVERIFY2(seen.size() > 1, qPrintable(QString::number(seen.size())));
    for (int n = 1; n < seen.size(); ++n) QVERIFY(seen[n] > seen[n - 1]);
    QCOMPARE(seen.front() < 1.0, true);
    QCOMPARE(seen.back(), 1.0);
  }

  // Cancelled when the work starts (before any header is read), at its first progress (after the
  // first slice of a series; the pixels of a file read by the reader program), or by a reader
  // that had already finished.
  void cancel_leaves_everything_as_it_was_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<bool>("at_start");
    QTest::newRow("image, nifti, at the start") << "nifti" << false << true;
    QTest::newRow("image, series, at the start") << "series" << false << true;
    QTest::newRow("image, series, after a slice") << "series" << false << false;
    QTest::newRow("image, png, mid-pixels") << "png" << false << false;
    QTest::newRow("overlay, nifti, at the start") << "nifti" << true << true;
    QTest::newRow("overlay, series, after a slice") << "series" << true << false;
  }

  void cancel_leaves_everything_as_it_was()
  {
    QFETCH(QString, kind);
    QFETCH(bool, overlay);
    QFETCH(bool, at_start);
    welk_overlay_editor e;
    prepare(e);
    const editor_state before = state_of(e);
    const QString path = write_input(dir_, kind, 1);
    on_next_work(e, [at_start](background_task* t) {
      if (at_start) t->cancel();
      else QObject::connect(t, &background_task::progress, t, &background_task::cancel);
    });
    console_capture console;
    QVERIFY(!(overlay ? e.load_overlay(path) : e.load_image(path)));
    QCOMPARE(e.image(), before.image);
    QVERIFY(imaging::equal(e.overlay().voxels(), before.overlay));
    QCOMPARE(e.history().state_id(), before.state_id);
    QCOMPARE(e.history().can_undo(), before.can_undo);
    QCOMPARE(QString::fromStdString(console.out()), QString());
    QCOMPARE(console_capture::lines(console.err()), QStringList{QString::fromStdString(local(path)) + ": loading cancelled"});
  }

  // While a file is being read the labels cannot change: painting, undo, clearing and a second
  // load are refused; afterwards the mode's painting is back.
  void edits_wait_for_the_work()
  {
    welk_overlay_editor e;
    prepare(e);
    e.select_tool("green");
    QVERIFY(e.overlay().editable());
    const editor_state before = state_of(e);
    imaging::set_volume_reader(local(write_silent_reader(dir_)));
    const QString other = write_input(dir_, "nifti", 3);
    bool checked = false;
    QString refusal;
    on_next_work(e, [&](background_task* t) {
      QVERIFY(e.busy());
      QVERIFY(!e.overlay().editable());
      e.select_tool("red");
      QVERIFY(!e.overlay().editable());
      for (QAbstractButton* b : e.mode_buttons()->buttons()) QVERIFY(!b->isEnabled());
      QVERIFY(!e.undo_button()->isEnabled());
      e.undo();
      e.clear_overlay();
      console_capture console;
      QVERIFY(!e.load_image(other));
      refusal = QString::fromStdString(console.err());
      QVERIFY(imaging::equal(e.overlay().voxels(), before.overlay));
      QCOMPARE(e.history().state_id(), before.state_id);
      checked = true;
      t->cancel();
    });
    {
      console_capture quiet;
      QVERIFY(!e.load_image(write_input(dir_, "png")));
    }
    QVERIFY(checked);
    QCOMPARE(refusal, QString::fromStdString(local(other)) + ": not loaded: another file is still being read or written\n");
    QVERIFY(!e.busy());
    QVERIFY(e.overlay().editable());
    QCOMPARE(e.overlay().paint_value(), value_of(overlay_label::red));
    QVERIFY(e.undo_button()->isEnabled());
    QCOMPARE(e.image(), before.image);
  }

  // The dialog waits before it shows, is window-modal, and its Cancel button stops the work.
  void the_dialog_shows_late_and_its_cancel_stops_the_work()
  {
    welk_overlay_editor e;
    e.show();
    prepare(e);
    const editor_state before = state_of(e);
    imaging::set_volume_reader(local(write_silent_reader(dir_)));
    bool hidden_at_first = false, shown = false, modal = false;
    on_next_work(e, [&](background_task* t) {
      hidden_at_first = !t->dialog()->isVisible();
      modal = t->dialog()->windowModality() == Qt::WindowModal;
      shown = QTest::qWaitFor([t] { return t->dialog()->isVisible(); }, 20000);
      if (auto* button = t->dialog()->findChild<QPushButton*>()) button->click();
    });
    console_capture console;
    QVERIFY(!e.load_image(write_input(dir_, "png")));
    QVERIFY(hidden_at_first);
    QVERIFY(modal);
    QVERIFY(shown);
    QCOMPARE(e.image(), before.image);
    QVERIFY(imaging::equal(e.overlay().voxels(), before.overlay));
    QVERIFY(QString::fromStdString(console.err()).endsWith(": loading cancelled\n"));
  }
};

WELK_TEST_CLASS(test_background_files)
#include "test_background_files.moc"
