// The overlay's label surfaces for the 3D view: rebuilt in the background from what changed,
// joined while a rebuild runs, thrown away when a new volume made them stale, hidden and shown;
// and drawn by the overlay's projection item into the real projection view.

#include <QSignalSpy>
#include <QtTest>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/test_registry.h"
#include "imaging/view3d.h"
#include "overlay/label_surface.h"
#include "overlay/welk_overlay.h"
#include "projection/projection_render.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slices_and_projection.h"
#include "surface_checks.h"

using byte = std::uint8_t;
using volume = imaging::view3d<byte>;

namespace {

// Empty when the overlay's surfaces are those a fresh build of its voxels gives.
QString differs_from_fresh(const surfaces::label_surfaces& s, const imaging::label_volume& v,
                           const std::array<double, 3>& widths)
{
  return QString::fromStdString(surface_test::fresh_difference(s, v, widths));
}

void fill_box(volume& v, unsigned i0, unsigned i1, unsigned j0, unsigned j1, unsigned k0, unsigned k1, byte value)
{
  for (unsigned k = k0; k <= k1; ++k)
    for (unsigned j = j0; j <= j1; ++j)
      for (unsigned i = i0; i <= i1; ++i) v(i, j, k) = value;
}

// Writes a box into the overlay and announces it there, as the editing does.
void paint_box(welk_overlay& o, unsigned i0, unsigned i1, unsigned j0, unsigned j1, unsigned k0, unsigned k1,
               byte value)
{
  fill_box(o.voxels().bytes(), i0, i1, j0, j1, k0, k1, value);
  o.announce_change_in({i0, i1, j0, j1, k0, k1});
}

volume balls()
{
  volume v(30, 26, 22);
  v.fill(0);
  surface_test::paint_ball(v, 10, 12, 10, 6, 1);
  surface_test::paint_ball(v, 20, 13, 11, 5, 2);
  return v;
}

// The display position of world point w (voxel-scaled millimetres) in the view as it stands.
std::array<int, 2> pixel_of(const welk_slice_projection& p, const imaging::point3d& w, const std::array<double, 3>& wd)
{
  const imaging::view3d_base& image = *p.image();
  const vnl_matrix<double> E =
      projection::view_matrix(image.ni(), image.nj(), image.nk(), wd[0], wd[1], wd[2], p.theta(), p.phi());
  const vnl_vector<double> F = projection::view_offset();
  const double h[3] = {(image.ni() - 1) * wd[0] / 2, (image.nj() - 1) * wd[1] / 2, (image.nk() - 1) * wd[2] / 2};
  const double d[3] = {w.x - h[0], w.y - h[1], w.z - h[2]};
  double x = F(0), y = F(1);
  for (unsigned a = 0; a < 3; ++a) {
    x += E(0, a) * d[a];
    y += E(1, a) * d[a];
  }
  return {int(std::lround(x)), int(std::lround(y))};
}

std::array<int, 3> rgb_at(const welk_slice_projection& p, std::array<int, 2> at)
{
  const auto& c = p.canvas();
  const unsigned x = unsigned(at[0]), y = unsigned(at[1]);
  return {c(x, y, 0), c(x, y, 1), c(x, y, 2)};
}

}  // namespace

class test_overlay_surfaces : public QObject {
  Q_OBJECT

 private slots:
  // A new volume is built whole; later edits, boxed or anywhere, rebuild to what a fresh build
  // of the voxels gives.
  void rebuilt_after_changes()
  {
    welk_overlay o;
    const std::array<double, 3> w{1.5, 1.0, 2.0};
    o.set_voxels(balls(), w[0], w[1], w[2]);
    QSignalSpy ready(&o, &welk_geometric_object::projection_changed);
    o.finish_surfaces();
    QVERIFY(!o.surfaces_busy());
    QCOMPARE(ready.count(), 1);
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels(), w), QString());
    QCOMPARE(o.surfaces().labels(), (std::vector<imaging::label_value>{1, 2}));

    // A box of label 3 touching ball 1, and ball 2 partly erased.
    paint_box(o, 2, 6, 3, 9, 4, 8, 3);
    paint_box(o, 18, 29, 0, 25, 0, 21, 0);
    // Noted only: nothing is rebuilt until asked.
    QCOMPARE(o.surfaces().labels(), (std::vector<imaging::label_value>{1, 2}));
    o.update_surfaces();
    o.finish_surfaces();
    QCOMPARE(ready.count(), 2);
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels().bytes(), w), QString());

    // A change that may be anywhere, and one that was never announced but lies in a later box.
    o.voxels().bytes()(15, 13, 11) = 4;
    o.voxels().bytes()(0, 0, 0) = 5;
    o.announce_change();
    o.update_surfaces();
    o.finish_surfaces();
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels().bytes(), w), QString());
    QVERIFY(o.surfaces().triangle_count(5) > 0);
  }

  // Requests made while a rebuild runs join the next one: no rebuild starts per request, and
  // the end result holds them all.
  void requests_join_while_one_runs()
  {
    welk_overlay o;
    o.set_size(40, 36, 30, 1, 1, 1);
    o.finish_surfaces();
    QSignalSpy ready(&o, &welk_geometric_object::projection_changed);
    paint_box(o, 5, 9, 5, 9, 5, 9, 1);
    o.update_surfaces();  // runs until the event loop or finish_surfaces() takes its result
    for (unsigned n = 0; n < 5; ++n) {
      paint_box(o, 12 + 4 * n, 14 + 4 * n, 20, 24, 3 + 5 * n, 6 + 5 * n, byte(2 + n % 2));
      o.update_surfaces();
    }
    o.finish_surfaces();
    QCOMPARE(ready.count(), 2);
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels().bytes(), {1, 1, 1}), QString());
  }

  // A new volume while a rebuild of the old one runs: the old result is never put in place.
  void stale_result_thrown_away()
  {
    welk_overlay o;
    o.set_voxels(balls(), 1, 1, 1);
    o.finish_surfaces();
    paint_box(o, 1, 3, 1, 3, 1, 3, 2);
    o.update_surfaces();
    std::vector<unsigned> sizes;
    connect(&o, &welk_geometric_object::projection_changed, this, [&] { sizes.push_back(o.surfaces().ni()); });
    volume other(12, 10, 8);
    other.fill(0);
    fill_box(other, 2, 5, 2, 5, 2, 5, 7);
    o.set_voxels(other, 2, 2, 2);
    o.finish_surfaces();
    QCOMPARE(sizes, std::vector<unsigned>{12});
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels().bytes(), {2, 2, 2}), QString());

    // The same through the event loop, as the program gets its results.
    paint_box(o, 8, 9, 1, 2, 1, 2, 1);
    o.update_surfaces();
    o.set_size(6, 6, 6, 1, 1, 1);
    QTRY_VERIFY(!o.surfaces_busy());
    QCOMPARE(o.surfaces().ni(), 6u);
    QVERIFY(o.surfaces().labels().empty());
  }

  // A new empty volume is built without a copy of its voxels, whether its buffer is new or the
  // old one zeroed; what is painted on it while that build runs still shows.
  void empty_volume_then_painted()
  {
    welk_overlay o;
    o.set_voxels(balls(), 1, 1, 1);
    o.finish_surfaces();
    QVERIFY(!o.surfaces().labels().empty());
    const unsigned ni = o.voxels().ni(), nj = o.voxels().nj(), nk = o.voxels().nk();
    o.set_size(ni, nj, nk, 1, 1, 1);
    paint_box(o, 2, 4, 2, 4, 2, 4, 3);
    o.update_surfaces();
    o.finish_surfaces();
    QCOMPARE(o.surfaces().labels(), std::vector<imaging::label_value>{3});
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels(), {1, 1, 1}), QString());

    o.set_size(ni + 1, nj, nk, 1, 1, 1);
    o.finish_surfaces();
    QCOMPARE(o.surfaces().ni(), ni + 1);
    QVERIFY(o.surfaces().labels().empty());
    QVERIFY(!o.surfaces_busy());
  }

  // The storage widened for a value past 255 between rebuilds: the next rebuild copies all the
  // 16-bit voxels, a later one the part around a change, and both equal fresh builds.
  void values_past_255_after_widening()
  {
    welk_overlay o;
    o.set_voxels(balls(), 1, 1, 1);
    o.finish_surfaces();
    o.make_room_for(2035);
    QVERIFY(o.voxels().wide());
    for (unsigned k = 3; k <= 6; ++k)
      for (unsigned j = 3; j <= 6; ++j)
        for (unsigned i = 3; i <= 6; ++i) o.voxels().words()(i, j, k) = 2035;
    o.voxels().words()(20, 13, 11) = 65535;  // inside ball 2
    o.announce_change_in({3, 20, 3, 13, 3, 11});
    o.update_surfaces();
    o.finish_surfaces();
    QCOMPARE(o.surfaces().labels(), (std::vector<imaging::label_value>{1, 2, 2035, 65535}));
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels(), {1, 1, 1}), QString());

    // A change in a box now: rebuilt from a 16-bit copy of just the voxels around it.
    o.voxels().words()(25, 20, 15) = 300;
    o.announce_change_in({25, 25, 20, 20, 15, 15});
    o.update_surfaces();
    o.finish_surfaces();
    QCOMPARE(o.surfaces().labels(), (std::vector<imaging::label_value>{1, 2, 300, 2035, 65535}));
    QCOMPARE(differs_from_fresh(o.surfaces(), o.voxels(), {1, 1, 1}), QString());
  }

  // Hidden, the surfaces are not rebuilt; shown again, they catch up. Opacity is only a look.
  void hidden_and_shown()
  {
    welk_overlay o;
    o.set_voxels(balls(), 1, 1, 1);
    o.finish_surfaces();
    QSignalSpy redraw(&o, &welk_geometric_object::projection_changed);
    o.set_surfaces_shown(false);
    QVERIFY(!o.surfaces_shown());
    QCOMPARE(redraw.count(), 1);
    o.set_surfaces_shown(false);
    QCOMPARE(redraw.count(), 1);

    paint_box(o, 0, 29, 0, 25, 0, 21, 0);
    o.update_surfaces();
    QVERIFY(!o.surfaces_busy());
    o.finish_surfaces();
    QCOMPARE(o.surfaces().labels(), (std::vector<imaging::label_value>{1, 2}));

    o.set_surfaces_shown(true);
    o.finish_surfaces();
    QVERIFY(o.surfaces().labels().empty());
    QCOMPARE(redraw.count(), 3);

    o.set_alpha(40);
    QVERIFY(!o.surfaces_busy());
  }

  // The real projection view with the overlay's item: a red cube shows in front of the ij slice
  // behind it, is hidden where the slice lies in front, and goes with "Labels in 3D" off or with
  // its label hidden; a green cube shows in its own colour.
  void projection_shows_the_surfaces_data()
  {
    QTest::addColumn<unsigned>("slice_k");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("red_visible");
    QTest::addColumn<bool>("red_seen");
    QTest::newRow("slice behind") << 4u << true << true << true;
    QTest::newRow("slice in front") << 38u << true << true << false;
    QTest::newRow("hidden") << 4u << false << true << false;
    QTest::newRow("label hidden") << 4u << true << false << false;
  }
  void projection_shows_the_surfaces()
  {
    QFETCH(unsigned, slice_k);
    QFETCH(bool, shown);
    QFETCH(bool, red_visible);
    QFETCH(bool, red_seen);
    const std::array<double, 3> w{1, 1, 1};
    volume image(40, 40, 40);
    for (unsigned k = 0; k < 40; ++k)
      for (unsigned j = 0; j < 40; ++j)
        for (unsigned i = 0; i < 40; ++i) image(i, j, k) = byte(60 + (i + j) % 40);
    welk_overlay o;
    welk_slices_and_projection display;
    welk_slice_projection* p = display.projection();
    p->timer()->stop();
    display.set_image(image, w[0], w[1], w[2]);
    o.set_size(40, 40, 40, w[0], w[1], w[2]);
    display.add_object(&o);
    QCOMPARE(p->n_items(), std::size_t(1));
    fill_box(o.voxels().bytes(), 6, 20, 6, 20, 24, 34, 2);
    fill_box(o.voxels().bytes(), 26, 34, 26, 34, 24, 34, 1);
    o.announce_change();
    o.update_surfaces();
    // The far corner: the jk and ik slices stand clear of the cubes.
    p->set_cross_hair_voxel(39, 39, slice_k);
    o.finish_surfaces();  // redraws the view
    o.set_surfaces_shown(shown);  // and again when hidden
    o.set_label_visible(2, red_visible);

    // The middle of each cube's face towards the viewer (greater k is nearer).
    const std::array<int, 3> red = rgb_at(*p, pixel_of(*p, imaging::point3d(13, 13, 34), w));
    const std::array<int, 3> green = rgb_at(*p, pixel_of(*p, imaging::point3d(30, 30, 34), w));
    if (red_seen) {
      QVERIFY2(red[0] > 150 && red[1] == 0 && red[2] == 0, qPrintable(QString("%1 %2 %3").arg(red[0]).arg(red[1]).arg(red[2])));
      QVERIFY(green[1] > 150 && green[0] == 0 && green[2] == 0);
    } else {
      // A grey slice pixel.
      QCOMPARE(red[0], red[1]);
      QCOMPARE(red[1], red[2]);
      QVERIFY(red[0] > 40);
    }
  }
};

WELK_TEST_CLASS(test_overlay_surfaces)
#include "test_overlay_surfaces.moc"
