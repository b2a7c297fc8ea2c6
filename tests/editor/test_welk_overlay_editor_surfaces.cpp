// The label surfaces of the 3D view follow the editor's recorded states: rebuilt after a brush
// stroke ends (not while it runs), after undo, redo, clear, interpolation and loading.

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <cstdint>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "imaging/slice.h"
#include "overlay/surface_checks.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

// Empty when the overlay's surfaces, with every rebuild under way finished, are what a fresh
// build of its voxels gives.
QString stale(welk_overlay_editor& e)
{
  e.overlay().finish_surfaces();
  return QString::fromStdString(
      surface_test::fresh_difference(e.overlay().surfaces(), e.overlay().voxels().bytes(), e.overlay().voxel_width()));
}

}  // namespace

class test_welk_overlay_editor_surfaces : public QObject {
  Q_OBJECT

 private slots:
  void after_strokes_undo_redo_and_clear()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    QCOMPARE(stale(e), QString());
    QVERIFY(e.overlay().surfaces().labels().empty());

    welk_slice_display* d = e.display()->display(1);
    QWidget* viewport = d->view()->viewport();
    auto at = [&](unsigned i, unsigned j) { return d->view()->mapFromScene(QPointF(i * 2.0, j * 2.0)); };
    QSignalSpy redraws(&e.overlay(), &welk_geometric_object::projection_changed);

    e.select_tool("red");
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(20, 20));
    QTest::mouseMove(viewport, at(40, 30));
    // Mid-stroke nothing is rebuilt.
    e.overlay().finish_surfaces();
    QCOMPARE(redraws.count(), 0);
    QVERIFY(e.overlay().surfaces().labels().empty());
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(40, 30));
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{2});
    QCOMPARE(redraws.count(), 1);

    e.select_tool("blue");
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(30, 60));
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(30, 60));
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().labels(), (std::vector<imaging::label_value>{2, 3}));

    e.undo();
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{2});
    e.redo();
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().labels(), (std::vector<imaging::label_value>{2, 3}));
    e.clear_overlay();
    QCOMPARE(stale(e), QString());
    QVERIFY(e.overlay().surfaces().labels().empty());
  }

  // Undo copies back, and announces, only what differs: the box of the step's runs, or with an
  // announced edit not yet recorded the stretch that differs, which takes that edit back too. The views
  // hear of the box once, and the surfaces rebuilt from it are current.
  void undo_announces_what_differs_data()
  {
    QTest::addColumn<QList<QList<int>>>("recorded");
    QTest::addColumn<QList<int>>("unrecorded");  // one voxel, or none
    QTest::addColumn<QList<int>>("box");         // i0, i1, j0, j1, k0, k1
    QTest::newRow("one row") << QList<QList<int>>{{30, 40, 5}, {33, 40, 5}} << QList<int>{}
                             << QList<int>{30, 33, 40, 40, 5, 5};
    QTest::newRow("rows of a slice") << QList<QList<int>>{{30, 40, 5}, {10, 42, 5}} << QList<int>{}
                                     << QList<int>{10, 30, 40, 42, 5, 5};
    QTest::newRow("slices") << QList<QList<int>>{{30, 40, 5}, {30, 40, 9}} << QList<int>{}
                            << QList<int>{30, 30, 40, 40, 5, 9};
    QTest::newRow("with an unrecorded edit") << QList<QList<int>>{{30, 40, 5}} << QList<int>{100, 100, 20}
                                             << QList<int>{0, 127, 0, 127, 5, 20};
  }
  void undo_announces_what_differs()
  {
    QFETCH(QList<QList<int>>, recorded);
    QFETCH(QList<int>, unrecorded);
    QFETCH(QList<int>, box);
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    QCOMPARE(int(v.ni()), 128);
    QCOMPARE(int(v.nj()), 128);
    e.record_state();
    for (const QList<int>& p : recorded) v(unsigned(p[0]), unsigned(p[1]), unsigned(p[2])) = 2;
    e.overlay().announce_change();
    e.record_state();
    QCOMPARE(stale(e), QString());
    if (!unrecorded.isEmpty()) {
      const auto i = unsigned(unrecorded[0]), j = unsigned(unrecorded[1]), k = unsigned(unrecorded[2]);
      v(i, j, k) = 3;
      e.overlay().announce_change_in(voxel_box{i, i, j, j, k, k});
    }

    QList<QList<int>> heard;
    QObject::connect(&e.overlay(), &welk_geometric_object::object_changed, &e, [&] {
      const voxel_box* b = e.overlay().changed_box();
      heard.append(b ? QList<int>{int(b->i0), int(b->i1), int(b->j0), int(b->j1), int(b->k0), int(b->k1)}
                     : QList<int>{});
    });
    e.undo();
    QCOMPARE(heard, QList<QList<int>>{box});
    QVERIFY(imaging::equal(v, e.history().snapshot()));
    for (const QList<int>& p : recorded) QCOMPARE(int(v(unsigned(p[0]), unsigned(p[1]), unsigned(p[2]))), 0);
    QCOMPARE(stale(e), QString());
    QVERIFY(e.overlay().surfaces().labels().empty());
    e.redo();
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{2});
  }

  void after_interpolation()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    for (unsigned k : {10u, 14u})
      for (unsigned j = 50; j < 60; ++j)
        for (unsigned i = 50; i < 60; ++i) v(i, j, k) = 1;
    e.overlay().announce_change();
    e.record_state();
    QCOMPARE(stale(e), QString());
    const std::size_t before = e.overlay().surfaces().triangle_count(1);
    QCOMPARE(e.interpolate_between_slices(imaging::slice_format::IJ).slices_filled, 3u);
    QCOMPARE(stale(e), QString());
    QVERIFY(e.overlay().surfaces().triangle_count(1) < before);  // one slab instead of two
  }

  // A new image of another size, then an overlay file: the surfaces take the new size and the
  // file's labels.
  void after_loading()
  {
    QTemporaryDir dir;
    welk_overlay_editor e;
    e.overlay().voxels().bytes()(5, 5, 5) = 1;
    e.record_state();
    volume image(20, 16, 12), labels(20, 16, 12);
    image.fill(90);
    labels.fill(0);
    surface_test::paint_ball(labels, 9, 8, 6, 4, 3);
    const QString image_path = dir.filePath("image.gipl"), labels_path = dir.filePath("labels.gipl");
    {
      console_capture quiet;
      QVERIFY(imaging::save_volume(image, {1.0, 1.5, 2.0}, QFile::encodeName(image_path).toStdString()));
      QVERIFY(imaging::save_volume(labels, {1.0, 1.5, 2.0}, QFile::encodeName(labels_path).toStdString()));
      QVERIFY(e.load_image(image_path));
    }
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().ni(), 20u);
    QVERIFY(e.overlay().surfaces().labels().empty());
    {
      console_capture quiet;
      QVERIFY(e.load_overlay(labels_path));
    }
    QCOMPARE(stale(e), QString());
    QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{3});
  }
};

WELK_TEST_CLASS(test_welk_overlay_editor_surfaces)
#include "test_welk_overlay_editor_surfaces.moc"
