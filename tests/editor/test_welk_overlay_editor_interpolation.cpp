// Interpolation between slices from the editor: the label it fills, the view whose normal it
// follows (the one last under the mouse or holding the focus), one undo step, and nothing
// recorded when there is nothing to fill.

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cstdint>

#include "common/test_registry.h"
#include "editor/background_task.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "imaging/slice.h"
#include "overlay/slice_interpolation.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"

using namespace editor_test;
using imaging::slice_format;

Q_DECLARE_METATYPE(imaging::slice_format)

namespace {

// A disc of value on slice index of format f, in slice pixels.
void disc(volume& v, slice_format f, unsigned index, double c, double r, double radius, byte value)
{
  imaging::view2d<byte> s = imaging::slice(v, index, f);
  for (unsigned row = 0; row < s.nj(); ++row)
    for (unsigned col = 0; col < s.ni(); ++col)
      if ((col - c) * (col - c) + (row - r) * (row - r) <= radius * radius) s(col, row) = value;
}

// Outlines of label on slices 10 and 16 along the normal of f: discs of radius 4 and 9 about
// the middle of the slice, recorded as the editor's state.
void outline(welk_overlay_editor& e, slice_format f, byte label)
{
  volume& v = e.overlay().voxels().bytes();
  const imaging::view2d<byte> s = imaging::slice(v, 0, f);
  disc(v, f, 10, s.ni() / 2.0, s.nj() / 2.0, 4, label);
  disc(v, f, 16, s.ni() / 2.0, s.nj() / 2.0, 9, label);
  e.overlay().announce_change();
  e.record_state();
}

volume copy_of(const volume& v)
{
  volume c;
  c.deep_copy(v);
  return c;
}

// Makes display n the active one, by moving the mouse over it or giving it the focus.
void activate(welk_overlay_editor& e, int n, bool by_mouse)
{
  welk_slice_display_view* view = e.display()->display(n)->view();
  if (by_mouse)
    QTest::mouseMove(view->viewport(), view->viewport()->rect().center());
  else
    view->setFocus(Qt::OtherFocusReason);
}

}  // namespace

class test_welk_overlay_editor_interpolation : public QObject {
  Q_OBJECT

 private slots:
  // Each view's normal, reached by mouse and by focus: the editor fills exactly what the
  // interpolation of its label along that normal gives, with the overlay's widths.
  void along_the_active_view_data()
  {
    QTest::addColumn<int>("display");
    QTest::addColumn<bool>("by_mouse");
    QTest::addColumn<slice_format>("format");
    QTest::newRow("1 by mouse (k)") << 1 << true << slice_format::IJ;
    QTest::newRow("2 by mouse (i)") << 2 << true << slice_format::KJ;
    QTest::newRow("3 by mouse (j)") << 3 << true << slice_format::IK;
    QTest::newRow("1 by focus") << 1 << false << slice_format::IJ;
    QTest::newRow("2 by focus") << 2 << false << slice_format::KJ;
    QTest::newRow("3 by focus") << 3 << false << slice_format::IK;
  }
  void along_the_active_view()
  {
    QFETCH(int, display);
    QFETCH(bool, by_mouse);
    QFETCH(slice_format, format);
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    e.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&e));
    QCOMPARE(e.active_display(), 1);
    // Another view first, so that the row's view must take over.
    activate(e, display % 3 + 1, by_mouse);
    QCOMPARE(e.active_display(), display % 3 + 1);
    activate(e, display, by_mouse);
    QCOMPARE(e.active_display(), display);
    QCOMPARE(e.active_slice_format(), format);

    e.select_tool("red");
    outline(e, format, 2);
    volume expected = copy_of(e.overlay().voxels().bytes());
    const blobs::interpolation_result direct = blobs::interpolate_label(expected, format, 2, {2.0, 2.0, 8.0});
    QCOMPARE(direct.slices_filled, 5u);

    const blobs::interpolation_result r = e.interpolate_between_slices();
    QCOMPARE(r.slices_filled, 5u);
    QCOMPARE(r.voxels_written, direct.voxels_written);
    QVERIFY(imaging::equal(e.overlay().voxels(), expected));
  }

  // Worked out in the background: the overlay is locked meanwhile, and Cancel leaves the labels,
  // the history and the views as they were.
  void cancelled_interpolation_changes_nothing()
  {
    welk_overlay_editor e;
    e.select_tool("green");
    outline(e, slice_format::IJ, 1);
    const volume outlines = copy_of(e.overlay().voxels().bytes());
    const std::uint64_t outlined = e.history().state_id();
    bool locked_meanwhile = false;
    QObject::connect(&e, &welk_overlay_editor::work_started, &e, [&](background_task* t) {
      locked_meanwhile = e.overlay().locked() && e.busy();
      t->cancel();
    });
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    const blobs::interpolation_result r = e.interpolate_between_slices(slice_format::IJ);
    QVERIFY(locked_meanwhile);
    QVERIFY(e.interpolation_cancelled());
    QCOMPARE(r.voxels_written, std::size_t(0));
    QVERIFY(imaging::equal(e.overlay().voxels(), outlines));
    QCOMPARE(e.history().state_id(), outlined);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!e.overlay().locked());

    // The next one goes through.
    QObject::disconnect(&e, &welk_overlay_editor::work_started, &e, nullptr);
    QCOMPARE(e.interpolate_between_slices(slice_format::IJ).slices_filled, 5u);
    QVERIFY(!e.interpolation_cancelled());
  }

  // The whole interpolation is one step: undo brings back the outlines alone, redo the filled
  // slices; the views hear of it once, confined to the filled box.
  void one_undo_step()
  {
    welk_overlay_editor e;
    e.select_tool("green");
    outline(e, slice_format::IJ, 1);
    const volume outlines = copy_of(e.overlay().voxels().bytes());
    const std::uint64_t outlined = e.history().state_id();

    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    std::vector<bool> boxed;
    connect(&e.overlay(), &welk_geometric_object::object_changed, this,
            [&] { boxed.push_back(e.overlay().changed_box() != nullptr); });
    const blobs::interpolation_result r = e.interpolate_between_slices(slice_format::IJ);
    QCOMPARE(r.slices_filled, 5u);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(boxed, std::vector<bool>{true});
    QCOMPARE(r.written.k0, 11u);
    QCOMPARE(r.written.k1, 15u);
    const volume filled = copy_of(e.overlay().voxels().bytes());
    QVERIFY(e.undo_button()->isEnabled());

    e.undo();
    QVERIFY(imaging::equal(e.overlay().voxels(), outlines));
    QCOMPARE(e.history().state_id(), outlined);
    e.redo();
    QVERIFY(imaging::equal(e.overlay().voxels(), filled));
    QVERIFY(!e.redo_button()->isEnabled());
  }

  // One outlined slice only, or the label along another normal: nothing changes, nothing is
  // recorded and the views are not told.
  void nothing_to_interpolate()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    disc(v, slice_format::IJ, 10, 60, 60, 6, 1);
    e.record_state();
    disc(v, slice_format::IJ, 11, 60, 60, 6, 1);
    e.record_state();
    QVERIFY(e.undo_button()->isEnabled());
    e.undo();
    const volume before = copy_of(v);
    QVERIFY(e.redo_button()->isEnabled());

    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    const blobs::interpolation_result r = e.interpolate_between_slices(slice_format::IJ);
    QCOMPARE(r.slices_filled, 0u);
    QCOMPARE(r.gaps, 0u);
    QCOMPARE(changed.count(), 0);
    QVERIFY(imaging::equal(v, before));
    // Redo is still there: nothing was recorded over it.
    QVERIFY(e.redo_button()->isEnabled());
  }

  // The label filled: the brush's; with the eraser, a blob tool or the hand, the label last
  // chosen for the brush; green before any.
  void active_label_data()
  {
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("label");
    QTest::newRow("start") << "" << 1;
    QTest::newRow("red") << "r" << 2;
    QTest::newRow("blue") << "rb" << 3;
    QTest::newRow("eraser after red") << "re" << 2;
    QTest::newRow("hand after blue") << "bh" << 3;
    QTest::newRow("grow after eraser after red") << "reg" << 2;
    QTest::newRow("eraser first") << "e" << 1;
    QTest::newRow("label 7") << "7" << 7;
    QTest::newRow("eraser after 7") << "7e" << 7;
  }
  void active_label()
  {
    QFETCH(QString, steps);
    QFETCH(int, label);
    welk_overlay_editor e;
    for (const QChar c : steps) {
      switch (c.toLatin1()) {
        case 'r': e.select_tool("red"); break;
        case 'b': e.select_tool("blue"); break;
        case 'e': e.select_tool("erase"); break;
        case 'h': e.select_tool("hand"); break;
        case 'g': e.select_tool("grow"); break;
        case '7': e.set_active_label(7); break;
      }
    }
    QCOMPARE(int(e.active_label()), label);
    // And that label is the one filled.
    outline(e, slice_format::IJ, byte(label));
    disc(e.overlay().voxels().bytes(), slice_format::IJ, 20, 64, 64, 3, byte(label == 1 ? 2 : 1));
    disc(e.overlay().voxels().bytes(), slice_format::IJ, 24, 64, 64, 3, byte(label == 1 ? 2 : 1));
    const blobs::interpolation_result r = e.interpolate_between_slices(slice_format::IJ);
    QCOMPARE(r.slices_filled, 5u);
    QCOMPARE(int(e.overlay().voxels().bytes()(64, 64, 13)), label);
    QCOMPARE(int(e.overlay().voxels().bytes()(64, 64, 22)), 0);
  }
};

WELK_TEST_CLASS(test_welk_overlay_editor_interpolation)
#include "test_welk_overlay_editor_interpolation.moc"
