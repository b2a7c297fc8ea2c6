// Work that would not fit in the memory left is refused before it starts, with one line in the
// window, and changes nothing: loads that count what the editor allocates beside the image,
// interpolation's copy, the surfaces' rebuild. The memory left is a fixed figure here (the
// budget seam); the real limits are tested from the Release build (tests/memory). Also: what
// background work throws comes back to the caller's thread instead of ending the program.

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <stdexcept>

#include "common/test_registry.h"
#include "editor/background_task.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

constexpr unsigned side = 64;
constexpr std::uint64_t voxels = std::uint64_t(side) * side * side;

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The memory left is `bytes` while alive.
struct memory_left_of {
  explicit memory_left_of(std::uint64_t bytes) { imaging::set_volume_memory_budget(bytes); }
  ~memory_left_of() { imaging::set_volume_memory_budget(0); }
};

struct editor_state {
  imaging::volume_ptr image;
  volume overlay;
  std::uint64_t state_id;
  bool can_undo;
};

editor_state state_of(const welk_overlay_editor& e)
{
  volume copy;
  copy.deep_copy(e.overlay().voxels().bytes());
  return {e.image(), copy, e.history().state_id(), e.history().can_undo()};
}

void compare_states(const welk_overlay_editor& e, const editor_state& before)
{
  QCOMPARE(e.image(), before.image);
  QVERIFY(imaging::equal(e.overlay().voxels(), before.overlay));
  QCOMPARE(e.history().state_id(), before.state_id);
  QCOMPARE(e.history().can_undo(), before.can_undo);
  QVERIFY(imaging::equal(e.history().snapshot(), before.overlay));
}

}  // namespace

class test_memory_refusals : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString image_;  // side^3 bytes

  // An editor over image_ with labels on two slices of k, recorded.
  void prepare(welk_overlay_editor& e)
  {
    console_capture quiet;
    QVERIFY(e.load_image(image_));
    e.overlay().finish_surfaces();
    for (unsigned k : {10u, 40u})
      for (unsigned j = 20; j < 30; ++j)
        for (unsigned i = 20; i < 30; ++i) e.overlay().voxels().bytes()(i, j, k) = 1;
    e.overlay().announce_change_in({20, 29, 20, 29, 10, 40});
    e.record_state();
    e.overlay().finish_surfaces();
    QVERIFY(e.history().can_undo());
  }

 private slots:
  void initTestCase()
  {
    imaging::register_volume_formats();
    QVERIFY(dir_.isValid());
    volume image(side, side, side);
    for (std::size_t n = 0; n < image.size(); ++n) image.origin_ptr()[n] = byte(n % 199);
    image_ = dir_.filePath("image.mha");
    console_capture quiet;
    QVERIFY(imaging::save_volume(image, imaging::volume_geometry{}, local(image_)));
  }

  void cleanup() { imaging::set_volume_memory_budget(0); }

  void background_work_throws_on_the_callers_thread()
  {
    background_task task("work");
    bool caught = false;
    try {
      task.run([](const imaging::io_progress&) { throw std::bad_alloc(); });
    } catch (const std::bad_alloc&) {
      caught = true;
    }
    QVERIFY(caught);
    background_task another("work");
    try {
      another.run([](const imaging::io_progress&) { throw std::runtime_error("disk gone"); });
      QFAIL("nothing thrown");
    } catch (const std::runtime_error& e) {
      QCOMPARE(std::string(e.what()), std::string("disk gone"));
    }
  }

  // The image alone fits, but not with the editor's bytes per voxel beside it: refused, the
  // window told, everything as it was. With room for both it loads.
  void image_load_counts_the_editors_bytes_data()
  {
    QTest::addColumn<std::uint64_t>("left");
    QTest::addColumn<bool>("loads");
    QTest::newRow("room for the image only") << voxels << false;
    QTest::newRow("room for the image and less than its labels, history and copies") << 5 * voxels - 1 << false;
    QTest::newRow("room for all") << 5 * voxels << true;
  }

  void image_load_counts_the_editors_bytes()
  {
    QFETCH(std::uint64_t, left);
    QFETCH(bool, loads);
    welk_overlay_editor e;
    QCOMPARE(e.working_bytes_per_voxel(), 4 * e.overlay().bytes_per_voxel());
    const editor_state before = state_of(e);
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    memory_left_of room(left);
    QCOMPARE(e.load_image(image_), loads);
    if (loads) {
      QCOMPARE(e.image()->ni(), side);
      QCOMPARE(notices.count(), 0);
      return;
    }
    compare_states(e, before);
    QCOMPARE(notices.count(), 1);
    const QString text = notices.first().first().toString();
    QVERIFY2(text.startsWith("image.mha: cannot read: the header asks for 64 x 64 x 64 pixels"), qPrintable(text));
    QVERIFY2(text.contains("with the 4 bytes per voxel that working on them takes"), qPrintable(text));
    QVERIFY2(text.contains("of memory allowed"), qPrintable(text));
    QCOMPARE(console_capture::lines(console.err()).size(), 1);
  }

  // An overlay load holds the file's volume, its labels as bytes and the history's copy of them.
  void overlay_load_counts_its_copies_data()
  {
    QTest::addColumn<std::uint64_t>("left");
    QTest::addColumn<bool>("loads");
    QTest::newRow("room for the file only") << voxels << false;
    QTest::newRow("one byte short") << 3 * voxels - 1 << false;
    QTest::newRow("room for all") << 3 * voxels << true;
  }

  void overlay_load_counts_its_copies()
  {
    QFETCH(std::uint64_t, left);
    QFETCH(bool, loads);
    welk_overlay_editor e;
    prepare(e);
    const editor_state before = state_of(e);
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    memory_left_of room(left);
    QCOMPARE(e.load_overlay(image_), loads);
    if (loads) {
      QCOMPARE(int(e.overlay().voxels().bytes()(5, 0, 0)), 5);
      return;
    }
    compare_states(e, before);
    QCOMPARE(notices.count(), 1);
    QVERIFY2(notices.first().first().toString().contains("with the 2 bytes per voxel"),
             qPrintable(notices.first().first().toString()));
  }

  void interpolation_refused_without_room_for_its_copy()
  {
    welk_overlay_editor e;
    prepare(e);
    const editor_state before = state_of(e);
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    {
      memory_left_of room(voxels);
      const blobs::interpolation_result r = e.interpolate_between_slices(imaging::slice_format::IJ);
      QCOMPARE(r.voxels_written, std::size_t(0));
      QVERIFY(e.interpolation_short_of_memory());
      QVERIFY(!e.interpolation_cancelled());
      compare_states(e, before);
      QCOMPARE(notices.count(), 1);
      QCOMPARE(notices.first().first().toString(),
               QString("Interpolation not started: it needs 1 MB, more than the 256 KB of memory allowed"));
      QCOMPARE(console_capture::lines(console.err()), QStringList{notices.first().first().toString()});
    }
    // With room it runs.
    QVERIFY(e.interpolate_between_slices(imaging::slice_format::IJ).voxels_written > 0);
    QVERIFY(!e.interpolation_short_of_memory());
  }

  // Labels kept from a crash that cannot be read back now are left for a session with more room.
  void recovery_file_left_for_later()
  {
    QString kept;
    {
      // A window that ends with unsaved labels leaves its recovery file behind.
      welk_overlay_editor crashed;
      crashed.set_recovery_dir(dir_.filePath("recovery"));
      prepare(crashed);
      crashed.autosave().write_now();
      crashed.autosave().wait();
      kept = crashed.autosave().recovery_path();
    }
    QVERIFY(QFile::exists(kept));
    {
      welk_overlay_editor e;
      e.set_recovery_dir(dir_.filePath("recovery"));
      console_capture quiet;
      QVERIFY(e.load_image(image_));
      console_capture console;
      {
        memory_left_of room(voxels - 1);
        QVERIFY(!e.find_recovery());
      }
      QCOMPARE(console_capture::lines(console.err()),
               QStringList{local(kept).c_str() + QString(": recovery file ignored: it needs 1 MB, more than the "
                                                         "255 KB of memory allowed")});
    }
    QVERIFY(QFile::exists(kept));
    welk_overlay_editor later;
    later.set_recovery_dir(dir_.filePath("recovery"));
    console_capture quiet;
    QVERIFY(later.load_image(image_));
    const auto found = later.find_recovery();
    QVERIFY(found);
    later.discard_recovered(*found);
  }

  // A rebuild that does not fit waits, said once however many edits follow, and is made when
  // there is room again.
  void surfaces_wait_for_room()
  {
    welk_overlay_editor e;
    prepare(e);
    QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{1});
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    {
      memory_left_of room(1000);
      for (unsigned k = 50; k < 53; ++k) {
        e.overlay().voxels().bytes()(5, 5, k) = 2;
        e.overlay().announce_change_in({5, 5, 5, 5, k, k});
        e.record_state();
      }
      e.overlay().finish_surfaces();
      QCOMPARE(notices.count(), 1);
      QVERIFY2(notices.first().first().toString().startsWith("3D surfaces not rebuilt: it needs "),
               qPrintable(notices.first().first().toString()));
      QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{1});
    }
    e.overlay().update_surfaces();
    e.overlay().finish_surfaces();
    QCOMPARE(e.overlay().surfaces().labels(), (std::vector<imaging::label_value>{1, 2}));
    QVERIFY(!e.overlay().surfaces_busy());
  }
};

WELK_TEST_CLASS(test_memory_refusals)
#include "test_memory_refusals.moc"
