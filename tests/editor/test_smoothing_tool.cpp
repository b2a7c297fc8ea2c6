// Smoothing as an editing tool of the window: each method from the panel's Apply gives what the
// effect itself gives, as one undo step; Cancel leaves everything as it was; a refusal is one line.

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include "common/test_registry.h"
#include "editor/background_task.h"
#include "editor/tools/effect_host.h"
#include "editor/welk_overlay_editor.h"
#include "overlay/label_smoothing.h"

using imaging::label_volume;
using label_smoothing::method;

// Lets addColumn<method> and QFETCH carry the enum, since Qt Test keeps table values as QVariant.
Q_DECLARE_METATYPE(method)

namespace {

// On the start-up volume (128 × 128 × 32 voxels of 2 × 2 × 8 mm): a block of label 1 with a
// hole, a speck of label 1 apart from it and a block of label 2 touching it, recorded.
void put_labels(welk_overlay_editor& e)
{
  e.document().apply_edit("test", [](welk_overlay& o) {
    label_volume& v = o.voxels();
    for (unsigned k = 10; k < 16; ++k)
      for (unsigned j = 40; j < 60; ++j)
        for (unsigned i = 30; i < 50; ++i) v.set(i, j, k, 1);
    // Inside the block on every side (i 30 to 49, j 40 to 59, k 10 to 15), so only label 1
    // surrounds the hole.
    v.set(40, 50, 12, 0);
    v.set(90, 90, 20, 1);
    // Starts at j = 60, right after label 1's last row at 59, so label 1 cannot grow that way in
    // slices 10 and 11 without meeting label 2.
    for (unsigned k = 10; k < 12; ++k)
      for (unsigned j = 60; j < 70; ++j)
        for (unsigned i = 30; i < 40; ++i) v.set(i, j, k, 2);
    o.announce_change();
  });
}

// Looks in the panel of the current tool, so select_tool() has to come first. Null when there is
// no panel or no child of that type and object name; the tests use the result unchecked.
template <class W> W* panel_child(welk_overlay_editor& e, const char* name)
{
  QWidget* panel = e.tool_options()->panel();
  return panel ? panel->findChild<W*>(name) : nullptr;
}

}  // namespace

// Each test builds its own editor, so no state passes between them. Results are read straight
// after click(), which relies on Apply having finished, or been cancelled, by the time it returns.
class test_smoothing_tool : public QObject {
  Q_OBJECT

 private slots:
  void methods_data()
  {
    QTest::addColumn<method>("how");
    QTest::addColumn<double>("mm");
    QTest::newRow("median") << method::median << 2.0;
    // 4 mm spans two voxels in the slice but only half a voxel across slices.
    QTest::newRow("opening") << method::opening << 4.0;
    QTest::newRow("closing") << method::closing << 2.0;
    QTest::newRow("gaussian") << method::gaussian << 1.5;
  }
  void methods()
  {
    QFETCH(method, how);
    QFETCH(double, mm);
    welk_overlay_editor e;
    put_labels(e);
    QVERIFY(e.select_tool("smoothing"));
    // The enum value serves as the index, so the box must list the methods in the enum's order.
    panel_child<QComboBox>(e, "method")->setCurrentIndex(int(how));
    panel_child<QDoubleSpinBox>(e, "smoothing_mm")->setValue(mm);
    const label_volume before = e.overlay().voxels().deep_copy();
    const label_effects::patch p = label_smoothing::smooth(before, 1, how, mm, e.overlay().voxel_width());
    // Without a real change the comparisons below would pass even if Apply did nothing.
    QVERIFY(p.changed > 0);
    label_volume expected = before.deep_copy();
    label_effects::apply(p, expected);
    const std::uint64_t state = e.history().state_id();
    const std::size_t held = e.history().memory_bytes();
    panel_child<QPushButton>(e, "apply")->click();
    QVERIFY(imaging::equal(e.overlay().voxels(), expected));
    QVERIFY(e.history().state_id() != state);
    const std::size_t step = e.history().memory_bytes() - held;
    // The step may grow with the changed voxels, not the volume: 1000 changes allow 12096 bytes,
    // while a full copy takes 524288 even at one byte per voxel.
    QVERIFY2(step <= 4096 + 8 * p.changed, qPrintable(QString::number(step)));
    QVERIFY(e.tool_options()->last_line().contains(QString("on label 1: %1 voxels added").arg(p.added)));
    // Label 2 is never touched.
    for (unsigned k = 10; k < 12; ++k)
      for (unsigned j = 60; j < 70; ++j)
        for (unsigned i = 30; i < 40; ++i) QCOMPARE(e.overlay().voxels().at(i, j, k), imaging::label_value(2));
    e.undo();
    QVERIFY(imaging::equal(e.overlay().voxels(), before));
    // Undo must bring back the earlier id itself, not a new one for equal content.
    QCOMPARE(e.history().state_id(), state);
    e.redo();
    QVERIFY(imaging::equal(e.overlay().voxels(), expected));
  }

  void cancel_leaves_everything()
  {
    welk_overlay_editor e;
    put_labels(e);
    e.select_tool("smoothing");
    const label_volume before = e.overlay().voxels().deep_copy();
    const std::uint64_t state = e.history().state_id();
    // Cancels as soon as the task is announced, so the outcome does not hang on how fast smoothing
    // runs.
    QObject::connect(&e, &welk_overlay_editor::work_started, &e, [](background_task* t) { t->cancel(); });
    // Made after put_labels(), whose own change would otherwise be counted.
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    panel_child<QPushButton>(e, "apply")->click();
    QVERIFY(imaging::equal(e.overlay().voxels(), before));
    QCOMPARE(e.history().state_id(), state);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!e.busy());
    QVERIFY(e.tool_options()->last_line().contains("cancelled"));
  }

  void refusal_in_one_line()
  {
    welk_overlay_editor e;
    put_labels(e);
    e.select_tool("smoothing");
    // put_labels() sets only labels 1 and 2, so 5 is empty.
    e.overlay().set_active_label(5);
    const std::uint64_t state = e.history().state_id();
    QSignalSpy said(&e.document().messages(), &reporter::said);
    panel_child<QPushButton>(e, "apply")->click();
    QCOMPARE(e.history().state_id(), state);
    // Checked before front(), which needs a non-empty list; a failed QCOMPARE leaves the test
    // here.
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.front().front().toString(), QString("Smoothing not done: label 5 has no voxels"));
  }
};

WELK_TEST_CLASS(test_smoothing_tool)
#include "test_smoothing_tool.moc"
