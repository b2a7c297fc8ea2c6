// The three linked slice displays: line links, slice keys, objects, digit keys, new images, and
// the variant with the projection view.

#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QtTest>
#include <array>
#include <memory>

#include "common/test_registry.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "slices/welk_three_slice_display.h"
#include "test_objects.h"

using imaging::slice_format;

namespace {

// 6 x 8 x 4 voxels of widths 1, 2 and 0.5 mm: middle slices i 3, j 4, k 2.
constexpr unsigned ni = 6, nj = 8, nk = 4;
// The three widths and the three counts all differ, so a swapped axis gives a wrong number instead
// of passing by luck. The volume spans 6 x 16 x 2 mm, and these spans are the far ends of the
// lines' ranges.
constexpr double wi = 1.0, wj = 2.0, wk = 0.5;

imaging::view3d<std::int16_t> test_volume(unsigned a = ni, unsigned b = nj, unsigned c = nk)
{
  imaging::view3d<std::int16_t> v(a, b, c);
  // Each voxel encodes its own indices: (3, 4, 2) holds 3 + 40 + 200 = 243. With the default size
  // the largest value is 5 + 70 + 300 = 375, well inside int16.
  for (unsigned k = 0; k < c; ++k)
    for (unsigned j = 0; j < b; ++j)
      for (unsigned i = 0; i < a; ++i) v(i, j, k) = std::int16_t(i + 10 * j + 100 * k);
  // The display keeps the address it is given (image() is compared with &volume below), so tests
  // hold the result in a named local and never pass the temporary straight to set_image.
  return v;
}

// Counts the signals of every line and display.
struct link_spies {
  // Held by pointer because a QSignalSpy is a QObject and cannot be copied or moved into a vector.
  std::vector<std::unique_ptr<QSignalSpy>> lines;
  std::vector<std::unique_ptr<QSignalSpy>> slices_changed;
  // Counting starts at construction, so the place where a test builds this decides what is
  // counted: before set_image to include the centring, after the set-up to see one drag or key
  // alone. The widget must have its displays, since display(n) is dereferenced here.
  explicit link_spies(welk_three_slice_display& t)
  {
    for (int n = 1; n <= 3; ++n) {
      lines.emplace_back(new QSignalSpy(t.display(n)->h_line(), &zarn_h_line::line_moved));
      lines.emplace_back(new QSignalSpy(t.display(n)->v_line(), &zarn_v_line::line_moved));
      slices_changed.emplace_back(new QSignalSpy(t.display(n), &welk_slice_display::slice_changed));
    }
  }
  // The maximum and not the sum: several lines may move for one action, but a single line that
  // signals twice means the links are feeding back into each other.
  int most_line_signals() const
  {
    int m = 0;
    for (auto& s : lines) m = std::max(m, int(s->count()));
    return m;
  }
  int slice_changes() const
  {
    int n = 0;
    for (auto& s : slices_changed) n += s->count();
    return n;
  }
};

// Slices of displays 1, 2, 3 as (k, i, j).
QList<unsigned> slices_of(const welk_three_slice_display& t)
{
  // Display 1 shows an IJ slice and so steps through k, display 2 (KJ) through i and display 3
  // (IK) through j. The centre voxel (3, 4, 2) therefore reads as {2, 3, 4}.
  return {t.display(1)->slice(), t.display(2)->slice(), t.display(3)->slice()};
}

// The position the graphic was last drawn at, not the one it now holds, so a missing redraw shows
// up. The cast is valid only for graphics made by test_object. The -1.0 for a graphic never drawn
// matches no expected position, as those are all zero or more.
double last_position(const welk_slice_graphic* g)
{
  const auto* r = static_cast<const recording_graphic*>(g);
  return r->redraws.empty() ? -1.0 : r->redraws.back().position;
}

// Each line stands where the cross-hair voxel (i, j, k) lies along its axis, within tolerance
// (scene units).
void check_lines_on(const welk_three_slice_display& t, const std::array<unsigned, 3>& v, double tolerance)
{
  // Each coordinate appears on two lines, since two displays share each axis. Voxel (3, 5, 2) is
  // at 3, 10 and 1 mm, so the six lines are wanted at 3, 10, 1, 10, 3, 1 in the order of found.
  const double i = v[0] * wi, j = v[1] * wj, k = v[2] * wk;
  const double found[6] = {t.display(1)->v_line()->pos().x(), t.display(1)->h_line()->pos().y(),
                           t.display(2)->v_line()->pos().x(), t.display(2)->h_line()->pos().y(),
                           t.display(3)->v_line()->pos().x(), t.display(3)->h_line()->pos().y()};
  const double want[6] = {i, j, k, j, i, k};
  for (int n = 0; n < 6; ++n)
    QVERIFY2(qAbs(found[n] - want[n]) <= tolerance,
             qPrintable(QString("line %1: %2, want %3").arg(n).arg(found[n]).arg(want[n])));
}

std::array<unsigned, 3> voxel_reported(const QSignalSpy& spy)
{
  // last() needs a non-empty list, so callers check the signal count before they come here.
  const QList<QVariant> last = spy.last();
  return {last[0].toUInt(), last[1].toUInt(), last[2].toUInt()};
}

}  // namespace

// Each slot builds its own widget, so no state passes from one test to the next. QtTest calls a
// slot named with _data first and then runs the slot of the same name once per row. Keys are sent
// either to a slice view, to follow their way up through the parents, or to the widget itself.
class test_three_slice_display : public QObject {
  Q_OBJECT

 private slots:
  void layout_with_button_in_the_fourth_pane()
  {
    welk_three_slice_display t;
    QCOMPARE(QByteArray(t.metaObject()->className()), QByteArray("welk_three_slice_display"));
    // Only direct children, because the two horizontal splitters nested inside would match the
    // type as well.
    auto* vertical = t.findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(vertical);
    QCOMPARE(vertical->orientation(), Qt::Vertical);
    QCOMPARE(vertical->count(), 2);
    auto* top = qobject_cast<QSplitter*>(vertical->widget(0));
    auto* bottom = qobject_cast<QSplitter*>(vertical->widget(1));
    QVERIFY(top && bottom);
    QCOMPARE(top->orientation(), Qt::Horizontal);
    QVERIFY(top->widget(0) == t.display(1));
    QVERIFY(top->widget(1) == t.display(2));
    QVERIFY(bottom->widget(0) == t.display(3));
    auto* button = qobject_cast<QPushButton*>(bottom->widget(1));
    QVERIFY(button);
    QVERIFY(button->text().isEmpty());
    // Displays are numbered from 1 to 3; a number on either side gives null and not the nearest
    // display.
    QVERIFY(t.display(0) == nullptr && t.display(4) == nullptr);
    QCOMPARE(t.layout()->contentsMargins(), QMargins(0, 0, 0, 0));
  }

  void without_displays_only_the_widget()
  {
    // With false as the second argument no display is built, so every call below has to cope with
    // display(n) being null.
    welk_three_slice_display t(nullptr, false);
    QVERIFY(t.display(1) == nullptr);
    QVERIFY(t.findChildren<QWidget*>().isEmpty());
    test_object o;
    t.add_object(&o);  // listed, shown nowhere
    t.unzoom();
    t.update_crosshairs();
    t.set_cross_hair_point({1, 2, 3});
    QCOMPARE(t.objects().size(), std::size_t(1));
  }

  // Before any image the lines sit at 0 with range [0, 0] and the slots change nothing.
  void before_an_image_nothing_moves()
  {
    welk_three_slice_display t;
    test_object o({5, 5, 5});
    t.add_object(&o);
    t.cross_hair_h1_moved(4.0);
    t.cross_hair_v2_moved(3.0);
    t.update_crosshairs();
    // Key 0 would pick the only object, whose reference point is (5, 5, 5), yet without an image
    // there is no slice to go to and all three stay at 0.
    QTest::keyClick(&t, Qt::Key_0);
    QCOMPARE(slices_of(t), (QList<unsigned>{0, 0, 0}));
    QCOMPARE(t.display(1)->h_line()->pos(), QPointF(0, 0));
  }

  void set_image_centres_everything()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    // The spies exist before set_image so that its own moves are counted: each line may go from 0
    // to its middle in one step, and no slice_changed may be sent.
    link_spies spies(t);
    t.set_image(volume, wi, wj, wk);
    QVERIFY(t.image() == &volume);
    QCOMPARE(t.display(1)->slice_format(), slice_format::IJ);
    QCOMPARE(t.display(2)->slice_format(), slice_format::KJ);
    QCOMPARE(t.display(3)->slice_format(), slice_format::IK);
    // Middles are n / 2 for even counts: k 4 / 2, i 6 / 2, j 8 / 2. The picture middles divided by
    // the widths give the same indices (1 / 0.5, 3 / 1, 8 / 2), so slices and lines agree here,
    // unlike with odd counts.
    QCOMPARE(slices_of(t), (QList<unsigned>{2, 3, 4}));
    // Lines at the middles of the pictures: i 3 mm, j 8 mm, k 1 mm.
    QCOMPARE(t.display(1)->v_line()->pos().x(), 3.0);
    QCOMPARE(t.display(1)->h_line()->pos().y(), 8.0);
    QCOMPARE(t.display(2)->v_line()->pos().x(), 1.0);
    QCOMPARE(t.display(2)->h_line()->pos().y(), 8.0);
    QCOMPARE(t.display(3)->v_line()->pos().x(), 3.0);
    QCOMPARE(t.display(3)->h_line()->pos().y(), 1.0);
    QCOMPARE(spies.slice_changes(), 0);
    QVERIFY(spies.most_line_signals() <= 1);
  }

  // With an odd number of slices the lines at the picture middles pick the upper middle slice
  // (halves to even: 1.5 -> 2, 2.5 -> 2, 3.5 -> 4) where set_image showed the lower one.
  void odd_slice_counts()
  {
    const auto volume = test_volume(5, 7, 3);
    welk_three_slice_display t;
    test_object o;
    t.add_object(&o);
    t.set_image(volume, wi, wj, wk);
    // The spans are 5, 14 and 1.5 mm, so the lines go to 2.5, 7 and 0.75. Divided by the widths
    // that is 2.5, 3.5 and 1.5, which round to i 2, j 4 and k 2.
    QCOMPARE(slices_of(t), (QList<unsigned>{2, 2, 4}));
    QCOMPARE(last_position(t.graphics(1)[0]), 2 * wk);
    QCOMPARE(last_position(t.graphics(2)[0]), 2 * wi);
    QCOMPARE(last_position(t.graphics(3)[0]), 4 * wj);

    // The same volume again: the lines already stand at the middles, so nothing drives the
    // slices away from the lower middles that set_image shows.
    t.set_image(volume, wi, wj, wk);
    // The lower middles are (n - 1) / 2: k 1, i 2, j 3. Only i agrees with the result of the first
    // call, because 2.5 rounds down to the even 2.
    QCOMPARE(slices_of(t), (QList<unsigned>{1, 2, 3}));
  }

  // Dragging each line: the slice under it in another display, the matching line in the third,
  // and the slice positions of the graphics.
  void moved_line_data()
  {
    QTest::addColumn<int>("display");
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<double>("to");
    QTest::addColumn<int>("sliced");   // display whose slice follows
    QTest::addColumn<unsigned>("index");
    QTest::addColumn<int>("partner");  // display whose line follows
    QTest::addColumn<bool>("partner_horizontal");
    QTest::addColumn<double>("partner_at");
    // The index is the line's position divided by the width of its axis, rounded: 10.9 / 2 = 5.45
    // gives slice 5. The partner line takes the position itself, 10.9, and does not snap to the
    // slice.
    QTest::newRow("h1 (j)") << 1 << true << 10.9 << 3 << 5u << 2 << true << 10.9;
    // 5.0 / 2 = 2.5 goes to the even 2; rounding halves up would give 3.
    QTest::newRow("h1 (j) half to even") << 1 << true << 5.0 << 3 << 2u << 2 << true << 5.0;
    QTest::newRow("v1 (i)") << 1 << false << 1.2 << 2 << 1u << 3 << false << 1.2;
    QTest::newRow("h2 (j)") << 2 << true << 2.2 << 3 << 1u << 1 << true << 2.2;
    QTest::newRow("v2 (k)") << 2 << false << 0.6 << 1 << 1u << 3 << true << 0.6;
    // 1.9 / 0.5 = 3.8 rounds to 4, one past the last slice, and is limited to 3. Positions inside
    // a line's range can thus still need the index clamped.
    QTest::newRow("h3 (k)") << 3 << true << 1.9 << 1 << 4u - 1 << 2 << false << 1.9;
    QTest::newRow("v3 (i)") << 3 << false << 4.6 << 2 << 5u << 1 << false << 4.6;
    // The line stops at 16, the far edge of the picture (8 x 2 mm), and 16 / 2 = 8 is then limited
    // to the last slice, 7.
    QTest::newRow("h1 past the end") << 1 << true << 100.0 << 3 << 7u << 2 << true << 16.0;
    QTest::newRow("v2 to the start") << 2 << false << -3.0 << 1 << 0u << 3 << true << 0.0;
  }
  void moved_line()
  {
    QFETCH(int, display);
    QFETCH(bool, horizontal);
    QFETCH(double, to);
    QFETCH(int, sliced);
    QFETCH(unsigned, index);
    QFETCH(int, partner);
    QFETCH(bool, partner_horizontal);
    QFETCH(double, partner_at);
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_image(volume, wi, wj, wk);
    test_object o;
    t.add_object(&o);
    // Built after the image and the object are set, so that only the signals of the drag below are
    // counted.
    link_spies spies(t);

    // A drag moves the item through setPos, which the line limits to its range.
    welk_slice_display* d = t.display(display);
    if (horizontal)
      d->h_line()->setPos(d->h_line()->pos().x(), to);
    else
      d->v_line()->setPos(to, d->v_line()->pos().y());

    QCOMPARE(t.display(sliced)->slice(), index);
    welk_slice_display* p = t.display(partner);
    QCOMPARE(partner_horizontal ? p->h_line()->pos().y() : p->v_line()->pos().x(), partner_at);
    const double width = t.display(sliced)->normal_width();
    // Graphics are drawn at the slice, not at the line: with the line at 10.9 the slice is 5 and
    // the position 5 * 2 = 10.
    QCOMPARE(last_position(t.graphics(sliced)[0]), index * width);
    // Each line moved at most once, and no slice_changed.
    QVERIFY(spies.most_line_signals() <= 1);
    QCOMPARE(spies.slice_changes(), 0);
    // The other slices keep their middles.
    for (int n = 1; n <= 3; ++n)
      if (n != sliced) QCOMPARE(t.display(n)->slice(), (QList<unsigned>{2, 3, 4})[n - 1]);
  }

  void a_and_z_move_every_line()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_image(volume, wi, wj, wk);
    test_object o;
    t.add_object(&o);
    link_spies spies(t);
    QTest::keyClick(t.display(1)->view(), Qt::Key_A);  // k 2 -> 3
    QTest::keyClick(t.display(2)->view(), Qt::Key_Z);  // i 3 -> 2
    QTest::keyClick(t.display(3)->view(), 'a');        // j 4 -> 5
    QCOMPARE(slices_of(t), (QList<unsigned>{3, 2, 5}));
    // One slice_changed per key press. Slices that follow a dragged line send none, as moved_line
    // checks, so this signal marks a change made in the display itself.
    QCOMPARE(spies.slice_changes(), 3);
    QCOMPARE(t.display(1)->v_line()->pos().x(), 2 * wi);
    QCOMPARE(t.display(1)->h_line()->pos().y(), 5 * wj);
    QCOMPARE(t.display(2)->v_line()->pos().x(), 3 * wk);
    QCOMPARE(t.display(2)->h_line()->pos().y(), 5 * wj);
    QCOMPARE(t.display(3)->v_line()->pos().x(), 2 * wi);
    QCOMPARE(t.display(3)->h_line()->pos().y(), 3 * wk);
    QCOMPARE(last_position(t.graphics(1)[0]), 3 * wk);
    QCOMPARE(last_position(t.graphics(2)[0]), 2 * wi);
    QCOMPARE(last_position(t.graphics(3)[0]), 5 * wj);
  }

  // A click in one view (the displays' views pan by dragging, so a click moves the cross-hairs)
  // moves the other two views, their lines and the projection's cross-hair to the clicked voxel;
  // the clicked view keeps its slice.
  void click_moves_the_other_views_data()
  {
    QTest::addColumn<int>("display");
    QTest::addColumn<unsigned>("i");
    QTest::addColumn<unsigned>("j");
    QTest::addColumn<unsigned>("k");
    // Middles: i 3, j 4, k 2.
    QTest::newRow("display 1 (i, j)") << 1 << 1u << 6u << 2u;
    // The picture of display 2 has k across and j down, so the click goes to scene point (3 * 0.5,
    // 1 * 2) = (1.5, 2). The i of 3 is the middle slice, which the clicked view must keep.
    QTest::newRow("display 2 (k, j)") << 2 << 3u << 1u << 3u;
    QTest::newRow("display 3 (i, k)") << 3 << 5u << 4u << 0u;
    QTest::newRow("display 1, far corner") << 1 << 5u << 7u << 2u;
  }
  void click_moves_the_other_views()
  {
    QFETCH(int, display);
    QFETCH(unsigned, i);
    QFETCH(unsigned, j);
    QFETCH(unsigned, k);
    const auto volume = test_volume();
    welk_slices_and_projection t;
    t.resize(900, 900);
    t.show();
    // The views need their real size before the image is fitted and before scene points are mapped
    // to pixels.
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_image(volume, wi, wj, wk);
    test_object o;
    t.add_object(&o);
    link_spies spies(t);
    QSignalSpy reported(&t, &welk_three_slice_display::cross_hair_voxel_changed);

    welk_slice_display* d = t.display(display);
    QCOMPARE(d->view()->dragMode(), QGraphicsView::ScrollHandDrag);
    const QPointF scene_point = display == 1 ? QPointF(i * wi, j * wj)
                                : display == 2 ? QPointF(k * wk, j * wj)
                                               : QPointF(i * wi, k * wk);
    // The mapping rounds to a whole pixel, so the click lands near the voxel's point and not
    // exactly on it. Half a voxel has to be wider than that error for the index to come out right.
    const QPoint at = d->view()->mapFromScene(scene_point);
    QVERIFY(d->view()->viewport()->rect().contains(at));
    QTest::mouseClick(d->view()->viewport(), Qt::LeftButton, {}, at);

    const std::array<unsigned, 3> voxel{i, j, k};
    QCOMPARE(t.cross_hair_voxel(), voxel);
    QCOMPARE(slices_of(t), (QList<unsigned>{k, i, j}));
    // m11 is the view's scale in pixels per scene unit, so the tolerance is the size of one pixel
    // in the scene.
    check_lines_on(t, voxel, 1.0 / d->view()->transform().m11());
    QCOMPARE(last_position(t.graphics(1)[0]), k * wk);
    QCOMPARE(last_position(t.graphics(2)[0]), i * wi);
    QCOMPARE(last_position(t.graphics(3)[0]), j * wj);
    QCOMPARE(t.projection()->current_i(), i);
    QCOMPARE(t.projection()->current_j(), j);
    QCOMPARE(t.projection()->current_k(), k);
    // The number of reports is left open here; only the last one must name the clicked voxel.
    QVERIFY(!reported.isEmpty());
    QCOMPARE(voxel_reported(reported), voxel);
    QCOMPARE(spies.slice_changes(), 0);
  }

  // The cross-hair voxel is reported once per change, whatever moved it, and once after every
  // new image; moves that change nothing report nothing.
  void cross_hair_voxel_reports()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    QSignalSpy reported(&t, &welk_three_slice_display::cross_hair_voxel_changed);
    t.set_image(volume, wi, wj, wk);
    QCOMPARE(reported.count(), 1);
    QCOMPARE(voxel_reported(reported), (std::array<unsigned, 3>{3, 4, 2}));
    t.set_image(volume, wi, wj, wk);  // nothing moves, the image is new
    QCOMPARE(reported.count(), 2);

    // A failing check returns from the lambda only, so the test goes on to its next step. The
    // count is compared first, which also protects voxel_reported from an empty spy. The tolerance
    // of 0.0 asks for lines exactly on the voxel.
    auto expect = [&](int count, std::array<unsigned, 3> voxel) {
      QCOMPARE(reported.count(), count);
      QCOMPARE(voxel_reported(reported), voxel);
      QCOMPARE(t.cross_hair_voxel(), voxel);
      check_lines_on(t, voxel, 0.0);
    };
    t.display(1)->h_line()->set_y(5 * wj);
    expect(3, {3, 5, 2});
    // 10.1 / 2 = 5.05 still rounds to 5, so the line's own movement must not lead to a report.
    t.display(1)->h_line()->set_y(5 * wj + 0.1);  // the line moves, the voxel does not
    QCOMPARE(reported.count(), 3);
    // Puts the line back on the voxel, again without a report: the count of 4 expected next has to
    // come from the End key alone.
    t.display(1)->h_line()->set_y(5 * wj);
    // The slice keys move every line.
    QTest::keyClick(t.display(2)->view(), Qt::Key_End);
    expect(4, {5, 5, 2});
    QTest::keyClick(t.display(1)->view(), Qt::Key_Home);
    expect(5, {5, 5, 0});
    QTest::keyClick(t.display(3)->view(), Qt::Key_PageUp);
    expect(6, {5, 6, 0});
    QTest::keyClick(t.display(2)->view(), Qt::Key_PageDown);
    expect(7, {4, 6, 0});
    QTest::keyClick(t.display(1)->view(), Qt::Key_Home);  // already there
    QCOMPARE(reported.count(), 7);
    t.set_cross_hair_point({1 * wi, 1 * wj, 1 * wk});
    // All three indices change in this call, but the count rises only from 7 to 8: the report
    // waits until the whole point is set.
    expect(8, {1, 1, 1});
  }

  void add_object_sets_up_graphics_in_order()
  {
    welk_three_slice_display t;
    test_object early;
    t.add_object(&early);  // before any image: widths 1
    const auto volume = test_volume();
    t.set_image(volume, wi, wj, wk);
    test_object o;
    t.add_object(&o);
    QCOMPARE(o.made.size(), std::size_t(3));
    const slice_format formats[3] = {slice_format::IJ, slice_format::KJ, slice_format::IK};
    const double widths[3] = {wk, wi, wj};
    const unsigned slices[3] = {2, 3, 4};
    for (int n = 0; n < 3; ++n) {
      recording_graphic* g = o.made[n];
      // Index 1, as graphics are kept in the order in which objects were added and early holds
      // index 0.
      QVERIFY(t.graphics(n + 1)[1] == g);
      QVERIFY(g->scene() == t.display(n + 1)->scene());
      QVERIFY(g->object() == &o);
      // IJ is the starting format, so display 1's graphic does not redraw for it.
      const std::size_t format_redraw = n == 0 ? 0 : 1;
      // Two redraws for display 1 and three for the others. The order is format, entry into the
      // scene, position, thickness; the format redraw comes before the graphic is in the scene and
      // still has position 0.
      QCOMPARE(g->redraws.size(), format_redraw + 2);
      if (format_redraw) {
        QCOMPARE(g->redraws[0].format, formats[n]);
        QCOMPARE(g->redraws[0].position, 0.0);
        QVERIFY(!g->redraws[0].in_scene);
      }
      // The graphic starts at the slice already shown: 2 * 0.5 = 1, 3 * 1 = 3 and 4 * 2 = 8.
      QCOMPARE(g->redraws[format_redraw].position, slices[n] * widths[n]);
      QVERIFY(g->redraws[format_redraw].in_scene);
      QCOMPARE(g->redraws[format_redraw + 1].thickness, widths[n]);
    }
    // Thickness is fixed when the object is added; positions follow the widths of later images.
    for (int n = 0; n < 3; ++n) QCOMPARE(early.made[n]->slice_thickness(), 1.0);
    t.set_image(volume, 2 * wi, 2 * wj, 2 * wk);
    t.update_crosshairs();
    QCOMPARE(early.made[0]->slice_thickness(), 1.0);
    // Slice 2 at the doubled width of 1.0 gives position 2.0, while the thickness keeps the width
    // of 1 that applied before any image.
    QCOMPARE(early.made[0]->slice_position(), 2 * 2 * wk);

    o.change();
    for (auto* g : o.made) QCOMPARE(g->redraws.back().position, g->slice_position());
    const std::size_t before = early.made[1]->redraws.size();
    early.change();
    QCOMPARE(early.made[1]->redraws.size(), before + 1);
  }

  void objects_without_graphics_are_listed_only()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_image(volume, wi, wj, wk);
    // The false makes an object that supplies no graphics. Its reference point still counts for
    // the digit keys.
    test_object bare({1.0, 2.0, 1.0}, false);
    t.add_object(&bare);
    t.add_object(nullptr);
    QCOMPARE(t.objects().size(), std::size_t(1));
    QVERIFY(t.graphics(1).empty() && t.graphics(2).empty() && t.graphics(3).empty());
    QTest::keyClick(&t, Qt::Key_4);
    // Key 4 falls back to the only object. Its point (1, 2, 1) divided by the widths is voxel (1,
    // 1, 2), read as {k, i, j} = {2, 1, 1}. The null object was not listed, or it would have been
    // the one picked.
    QCOMPARE(slices_of(t), (QList<unsigned>{2, 1, 1}));
  }

  void clear_objects_deletes_graphics()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_image(volume, wi, wj, wk);
    const int before = recording_graphic::alive();
    test_object a, b;
    t.add_object(&a);
    t.add_object(&b);
    // Two objects with one graphic in each of three displays. The count is compared with an
    // earlier reading, so graphics that exist elsewhere do not matter.
    QCOMPARE(recording_graphic::alive(), before + 6);
    // Three items belong to the display itself and stay after clear_objects; the other two are the
    // graphics of a and b.
    QCOMPARE(t.display(2)->scene()->items().size(), 5);
    t.clear_objects();
    QCOMPARE(recording_graphic::alive(), before);
    QVERIFY(t.objects().empty());
    QVERIFY(t.graphics(1).empty() && t.graphics(2).empty() && t.graphics(3).empty());
    QCOMPARE(t.display(2)->scene()->items().size(), 3);
    a.change();  // no graphic left to reach
    t.update_crosshairs();
  }

  void graphics_left_are_deleted_with_the_widget()
  {
    const int before = recording_graphic::alive();
    // The object is declared outside the block so that it outlives the widget. Its change signal
    // at the end must find no receiver among the deleted graphics.
    test_object a;
    {
      welk_three_slice_display t;
      t.add_object(&a);
      QCOMPARE(recording_graphic::alive(), before + 3);
    }
    QCOMPARE(recording_graphic::alive(), before);
    a.change();
  }

  // Digit keys pick object min(digit, n - 1); references at voxels (1, 1, 1), (2, 2, 2), (3, 3, 3).
  void digit_keys_data()
  {
    QTest::addColumn<int>("n_objects");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("chosen");  // -1: nothing moves
    QTest::newRow("none, 0") << 0 << int(Qt::Key_0) << -1;
    QTest::newRow("none, 5") << 0 << int(Qt::Key_5) << -1;
    QTest::newRow("one, 0") << 1 << int(Qt::Key_0) << 0;
    QTest::newRow("one, 1") << 1 << int(Qt::Key_1) << 0;
    QTest::newRow("one, 9") << 1 << int(Qt::Key_9) << 0;
    QTest::newRow("three, 0") << 3 << int(Qt::Key_0) << 0;
    QTest::newRow("three, 1") << 3 << int(Qt::Key_1) << 1;
    QTest::newRow("three, 2") << 3 << int(Qt::Key_2) << 2;
    QTest::newRow("three, 7") << 3 << int(Qt::Key_7) << 2;
  }
  void digit_keys()
  {
    QFETCH(int, n_objects);
    QFETCH(int, key);
    QFETCH(int, chosen);
    const auto volume = test_volume();
    QWidget parent;
    auto* t = new welk_three_slice_display(&parent);
    t->set_image(volume, wi, wj, wk);
    std::vector<std::unique_ptr<test_object>> objects;
    for (int n = 0; n < n_objects; ++n) {
      // The display stores plain pointers to the objects. Holding each through a unique_ptr keeps
      // its address fixed when the vector grows.
      objects.emplace_back(new test_object({(n + 1) * wi, (n + 1) * wj, (n + 1) * wk}));
      t->add_object(objects.back().get());
    }
    // Sent to a slice view: the view and the display leave digits to the three-slice display.
    QTest::keyClick(t->display(2)->view(), Qt::Key(key));
    // Object number n refers to voxel (n + 1, n + 1, n + 1), so one number describes all three
    // slices. Key 7 with three objects picks number 2 and gives slice 3 everywhere.
    const unsigned v = unsigned(chosen + 1);
    QCOMPARE(slices_of(*t), chosen < 0 ? (QList<unsigned>{2, 3, 4}) : (QList<unsigned>{v, v, v}));
    if (chosen >= 0) {
      QCOMPARE(t->display(1)->v_line()->pos().x(), v * wi);
      QCOMPARE(t->display(3)->h_line()->pos().y(), v * wk);
    }
  }

  void other_keys_travel_on()
  {
    // Qt offers a key event that a widget ignores to its parent, so this parent records just the
    // keys that the whole three-slice display passed on.
    struct sink : QWidget {
      QList<int> keys;
      void keyPressEvent(QKeyEvent* e) override { keys.append(e->key()); }
    } parent;
    auto* t = new welk_three_slice_display(&parent);
    QTest::keyClick(t->display(1)->view(), Qt::Key_J);
    QTest::keyClick(t, Qt::Key_Space);
    // Consumed although there are no objects to pick from, so it must be missing from the parent's
    // list.
    QTest::keyClick(t, Qt::Key_3);
    QCOMPARE(parent.keys, (QList<int>{Qt::Key_J, Qt::Key_Space}));
  }

  // Outside the volume the displays show the nearest slices, the lines stop at their ends, and
  // the graphics get the unclamped indices.
  void cross_hair_point_outside_the_volume()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.set_image(volume, wi, wj, wk);
    test_object o;
    t.add_object(&o);
    // Divided by the widths this is 100, -2.5 and 2.4: above the range in i, below it in j, and
    // between two slices in k.
    t.set_cross_hair_point({100.0, -5.0, 1.2});
    QCOMPARE(slices_of(t), (QList<unsigned>{2, 5, 0}));  // k nearest(2.4) = 2, i clamped to 5, j 0
    QCOMPARE(t.display(1)->v_line()->pos().x(), 6.0);
    QCOMPARE(t.display(1)->h_line()->pos().y(), 0.0);
    QCOMPARE(t.display(2)->v_line()->pos().x(), 1.2);
    // Only the upper end is left unclamped for the graphics: i stays at 100, while the negative j
    // is expected at position 0.
    QCOMPARE(last_position(t.graphics(2)[0]), 100 * wi);
    QCOMPARE(last_position(t.graphics(3)[0]), 0.0);
    QCOMPARE(last_position(t.graphics(1)[0]), 2 * wk);
  }

  void unzoom_fits_all_three()
  {
    const auto volume = test_volume();
    welk_three_slice_display t;
    t.resize(600, 600);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_image(volume, wi, wj, wk);
    QList<QTransform> fitted;
    for (int n = 1; n <= 3; ++n) {
      fitted.append(t.display(n)->view()->transform());
      // Spoils the fitted transform, so that the comparison fails unless unzoom really restores
      // it.
      t.display(n)->view()->scale(3, 3);
    }
    t.unzoom();
    for (int n = 1; n <= 3; ++n) QCOMPARE(t.display(n)->view()->transform(), fitted[n - 1]);
  }
};

// Covers what the variant adds to the linked displays: the projection takes the place of the
// button, receives the image, the cross-hair voxel and the objects, and is drawn lazily. The
// linking of the slices is tested above.
class test_slices_and_projection : public QObject {
  Q_OBJECT

 private slots:
  void projection_in_the_fourth_pane()
  {
    welk_slices_and_projection t;
    QCOMPARE(QByteArray(t.metaObject()->className()), QByteArray("welk_slices_and_projection"));
    QVERIFY(t.projection());
    auto* vertical = t.findChild<QSplitter*>(QString(), Qt::FindDirectChildrenOnly);
    auto* bottom = qobject_cast<QSplitter*>(vertical->widget(1));
    QVERIFY(bottom->widget(0) == t.display(3));
    QVERIFY(bottom->widget(1) == t.projection());
    QVERIFY(t.findChild<QPushButton*>() == nullptr);
  }

  void projection_follows_image_and_cross_hairs()
  {
    const auto volume = test_volume();
    welk_slices_and_projection t;
    t.set_image(volume, wi, wj, wk);
    welk_slice_projection* p = t.projection();
    QVERIFY(p->image() == &volume);
    QCOMPARE(p->current_i(), 3u);
    QCOMPARE(p->current_j(), 4u);
    QCOMPARE(p->current_k(), 2u);
    t.display(1)->h_line()->setPos(t.display(1)->h_line()->pos().x(), 2.0);
    QCOMPARE(p->current_j(), 1u);
    QTest::keyClick(t.display(1)->view(), Qt::Key_Z);
    QCOMPARE(p->current_k(), 1u);
    t.set_cross_hair_point({100.0, 0.0, 0.0});
    // The projection gets the index limited to the last voxel, 5, whereas a slice graphic would be
    // given 100.
    QCOMPARE(p->current_i(), ni - 1);
  }

  void objects_reach_the_projection()
  {
    const auto volume = test_volume();
    welk_slices_and_projection t;
    t.set_image(volume, wi, wj, wk);
    test_object o;
    t.add_object(&o);
    // The object is asked once for its projection items and supplies none, so the projection's
    // item count stays 0.
    QCOMPARE(o.projection_items_asked, 1);
    QCOMPARE(p_items(t), std::size_t(0));
    // A pixmap's cache key changes when its contents are replaced, so comparing keys tells whether
    // the picture was drawn again without looking at pixels.
    const qint64 before = t.projection()->pixmap_item().pixmap().cacheKey();
    // A change of what the slice views draw leaves the projection's picture alone.
    o.change();
    QVERIFY(!t.projection()->out_of_date());
    QCOMPARE(t.projection()->pixmap_item().pixmap().cacheKey(), before);
    o.change_projection();
    // No paint event happens between these lines, so asking for the pixmap item must itself bring
    // the out-of-date picture up to date.
    QVERIFY(t.projection()->pixmap_item().pixmap().cacheKey() != before);
    t.clear_objects();
    QVERIFY(t.objects().empty());
  }

  // A new image, cross-hair moves and changes of the objects' projection, all in one pass of the
  // event loop, draw the shown projection once, at its paint; hidden, it draws when shown.
  void projection_draws_once_per_paint_data()
  {
    QTest::addColumn<bool>("shown");
    QTest::newRow("shown") << true;
    QTest::newRow("hidden until the changes are made") << false;
  }
  void projection_draws_once_per_paint()
  {
    QFETCH(bool, shown);
    const auto volume = test_volume();
    welk_slices_and_projection t;
    t.resize(600, 600);
    welk_slice_projection* p = t.projection();
    // A timer tick during the event passes below could cause extra draws and spoil the exact
    // counts.
    p->timer()->stop();
    test_object o;
    t.add_object(&o);
    // A child hidden explicitly stays hidden when its parent is shown, which is what the second
    // row needs.
    if (!shown) p->hide();
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    // Lets the paints caused by the first showing finish before the count is read as the baseline.
    QCoreApplication::processEvents();
    const std::uint64_t before = p->renders();

    t.set_image(volume, wi, wj, wk);
    t.set_cross_hair_point({1.0, 2.0, 3.0});
    t.display(1)->h_line()->setPos(t.display(1)->h_line()->pos().x(), 2.0);
    o.change_projection();
    o.change();
    p->inc_theta();
    p->tweak_view();
    // No event has been processed since the baseline, so all these changes may only mark the
    // picture as out of date.
    QCOMPARE(p->renders(), before);
    QVERIFY(p->out_of_date());

    // repaint() paints at once without the event loop, but does nothing on a hidden widget, hence
    // one draw in the first row and none in the second.
    p->view()->viewport()->repaint();
    QCOMPARE(p->renders(), before + (shown ? 1 : 0));
    if (!shown) {
      // Showing lays the splitter out in one pass and paints in a later one.
      p->show();
      for (int pass = 0; pass < 5; ++pass) QCoreApplication::processEvents();
      QCOMPARE(p->renders(), before + 1);
    }
    QVERIFY(!p->out_of_date());
    QVERIFY(!p->render_pending());
    QVERIFY(!p->picture().isNull());
    // Checked again at the end because the queries just above, picture() among them, must not draw
    // a picture that is already up to date.
    QCOMPARE(p->renders(), before + 1);
  }

  void unzoom_leaves_the_projection_alone()
  {
    const auto volume = test_volume();
    welk_slices_and_projection t;
    t.resize(600, 600);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_image(volume, wi, wj, wk);
    // The projection's zoom belongs to the user of that view; unzoom resets the three slice views
    // and must leave this one as it is.
    t.projection()->view()->scale(2, 2);
    const QTransform zoomed = t.projection()->view()->transform();
    t.unzoom();
    QCOMPARE(t.projection()->view()->transform(), zoomed);
  }

 private:
  static std::size_t p_items(const welk_slices_and_projection& t) { return t.projection()->n_items(); }
};

// The generated moc code is included after the classes because it needs their full definitions,
// and classes with Q_OBJECT inside a .cpp file have no header through which it could get them.
WELK_TEST_CLASS(test_three_slice_display)
WELK_TEST_CLASS(test_slices_and_projection)
#include "test_three_slice_display.moc"
