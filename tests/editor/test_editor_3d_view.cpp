// The editor's 3D view draws once per paint: loading a file draws it once at the paint that
// follows, a brush stroke not at all until its surfaces are rebuilt.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "imaging/view3d.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

// A few passes of the event loop: enough for a change to be laid out and painted.
void passes()
{
  for (int n = 0; n < 5; ++n) QCoreApplication::processEvents();
}

}  // namespace

class test_editor_3d_view : public QObject {
  Q_OBJECT

 private slots:
  void loading_a_file_draws_once()
  {
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath("ball.nii.gz");
    volume v(40, 30, 20);
    v.fill(10);
    v(20, 15, 10) = 200;
    QVERIFY(imaging::save_volume(v, {1.0, 1.0, 2.0}, path.toStdString()));

    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    welk_slice_projection* p = e.display()->projection();
    p->timer()->stop();
    passes();
    const std::uint64_t before = p->renders();
    {
      console_capture quiet;
      QVERIFY(e.load_image(path));
    }
    QCOMPARE(p->renders(), before);
    // The new labels' surfaces too, before the paint.
    e.overlay().finish_surfaces();
    passes();
    QCOMPARE(p->renders(), before + 1);
    QCOMPARE(p->image(), e.image().get());
  }

  void a_stroke_draws_once_its_surfaces_are_in()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    welk_slice_projection* p = e.display()->projection();
    p->timer()->stop();
    e.overlay().finish_surfaces();
    passes();
    const std::uint64_t before = p->renders();

    welk_slice_display* d = e.display()->display(1);
    QWidget* viewport = d->view()->viewport();
    auto at = [&](unsigned i, unsigned j) { return d->view()->mapFromScene(QPointF(i * 2.0, j * 2.0)); };
    e.select_tool("red");
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at(20, 20));
    passes();
    for (unsigned m = 1; m <= 20; ++m) {
      QTest::mouseMove(viewport, at(20 + m, 20 + m / 2));
      passes();
    }
    QCOMPARE(p->renders(), before);
    QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at(40, 30));
    e.overlay().finish_surfaces();
    passes();
    QCOMPARE(e.overlay().surfaces().labels(), std::vector<imaging::label_value>{2});
    QCOMPARE(p->renders(), before + 1);
  }
};

WELK_TEST_CLASS(test_editor_3d_view)
#include "test_editor_3d_view.moc"
