// The 3D effects as editing tools of the window: each from its options panel's Apply, one
// undo step with the result the effect itself gives, Cancel leaving everything as it was, a
// refusal told in one line, and the island kept by a click.

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QtTest>
#include <functional>

#include "common/test_registry.h"
#include "editor/background_task.h"
#include "editor/tools/effect_host.h"
#include "editor/welk_overlay_editor.h"
#include "editor_test_support.h"
#include "overlay/label_effects.h"
#include "slices/welk_slices_and_projection.h"

using edit_tools::effect_host;
using imaging::label_volume;

namespace {

welk_overlay_slice_graphic* overlay_graphic(const welk_overlay_editor& e, int n)
{
  const auto& graphics = e.display()->graphics(n);
  if (graphics.empty()) return nullptr;
  return qgraphicsitem_cast<welk_overlay_slice_graphic*>(static_cast<QGraphicsItem*>(graphics.front()));
}

// On the start-up volume (128 × 128 × 32 voxels of 2 × 2 × 8 mm): a block of label 1, a speck of
// label 1 apart from it and a block of label 2, recorded.
void put_labels(welk_overlay_editor& e)
{
  e.document().apply_edit("test", [](welk_overlay& o) {
    label_volume& v = o.voxels();
    for (unsigned k = 10; k < 16; ++k)
      for (unsigned j = 40; j < 60; ++j)
        for (unsigned i = 30; i < 50; ++i) v.set(i, j, k, 1);
    v.set(90, 90, 20, 1);
    for (unsigned k = 10; k < 12; ++k)
      for (unsigned j = 70; j < 80; ++j)
        for (unsigned i = 30; i < 40; ++i) v.set(i, j, k, 2);
    o.announce_change();
  });
}

template <class W> W* panel_child(welk_overlay_editor& e, const char* name)
{
  QWidget* panel = e.tool_options()->panel();
  return panel ? panel->findChild<W*>(name) : nullptr;
}

// Sets the chosen tool's panel up for an effect, and what the effect itself gives.
using setup = std::function<label_effects::patch(welk_overlay_editor& e)>;

}  // namespace

Q_DECLARE_METATYPE(setup)

class test_label_effect_tools : public QObject {
  Q_OBJECT

 private slots:
  void effects_data()
  {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<setup>("set_up");
    QTest::newRow("margin, grow") << "margin" << setup([](welk_overlay_editor& e) {
      panel_child<QDoubleSpinBox>(e, "margin_mm")->setValue(5);
      return label_effects::margin(e.overlay().voxels(), 1, 5, e.overlay().voxel_width());
    });
    QTest::newRow("margin, shrink") << "margin" << setup([](welk_overlay_editor& e) {
      panel_child<QDoubleSpinBox>(e, "margin_mm")->setValue(-3);
      return label_effects::margin(e.overlay().voxels(), 1, -3, e.overlay().voxel_width());
    });
    QTest::newRow("hollow, centred") << "hollow" << setup([](welk_overlay_editor& e) {
      panel_child<QDoubleSpinBox>(e, "thickness_mm")->setValue(4);
      panel_child<QComboBox>(e, "side")->setCurrentIndex(2);
      return label_effects::hollow(e.overlay().voxels(), 1, 4, label_effects::shell_side::centred,
                                   e.overlay().voxel_width());
    });
    QTest::newRow("islands, keep largest")
        << "islands"
        << setup([](welk_overlay_editor& e) { return label_effects::islands(e.overlay().voxels(), 1, {}).changes; });
    QTest::newRow("islands, split, 26") << "islands" << setup([](welk_overlay_editor& e) {
      panel_child<QComboBox>(e, "action")->setCurrentIndex(2);
      panel_child<QComboBox>(e, "connectivity")->setCurrentIndex(1);
      return label_effects::islands(e.overlay().voxels(), 1,
                                    {label_effects::island_action::split, label_effects::connectivity::all, 1, {}})
          .changes;
    });
    QTest::newRow("logic, add") << "logic" << setup([](welk_overlay_editor& e) {
      panel_child<QComboBox>(e, "operation")->setCurrentIndex(1);
      panel_child<QSpinBox>(e, "other_label")->setValue(2);
      return label_effects::logic(e.overlay().voxels(), 1, 2, label_effects::logic_op::add);
    });
    QTest::newRow("logic, invert") << "logic" << setup([](welk_overlay_editor& e) {
      panel_child<QComboBox>(e, "operation")->setCurrentIndex(4);
      return label_effects::logic(e.overlay().voxels(), 1, 2, label_effects::logic_op::invert);
    });
    QTest::newRow("threshold in 3D") << "threshold_3d" << setup([](welk_overlay_editor& e) {
      panel_child<QDoubleSpinBox>(e, "low")->setValue(60);
      panel_child<QDoubleSpinBox>(e, "high")->setValue(90);
      return label_effects::threshold(e.overlay().voxels(), *e.image(), 1, {60, 90, false, 0}).changes;
    });
    QTest::newRow("threshold in 3D, Otsu within label 2") << "threshold_3d" << setup([](welk_overlay_editor& e) {
      panel_child<QCheckBox>(e, "otsu")->setChecked(true);
      panel_child<QSpinBox>(e, "within")->setValue(2);
      return label_effects::threshold(e.overlay().voxels(), *e.image(), 1, {0, 0, true, 2}).changes;
    });
  }
  // Apply gives what the effect gives, as one undo step; undo and redo go back and forth.
  void effects()
  {
    QFETCH(QString, tool);
    QFETCH(setup, set_up);
    welk_overlay_editor e;
    put_labels(e);
    QVERIFY(e.select_tool(tool.toStdString()));
    QVERIFY(e.tool_options()->panel());
    const label_volume before = e.overlay().voxels().deep_copy();
    const label_effects::patch expected_patch = set_up(e);
    QVERIFY(expected_patch.changed > 0);
    label_volume expected = before.deep_copy();
    label_effects::apply(expected_patch, expected);
    const std::uint64_t state = e.history().state_id();
    const std::size_t held = e.history().memory_bytes();
    QSignalSpy started(&e, &welk_overlay_editor::work_started);
    panel_child<QPushButton>(e, "apply")->click();
    QCOMPARE(started.count(), 1);
    QVERIFY(imaging::equal(e.overlay().voxels(), expected));
    QVERIFY(e.history().state_id() != state);
    // The undo step holds the voxels it changed (as runs), not a copy of the volume.
    const std::size_t step = e.history().memory_bytes() - held;
    QVERIFY2(step <= 4096 + 8 * expected_patch.changed, qPrintable(QString::number(step)));
    QVERIFY(!e.tool_options()->last_line().isEmpty());
    e.undo();
    QVERIFY(imaging::equal(e.overlay().voxels(), before));
    QCOMPARE(e.history().state_id(), state);
    e.redo();
    QVERIFY(imaging::equal(e.overlay().voxels(), expected));
    // The statistics follow.
    std::size_t ones = 0;
    for (unsigned k = 0; k < expected.nk(); ++k)
      for (unsigned j = 0; j < expected.nj(); ++j)
        for (unsigned i = 0; i < expected.ni(); ++i) ones += expected.at(i, j, k) == 1;
    QCOMPARE(std::size_t(e.label_statistics()[1]), ones);
  }

  // New labels past 255 are refused with one line while the surfaces take bytes only: nothing
  // changes.
  void split_past_byte_labels()
  {
    welk_overlay_editor e;
    put_labels(e);
    e.document().apply_edit("test", [](welk_overlay& o) {
      o.voxels().set(100, 100, 5, 255);
      o.announce_change();
    });
    e.select_tool("islands");
    panel_child<QComboBox>(e, "action")->setCurrentIndex(2);
    const label_volume before = e.overlay().voxels().deep_copy();
    const std::uint64_t state = e.history().state_id();
    panel_child<QPushButton>(e, "apply")->click();
    QVERIFY(imaging::equal(e.overlay().voxels(), before));
    QVERIFY(!e.overlay().voxels().wide());
    QCOMPARE(e.history().state_id(), state);
    QVERIFY(e.tool_options()->last_line().startsWith("Islands not done: it would make labels past 255"));
  }

  // Cancel from the progress dialog's task: the labels, the history and the views as they were.
  void cancel_leaves_everything()
  {
    welk_overlay_editor e;
    put_labels(e);
    e.select_tool("margin");
    const label_volume before = e.overlay().voxels().deep_copy();
    const std::uint64_t state = e.history().state_id();
    QObject::connect(&e, &welk_overlay_editor::work_started, &e, [](background_task* t) { t->cancel(); });
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    panel_child<QPushButton>(e, "apply")->click();
    QVERIFY(imaging::equal(e.overlay().voxels(), before));
    QCOMPARE(e.history().state_id(), state);
    QCOMPARE(changed.count(), 0);
    QVERIFY(!e.overlay().locked());
    QVERIFY(!e.busy());
    QVERIFY(e.tool_options()->last_line().contains("cancelled"));
  }

  // A label without voxels: one line, nothing recorded.
  void refusal_in_one_line()
  {
    welk_overlay_editor e;
    put_labels(e);
    e.select_tool("hollow");
    e.overlay().set_active_label(5);
    const std::uint64_t state = e.history().state_id();
    QSignalSpy said(&e.document().messages(), &reporter::said);
    panel_child<QPushButton>(e, "apply")->click();
    QCOMPARE(e.history().state_id(), state);
    QCOMPARE(said.count(), 1);
    QCOMPARE(said.front().front().toString(), QString("Hollow not done: label 5 has no voxels"));
  }

  // Keeping the island clicked: a left click on the speck keeps it alone.
  void click_keeps_the_island()
  {
    welk_overlay_editor e;
    e.show();
    put_labels(e);
    e.select_tool("islands");
    panel_child<QComboBox>(e, "action")->setCurrentIndex(3);
    QVERIFY(!panel_child<QPushButton>(e, "apply")->isEnabled());
    const std::uint64_t state = e.history().state_id();
    editor_test::click_graphic(overlay_graphic(e, 1), imaging::point3d(90 * 2.0, 90 * 2.0, 20 * 8.0));
    QTRY_VERIFY(e.history().state_id() != state);
    QCOMPARE(e.overlay().voxels().at(90, 90, 20), imaging::label_value(1));
    QCOMPARE(e.overlay().voxels().at(35, 45, 12), imaging::label_value(0));
    QCOMPARE(e.overlay().voxels().at(35, 75, 10), imaging::label_value(2));
    QCOMPARE(std::size_t(e.label_statistics()[1]), std::size_t(1));
    // A click on no island of the label: one line, nothing recorded.
    const std::uint64_t kept = e.history().state_id();
    editor_test::click_graphic(overlay_graphic(e, 1), imaging::point3d(5 * 2.0, 5 * 2.0, 20 * 8.0));
    QTRY_VERIFY(e.tool_options()->last_line().contains("not of label 1"));
    QCOMPARE(e.history().state_id(), kept);
  }

  // Every effect's panel holds the active label and follows it both ways.
  void panel_follows_the_active_label()
  {
    welk_overlay_editor e;
    for (const char* tool : {"margin", "islands", "logic", "hollow", "threshold_3d"}) {
      QVERIFY(e.select_tool(tool));
      auto* box = e.tool_options()->panel()->findChild<QSpinBox*>();
      QVERIFY(box);
      e.overlay().set_active_label(7);
      QCOMPARE(box->value(), 7);
      box->setValue(300);
      QCOMPARE(e.overlay().active_label(), imaging::label_value(300));
      e.overlay().set_active_label(1);
    }
    // A tool without options hides the column.
    e.select_tool("hand");
    QVERIFY(!e.tool_options()->panel());
    QVERIFY(e.tool_options()->isHidden());
  }
};

WELK_TEST_CLASS(test_label_effect_tools)
#include "test_label_effect_tools.moc"
