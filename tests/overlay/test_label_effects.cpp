// The 3D effects on labels: margin, hollow, islands and logic on small volumes worked out by
// hand, in byte and 16-bit storage; the distance transform against a brute-force search; and
// against ITK's distance map and connected components on random volumes.

#include <QtTest>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include <itkConnectedComponentImageFilter.h>
#include <itkImage.h>
#include <itkSignedMaurerDistanceMapImageFilter.h>

#include "common/test_registry.h"
#include "imaging/distance_transform_3d.h"
#include "overlay/label_effects.h"

using imaging::label_volume;
using label_effects::connectivity;
using label_effects::island_action;
using label_effects::logic_op;
using label_effects::shell_side;
using voxel = std::array<unsigned, 3>;

// Each check runs an effect on a small label_volume and gets back a patch; the patch is then
// applied to a deep copy and the copy compared voxel by voxel, or the patch's own counts, refusal
// or cancelled flag are read. Slots ending in _data fill a table that Qt Test hands row by row to
// the slot of the same name without the suffix, and the enums are declared as metatypes so that
// they can be column values. The hand-made tables go through both_widths, which puts the storage
// width first in each row. The random checks use fixed seeds and compare with an exhaustive search
// or an ITK filter.
Q_DECLARE_METATYPE(island_action)
Q_DECLARE_METATYPE(connectivity)
Q_DECLARE_METATYPE(logic_op)
Q_DECLARE_METATYPE(shell_side)
Q_DECLARE_METATYPE(voxel)

namespace {

// Widening comes before the first label is written, so the wide rows work in 16-bit storage from
// the start, even with labels that would fit in a byte.
label_volume volume(unsigned ni, unsigned nj, unsigned nk, bool wide)
{
  label_volume v(ni, nj, nk);
  if (wide) v.widen();
  return v;
}

void put(label_volume& v, const std::vector<voxel>& at, imaging::label_value value)
{
  for (const voxel& x : at) v.set(x[0], x[1], x[2], value);
}

// Each comparison adds 0 or 1.
std::size_t count(const label_volume& v, imaging::label_value value)
{
  std::size_t n = 0;
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) n += v.at(i, j, k) == value;
  return n;
}

// A cube of label from lo to hi (both included) along every axis.
void cube(label_volume& v, unsigned lo, unsigned hi, imaging::label_value label)
{
  // hi is written too, so it must be below every dimension: lo 1 and hi 5 give 5 × 5 × 5 = 125
  // voxels and need at least 6 along each axis.
  for (unsigned k = lo; k <= hi; ++k)
    for (unsigned j = lo; j <= hi; ++j)
      for (unsigned i = lo; i <= hi; ++i) v.set(i, j, k, label);
}

// Runs an effect's patch into a copy of v.
label_volume applied(const label_volume& v, const label_effects::patch& p)
{
  // The effect is written to a deep copy so that v keeps its labels: the ITK checks read v again
  // after applying patches made from it.
  label_volume out = v.deep_copy();
  label_effects::apply(p, out);
  return out;
}

// Call this before adding any other column: the rows stream the width first, and Qt Test matches
// streamed values to columns by position.
void add_widths() { QTest::addColumn<bool>("wide"); }

// Every row of a table once in byte storage and once in 16-bit storage.
template <class F> void both_widths(const char* name, F&& row)
{
  // The width goes into the row's name, so a failure tells which storage it came from and no two
  // rows share a name. row must stream its second argument first, to fit the column from
  // add_widths.
  for (const bool wide : {false, true}) row(QString("%1, %2").arg(name, wide ? "16-bit" : "byte").toUtf8(), wide);
}

using itk_labels = itk::Image<unsigned char, 3>;

// Builds a mask: 1 where the voxel holds label, 0 for everything else. Asking for label 0
// therefore gives the complement of label 1 in a volume that holds only 0 and 1. The widths w
// become ITK's spacing, in the same axis order.
itk_labels::Pointer to_itk(const label_volume& v, imaging::label_value label, const std::array<double, 3>& w)
{
  auto image = itk_labels::New();
  itk_labels::RegionType region;
  region.SetSize({v.ni(), v.nj(), v.nk()});
  image->SetRegions(region);
  const double spacing[3] = {w[0], w[1], w[2]};
  image->SetSpacing(spacing);
  // Allocate leaves the pixels uninitialised, so the loop below has to write the zeros as well as
  // the ones.
  image->Allocate();
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i)
        image->SetPixel({{long(i), long(j), long(k)}}, v.at(i, j, k) == label ? 1 : 0);
  return image;
}

// A random binary label volume, a fraction of its voxels label 1.
label_volume random_labels(std::mt19937& random, unsigned ni, unsigned nj, unsigned nk, double fraction)
{
  // The generator comes in by reference and moves on with each voxel, so successive rounds get
  // different volumes from one seed.
  label_volume v(ni, nj, nk);
  std::bernoulli_distribution on(fraction);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v.set(i, j, k, on(random) ? 1 : 0);
  return v;
}

}  // namespace

class test_label_effects : public QObject {
  Q_OBJECT

 private slots:
  void distance_transform_matches_a_search()
  {
    std::mt19937 random(7);
    const unsigned ni = 9, nj = 7, nk = 6;
    // Three different widths and three different dimensions make a mix-up of axes show in the
    // result.
    const std::array<double, 3> w{0.7, 1.3, 2.5};
    std::vector<float> d(ni * nj * nk);
    std::vector<voxel> features;
    std::bernoulli_distribution on(0.05);
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) {
          const bool f = on(random);
          // The transform's input is 0 at a feature and infinity elsewhere, with i running
          // fastest; the squared distances replace it in the same vector.
          d[i + ni * (j + nj * k)] = f ? 0.0f : std::numeric_limits<float>::infinity();
          if (f) features.push_back({i, j, k});
        }
    // With no feature at all, best below would stay infinite and its difference from d would be no
    // usable number.
    QVERIFY(!features.empty());
    QVERIFY(imaging::squared_distance_3d(d, ni, nj, nk, w));
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) {
          double best = std::numeric_limits<double>::infinity();
          for (const voxel& f : features) {
            // The index is turned into a double before subtracting, since an unsigned difference
            // such as 2 - 5 would wrap round to a huge value.
            const double a = (double(i) - f[0]) * w[0], b = (double(j) - f[1]) * w[1], c = (double(k) - f[2]) * w[2];
            best = std::min(best, a * a + b * b + c * c);
          }
          // Both sides are squared distances, so no root is taken. The tolerance grows with the
          // value because d holds floats: 0.0001 at a feature, 0.01 where best is 99.
          QVERIFY2(std::abs(d[i + ni * (j + nj * k)] - best) < 1e-4 * (1 + best),
                   qPrintable(QString("%1 %2 %3").arg(i).arg(j).arg(k)));
        }
    // No feature: everything stays infinitely far.
    std::vector<float> none(8, std::numeric_limits<float>::infinity());
    // Having nothing to measure from is not a failure: the call still has to return true.
    QVERIFY(imaging::squared_distance_3d(none, 2, 2, 2, w));
    for (float x : none) QVERIFY(std::isinf(x));
  }

  void margin_data()
  {
    add_widths();
    QTest::addColumn<double>("mm");
    QTest::addColumn<int>("voxels");
    // One voxel in the middle of voxels of 1 × 2 × 3 mm.
    both_widths("grow 1.9 mm: along i only", [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 1.9 << 3; });
    // The counts include the starting voxel and leave label 9 out of account. At 2 mm there are 5
    // voxels along i (0, ±1, ±2) and one more on each side along j: 7. The limit is inclusive, or
    // the two along j would be lost.
    both_widths("grow 2 mm: along i, and j at exactly 2",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 2.0 << 7; });
    // An offset is reached when di² + 4dj² + 9dk² <= 9. In the slice that is 7 voxels with dj = 0
    // and 5 each with dj = ±1, and one each straight above and below: 7 + 10 + 2 = 19.
    both_widths("grow 3 mm", [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 3.0 << 19; });
    both_widths("grow 0 mm", [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 0.0 << 1; });
  }
  void margin()
  {
    QFETCH(bool, wide);
    QFETCH(double, mm);
    QFETCH(int, voxels);
    label_volume v = volume(11, 7, 5, wide);
    v.set(5, 3, 2, 4);
    // Another label next to it keeps its voxel.
    v.set(4, 3, 2, 9);
    const std::array<double, 3> w{1, 2, 3};
    const label_effects::patch p = label_effects::margin(v, 4, mm, w);
    QVERIFY(p.refusal.empty());
    const label_volume out = applied(v, p);
    // The neighbour of label 9 would have been within reach along i.
    const int blocked = mm >= 1 ? 1 : 0;
    // For 2 mm this expects 7 - 1 = 6 voxels; for 0 mm nothing is blocked and the single voxel
    // remains.
    QCOMPARE(int(count(out, 4)), voxels - blocked);
    QCOMPARE(out.at(4, 3, 2), imaging::label_value(9));
    // added leaves out the voxel that held label 4 from the start: 7 - 1 - 1 = 5 for 2 mm.
    QCOMPARE(int(p.added), voxels - blocked - 1);
    // Labels 4 and 9 fit either storage, so applying the patch must not change the width.
    QCOMPARE(out.wide(), wide);
  }

  void shrink_data()
  {
    add_widths();
    QTest::addColumn<double>("mm");
    QTest::addColumn<int>("voxels");
    // A 5-voxel cube of voxels 1 × 1 × 2 mm: the faces along k lie 2 mm from the outside.
    both_widths("1 mm: the outer layers along i and j",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 1.0 << 45; });
    // A voxel goes when its distance to the outside is at most the margin. Along i and j the
    // layers at 1 and 2 mm go, leaving 1 of 5; along k only the layer at 2 mm goes, leaving 3: 1 ×
    // 1 × 3 = 3. For 1 mm the same rule gives 3 × 3 × 5 = 45.
    both_widths("2 mm: two layers along i and j, one along k",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 2.0 << 3; });
    // The middle column lies exactly 3 mm from the outside along i and j, so the inclusive limit
    // takes it too.
    both_widths("3 mm: all of it", [](const QByteArray& n, bool w) { QTest::newRow(n) << w << 3.0 << 0; });
  }
  void shrink()
  {
    QFETCH(bool, wide);
    QFETCH(double, mm);
    QFETCH(int, voxels);
    label_volume v = volume(7, 7, 7, wide);
    cube(v, 1, 5, 2);
    // A negative size shrinks; the same function grows with a positive one.
    const label_effects::patch p = label_effects::margin(v, 2, -mm, {1, 1, 2});
    const label_volume out = applied(v, p);
    QCOMPARE(int(count(out, 2)), voxels);
    QCOMPARE(int(p.removed), 125 - voxels);
  }

  void shrink_leaves_the_image_border()
  {
    // Beyond the image is no voxel of another label: a full volume keeps every voxel.
    label_volume v(4, 4, 4);
    // Indices 0 to 3 fill all 64 voxels, so there is nowhere inside the image to measure a
    // distance to.
    cube(v, 0, 3, 1);
    QCOMPARE(label_effects::margin(v, 1, -1.5, {1, 1, 1}).changed, std::size_t(0));
  }

  void refusals()
  {
    label_volume v(3, 3, 3);
    QVERIFY(!label_effects::margin(v, 1, 2, {1, 1, 1}).refusal.empty());  // no voxels of label 1
    // From here label 1 has a voxel, so the refusals below must come from the argument at fault
    // and not from an empty label.
    v.set(1, 1, 1, 1);
    QVERIFY(!label_effects::margin(v, 1, std::nan(""), {1, 1, 1}).refusal.empty());
    QVERIFY(!label_effects::hollow(v, 1, 0, shell_side::inside, {1, 1, 1}).refusal.empty());
    QVERIFY(!label_effects::logic(v, 1, 1, logic_op::add).refusal.empty());
    label_effects::islands_request r;
    r.action = island_action::keep_at;
    // Only (1, 1, 1) holds label 1, so there is no island to keep at this voxel.
    r.at = {0, 0, 0};
    QVERIFY(!label_effects::islands(v, 1, r).changes.refusal.empty());
  }

  void cancel_gives_nothing()
  {
    label_volume v(20, 20, 20);
    cube(v, 5, 12, 1);
    // The flag is already set when each effect starts, so the outcome does not depend on timing. A
    // stopped effect must report cancelled, a field of its own beside refusal.
    const std::atomic<bool> stop{true};
    QVERIFY(label_effects::margin(v, 1, 2, {1, 1, 1}, &stop).cancelled);
    QVERIFY(label_effects::hollow(v, 1, 2, shell_side::centred, {1, 1, 1}, &stop).cancelled);
    QVERIFY(label_effects::islands(v, 1, {}, &stop).changes.cancelled);
    QVERIFY(label_effects::logic(v, 1, 2, logic_op::invert, &stop).cancelled);
  }

  void hollow_data()
  {
    add_widths();
    QTest::addColumn<shell_side>("side");
    QTest::addColumn<double>("mm");
    QTest::addColumn<double>("wk");
    QTest::addColumn<int>("voxels");
    // A 5-voxel cube: inside 1 mm keeps its outer layer, outside 1 mm its 6 face neighbours'
    // 25 each, centred 2 mm both; with voxels 2 mm along k, 1.5 mm keeps the sides along i and j.
    both_widths("inside 1 mm",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << shell_side::inside << 1.0 << 1.0 << 98; });
    // The cube is emptied and only the new layer carries the label. Voxels off its edges are 1.41
    // mm away and stay out, which leaves 6 × 25 = 150.
    both_widths("outside 1 mm",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << shell_side::outside << 1.0 << 1.0 << 150; });
    // Half the thickness goes to each side: 125 - 27 = 98 voxels within the cube and 150 around it
    // make 248.
    both_widths("centred 2 mm",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << shell_side::centred << 2.0 << 1.0 << 248; });
    // The faces along k are 2 mm from the outside, beyond 1.5 mm, so the emptied core runs the
    // cube's full height: 125 - 3 × 3 × 5 = 80.
    both_widths("inside 1.5 mm, 2 mm along k",
                [](const QByteArray& n, bool w) { QTest::newRow(n) << w << shell_side::inside << 1.5 << 2.0 << 80; });
  }
  void hollow()
  {
    QFETCH(bool, wide);
    QFETCH(shell_side, side);
    QFETCH(double, mm);
    QFETCH(double, wk);
    QFETCH(int, voxels);
    label_volume v = volume(9, 9, 9, wide);
    // The cube spans 2 to 6 of 0 to 8, which leaves two free layers all round, enough for the 1 mm
    // that the outward shells need.
    cube(v, 2, 6, 3);
    const label_volume out = applied(v, label_effects::hollow(v, 3, mm, side, {1, 1, wk}));
    QCOMPARE(int(count(out, 3)), voxels);
    // The centre is 3 mm from the outside: an outside shell empties the whole cube, and a centred
    // one of 2 mm reaches only 1 mm inwards.
    if (side != shell_side::inside) QCOMPARE(out.at(4, 4, 4), imaging::label_value(0));
  }

  // Islands of label 1: A (2 voxels) first, B (2 voxels), and two voxels meeting at a corner
  // only (C, D: one island when 26-connected); label 7 elsewhere.
  void islands_data()
  {
    add_widths();
    QTest::addColumn<connectivity>("connected");
    QTest::addColumn<island_action>("action");
    QTest::addColumn<int>("found");
    // What each of A, B, C, D holds afterwards.
    QTest::addColumn<std::vector<int>>("becomes");
    using V = std::vector<int>;
    // found is the number of islands before the action changes anything; becomes has one entry for
    // each of the four parts, in order.
    auto rows = [](const char* name, connectivity c, island_action a, int found, V becomes) {
      both_widths(name, [&](const QByteArray& n, bool w) { QTest::newRow(n) << w << c << a << found << becomes; });
    };
    rows("largest of a tie, 6", connectivity::faces, island_action::keep_largest, 4, V{1, 0, 0, 0});
    // C and D count as one island of 2 voxels here, so three islands tie and the first one met
    // still has to win.
    rows("largest of a tie, 26", connectivity::all, island_action::keep_largest, 3, V{1, 0, 0, 0});
    rows("below 2 voxels, 6", connectivity::faces, island_action::remove_small, 4, V{1, 1, 0, 0});
    // Joined at their corner, C and D reach the minimum of 2 voxels and stay; in the row above
    // each has 1 and goes.
    rows("below 2 voxels, 26", connectivity::all, island_action::remove_small, 3, V{1, 1, 1, 1});
    // The first island keeps label 1. The others are numbered on from the largest label in the
    // volume, 7, so they become 8, 9 and 10.
    rows("split, 6", connectivity::faces, island_action::split, 4, V{1, 8, 9, 10});
    rows("split, 26", connectivity::all, island_action::split, 3, V{1, 8, 9, 9});
    rows("keep at D, 6", connectivity::faces, island_action::keep_at, 4, V{0, 0, 0, 1});
    rows("keep at D, 26", connectivity::all, island_action::keep_at, 3, V{0, 0, 1, 1});
  }
  void islands()
  {
    QFETCH(bool, wide);
    QFETCH(connectivity, connected);
    QFETCH(island_action, action);
    QFETCH(int, found);
    QFETCH(std::vector<int>, becomes);
    label_volume v = volume(8, 4, 4, wide);
    // C at (3, 2, 2) and D at (4, 3, 3) differ by one along every axis, so they share a corner but
    // neither a face nor an edge.
    const std::vector<std::vector<voxel>> parts{
        {{0, 0, 0}, {1, 0, 0}}, {{5, 0, 0}, {6, 0, 0}}, {{3, 2, 2}}, {{4, 3, 3}}};
    for (const auto& part : parts) put(v, part, 1);
    v.set(7, 3, 0, 7);
    label_effects::islands_request r;
    r.connected = connected;
    r.action = action;
    // Every row gets the same minimum and the same voxel, whatever its action. The split rows
    // expect C and D to survive with one voxel each, so the minimum must not affect splitting.
    r.min_voxels = 2;
    r.at = {4, 3, 3};
    const label_effects::islands_result got = label_effects::islands(v, 1, r);
    QVERIFY2(got.changes.refusal.empty(), got.changes.refusal.c_str());
    QCOMPARE(int(got.islands), found);
    const label_volume out = applied(v, got.changes);
    for (std::size_t n = 0; n < parts.size(); ++n)
      for (const voxel& x : parts[n]) QCOMPARE(int(out.at(x[0], x[1], x[2])), becomes[n]);
    // The voxel of label 7 belongs to no island of label 1 and must come through every action
    // unchanged.
    QCOMPARE(out.at(7, 3, 0), imaging::label_value(7));
  }

  // New labels start after the largest one in use, so with 255 present the second island needs
  // 256. The patch is made from byte storage, and applying it has to widen the target.
  void split_past_byte_labels_widens()
  {
    label_volume v(6, 1, 1);
    v.set(0, 0, 0, 1);
    v.set(2, 0, 0, 1);
    v.set(4, 0, 0, 255);
    const label_effects::islands_result r =
        label_effects::islands(v, 1, {island_action::split, connectivity::faces, 1, {0, 0, 0}});
    QCOMPARE(r.first_new, imaging::label_value(256));
    const label_volume out = applied(v, r.changes);
    QVERIFY(out.wide());
    QCOMPARE(out.at(2, 0, 0), imaging::label_value(256));
    // No room past the largest label: refused.
    label_volume full(6, 1, 1);
    full.widen();
    full.set(0, 0, 0, 1);
    full.set(2, 0, 0, 1);
    // 65535 is the largest value 16 bits can hold, so the second island has no number left.
    full.set(4, 0, 0, 65535);
    QVERIFY(!label_effects::islands(full, 1, {island_action::split, connectivity::faces, 1, {0, 0, 0}})
                 .changes.refusal.empty());
  }

  void logic_data()
  {
    add_widths();
    QTest::addColumn<logic_op>("op");
    QTest::addColumn<std::vector<int>>("after");
    using V = std::vector<int>;
    // Before: 1 1 2 2 0 3 0 1, between labels 1 (active) and 2.
    auto rows = [](const char* name, logic_op op, V after) {
      both_widths(name, [&](const QByteArray& n, bool w) { QTest::newRow(n) << w << op << after; });
    };
    // Label 1 ends up exactly where label 2 was. A voxel holds one label only, so label 2 loses
    // those voxels, and the old voxels of label 1 become empty.
    rows("copy", logic_op::copy, V{0, 0, 1, 1, 0, 3, 0, 0});
    rows("add", logic_op::add, V{1, 1, 1, 1, 0, 3, 0, 1});
    // The two labels can't overlap, so there is nothing to subtract; for the same reason
    // intersecting leaves label 1 empty.
    rows("subtract", logic_op::subtract, V{1, 1, 2, 2, 0, 3, 0, 1});
    rows("intersect", logic_op::intersect, V{0, 0, 2, 2, 0, 3, 0, 0});
    // Only empty voxels and those of label 1 swap; labels 2 and 3 keep theirs.
    rows("invert", logic_op::invert, V{0, 0, 2, 2, 1, 3, 1, 0});
    rows("clear", logic_op::clear, V{0, 0, 2, 2, 0, 3, 0, 0});
  }
  void logic()
  {
    QFETCH(bool, wide);
    QFETCH(logic_op, op);
    QFETCH(std::vector<int>, after);
    const std::vector<int> before{1, 1, 2, 2, 0, 3, 0, 1};
    label_volume v = volume(2, 2, 2, wide);
    // Spreads the list over the volume with i fastest, so that all three axes are used: entry 5
    // goes to (1, 0, 1).
    for (unsigned e = 0; e < 8; ++e) v.set(e % 2, e / 2 % 2, e / 4, imaging::label_value(before[e]));
    const label_volume out = applied(v, label_effects::logic(v, 1, 2, op));
    for (unsigned e = 0; e < 8; ++e) QCOMPARE(int(out.at(e % 2, e / 2 % 2, e / 4)), after[e]);
  }

  void threshold_data()
  {
    add_widths();
    QTest::addColumn<std::vector<int>>("labels");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("otsu");
    QTest::addColumn<int>("within");
    QTest::addColumn<std::vector<int>>("after");
    using V = std::vector<int>;
    using D = std::vector<double>;
    // labels, values and after must have the same length, since the test takes its size from
    // labels and indexes all three with it.
    auto rows = [](const char* name, V labels, D values, double low, double high, bool otsu, int within, V after) {
      both_widths(name, [&](const QByteArray& n, bool w) {
        QTest::newRow(n) << w << labels << values << low << high << otsu << within << after;
      });
    };
    // Label 1 is the active label; label 2 is left alone unless thresholded within.
    rows("image: its voxels out of range empty, other labels stay", V{1, 0, 2, 0}, D{10, 50, 120, 130}, 40, 150, false,
         0, V{0, 1, 2, 1});
    // These values are exact in float, so the conversion in the test can't move one across a
    // limit.
    rows("ends included", V{0, 0, 0, 0}, D{39.5, 40, 150, 150.5}, 40, 150, false, 0, V{0, 1, 1, 0});
    // The first voxel is out of range but not in label 2, so it keeps label 1. Of label 2's voxels
    // only the one at 120 lies in 100 to 150 and changes.
    rows("within label 2", V{1, 2, 2, 2}, D{10, 50, 120, 200}, 100, 150, false, 2, V{1, 2, 1, 2});
    // The limits of 0 are placeholders that the Otsu threshold replaces; taken literally they
    // would select none of these values.
    rows("Otsu in the image", V{0, 0, 0, 0, 0, 0, 0, 0}, D{10, 10, 12, 10, 200, 201, 200, 203}, 0, 0, true, 0,
         V{0, 0, 0, 0, 1, 1, 1, 1});
  }
  void threshold()
  {
    QFETCH(bool, wide);
    QFETCH(std::vector<int>, labels);
    QFETCH(std::vector<double>, values);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, otsu);
    QFETCH(int, within);
    QFETCH(std::vector<int>, after);
    const unsigned n = unsigned(labels.size());
    label_volume v = volume(n, 1, 1, wide);
    imaging::view3d<float> image(n, 1, 1);
    for (unsigned i = 0; i < n; ++i) {
      v.set(i, 0, 0, imaging::label_value(labels[i]));
      image(i, 0, 0) = float(values[i]);
    }
    const label_effects::threshold_result r =
        label_effects::threshold(v, image, 1, {low, high, otsu, imaging::label_value(within)});
    QVERIFY2(r.changes.refusal.empty(), r.changes.refusal.c_str());
    const label_volume out = applied(v, r.changes);
    for (unsigned i = 0; i < n; ++i) QCOMPARE(int(out.at(i, 0, 0)), after[i]);
    // Any lower limit above 12 and up to 200 separates the two groups, the limit being inclusive,
    // so the test does not insist on one value.
    if (otsu) QVERIFY(r.low > 12 && r.low <= 200);
  }

  void threshold_refusals()
  {
    label_volume v(3, 1, 1);
    // 16-bit integer images here, so that threshold is also called with a voxel type other than
    // the float used above.
    imaging::view3d<std::int16_t> image(3, 1, 1), other_size(2, 1, 1);
    // The braces give low, high, otsu and within. The four calls try an image of another size,
    // limits in the wrong order, a search within the active label itself, and one within a label
    // that is nowhere in the volume.
    QVERIFY(!label_effects::threshold(v, other_size, 1, {0, 10, false, 0}).changes.refusal.empty());
    QVERIFY(!label_effects::threshold(v, image, 1, {10, 0, false, 0}).changes.refusal.empty());
    QVERIFY(!label_effects::threshold(v, image, 1, {0, 10, false, 1}).changes.refusal.empty());
    QVERIFY(!label_effects::threshold(v, image, 1, {0, 10, false, 4}).changes.refusal.empty());  // no voxels
  }

  void margin_against_itk_distance_map()
  {
    std::mt19937 random(11);
    for (int round = 0; round < 4; ++round) {
      // The filled fraction rises from 0.04 to 0.34 over the rounds, from scattered voxels to
      // clumps that leave some inner voxels for shrinking.
      const label_volume v = random_labels(random, 17, 13, 11, 0.04 + 0.1 * round);
      const std::array<double, 3> w{0.9, 1.3, 2.1};
      using map_filter = itk::SignedMaurerDistanceMapImageFilter<itk_labels, itk::Image<float, 3>>;
      auto outside = map_filter::New();
      // The filter keeps a smart pointer to its input, so the temporary image lives as long as it
      // is needed.
      outside->SetInput(to_itk(v, 1, w));
      outside->SetUseImageSpacing(true);
      outside->SetSquaredDistance(false);
      // Distances are then positive outside the label and not inside it, in mm because of the two
      // settings above.
      outside->SetInsideIsPositive(false);
      outside->SetBackgroundValue(0);
      outside->Update();
      // Shrinking measures from each voxel to the nearest empty one: the complement's map.
      auto inside = map_filter::New();
      inside->SetInput(to_itk(v, 0, w));
      inside->SetUseImageSpacing(true);
      inside->SetSquaredDistance(false);
      inside->SetInsideIsPositive(false);
      inside->SetBackgroundValue(0);
      inside->Update();
      // No distance between two voxels of these widths equals one of the margins exactly, so
      // rounding in ITK's float map can't tip a voxel over the limit.
      for (const double mm : {1.7, 2.95, 4.4}) {
        const label_volume grown = applied(v, label_effects::margin(v, 1, mm, w));
        const label_volume shrunk = applied(v, label_effects::margin(v, 1, -mm, w));
        for (unsigned k = 0; k < v.nk(); ++k)
          for (unsigned j = 0; j < v.nj(); ++j)
            for (unsigned i = 0; i < v.ni(); ++i) {
              const itk_labels::IndexType at{{long(i), long(j), long(k)}};
              const bool was = v.at(i, j, k) == 1;
              // Growing includes a voxel at exactly the margin, and shrinking keeps only those
              // farther than it. Voxels already in the label are settled by was, so the map's
              // values inside never matter.
              const bool itk_grown = was || outside->GetOutput()->GetPixel(at) <= mm;
              const bool itk_shrunk = was && inside->GetOutput()->GetPixel(at) > mm;
              QCOMPARE(grown.at(i, j, k) == 1, itk_grown);
              QCOMPARE(shrunk.at(i, j, k) == 1, itk_shrunk);
            }
      }
    }
  }

  void islands_against_itk_components_data()
  {
    QTest::addColumn<bool>("fully");
    QTest::newRow("6-connected") << false;
    QTest::newRow("26-connected") << true;
  }
  void islands_against_itk_components()
  {
    QFETCH(bool, fully);
    // Each connectivity has its own seed, so the two rows work on different volumes.
    std::mt19937 random(fully ? 5 : 3);
    for (int round = 0; round < 4; ++round) {
      const label_volume v = random_labels(random, 19, 15, 12, 0.15 + 0.1 * round);
      using components = itk::ConnectedComponentImageFilter<itk_labels, itk::Image<unsigned, 3>>;
      auto cc = components::New();
      cc->SetInput(to_itk(v, 1, {1, 1, 1}));
      cc->SetFullyConnected(fully);
      cc->Update();
      label_volume wide = v.deep_copy();
      // Splitting may need more labels than a byte holds. The volume has 19 × 15 × 12 = 3420
      // voxels, so 16 bits are enough for any number of islands.
      wide.widen();
      const label_effects::islands_result r = label_effects::islands(
          wide, 1, {island_action::split, fully ? connectivity::all : connectivity::faces, 1, {0, 0, 0}});
      QVERIFY2(r.changes.refusal.empty(), r.changes.refusal.c_str());
      QCOMPARE(r.islands, std::size_t(cc->GetObjectCount()));
      // The same partition: each island one component and back.
      const label_volume out = applied(wide, r.changes);
      // The two sides may number the islands differently, so the labels themselves can't be
      // compared. One map catches an island of ours that spans two ITK components, the other a
      // component that we cut in two.
      std::map<unsigned, unsigned> ours_to_itk, itk_to_ours;
      for (unsigned k = 0; k < v.nk(); ++k)
        for (unsigned j = 0; j < v.nj(); ++j)
          for (unsigned i = 0; i < v.ni(); ++i) {
            const unsigned theirs = cc->GetOutput()->GetPixel({{long(i), long(j), long(k)}});
            const unsigned ours = out.at(i, j, k);
            // Both must agree on what is empty before islands are compared; 0 is no island and is
            // skipped below.
            QCOMPARE(theirs == 0, ours == 0);
            if (!ours) continue;
            // emplace stores the pair at the first meeting and otherwise returns the earlier
            // entry, so each later voxel is checked against the first one of its island.
            QCOMPARE(ours_to_itk.emplace(ours, theirs).first->second, theirs);
            QCOMPARE(itk_to_ours.emplace(theirs, ours).first->second, ours);
          }
    }
  }
};

// The .moc file has to be included after the class: it holds the meta-object code for a Q_OBJECT
// class defined in a .cpp file and needs the full definition.
WELK_TEST_CLASS(test_label_effects)
#include "test_label_effects.moc"
