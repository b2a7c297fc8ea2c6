// Moving labels onto another grid: the same lattice in another axis order is recognised only
// when every voxel lands on one of the target's, and then reindexed exactly.

#include <QtTest>

#include <array>

#include "common/test_registry.h"
#include "imaging/regrid.h"

using namespace imaging;

Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

using sizes = std::array<unsigned, 3>;

// The target: 4 x 3 x 2 voxels of 1 x 2 x 3 mm at (10, 20, 30), turned 90 degrees about z.
volume_geometry target()
{
  volume_geometry g;
  g.widths = {1, 2, 3};
  g.origin = {10, 20, 30};
  g.direction = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  return g;
}

// The target's voxels stored with target axis b along source axis `source[b]`, reversed where said.
volume_geometry stored(const std::array<int, 3>& source, const std::array<bool, 3>& reversed, sizes& n)
{
  const volume_geometry t = target();
  const sizes nt{4, 3, 2};
  volume_geometry g;
  unsigned corner[3] = {0, 0, 0};
  for (std::size_t b = 0; b < 3; ++b) {
    const std::size_t a = std::size_t(source[b]);
    n[a] = nt[b];
    g.widths[a] = t.widths[b];
    for (int r = 0; r < 3; ++r) g.direction[std::size_t(3 * r) + a] = (reversed[b] ? -1 : 1) * t.direction_at(r, int(b));
    if (reversed[b]) corner[b] = nt[b] - 1;
  }
  const point3d o = t.world_of(corner[0], corner[1], corner[2]);
  g.origin = {o.x, o.y, o.z};
  return g;
}

view3d<std::uint8_t> numbered(const sizes& n)
{
  view3d<std::uint8_t> v(n[0], n[1], n[2]);
  for (std::size_t e = 0; e < v.size(); ++e) v.origin_ptr()[e] = std::uint8_t(e + 1);
  return v;
}

}  // namespace

class test_regrid : public QObject {
  Q_OBJECT

 private slots:
  void same_lattice_data()
  {
    QTest::addColumn<QVector<int>>("source");
    QTest::addColumn<QVector<bool>>("reversed");
    QTest::addColumn<double>("nudge");  // of the source origin along x, mm
    QTest::addColumn<bool>("same");
    QTest::newRow("as is") << QVector<int>{0, 1, 2} << QVector<bool>{false, false, false} << 0.0 << true;
    QTest::newRow("i reversed") << QVector<int>{0, 1, 2} << QVector<bool>{true, false, false} << 0.0 << true;
    QTest::newRow("i, k swapped, j reversed") << QVector<int>{2, 1, 0} << QVector<bool>{false, true, false} << 0.0 << true;
    QTest::newRow("cycled, all reversed") << QVector<int>{1, 2, 0} << QVector<bool>{true, true, true} << 0.0 << true;
    QTest::newRow("a thousandth of a voxel off") << QVector<int>{0, 1, 2} << QVector<bool>{true, false, false} << 0.001 << true;
    QTest::newRow("half a voxel off") << QVector<int>{2, 1, 0} << QVector<bool>{false, false, false} << 0.5 << false;
  }
  void same_lattice()
  {
    QFETCH(QVector<int>, source);
    QFETCH(QVector<bool>, reversed);
    QFETCH(double, nudge);
    QFETCH(bool, same);
    sizes n{};
    volume_geometry g = stored({source[0], source[1], source[2]}, {reversed[0], reversed[1], reversed[2]}, n);
    g.origin[0] += nudge;
    const auto map = imaging::same_lattice(g, n, target(), {4, 3, 2});
    QCOMPARE(map.has_value(), same);
    if (!same) return;
    // Every stored voxel lands on the target voxel at its world position.
    const view3d<std::uint8_t> v = numbered(n);
    const view3d<std::uint8_t> back = reindexed(v, *map);
    QCOMPARE(back.ni(), 4u);
    QCOMPARE(back.nk(), 2u);
    for (unsigned k = 0; k < n[2]; ++k)
      for (unsigned j = 0; j < n[1]; ++j)
        for (unsigned i = 0; i < n[0]; ++i) {
          const point3d p = target().index_of(g.world_of(i, j, k));
          QCOMPARE(back(unsigned(std::lround(p.x)), unsigned(std::lround(p.y)), unsigned(std::lround(p.z))), v(i, j, k));
        }
    // The nearest-neighbour resampling agrees on the same lattice.
    QVERIFY(equal(resampled_nearest(v, g, target(), {4, 3, 2}), back));
  }

  void other_lattices_are_not_the_same()
  {
    sizes n{};
    const volume_geometry g = stored({0, 1, 2}, {false, false, false}, n);
    volume_geometry wider = g;
    wider.widths[1] = 2.5;
    QVERIFY(!imaging::same_lattice(wider, n, target(), {4, 3, 2}));
    QVERIFY(!imaging::same_lattice(g, {4, 3, 3}, target(), {4, 3, 2}));
    // Turned by a hundredth of a radian: the far voxels miss by more than the tolerance.
    volume_geometry turned = g;
    const double c = std::cos(0.01), s = std::sin(0.01);
    turned.direction = {c * 0 - s * 1, -c, 0, c * 1 + s * 0, -s, 0, 0, 0, 1};
    QVERIFY(!imaging::same_lattice(turned, n, target(), {4, 3, 2}));
  }

  void resampling_takes_the_nearest_voxel()
  {
    // A source of 2 mm voxels over a target of 1 mm, shifted by one and a half target voxels.
    volume_geometry from;
    from.widths = {2, 2, 2};
    from.origin = {1.5, 0, 0};
    view3d<std::uint8_t> v(2, 1, 1);
    v(0, 0, 0) = 5;
    v(1, 0, 0) = 6;
    const view3d<std::uint8_t> out = resampled_nearest(v, from, volume_geometry{}, {6, 1, 1});
    const int want[6] = {0, 5, 5, 6, 6, 0};  // centres at 0..5 mm; the source's cover 0.5 to 4.5 mm
    for (unsigned i = 0; i < 6; ++i) QCOMPARE(int(out(i, 0, 0)), want[i]);
  }
};

WELK_TEST_CLASS(test_regrid)
#include "test_regrid.moc"
