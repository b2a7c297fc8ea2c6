/*
 * Drives a live overlay editor through its public interface, through the graphics in its three
 * slice displays and through synthetic mouse and key events, then reads back voxels, tool state
 * and history. Most tests follow one path: pick a tool, change the label volume by a direct write,
 * click, menu entry or stroke, let the change be recorded, and check what undo and redo restore.
 * Recording is the hinge: it follows the overlay's big_change_made signal or a call to
 * record_state, so voxels written straight into the volume stay outside the history until one of
 * these happens.
 */
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsEllipseItem>
#include <QApplication>
#include <QGraphicsView>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScrollBar>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <array>
#include <cmath>
#include <limits>

#include "common/test_registry.h"
#include "editor/editor_icons.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"

using namespace editor_test;

// Lets slice_format be a column of the data tables, since QTest::addColumn and QFETCH pass their
// cells through Qt's meta-type system.
Q_DECLARE_METATYPE(imaging::slice_format)

namespace {

// Returns the first graphic of display n, where n runs from 1 to 3. The result is null when the
// display has no graphics, and also when the first one has another item type, because
// qgraphicsitem_cast compares the items' type ids.
welk_overlay_slice_graphic* overlay_graphic(const welk_overlay_editor& e, int n)
{
  const auto& graphics = e.display()->graphics(n);
  if (graphics.empty()) return nullptr;
  return qgraphicsitem_cast<welk_overlay_slice_graphic*>(static_cast<QGraphicsItem*>(graphics.front()));
}

// The tests index this list by position: 0 drag, 1 erase, 2 green, 3 red, 4 blue, 5 grow, 6
// threshold, 7 fill, 8 delete, 9 active label. Undo and redo are not in the group, so tests that
// need them append them as 10 and 11.
QList<QAbstractButton*> buttons_of(const welk_overlay_editor& e) { return e.mode_buttons()->buttons(); }

// What a brush stroke leaves behind: changed voxels, then the end-of-gesture signal.
void stroke(welk_overlay_editor& e, unsigned i, unsigned j, unsigned k, byte v)
{
  // Writes the voxel directly, whatever tool is chosen. The signal on the next line is what makes
  // the editor look at the volume and record it, so writing without it would leave the history
  // untouched.
  e.overlay().voxels().bytes()(i, j, k) = v;
  emit e.overlay().big_change_made();
}

// World point inside the voxel of slice pixel (column, row) on `plane`, `frac` of a voxel past
// its centre along each axis, with the start-up widths 2, 2, 8.
imaging::point3d world_of(imaging::slice_format sf, unsigned column, unsigned row, unsigned plane,
                          double frac = 0.3)
{
  // The default frac of 0.3 stays under half a voxel, so rounding to the nearest voxel still gives
  // the intended one. For example, IJ pixel (5, 5) on plane 2 becomes (5.3 * 2, 5.3 * 2, 2.3 * 8)
  // = (10.6, 10.6, 18.4).
  unsigned i = 0, j = 0, k = 0;
  voxel_of(sf, column, row, plane, i, j, k);
  return imaging::point3d((i + frac) * 2.0, (j + frac) * 2.0, (k + frac) * 8.0);
}

// Asks the buttons themselves rather than the group, so a second button left checked beside the
// group's checkedButton() would show up as a count of 2.
int checked_count(const welk_overlay_editor& e)
{
  int n = 0;
  for (QAbstractButton* b : buttons_of(e)) n += b->isChecked() ? 1 : 0;
  return n;
}

// The snapshot needs voxels of its own: the tests go on editing the overlay through a reference
// and compare it with the snapshot afterwards.
volume copy_of(const volume& v)
{
  volume c;
  c.deep_copy(v);
  return c;
}

}  // namespace

// Qt Test runs the private slots as tests, except that a slot named with the suffix _data fills
// the table for the slot it is named after, which then runs once per row. Tests that need an
// editor build a local one, so no labels, tool or history pass from one test or row to the next.
class test_welk_overlay_editor : public QObject {
  Q_OBJECT

 private slots:
  // The hand tool is button 0. In this mode the views pan by hand drag and the overlay is not
  // editable, so presses are left to the views and their cross-hair lines.
  void starts_in_drag_mode()
  {
    welk_overlay_editor e;
    QCOMPARE(e.tool_name(), QString("hand"));
    const QList<QAbstractButton*> buttons = buttons_of(e);
    QCOMPARE(buttons.size(), 10);
    QVERIFY(e.mode_buttons()->exclusive());
    QCOMPARE(e.mode_buttons()->checkedButton(), buttons[0]);
    QCOMPARE(checked_count(e), 1);
    for (int n = 1; n <= 3; ++n) {
      QGraphicsView* view = e.display()->display(n)->view();
      QCOMPARE(view->dragMode(), QGraphicsView::ScrollHandDrag);
      QVERIFY(view->isInteractive());  // for the cross-hair lines
    }
    QVERIFY(!e.overlay().editable());
  }

  // The start-up overlay is already held as the base state, but a step back needs an older state
  // than the current one, so both buttons begin disabled.
  void starts_with_nothing_to_undo()
  {
    welk_overlay_editor e;
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
    QVERIFY(!e.history().can_undo());
    QVERIFY(!e.modified());
  }

  // Compares pointers, not voxels: the editor, the combined display and the three slice displays
  // have to share one image object.
  void every_display_shows_the_start_up_volume()
  {
    welk_overlay_editor e;
    QVERIFY(e.image());
    QCOMPARE(e.image()->format(), imaging::pixel_format::uint8);
    QCOMPARE(e.image()->ni(), 128u);
    QCOMPARE(e.image()->nj(), 128u);
    QCOMPARE(e.image()->nk(), 32u);
    QCOMPARE(e.image()->nplanes(), 1u);
    QCOMPARE(e.display()->image(), e.image().get());
    for (int n = 1; n <= 3; ++n) {
      welk_slice_display* d = e.display()->display(n);
      QCOMPARE(d->image(), e.image().get());
      QCOMPARE(d->wi(), 2.0);
      QCOMPARE(d->wj(), 2.0);
      QCOMPARE(d->wk(), 8.0);
    }
  }

  // Address equality shows that the three graphics draw the editor's one overlay, so an edit made
  // through any of them changes the labels the others draw.
  void every_display_draws_the_overlay()
  {
    welk_overlay_editor e;
    for (int n = 1; n <= 3; ++n) {
      QCOMPARE(int(e.display()->graphics(n).size()), 1);
      QVERIFY(overlay_graphic(e, n));
      QCOMPARE(overlay_graphic(e, n)->overlay(), &e.overlay());
    }
  }

  // The overlay has to match the image voxel for voxel in size, widths, origin and direction;
  // otherwise a label would be drawn over a different place than the voxel it marks.
  void the_overlay_starts_empty_over_the_image()
  {
    welk_overlay_editor e;
    const volume& v = e.overlay().voxels().bytes();
    QCOMPARE(v.ni(), 128u);
    QCOMPARE(v.nj(), 128u);
    QCOMPARE(v.nk(), 32u);
    QCOMPARE(v.nplanes(), 1u);
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QCOMPARE(e.overlay().voxel_width(), (std::array<double, 3>{2.0, 2.0, 8.0}));
    // Placed in the world at origin 0, unturned.
    QCOMPARE(e.image_geometry().widths, (std::array<double, 3>{2.0, 2.0, 8.0}));
    QCOMPARE(e.image_geometry().origin, (std::array<double, 3>{0.0, 0.0, 0.0}));
    QVERIFY(e.image_geometry().has_identity_direction());
    QCOMPARE(e.overlay().geometry().origin, e.image_geometry().origin);
    QCOMPARE(e.overlay().geometry().direction, e.image_geometry().direction);
    // Compares the address of the image handle itself. The overlay refers to the editor's own
    // handle rather than to a copy of it, so it sees whichever image that handle holds.
    QCOMPARE(e.overlay().image_ptr(), &e.image());
    QCOMPARE(e.overlay().image(), e.image().get());
  }

  // The icons are drawn on white 48 x 48 pictures; redo is undo turned half round.
  void icons()
  {
    // RGB32 has no transparency and reads back with full alpha, so pixels can be compared with
    // QColor::rgb() and two icons compared as whole images in one format.
    auto picture_of = [](const QIcon& icon) { return icon.pixmap(48, 48).toImage().convertToFormat(QImage::Format_RGB32); };
    const QImage red_dot = picture_of(editor_icons::dot(Qt::red));
    QCOMPARE(red_dot.size(), QSize(48, 48));
    QCOMPARE(red_dot.pixel(23, 23), QColor(Qt::red).rgb());
    QCOMPARE(red_dot.pixel(2, 2), QColor(Qt::white).rgb());
    const QImage drag = picture_of(editor_icons::drag());
    QCOMPARE(drag.pixel(23, 35), QColor(Qt::blue).rgb());
    QCOMPARE(drag.pixel(5, 5), QColor(Qt::white).rgb());
    const QImage undo = picture_of(editor_icons::undo_arrow(0));
    const QImage redo = picture_of(editor_icons::undo_arrow(180));
    QCOMPARE(redo.size(), undo.size());
    QVERIFY(undo != redo);
    // Mirroring along both axes equals a half turn: in a 48 x 48 picture, pixel (x, y) goes to (47
    // - x, 47 - y).
    QCOMPARE(redo, undo.mirrored(true, true));
  }

  // Voxels 9 and 10 lie on either side of a block edge, so the rows catch a pattern shifted by
  // one. The last row is the highest index of the 128 x 128 x 32 volume, which also catches a
  // swapped or shortened axis.
  void test_volume_values_data()
  {
    QTest::addColumn<unsigned>("i");
    QTest::addColumn<unsigned>("j");
    QTest::addColumn<unsigned>("k");
    QTest::addColumn<int>("value");
    QTest::newRow("origin") << 0u << 0u << 0u << 0;
    QTest::newRow("ramp in first block") << 9u << 9u << 9u << 9;
    QTest::newRow("next block along i") << 10u << 0u << 0u << 200;
    QTest::newRow("next block along j") << 0u << 10u << 5u << 205;
    QTest::newRow("diagonal block") << 10u << 10u << 10u << 98;
    QTest::newRow("mixed") << 5u << 25u << 15u << 103;
    QTest::newRow("top slice") << 0u << 0u << 31u << 119;
    QTest::newRow("middle") << 64u << 3u << 20u << 84;
    QTest::newRow("far corner") << 127u << 127u << 31u << 55;
  }

  void test_volume_values()
  {
    QFETCH(unsigned, i);
    QFETCH(unsigned, j);
    QFETCH(unsigned, k);
    QFETCH(int, value);
    welk_overlay_editor e;
    // The image is held through a type that does not tell its pixel type, so it has to be cast to
    // a byte view before voxels can be read. A different pixel type gives null, and the check
    // below stops the test before it is dereferenced.
    auto* image = dynamic_cast<const imaging::view3d<byte>*>(e.image().get());
    QVERIFY(image);
    QCOMPARE(int((*image)(i, j, k)), value);
  }

  // The index column follows the order of the button group, with undo and redo appended as 10 and
  // 11. The three coloured brushes share one tip, so only their position tells them apart here.
  void tool_buttons_data()
  {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("tip");
    const QString paint = "Set Paint Mode\nClick/Drag to paint into overlay\n";
    QTest::newRow("drag") << 0 << "Set Drag Mode\nDrag overlay/view";
    QTest::newRow("erase") << 1 << "Set Erase Mode\nClick/Drag to erase parts of overlay\n";
    QTest::newRow("green") << 2 << paint;
    QTest::newRow("red") << 3 << paint;
    QTest::newRow("blue") << 4 << paint;
    QTest::newRow("grow") << 5 << "Set GrowBlob Mode\nClick to grow a blob\nPress & drag to move existing overlay";
    QTest::newRow("threshold") << 6
                               << "Set Threshold Blob Mode\nClick on blob to threshold within it\n"
                                  "Hold and drag left/right to change threshold.";
    QTest::newRow("fill") << 7 << "Set FillBlob Mode\nClick on blob to fill in any holes\nPress & drag to move existing overlay";
    QTest::newRow("delete") << 8 << "Set DeleteBlob Mode\nClick on blob to delete it\nPress & drag to move existing overlay";
    QTest::newRow("active label") << 9 << "Set Paint Mode\nClick/Drag to paint the active label into overlay\nChoose the label below";
    QTest::newRow("undo") << 10 << "Undo";
    QTest::newRow("redo") << 11 << "Redo";
  }

  void tool_buttons()
  {
    QFETCH(int, index);
    QFETCH(QString, tip);
    welk_overlay_editor e;
    QList<QAbstractButton*> buttons = buttons_of(e);
    buttons << e.undo_button() << e.redo_button();
    QAbstractButton* b = buttons[index];
    QCOMPARE(b->toolTip(), tip);
    // The ten mode buttons stay down to show the tool in force; undo and redo, at 10 and 11, are
    // plain push buttons.
    QCOMPARE(b->isCheckable(), index < 10);
    QCOMPARE(b->iconSize(), QSize(32, 32));
    QVERIFY(!b->icon().isNull());
  }

  // Top to bottom in table order, to the left of the views, undo and redo last.
  void button_column()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    // The layout has to have placed the buttons before their positions mean anything, hence the
    // fixed size, the show and the wait for exposure.
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    QList<QAbstractButton*> buttons = buttons_of(e);
    buttons << e.undo_button() << e.redo_button();
    // In the editor's frame: the buttons sit in widgets of their own within the column.
    auto in_editor = [&e](const QAbstractButton* b) { return QRect(b->mapTo(&e, QPoint(0, 0)), b->size()); };
    for (int n = 1; n < buttons.size(); ++n) QVERIFY(in_editor(buttons[n]).y() > in_editor(buttons[n - 1]).y());
    for (QAbstractButton* b : buttons) QVERIFY(in_editor(b).right() < e.display()->x());
  }

  // Each row clicks the button "before" and then "button", because some modes leave part of the
  // previous mode's settings alone. In "grow after red" the mouse action becomes grow while the
  // paint value stays at the 2 that red had set.
  void mode_button_presses_data()
  {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("dragging");
    QTest::addColumn<bool>("editable");
    QTest::addColumn<int>("mouse_action");  // -1: as the previous mode left it
    QTest::addColumn<int>("paint_value");   // -1: as the previous mode left it
    // Stored as int so that -1 can share the column with the actions.
    const int brush = int(overlay_action::brush), grow = int(overlay_action::grow),
              threshold = int(overlay_action::threshold), fill = int(overlay_action::fill),
              remove = int(overlay_action::remove);
    QTest::newRow("drag after green") << 2 << 0 << "hand" << true << false << -1 << -1;
    QTest::newRow("erase after drag") << 0 << 1 << "erase" << false << true << brush << 0;
    QTest::newRow("green after erase") << 1 << 2 << "green" << false << true << brush << 1;
    QTest::newRow("red after green") << 2 << 3 << "red" << false << true << brush << 2;
    QTest::newRow("blue after threshold") << 6 << 4 << "blue" << false << true << brush << 3;
    QTest::newRow("grow after red") << 3 << 5 << "grow" << false << true << grow << -1;
    QTest::newRow("threshold after red") << 3 << 6 << "threshold" << false << true << threshold << -1;
    QTest::newRow("fill after grow") << 5 << 7 << "fill" << false << true << fill << -1;
    QTest::newRow("delete after threshold") << 6 << 8 << "delete" << false << true << remove << -1;
    QTest::newRow("drag after delete") << 8 << 0 << "hand" << true << false << -1 << -1;
    // Clicking the button already chosen has to leave it checked and its mode in force; an
    // exclusive group does not let a click uncheck its checked button.
    QTest::newRow("green twice") << 2 << 2 << "green" << false << true << brush << 1;
  }

  void mode_button_presses()
  {
    QFETCH(int, before);
    QFETCH(int, button);
    QFETCH(QString, tool);
    QFETCH(bool, dragging);
    QFETCH(bool, editable);
    QFETCH(int, mouse_action);
    QFETCH(int, paint_value);
    welk_overlay_editor e;
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    const QList<QAbstractButton*> buttons = buttons_of(e);
    QTest::mouseClick(buttons[before], Qt::LeftButton);
    QVERIFY(buttons[before]->isChecked());
    // Read after the first click and before the second: these are the values that a -1 in the
    // table is compared with.
    const int action_before = int(e.overlay().mouse_action());
    const int value_before = e.overlay().paint_value();

    QSignalSpy pressed(buttons[button], &QAbstractButton::pressed);
    QTest::mouseClick(buttons[button], Qt::LeftButton);
    QCOMPARE(pressed.count(), 1);
    QCOMPARE(e.tool_name(), tool);
    QVERIFY(buttons[button]->isChecked());
    QCOMPARE(e.mode_buttons()->checkedButton(), buttons[button]);
    QCOMPARE(checked_count(e), 1);
    for (int n = 1; n <= 3; ++n) {
      QGraphicsView* view = e.display()->display(n)->view();
      QCOMPARE(view->dragMode(), dragging ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
      QVERIFY(view->isInteractive());
    }
    QCOMPARE(e.overlay().editable(), editable);
    QCOMPARE(int(e.overlay().mouse_action()), mouse_action < 0 ? action_before : mouse_action);
    QCOMPARE(int(e.overlay().paint_value()), paint_value < 0 ? value_before : paint_value);
    // Modes record nothing.
    QVERIFY(!e.history().can_undo());
    QVERIFY(!e.modified());
  }

  // A label that no button of its own offers: the active label's brush paints it.
  void paint_mode_seven()
  {
    welk_overlay_editor e;
    e.select_tool("threshold");
    // Choosing a label also switches the tool. The editor goes from threshold to the label brush
    // without a select_tool call, and the button group follows.
    e.set_active_label(7);
    QCOMPARE(e.tool_name(), QString("label"));
    QVERIFY(e.overlay().editable());
    QCOMPARE(e.overlay().mouse_action(), overlay_action::brush);
    QCOMPARE(int(e.overlay().paint_value()), 7);
    QCOMPARE(e.mode_buttons()->checkedButton(), static_cast<QAbstractButton*>(e.active_label_button()));
    for (int n = 1; n <= 3; ++n) QVERIFY(e.display()->display(n)->view()->isInteractive());
  }

  void opacity_data()
  {
    QTest::addColumn<bool>("more");
    QTest::addColumn<QList<int>>("alphas");
    // The steps are 25 from the start value of 170: 195, 220, 245, then 270, which is held to 255.
    // The repeated 255 is a step made at the bound.
    QTest::newRow("more") << true << QList<int>{195, 220, 245, 255, 255};
    // Downwards, 170 falls by 25 to 20 in six steps; 20 - 25 is held to 0 and must not wrap round
    // to a high byte value. The last step starts at 0 already.
    QTest::newRow("less") << false << QList<int>{145, 120, 95, 70, 45, 20, 0, 0};
  }

  void opacity()
  {
    QFETCH(bool, more);
    QFETCH(QList<int>, alphas);
    welk_overlay_editor e;
    QCOMPARE(int(e.overlay().alpha()), 170);
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    int steps = 0;
    for (int alpha : alphas) {
      more ? e.more_opaque() : e.less_opaque();
      ++steps;
      QCOMPARE(int(e.overlay().alpha()), alpha);
      // Redrawn even at the bound, where nothing changed.
      QCOMPARE(changed.count(), steps);
    }
    QVERIFY(!e.history().can_undo());
    QVERIFY(!e.modified());
  }

  // Clearing is one step: one undo brings back the labels as before it, and the states before
  // them stay where they were.
  void clear_overlay()
  {
    welk_overlay_editor e;
    // This reference is kept across the clear, the undos and the redos, so the editor has to
    // restore voxels inside the same volume object rather than put another in its place.
    volume& v = e.overlay().voxels().bytes();
    stroke(e, 1, 2, 3, 1);
    stroke(e, 4, 5, 6, 2);
    const volume before = copy_of(v);

    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    e.clear_overlay();
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    // One notice for the whole clear, not one per voxel or per label.
    QCOMPARE(changed.count(), 1);
    QVERIFY(e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());

    e.undo();
    QVERIFY(imaging::equal(v, before));
    e.undo();
    QCOMPARE(int(v(4, 5, 6)), 0);
    QCOMPARE(int(v(1, 2, 3)), 1);
    e.undo();
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QVERIFY(!e.undo_button()->isEnabled());
    // The history holds four states: base, first stroke, second stroke, cleared. Base and cleared
    // are both empty, so the voxels alone cannot tell them apart; the disabled redo and the undo
    // that returns to `before` show that the third redo reached the cleared one.
    for (int n = 0; n < 3; ++n) e.redo();
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QVERIFY(!e.redo_button()->isEnabled());
    e.undo();
    QVERIFY(imaging::equal(v, before));
  }

  // Clearing labels that are already empty gives the same voxels as the base state, so no step is
  // recorded.
  void clear_empty_overlay()
  {
    welk_overlay_editor e;
    e.clear_overlay();
    QCOMPARE(summarise(e.overlay().voxels().bytes()).nonzero, std::size_t(0));
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
  }

  // The overlay the editor starts with is the base state, so the very first stroke can be undone.
  void first_stroke()
  {
    welk_overlay_editor e;
    stroke(e, 3, 3, 3, 1);
    QVERIFY(e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
    e.undo();
    QCOMPARE(int(e.overlay().voxels().bytes()(3, 3, 3)), 0);
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(e.redo_button()->isEnabled());
    // Nothing before the base.
    e.undo();
    QCOMPARE(summarise(e.overlay().voxels().bytes()).nonzero, std::size_t(0));
    // The undo made at the base must not have moved the position in the history, so a single redo
    // still reaches the stroke.
    e.redo();
    QCOMPARE(int(e.overlay().voxels().bytes()(3, 3, 3)), 1);
  }

  void two_strokes_undo_redo()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    stroke(e, 3, 3, 3, 1);
    const volume first = copy_of(v);
    stroke(e, 4, 4, 4, 2);
    const volume second = copy_of(v);
    QVERIFY(e.undo_button()->isEnabled());

    // The spies are created after the strokes, so they count only what undo and redo emit.
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    QSignalSpy big(&e.overlay(), &welk_overlay::big_change_made);
    e.undo();
    QVERIFY(imaging::equal(v, first));
    QVERIFY(e.undo_button()->isEnabled());
    QVERIFY(e.redo_button()->isEnabled());
    QCOMPARE(changed.count(), 1);
    e.redo();
    QVERIFY(imaging::equal(v, second));
    QVERIFY(e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
    QCOMPARE(changed.count(), 2);
    // Undo and redo announce a redraw through object_changed but must not emit big_change_made:
    // that signal marks the end of a gesture and would ask for the restored state to be recorded.
    QCOMPARE(big.count(), 0);

    // Impossible moves do nothing at all.
    e.redo();
    QCOMPARE(changed.count(), 2);
    QVERIFY(imaging::equal(v, second));
  }

  void undo_then_stroke_drops_redo()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    stroke(e, 3, 3, 3, 1);
    stroke(e, 4, 4, 4, 2);
    e.undo();
    // The history was base, A, A+B and stands at A after the undo. This stroke puts A+C after A,
    // so A+B is gone: the undo below gives A and the redo gives A+C, with voxel (4, 4, 4) at 0
    // throughout.
    stroke(e, 5, 5, 5, 3);
    QVERIFY(!e.redo_button()->isEnabled());
    QCOMPARE(int(v(4, 4, 4)), 0);
    e.undo();
    QCOMPARE(int(v(3, 3, 3)), 1);
    QCOMPARE(int(v(4, 4, 4)), 0);
    QCOMPARE(int(v(5, 5, 5)), 0);
    e.redo();
    QCOMPARE(int(v(5, 5, 5)), 3);
    QCOMPARE(int(v(4, 4, 4)), 0);
  }

  void unchanged_gesture_records_nothing()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    stroke(e, 3, 3, 3, 1);
    stroke(e, 4, 4, 4, 2);
    // An erasing stroke over empty voxels.
    stroke(e, 9, 9, 9, 0);
    QVERIFY(!e.redo_button()->isEnabled());
    // The first undo already takes back the second stroke. Had the empty gesture been recorded,
    // this undo would have been spent on it and the voxel would still be 2.
    e.undo();
    QCOMPARE(int(v(4, 4, 4)), 0);
    e.undo();
    QCOMPARE(int(v(3, 3, 3)), 0);
    QVERIFY(!e.undo_button()->isEnabled());
  }

  void buttons_drive_undo_and_redo()
  {
    welk_overlay_editor e;
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    volume& v = e.overlay().voxels().bytes();
    // Both strokes write the same voxel, so its value names the state in force: 2 after both, 1
    // after one undo, 0 at the base.
    stroke(e, 3, 3, 3, 1);
    stroke(e, 3, 3, 3, 2);
    QTest::mouseClick(e.undo_button(), Qt::LeftButton);
    QCOMPARE(int(v(3, 3, 3)), 1);
    QTest::mouseClick(e.undo_button(), Qt::LeftButton);
    QCOMPARE(int(v(3, 3, 3)), 0);
    QVERIFY(!e.undo_button()->isEnabled());
    QTest::mouseClick(e.redo_button(), Qt::LeftButton);
    QTest::mouseClick(e.redo_button(), Qt::LeftButton);
    QCOMPARE(int(v(3, 3, 3)), 2);
    QVERIFY(!e.redo_button()->isEnabled());
  }

  // The base and 150 strokes: the last 100 states stay, so undo goes back 99 times, to the state
  // after stroke 51. A stroke there keeps that limit: the slots below it hold newer states and
  // must not be undone into.
  void history_limit()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    for (int s = 1; s <= 150; ++s) stroke(e, 0, 0, 0, byte(s));
    int undos = 0;
    while (e.undo_button()->isEnabled()) {
      e.undo();
      ++undos;
      // Ends the loop with a failure if the button stays enabled, where it would otherwise run for
      // ever.
      QVERIFY(undos <= 150);
    }
    QCOMPARE(undos, 99);
    QCOMPARE(int(v(0, 0, 0)), 51);
    QVERIFY(e.redo_button()->isEnabled());

    // Uses another voxel, so that (0, 0, 0) keeps the 51 which identifies the oldest state still
    // held.
    stroke(e, 1, 0, 0, 200);
    QVERIFY(!e.redo_button()->isEnabled());
    QVERIFY(e.undo_button()->isEnabled());
    e.undo();
    QCOMPARE(int(v(0, 0, 0)), 51);
    QCOMPARE(int(v(1, 0, 0)), 0);
    // One undo returns to the state after stroke 51 and no further. The new stroke has taken the
    // place after it and must not open up an older step.
    QVERIFY(!e.undo_button()->isEnabled());
    e.redo();
    QCOMPARE(int(v(1, 0, 0)), 200);
  }

  // Fill and delete clicks on the overlay graphic of display 1, given each slice format in turn.
  // The picture is drawn on `plane` and the next plane; the click is at picture pixel (c, r).
  void click_operations_data()
  {
    // In the pictures '.' is label 0, a digit is that label and 'X' is label 255. The picture's
    // corner is placed at (c0, r0) of the slice, and the click (c, r) counts from that corner,
    // column first.
    QTest::addColumn<bool>("fill");
    QTest::addColumn<imaging::slice_format>("sf");
    QTest::addColumn<unsigned>("c0");
    QTest::addColumn<unsigned>("r0");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<unsigned>("c");
    QTest::addColumn<unsigned>("r");
    QTest::addColumn<QStringList>("after");

    // Filling from the ring overwrites whatever it encloses, the 2s and the X as well as the empty
    // pixels. The 3 at the top right lies outside and keeps its label.
    const QStringList ring{"1111111.3", "1.....1..", "1.22..1..", "1.22.X1..", "1.....1..", "1111111.."};
    const QStringList filled{"1111111.3", "1111111..", "1111111..", "1111111..", "1111111..", "1111111.."};
    // The four 1s in the corner form one blob. The 1 at column 2, row 2 touches it only
    // diagonally, at (1, 1), and survives the delete, so blobs are joined through edges and not
    // through corners.
    const QStringList blob{"11.2", "11..", "..1.", "1..."};
    const QStringList deleted{"...2", "....", "..1.", "1..."};
    const char* names[] = {"IJ", "JI", "IK", "KI", "JK", "KJ"};
    // Runs the same two pictures through the six slice orientations, so a format that swapped its
    // axes or picked the wrong plane would put the result elsewhere in the volume.
    for (int f = 0; f < 6; ++f) {
      const auto sf = imaging::slice_format(f);
      QTest::addRow("fill ring %s", names[f]) << true << sf << 2u << 3u << ring << 0u << 0u << filled;
      QTest::addRow("delete blob %s", names[f]) << false << sf << 2u << 3u << blob << 1u << 1u << deleted;
    }
    const auto ij = imaging::slice_format::IJ;
    // The click lands on the 2 x 2 blob inside the ring. That blob encloses nothing, and the ring
    // around it has to stay unfilled because it was not the one clicked.
    QTest::newRow("fill on inner blob without holes") << true << ij << 2u << 3u << ring << 2u << 2u << ring;
    QTest::newRow("fill on empty pixel") << true << ij << 2u << 3u << ring << 1u << 1u << ring;
    QTest::newRow("delete on empty pixel") << false << ij << 2u << 3u << blob << 2u << 1u << blob;
    // Only the clicked 2s go. The ring around them and the X at column 5 of the same row stay.
    QTest::newRow("delete inner blob") << false << ij << 2u << 3u << ring << 3u << 3u
                                       << QStringList{"1111111.3", "1.....1..", "1.....1..", "1....X1..",
                                                      "1.....1..", "1111111.."};
    // The blob lies against the top and left edges of the slice. Its closed upper part fills,
    // including the 2, while the space between its two legs opens onto the empty last row and
    // stays.
    QTest::newRow("fill blob touching the border")
        << true << ij << 0u << 0u
        << QStringList{"111111.3", "1.2..1..", "1....1..", "111111..", "1..1....", "1..1....", "1..1....", "........"}
        << 0u << 0u
        << QStringList{"111111.3", "111111..", "111111..", "111111..", "1..1....", "1..1....", "1..1....", "........"};
    // The pocket is open only at row 0, the edge of the slice. Reaching the edge counts as being
    // outside, so nothing is filled.
    QTest::newRow("pocket open to the border stays")
        << true << ij << 0u << 0u << QStringList{"1..1.", "1..1.", "1111."} << 0u << 2u
        << QStringList{"1..1.", "1..1.", "1111."};
    // The highest byte value has to work like any other label; the 1 inside is replaced by 255.
    QTest::newRow("fill ring of label 255") << true << ij << 2u << 3u << QStringList{"XXXX", "X.1X", "XXXX"} << 0u
                                            << 0u << QStringList{"XXXX", "XXXX", "XXXX"};
  }

  void click_operations()
  {
    QFETCH(bool, fill);
    QFETCH(imaging::slice_format, sf);
    QFETCH(unsigned, c0);
    QFETCH(unsigned, r0);
    QFETCH(QStringList, before);
    QFETCH(unsigned, c);
    QFETCH(unsigned, r);
    QFETCH(QStringList, after);
    const unsigned plane = 4;
    const unsigned w = unsigned(before[0].size()), h = unsigned(before.size());

    welk_overlay_editor e;
    welk_overlay_slice_graphic* graphic = overlay_graphic(e, 1);
    QVERIFY(graphic);
    // Changes the orientation of this graphic alone; the click below brings a world point that
    // belongs to the same format.
    graphic->set_slice_format(sf);
    volume& v = e.overlay().voxels().bytes();
    // The same picture goes on two neighbouring planes, so an operation that spread through the
    // volume instead of staying in the clicked slice would alter the second one.
    draw(imaging::slice(v, plane, sf), before, c0, r0);
    draw(imaging::slice(v, plane + 1, sf), before, c0, r0);
    // Drawing writes voxels without a signal. Recording here makes the picture a state of its own,
    // so the undo below returns to it and not to the empty base.
    e.record_state();
    const volume drawn = copy_of(v);
    const std::uint64_t drawn_state = e.history().state_id();

    fill ? e.select_tool("fill") : e.select_tool("delete");
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    click_graphic(graphic, world_of(sf, c0 + c, r0 + r, plane));

    QCOMPARE(picture(imaging::slice(v, plane, sf), c0, r0, w, h), after);
    QCOMPARE(picture(imaging::slice(v, plane + 1, sf), c0, r0, w, h), before);
    // A click on a blob asks for a redraw even when it changes nothing, as in "fill on inner blob
    // without holes", where one signal comes but no state is recorded. A click on an empty pixel
    // gives neither.
    const bool on_blob = before[int(r)][int(c)] != '.';
    QCOMPARE(changed.count(), on_blob ? 1 : 0);
    // Nothing else anywhere in the volume changed.
    volume check = copy_of(v);
    // Putting the old picture back over a copy of the result cancels the expected change. If the
    // copy then equals the earlier snapshot, no voxel outside the picture was touched.
    draw(imaging::slice(check, plane, sf), before, c0, r0);
    QVERIFY(imaging::equal(check, drawn));

    // One undo step takes the change back exactly; redo brings it again.
    const bool changes = after != before;
    // The state id has to move exactly when the labels differ, so a click without effect leaves no
    // empty undo step behind.
    QCOMPARE(e.history().state_id() != drawn_state, changes);
    if (changes) {
      e.undo();
      QVERIFY(imaging::equal(v, drawn));
      QCOMPARE(e.history().state_id(), drawn_state);
      e.redo();
      QCOMPARE(picture(imaging::slice(v, plane, sf), c0, r0, w, h), after);
    }
  }

  // Two strokes, one undo, then a context-menu operation: the operation is a state of its own,
  // recorded after the restored first stroke, so redo can no longer overwrite it; undo takes it
  // back and redo brings it again.
  void menu_operation_after_undo_is_kept()
  {
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    const auto ij = imaging::slice_format::IJ;
    welk_overlay_slice_graphic* graphic = overlay_graphic(e, 1);
    // The position is a world coordinate, so slice 2 with a width of 8 lies at 16. The menu works
    // on the slice the graphic stands at.
    graphic->set_slice_position(2 * 8.0);
    draw(imaging::slice(v, 2, ij), {"111", "1.1", "111"}, 5, 5);
    emit e.overlay().big_change_made();
    const volume first = copy_of(v);
    stroke(e, 40, 40, 2, 3);
    e.undo();
    QVERIFY(imaging::equal(v, first));
    QVERIFY(e.redo_button()->isEnabled());

    graphic->menu_action("Set Blob to Red", QPointF(5 * 2.0, 5 * 2.0), {});
    QCOMPARE(int(v(5, 5, 2)), 2);
    const volume red = copy_of(v);
    QVERIFY(!e.redo_button()->isEnabled());
    e.redo();
    QVERIFY(imaging::equal(v, red));
    e.undo();
    QVERIFY(imaging::equal(v, first));
    e.redo();
    QVERIFY(imaging::equal(v, red));
    // The voxel of the undone stroke is still empty after the undo and redo, so that stroke's
    // state has really left the history.
    QCOMPARE(int(v(40, 40, 2)), 0);
  }

  // Each context-menu entry that changes the labels is one undo step; one that changes nothing
  // records nothing.
  void menu_operations_data()
  {
    // The start picture has a ring of 1 with a hole, a column of 2s and a lone 3, so the entries
    // that act on one colour must leave the other two alone.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QStringList>("after");
    const QStringList start{"11..2", "1.1.2", "111..", "....3"};
    QTest::newRow("delete blob") << "Delete Blob" << QStringList{"....2", "....2", ".....", "....3"};
    QTest::newRow("delete green") << "Delete Green Blobs" << QStringList{"....2", "....2", ".....", "....3"};
    QTest::newRow("delete red") << "Delete Red Blobs" << QStringList{"11...", "1.1..", "111..", "....3"};
    QTest::newRow("delete blue") << "Delete Blue Blobs" << QStringList{"11..2", "1.1.2", "111..", "....."};
    QTest::newRow("set green, already green") << "Set Blob to Green" << start;
    QTest::newRow("set red") << "Set Blob to Red" << QStringList{"22..2", "2.2.2", "222..", "....3"};
    QTest::newRow("set blue") << "Set Blob to Blue" << QStringList{"33..2", "3.3.2", "333..", "....3"};
    // The test draws nothing on slice 2, so copying from below replaces the whole picture with
    // empty pixels.
    QTest::newRow("copy slice below") << "Copy slice below" << QStringList{".....", ".....", ".....", "....."};
    // The slice above holds a single 7 at column 1, row 1. It arrives here as a 1: the mask brings
    // over the shape but not the label.
    QTest::newRow("copy mask above") << "Copy mask above" << QStringList{".....", ".1...", ".....", "....."};
    // The hole at column 1, row 1 meets the outside only at the corner towards column 2, row 0.
    // That does not open it, so it is filled.
    QTest::newRow("fill green") << "Fill Green blobs" << QStringList{"11..2", "111.2", "111..", "....3"};
    QTest::newRow("fill all green") << "Fill all Green blobs" << QStringList{"11..2", "111.2", "111..", "....3"};
    QTest::newRow("fill red, no holes") << "Fill Red blobs" << start;
  }

  void menu_operations()
  {
    QFETCH(QString, entry);
    QFETCH(QStringList, after);
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    const auto ij = imaging::slice_format::IJ;
    welk_overlay_slice_graphic* graphic = overlay_graphic(e, 1);
    graphic->set_slice_position(3 * 8.0);
    // Has to stay equal to `start` in the data function: the rows that expect no effect repeat
    // that picture, and the comparison below uses this copy to decide whether an undo step is due.
    const QStringList start{"11..2", "1.1.2", "111..", "....3"};
    draw(imaging::slice(v, 3, ij), start, 10, 10);
    draw(imaging::slice(v, 4, ij), {".....", ".7...", ".....", "....."}, 10, 10);
    emit e.overlay().big_change_made();
    const volume drawn = copy_of(v);
    const std::uint64_t drawn_state = e.history().state_id();
    // Checked first, because a row that expects no change could pass with an entry the menu does
    // not offer.
    QVERIFY(graphic->menu_entries().contains(entry));

    graphic->menu_action(entry, QPointF(10 * 2.0, 10 * 2.0), {});
    QCOMPARE(picture(imaging::slice(v, 3, ij), 10, 10, 5, 4), after);
    const bool changes = after != start;
    QCOMPARE(e.history().state_id() != drawn_state, changes);
    // Without a new state, an undo would take back the drawing itself, so the test ends here.
    if (!changes) return;
    e.undo();
    QVERIFY(imaging::equal(v, drawn));
    QCOMPARE(e.history().state_id(), drawn_state);
    e.redo();
    QCOMPARE(picture(imaging::slice(v, 3, ij), 10, 10, 5, 4), after);
  }

  // The press hits a ring of 1s at its corner pixel, where both fill and delete have something to
  // change, so unchanged voxels mean that the press did not act. Only the overlay graphic in an
  // editing mode may act.
  void click_items_and_modes_data()
  {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("acts");
    const QString fill = "fill";
    QTest::newRow("overlay graphic, fill") << "graphic" << fill << true;
    QTest::newRow("overlay graphic, delete") << "graphic" << QString("delete") << true;
    QTest::newRow("horizontal cross-hair line") << "h_line" << fill << false;
    QTest::newRow("vertical cross-hair line") << "v_line" << fill << false;
    QTest::newRow("picture") << "picture" << fill << false;
    QTest::newRow("drag mode") << "graphic" << QString("hand") << false;
  }

  void click_items_and_modes()
  {
    QFETCH(QString, item);
    QFETCH(QString, tool);
    QFETCH(bool, acts);
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    const auto ij = imaging::slice_format::IJ;
    draw(imaging::slice(v, 2, ij), {"111", "1.1", "111"}, 5, 5);
    e.record_state();
    const volume drawn = copy_of(v);
    const std::uint64_t drawn_state = e.history().state_id();
    QVERIFY(e.select_tool(tool.toStdString()));
    welk_slice_display* d = e.display()->display(1);
    QGraphicsItem* target = nullptr;
    if (item == "graphic") target = overlay_graphic(e, 1);
    if (item == "h_line") target = d->h_line();
    if (item == "v_line") target = d->v_line();
    if (item == "picture") target = d->pixmap_item();
    const imaging::point3d p = world_of(ij, 5, 5, 2);
    // Gives null for the lines and the picture because their item types differ; that sends them to
    // the hand-made press in the else branch.
    auto* graphic = qgraphicsitem_cast<welk_overlay_slice_graphic*>(target);
    if (graphic) {
      click_graphic(graphic, p);
    } else {
      // Another item under the mouse takes the press itself.
      QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
      // The event gets the scene position and the left button by hand and goes straight to the
      // chosen item, so it does not matter which item lies on top at that point.
      press.setScenePos(QPointF(p.x, p.y));
      press.setButton(Qt::LeftButton);
      press.setButtons(Qt::LeftButton);
      target->scene()->sendEvent(target, &press);
    }
    QCOMPARE(!imaging::equal(v, drawn), acts);
    QCOMPARE(e.history().state_id() != drawn_state, acts);
  }

  // Presses near and outside the volume's faces, in voxel units along i, j, k; a delete there
  // removes the corner voxel (0, 0, 0) or (127, 127, 31) or nothing.
  void click_outside_data()
  {
    // The rows agree with adding one half and cutting towards zero: -0.7 gives -0.2 and so voxel
    // 0, -1.6 gives -1.1 and so -1, which is outside. At the far end 127.49 gives 127, while 127.5
    // gives 128, one past the last voxel.
    QTest::addColumn<double>("i");
    QTest::addColumn<double>("j");
    QTest::addColumn<double>("k");
    QTest::addColumn<QString>("removed");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("i -0.7 is voxel 0") << -0.7 << 0.0 << 0.0 << "low";
    QTest::newRow("k -0.7 is voxel 0") << 0.0 << 0.0 << -0.7 << "low";
    QTest::newRow("i -1.6 ignored") << -1.6 << 0.0 << 0.0 << "none";
    QTest::newRow("j -1.6 ignored") << 0.0 << -1.6 << 0.0 << "none";
    QTest::newRow("k -1.6 ignored") << 0.0 << 0.0 << -1.6 << "none";
    QTest::newRow("last voxel") << 127.49 << 127.49 << 31.49 << "high";
    QTest::newRow("i = ni ignored") << 127.5 << 127.0 << 31.0 << "none";
    QTest::newRow("j = nj ignored") << 127.0 << 127.5 << 31.0 << "none";
    QTest::newRow("k = nk ignored") << 127.0 << 127.0 << 31.5 << "none";
    // Not-a-number and 1e300 have no integer value, and converting such a double to an integer is
    // undefined in C++, so they have to be rejected before any voxel index is formed.
    QTest::newRow("not a number") << nan << 0.0 << 0.0 << "none";
    QTest::newRow("far away") << 1e300 << 0.0 << 0.0 << "none";
  }

  void click_outside()
  {
    QFETCH(double, i);
    QFETCH(double, j);
    QFETCH(double, k);
    QFETCH(QString, removed);
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    // Two one-voxel blobs in opposite corners, with different labels, tell which end of the volume
    // a click was taken to.
    v(0, 0, 0) = 1;
    v(127, 127, 31) = 2;
    e.record_state();
    const std::uint64_t drawn_state = e.history().state_id();
    e.select_tool("delete");
    click_graphic(overlay_graphic(e, 1), imaging::point3d(i * 2.0, j * 2.0, k * 8.0));
    QCOMPARE(int(v(0, 0, 0)), removed == "low" ? 0 : 1);
    QCOMPARE(int(v(127, 127, 31)), removed == "high" ? 0 : 2);
    QCOMPARE(e.history().state_id() == drawn_state, removed == "none");
  }

  // A real press in display 1's view, at a ring on the slice it shows. Only the left button
  // fills or deletes: a right press opens the graphic's menu (answered here by closing it or by
  // `choice`), whose entry alone acts, as one undo step; a middle press does nothing.
  void click_through_view_data()
  {
    // `menu` says whether the graphic's menu is expected to open, and `choice` is the entry picked
    // in it; an empty choice closes the menu without a pick.
    QTest::addColumn<QString>("tool");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("after");
    const QStringList ring{"111", "1.1", "111"}, filled{"111", "111", "111"}, gone{"...", "...", "..."},
                      blue{"333", "3.3", "333"};
    const QString drag = "hand", fill = "fill", remove = "delete";
    QTest::newRow("drag") << drag << Qt::LeftButton << false << QString() << ring;
    QTest::newRow("fill") << fill << Qt::LeftButton << false << QString() << filled;
    QTest::newRow("delete") << remove << Qt::LeftButton << false << QString() << gone;
    QTest::newRow("fill, right button, menu cancelled") << fill << Qt::RightButton << true << QString() << ring;
    QTest::newRow("delete, right button, menu cancelled") << remove << Qt::RightButton << true << QString() << ring;
    // The result keeps its hole and its blob, only in blue. This shows that the delete or fill
    // tool did not act along with the menu entry.
    QTest::newRow("delete, right button, set blob to blue")
        << remove << Qt::RightButton << true << "Set Blob to Blue" << blue;
    QTest::newRow("fill, right button, set blob to blue")
        << fill << Qt::RightButton << true << "Set Blob to Blue" << blue;
    // In drag mode the overlay takes no press from any button, so no menu opens either.
    QTest::newRow("drag, right button") << drag << Qt::RightButton << false << QString() << ring;
    QTest::newRow("fill, middle button") << fill << Qt::MiddleButton << false << QString() << ring;
    QTest::newRow("delete, middle button") << remove << Qt::MiddleButton << false << QString() << ring;
    QTest::newRow("drag, middle button") << drag << Qt::MiddleButton << false << QString() << ring;
  }

  void click_through_view()
  {
    QFETCH(QString, tool);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, menu);
    QFETCH(QString, choice);
    QFETCH(QStringList, after);
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    QVERIFY(e.select_tool(tool.toStdString()));
    welk_slice_display* d = e.display()->display(1);
    const auto ij = imaging::slice_format::IJ;
    // The ring is drawn and compared as an IJ slice, so the display has to show that orientation
    // for the click to land on it.
    QCOMPARE(d->slice_format(), ij);
    const unsigned k = d->slice();
    volume& v = e.overlay().voxels().bytes();
    draw(imaging::slice(v, k, ij), {"111", "1.1", "111"}, 20, 30);
    int menus = 0;
    e.record_state();
    const std::uint64_t drawn_state = e.history().state_id();
    // Takes the place of the popup menu, which would wait for a user, and counts how often one is
    // asked for.
    overlay_graphic(e, 1)->set_menu_runner([&](const QStringList&, const QPoint&) {
      ++menus;
      return choice;
    });

    // Scene point of slice pixel (20, 30); check that the display maps it where expected.
    const QPointF scene_point(20 * 2.0, 30 * 2.0);
    QCOMPARE(d->world_point(scene_point), imaging::point3d(40.0, 60.0, k * 8.0));
    // View coordinates are whole pixels, so the point is rounded here; the check below makes sure
    // that it is inside the viewport and can be clicked.
    const QPoint at = d->view()->mapFromScene(scene_point);
    QVERIFY(d->view()->viewport()->rect().contains(at));
    QTest::mouseClick(d->view()->viewport(), button, Qt::NoModifier, at);
    QCOMPARE(menus, menu ? 1 : 0);
    QCOMPARE(picture(imaging::slice(v, k, ij), 20, 30, 3, 3), after);
    // A change is one step: its undo brings back the ring.
    const QStringList ring{"111", "1.1", "111"};
    QCOMPARE(e.history().state_id() != drawn_state, after != ring);
    if (after != ring) {
      e.undo();
      QCOMPARE(e.history().state_id(), drawn_state);
      QCOMPARE(picture(imaging::slice(v, k, ij), 20, 30, 3, 3), ring);
    }
  }

  // Only the left button paints: a middle press and drag with a brush chosen leaves the labels.
  void middle_button_does_not_paint()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    e.select_tool("green");
    welk_slice_display* d = e.display()->display(1);
    QWidget* port = d->view()->viewport();
    const QPoint at = d->view()->mapFromScene(QPointF(40.0, 60.0));
    const volume before = copy_of(e.overlay().voxels().bytes());
    // The middle button goes first, because its round expects untouched labels and an empty
    // history, and the left button's stroke then changes both.
    for (const Qt::MouseButton b : {Qt::MiddleButton, Qt::LeftButton}) {
      QTest::mousePress(port, b, {}, at);
      // Built by hand so that buttons() reports the button being held during the drag; button() is
      // NoButton, as it is for move events in general.
      QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(6, 0)), port->mapToGlobal(QPointF(at + QPoint(6, 0))),
                       Qt::NoButton, b, Qt::NoModifier);
      QApplication::sendEvent(port, &move);
      QTest::mouseRelease(port, b, {}, at + QPoint(6, 0));
      // The left button's stroke shows that the press reached the overlay.
      QCOMPARE(imaging::equal(e.overlay().voxels(), before), b == Qt::MiddleButton);
      QCOMPARE(e.history().can_undo(), b == Qt::LeftButton);
    }
  }

  // In the drag mode the overlay takes no press: a click moves the cross-hairs to the clicked
  // voxel, a drag pans, and a press on a line drags the line. Nothing is painted or recorded.
  void drag_mode_clicks_drags_and_lines()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    welk_slice_display* d = e.display()->display(1);
    // Enlarges the scene beyond the viewport, which gives the hand drag something to scroll.
    // Without scroll range, the panning check could not see any movement.
    d->view()->scale(3, 3);
    QWidget* viewport = d->view()->viewport();
    volume& v = e.overlay().voxels().bytes();
    const unsigned k = d->slice();
    draw(imaging::slice(v, k, imaging::slice_format::IJ), {"111", "1.1", "111"}, 59, 54);
    const volume before = copy_of(v);
    // In the order of the displays: display 1 steps through k, display 2 through i and display 3
    // through j, so a click at (60, 55) on slice k gives {k, 60, 55}.
    auto slices = [&] {
      return QList<unsigned>{d->slice(), e.display()->display(2)->slice(), e.display()->display(3)->slice()};
    };
    auto scroll = [&] { return QPoint(d->view()->horizontalScrollBar()->value(), d->view()->verticalScrollBar()->value()); };
    // Presses, moves in three steps and releases. A shift of (60, 30) passes through (20, 10) and
    // (40, 20), so the view sees a movement under way and not a single jump.
    auto drag = [&](QPoint from, QPoint by) {
      QTest::mousePress(viewport, Qt::LeftButton, {}, from);
      for (int step = 1; step <= 3; ++step) {
        const QPoint at = from + by * step / 3;
        QMouseEvent move(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
      }
      QTest::mouseRelease(viewport, Qt::LeftButton, {}, from + by);
    };

    // A click on the labelled voxel (60, 55): i and j go to the other two displays.
    const QPoint at = d->view()->mapFromScene(QPointF(60 * 2.0, 55 * 2.0));
    QVERIFY(viewport->rect().contains(at));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QCOMPARE(slices(), (QList<unsigned>{k, 60, 55}));
    QCOMPARE(e.display()->cross_hair_voxel(), (std::array<unsigned, 3>{60, 55, k}));

    // A drag well away from the lines pans and moves nothing.
    const QPoint scrolled = scroll();
    // The lines now cross at scene point (120, 110), from voxel (60, 55) times 2. The press at
    // (100, 130) is 20 units from both, so it reaches neither line and pans instead.
    drag(d->view()->mapFromScene(QPointF(100.0, 130.0)), QPoint(60, 30));
    QVERIFY(scroll() != scrolled);
    QCOMPARE(slices(), (QList<unsigned>{k, 60, 55}));

    // A press on the horizontal line drags it 10 voxels down, without panning.
    const QPoint on_line = d->view()->mapFromScene(QPointF(100.0, d->h_line()->pos().y()));
    // Makes sure the line is the topmost item under the press; otherwise the drag would pan and
    // the next checks would fail for the wrong reason.
    QVERIFY(d->view()->itemAt(on_line) == d->h_line());
    const QPoint panned = scroll();
    // Ten voxels of 2 are 20 scene units, and m22 is the vertical scale that turns them into
    // screen pixels.
    drag(on_line, QPoint(0, qRound(20.0 * d->view()->transform().m22())));
    QCOMPARE(scroll(), panned);
    // The line started at j = 55, so 65 is expected. The press and the shift are both rounded to
    // whole pixels, which may cost one slice.
    QVERIFY(qAbs(int(e.display()->display(3)->slice()) - 65) <= 1);

    QVERIFY(imaging::equal(v, before));
    QVERIFY(!e.history().can_undo());
  }

  // Painting with the mouse in a paint mode: the stroke's end records a state.
  void mouse_stroke_records()
  {
    // Follows the whole path from the viewport through the scene to the overlay and on to the
    // history, without an explicit record_state.
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    welk_slice_display* d = e.display()->display(1);
    const unsigned k = d->slice();
    volume& v = e.overlay().voxels().bytes();
    QWidget* viewport = d->view()->viewport();
    // A press and a release with no move between them already make a full stroke, and the release
    // ends it. The two spots used below are 20 voxels apart, so with the default radius neither
    // stroke covers the other's centre.
    auto paint_at = [&](unsigned i, unsigned j) {
      const QPoint at = d->view()->mapFromScene(QPointF(i * 2.0, j * 2.0));
      QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, at);
      QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, at);
    };

    e.select_tool("red");
    paint_at(20, 20);
    QCOMPARE(int(v(20, 20, k)), 2);
    QVERIFY(e.undo_button()->isEnabled());

    e.set_active_label(7);
    paint_at(40, 40);
    QCOMPARE(int(v(40, 40, k)), 7);
    e.undo();
    QCOMPARE(int(v(40, 40, k)), 0);
    QCOMPARE(int(v(20, 20, k)), 2);
    e.undo();
    QCOMPARE(int(v(20, 20, k)), 0);
    QVERIFY(!e.undo_button()->isEnabled());
  }

  // ---- brush ---------------------------------------------------------------------------------

  void brush_controls()
  {
    // The controls and the overlay's brush have to agree in both directions: changing a box
    // changes the brush, and calling the editor's setters changes the boxes.
    welk_overlay_editor e;
    QDoubleSpinBox* box = e.brush_radius_box();
    QCOMPARE(box->minimum(), 0.5);
    QCOMPARE(box->maximum(), 50.0);
    QCOMPARE(box->singleStep(), 0.5);
    QCOMPARE(box->value(), 1.5);
    QCOMPARE(e.overlay().brush().radius, 1.5);
    QCOMPARE(e.brush_ball_box()->text(), QString("3D"));
    QVERIFY(!e.brush_ball_box()->isChecked());

    box->setValue(7.5);
    QCOMPARE(e.overlay().brush().radius, 7.5);
    e.brush_ball_box()->setChecked(true);
    QVERIFY(e.overlay().brush().ball);
    QCOMPARE(e.overlay().brush().radius, 7.5);
    // The setter holds the value to the box's range, so 80 becomes 50 in the brush and in the box
    // alike.
    e.set_brush_radius(80);
    QCOMPARE(e.overlay().brush().radius, 50.0);
    QCOMPARE(box->value(), 50.0);
    e.set_brush_ball(false);
    QVERIFY(!e.brush_ball_box()->isChecked());
  }

  // [ and ] step the radius by 0.5 within 0.5 .. 50, also while a slice view has the focus.
  void bracket_keys_step_the_brush_data()
  {
    // Beside the plain steps, the rows cover a step that lands on a bound, 49.5 to 50 and 1.0 to
    // 0.5, and one made at the bound, which leaves the radius as it is.
    QTest::addColumn<double>("start");
    QTest::addColumn<int>("key");
    QTest::addColumn<double>("radius");
    QTest::newRow("] from the default") << 1.5 << int(Qt::Key_BracketRight) << 2.0;
    QTest::newRow("[ from the default") << 1.5 << int(Qt::Key_BracketLeft) << 1.0;
    QTest::newRow("[ at the smallest") << 0.5 << int(Qt::Key_BracketLeft) << 0.5;
    QTest::newRow("] at the largest") << 50.0 << int(Qt::Key_BracketRight) << 50.0;
    QTest::newRow("] below the largest") << 49.5 << int(Qt::Key_BracketRight) << 50.0;
    QTest::newRow("[ above the smallest") << 1.0 << int(Qt::Key_BracketLeft) << 0.5;
  }
  // Sends the key to each view while it holds the focus, as happens when a user has just clicked
  // into a slice, and expects both the brush and its spin box to follow.
  void bracket_keys_step_the_brush()
  {
    QFETCH(double, start);
    QFETCH(int, key);
    QFETCH(double, radius);
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    // Keyboard focus needs an active window: focusWidget() would not report the view otherwise, so
    // being exposed is not enough in this test.
    e.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&e));
    e.select_tool("green");
    e.set_brush_radius(start);
    for (int n = 1; n <= 3; ++n) {
      welk_slice_display_view* view = e.display()->display(n)->view();
      view->setFocus();
      QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(view));
      // Undoes the step made through the previous view. Without it, the radius would go from 1.5
      // to 2.0 and then to 2.5.
      e.set_brush_radius(start);
      QTest::keyClick(view, Qt::Key(key));
      QCOMPARE(e.overlay().brush().radius, radius);
      QCOMPARE(e.brush_radius_box()->value(), radius);
    }
    // The slice keys still reach the views.
    welk_slice_display* d = e.display()->display(1);
    const unsigned k = d->slice();
    // The bracket keys must not cost the views their own shortcuts; A still moves one slice on.
    QTest::keyClick(d->view(), Qt::Key_A);
    QCOMPARE(d->slice(), k + 1);
  }

  // The outline of the brush in the view under the mouse, in the paint modes only.
  void brush_outline_in_the_view_under_the_mouse()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    welk_slice_display* d = e.display()->display(1);
    QGraphicsEllipseItem* outline = overlay_graphic(e, 1)->brush_outline();
    QWidget* viewport = d->view()->viewport();
    const QPoint at = d->view()->mapFromScene(QPointF(40.0, 30.0));
    e.select_tool("red");
    e.set_brush_radius(5);
    QTest::mouseMove(viewport, at);
    // Keeps trying for a while, because the move may reach the view only after the event loop has
    // run.
    QTRY_VERIFY(outline->isVisible());
    QVERIFY(!overlay_graphic(e, 2)->brush_outline()->isVisible());
    // 5 pixels of 2 mm around the mouse.
    QVERIFY(std::fabs(outline->rect().width() - 20.0) < 1e-9);
    // Compares with the scene point of the rounded pixel, not with (40, 30), which the whole-pixel
    // position `at` may miss by a fraction.
    QVERIFY((outline->rect().center() - d->view()->mapToScene(at)).manhattanLength() < 1e-9);
    // The step of 0.5 takes the radius to 5.5 pixels, so the width is 2 * 5.5 * 2 = 22, and the
    // outline follows at once without another mouse move.
    e.larger_brush();
    QVERIFY(std::fabs(outline->rect().width() - 22.0) < 1e-9);
    e.select_tool("hand");
    QVERIFY(!outline->isVisible());
    e.select_tool("blue");
    // The mouse has not moved since the hand tool hid the outline, so the graphic must have kept
    // the last position to show it again.
    QVERIFY(outline->isVisible());
    QCOMPARE(outline->pen().color(), QColor(0, 0, 255));
    // Sent by hand, so the test does not depend on the real pointer leaving the widget.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(viewport, &leave);
    QVERIFY(!outline->isVisible());
  }

  // What the view shows: the outline drawn where the mouse is, and repainted away from where it
  // was, as the mouse and the brush's size change.
  void brush_outline_is_drawn_where_the_mouse_is()
  {
    // Looks at real pixels and repaint regions instead of the item's properties. An outline can
    // have the right rectangle and still leave traces on the screen when the area it left is not
    // repainted.
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    welk_slice_display_view* view = e.display()->display(1)->view();
    e.overlay().set_alpha(0);  // nothing else in colour
    e.select_tool("green");
    e.set_brush_radius(8);

    // The parts of the viewport repainted since the last look (a grab paints too: look before it).
    struct repaints : QObject {
      QRegion region;
      bool eventFilter(QObject*, QEvent* event) override
      {
        if (event->type() == QEvent::Paint) region += static_cast<QPaintEvent*>(event)->region();
        // Lets the event go on to the viewport, which still has to paint itself.
        return false;
      }
    } painted;
    view->viewport()->installEventFilter(&painted);
    // Lets pending paints happen, hands over the region gathered so far and empties it, so each
    // call reports only what was repainted since the one before.
    auto settle = [&] {
      QApplication::processEvents();
      const QRegion r = painted.region;
      painted.region = QRegion();
      return r;
    };
    // Green pixels on the circle of radius r (screen pixels) around c, in 36 directions.
    auto green_on_circle = [&](QPoint c, double r) {
      const QImage shot = view->viewport()->grab().toImage();
      int n = 0;
      for (int a = 0; a < 360; a += 10) {
        const QPoint p = c + QPoint(qRound(r * std::cos(a * M_PI / 180)), qRound(r * std::sin(a * M_PI / 180)));
        bool found = false;
        // Searches the 5 x 5 pixels around the expected point, which absorbs the rounding of the
        // position and the thin, possibly softened line. It stops at the first match, so a
        // direction counts at most once.
        for (int dy = -2; dy <= 2 && !found; ++dy)
          for (int dx = -2; dx <= 2 && !found; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (!shot.rect().contains(q)) continue;
            const QColor colour = shot.pixelColor(q);
            found = colour.green() > 150 && colour.red() < 100 && colour.blue() < 100;
          }
        n += found;
      }
      return n;
    };
    // The square around a circle, with the radius rounded up so that the rim lies fully inside.
    auto around = [](QPoint c, double r) {
      const int e = int(std::ceil(r));
      return QRect(c - QPoint(e, e), c + QPoint(e, e));
    };

    const double r = 8 * 2.0 * view->transform().m11();  // 8 pixels of 2 mm, on screen
    const QPoint first = view->mapFromScene(QPointF(60.0, 50.0)), second = view->mapFromScene(QPointF(160.0, 170.0));
    QTest::mouseMove(view->viewport(), first);
    settle();
    QVERIFY(green_on_circle(first, r) >= 30);
    settle();
    QTest::mouseMove(view->viewport(), second);
    const QRegion moved = settle();
    // The old place has to be repainted as well as the new one, or the first circle would stay on
    // the screen.
    QVERIFY(moved.contains(around(first, r)));
    QVERIFY(moved.contains(around(second, r)));
    QVERIFY(green_on_circle(second, r) >= 30);
    // The two centres are about 156 scene units apart, the length of (100, 120), and the circles
    // have a radius of 16. They cannot overlap, so green found at the first place would be left
    // over.
    QVERIFY(green_on_circle(first, r) <= 3);

    settle();
    e.larger_brush();
    const double larger = 8.5 * 2.0 * view->transform().m11();
    // The region is taken before the grab in the next check, because the grab's own painting would
    // cover the whole view and hide a missing repaint.
    QVERIFY(settle().contains(around(second, larger)));
    QVERIFY(green_on_circle(second, larger) >= 30);
  }

  // ---- label statistics ----------------------------------------------------------------------

  // After every recorded state, undo and redo the counts equal a full count of the overlay; a
  // change not recorded yet shows at the next record.
  void statistics_follow_the_recorded_states()
  {
    welk_overlay_editor e;
    e.resize(900, 700);
    e.show();
    QVERIFY(QTest::qWaitForWindowExposed(&e));
    QSignalSpy changed(&e, &welk_overlay_editor::label_statistics_changed);
    const volume& v = e.overlay().voxels().bytes();
    // Counts the whole volume from scratch, as an independent reference for the numbers the editor
    // hands out.
    auto full_count = [&] {
      label_counts c;
      c.count(v);
      return c;
    };
    // Label 0 counts the empty voxels, 128 * 128 * 32 = 524288 at the start, while the rows leave
    // that label out and are therefore empty.
    QCOMPARE(e.label_statistics()[0], std::uint64_t(128 * 128 * 32));
    QVERIFY(e.label_statistics_rows().empty());

    welk_slice_display* d = e.display()->display(1);
    QWidget* viewport = d->view()->viewport();
    // A full gesture with the left button, given in scene coordinates: press, a move to the
    // middle, a move to the end, release. The release closes the stroke and so triggers the
    // record.
    auto drag_stroke = [&](QPointF from, QPointF to) {
      const QPoint a = d->view()->mapFromScene(from), b = d->view()->mapFromScene(to);
      QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, a);
      QTest::mouseMove(viewport, (a + b) / 2);
      QTest::mouseMove(viewport, b);
      QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, b);
    };

    e.select_tool("green");
    e.set_brush_radius(6);
    drag_stroke({40, 40}, {120, 60});
    QVERIFY(e.label_statistics()[1] > 100);
    QCOMPARE(e.label_statistics(), full_count());
    e.select_tool("red");
    e.set_brush_ball(true);
    // This stroke crosses the green one, so the counts have to stay right where one label meets
    // another and not only where paint goes onto empty voxels.
    drag_stroke({60, 100}, {80, 40});
    QVERIFY(e.label_statistics()[2] > 0);
    QCOMPARE(e.label_statistics(), full_count());
    e.select_tool("erase");
    e.set_brush_ball(false);
    // Erases along the start of the green stroke, which hands voxels back to label 0.
    drag_stroke({50, 40}, {70, 50});
    const label_counts after_erase = full_count();
    QCOMPARE(e.label_statistics(), after_erase);

    const int before = changed.count();
    e.undo();
    QCOMPARE(e.label_statistics(), full_count());
    QVERIFY(e.label_statistics() != after_erase);
    e.undo();
    QCOMPARE(e.label_statistics(), full_count());
    e.redo();
    e.redo();
    QCOMPARE(e.label_statistics(), after_erase);
    // Two undos and two redos, with one notice for each.
    QCOMPARE(changed.count(), before + 4);

    // Not recorded yet: the statistics wait for the next record, which catches up.
    e.overlay().voxels().bytes()(1, 1, 1) = 3;
    // The voxel was written directly and nothing was signalled, so label 3, not used by the
    // strokes above, still counts 0 until record_state compares the volume again.
    QCOMPARE(e.label_statistics()[3], std::uint64_t(0));
    e.record_state();
    QCOMPARE(e.label_statistics()[3], std::uint64_t(1));
    QCOMPARE(e.label_statistics(), full_count());

    e.clear_overlay();
    QCOMPARE(e.label_statistics(), full_count());
    QVERIFY(e.label_statistics_rows().empty());
    // The state before the clear includes the single voxel of label 3, which therefore has to come
    // back in the counts as well.
    e.undo();
    QCOMPARE(e.label_statistics(), full_count());
    QCOMPARE(e.label_statistics()[3], std::uint64_t(1));
  }

  // The rows: labels present, volumes from the start-up widths of 2 x 2 x 8 mm.
  void statistics_rows_use_the_voxel_widths()
  {
    // One voxel is 2 * 2 * 8 = 32 cubic millimetres, so the two voxels of label 2 make 64 mm3, or
    // 0.064 ml, and the one of label 200 makes 32. The rows come in rising label order and skip
    // labels that do not occur.
    welk_overlay_editor e;
    volume& v = e.overlay().voxels().bytes();
    v(1, 1, 1) = 2;
    v(2, 1, 1) = 2;
    v(3, 1, 1) = 200;
    e.record_state();
    const std::vector<label_row> rows = e.label_statistics_rows();
    QCOMPARE(int(rows.size()), 2);
    QCOMPARE(int(rows[0].label), 2);
    QCOMPARE(rows[0].voxels, std::uint64_t(2));
    QCOMPARE(rows[0].mm3, 64.0);
    QCOMPARE(rows[0].ml, 0.064);
    QCOMPARE(int(rows[1].label), 200);
    QCOMPARE(rows[1].mm3, 32.0);
  }
};

// The .moc include below has to stay: the Q_OBJECT class is defined in this .cpp, so its generated
// meta-object code, through which Qt Test finds the slots, is compiled in here.
WELK_TEST_CLASS(test_welk_overlay_editor)
#include "test_welk_overlay_editor.moc"
