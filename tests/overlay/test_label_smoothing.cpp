// Smoothing of a label: median, opening, closing and Gaussian on small volumes worked out by
// hand (anisotropic voxels, ties, the image's edge, other labels), in byte and 16-bit storage;
// against ITK's median and binary erosion and dilation on random volumes.

#include <QtTest>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <vector>

#include <itkBinaryDilateImageFilter.h>
#include <itkBinaryErodeImageFilter.h>
#include <itkFlatStructuringElement.h>
#include <itkImage.h>
#include <itkMedianImageFilter.h>

#include "common/test_registry.h"
#include "overlay/label_smoothing.h"

using imaging::label_volume;
using label_smoothing::method;
using voxel = std::array<unsigned, 3>;
using voxels = std::vector<voxel>;
using dims = std::array<unsigned, 3>;
using widths = std::array<double, 3>;

Q_DECLARE_METATYPE(method)
Q_DECLARE_METATYPE(voxels)
Q_DECLARE_METATYPE(dims)
Q_DECLARE_METATYPE(widths)

namespace {

label_volume applied(const label_volume& v, const label_effects::patch& p)
{
  label_volume out = v.deep_copy();
  label_effects::apply(p, out);
  return out;
}

std::set<voxel> of_label(const label_volume& v, imaging::label_value label)
{
  std::set<voxel> s;
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i)
        if (v.at(i, j, k) == label) s.insert({i, j, k});
  return s;
}

// Every voxel of a box, from lo to hi included.
voxels block(voxel lo, voxel hi, const voxels& without = {})
{
  voxels out;
  for (unsigned k = lo[2]; k <= hi[2]; ++k)
    for (unsigned j = lo[1]; j <= hi[1]; ++j)
      for (unsigned i = lo[0]; i <= hi[0]; ++i)
        if (std::find(without.begin(), without.end(), voxel{i, j, k}) == without.end()) out.push_back({i, j, k});
  return out;
}

using itk_labels = itk::Image<unsigned char, 3>;

itk_labels::Pointer to_itk(const label_volume& v)
{
  auto image = itk_labels::New();
  itk_labels::RegionType region;
  region.SetSize({v.ni(), v.nj(), v.nk()});
  image->SetRegions(region);
  image->Allocate();
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) image->SetPixel({{long(i), long(j), long(k)}}, v.at(i, j, k) == 1);
  return image;
}

label_volume random_labels(std::mt19937& random, unsigned ni, unsigned nj, unsigned nk, double fraction)
{
  label_volume v(ni, nj, nk);
  std::bernoulli_distribution on(fraction);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v.set(i, j, k, on(random) ? 1 : 0);
  return v;
}

}  // namespace

class test_label_smoothing : public QObject {
  Q_OBJECT

 private slots:
  void hand_computed_data()
  {
    QTest::addColumn<bool>("wide");
    QTest::addColumn<method>("how");
    QTest::addColumn<double>("size");
    QTest::addColumn<widths>("w");
    QTest::addColumn<dims>("n");
    QTest::addColumn<voxels>("ones");
    QTest::addColumn<voxels>("twos");
    QTest::addColumn<voxels>("expected");
    auto row = [](const char* name, method how, double size, widths w, dims n, voxels ones, voxels twos,
                  voxels expected) {
      for (const bool wide : {false, true})
        QTest::newRow(QString("%1, %2").arg(name, wide ? "16-bit" : "byte").toUtf8())
            << wide << how << size << w << n << ones << twos << expected;
    };
    // 1 × 2 × 3 mm, radius 2: the ball is i ± 2 and j ± 1 (7 voxels), no neighbour along k.
    // A line of 3 along i holds 3 of 7 everywhere: gone. A line of 5 keeps a majority in the
    // middle and a tie (3 of 6, the ball cut by the image) at its ends.
    row("median, anisotropic ball, short line", method::median, 2, {1, 2, 3}, {7, 3, 2},
        block({2, 1, 0}, {4, 1, 0}), {}, {});
    row("median, anisotropic ball, long line", method::median, 2, {1, 2, 3}, {7, 3, 2},
        block({1, 1, 1}, {5, 1, 1}), {}, block({1, 1, 1}, {5, 1, 1}));
    // A tie (1 of 2) keeps each voxel as it was.
    row("median, tie", method::median, 1, {1, 1, 1}, {2, 1, 1}, {{0, 0, 0}}, {}, {{0, 0, 0}});
    // A plus without its centre on 3 × 3: the centre has 4 of 5, each corner 2 of 3, each arm 1 of 4.
    row("median, ring", method::median, 1, {1, 1, 1}, {3, 3, 1}, {{1, 0, 0}, {0, 1, 0}, {2, 1, 0}, {1, 2, 0}}, {},
        {{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {2, 2, 0}});
    // A label's majority does not take another label's voxel.
    row("median, other label kept", method::median, 1, {1, 1, 1}, {3, 3, 1}, block({0, 0, 0}, {2, 2, 0}, {{1, 1, 0}}),
        {{1, 1, 0}}, block({0, 0, 0}, {2, 2, 0}, {{1, 1, 0}}));
    // A 3 × 3 square one slice thick, 1 × 1 × 3 mm, radius 1: the ball is a plus in the slice;
    // shrinking leaves the centre, growing it back gives the plus.
    row("opening, anisotropic", method::opening, 1, {1, 1, 3}, {5, 5, 3}, block({1, 1, 1}, {3, 3, 1}), {},
        {{2, 1, 1}, {1, 2, 1}, {2, 2, 1}, {3, 2, 1}, {2, 3, 1}});
    // Beyond the image counts as inside: a label filling the image stays.
    row("opening, the image's edge", method::opening, 1, {1, 1, 1}, {3, 1, 1}, block({0, 0, 0}, {2, 0, 0}), {},
        block({0, 0, 0}, {2, 0, 0}));
    // A 3 × 3 × 3 cube in the image's corner and a speck, 1.5 mm: the ball takes edges, not
    // corners; shrinking leaves the 2 × 2 × 2 at the corner (beyond the image counts as
    // inside), growing it back misses the cube's far corner only.
    row("opening, speck gone", method::opening, 1.5, {1, 1, 1}, {5, 5, 5},
        [] {
          voxels v = block({0, 0, 0}, {2, 2, 2});
          v.push_back({4, 4, 4});
          return v;
        }(),
        {}, block({0, 0, 0}, {2, 2, 2}, {{2, 2, 2}}));
    row("closing, hole", method::closing, 1, {1, 1, 3}, {5, 5, 1}, block({0, 0, 0}, {4, 4, 0}, {{2, 2, 0}}), {},
        block({0, 0, 0}, {4, 4, 0}));
    // Two slices with an empty one between: bridged with 1 mm between slices, not with 3 mm.
    row("closing, gap across slices, 1 mm", method::closing, 1, {1, 1, 1}, {3, 3, 3},
        [] {
          voxels v = block({0, 0, 0}, {2, 2, 0});
          for (const voxel& x : block({0, 0, 2}, {2, 2, 2})) v.push_back(x);
          return v;
        }(),
        {}, block({0, 0, 0}, {2, 2, 2}));
    row("closing, gap across slices, 3 mm", method::closing, 1, {1, 1, 3}, {3, 3, 3},
        [] {
          voxels v = block({0, 0, 0}, {2, 2, 0});
          for (const voxel& x : block({0, 0, 2}, {2, 2, 2})) v.push_back(x);
          return v;
        }(),
        {}, [] {
          voxels v = block({0, 0, 0}, {2, 2, 0});
          for (const voxel& x : block({0, 0, 2}, {2, 2, 2})) v.push_back(x);
          return v;
        }());
    row("closing, other label kept", method::closing, 1, {1, 1, 1}, {3, 1, 1}, {{0, 0, 0}, {2, 0, 0}}, {{1, 0, 0}},
        {{0, 0, 0}, {2, 0, 0}});
    // One voxel: the Gaussian's centre weight over the 3 × 3 × 3 image is (1 / 2.21)³ = 0.09.
    row("gaussian, speck", method::gaussian, 1, {1, 1, 1}, {3, 3, 3}, {{1, 1, 1}}, {}, {});
    // A voxel between empty neighbours 10 mm away along k: sigma 1 mm reaches none of them.
    row("gaussian, thick voxels", method::gaussian, 1, {1, 1, 10}, {1, 1, 5}, {{0, 0, 2}}, {}, {{0, 0, 2}});
    row("gaussian, thin voxels", method::gaussian, 1, {1, 1, 1}, {1, 1, 5}, {{0, 0, 2}}, {}, {});
    // A hole in a 3 × 3 square: 0.55 along i, then 0.80 along j.
    row("gaussian, hole", method::gaussian, 1, {1, 1, 1}, {3, 3, 1}, block({0, 0, 0}, {2, 2, 0}, {{1, 1, 0}}), {},
        block({0, 0, 0}, {2, 2, 0}));
    row("gaussian, other label kept", method::gaussian, 1, {1, 1, 1}, {3, 3, 1},
        block({0, 0, 0}, {2, 2, 0}, {{1, 1, 0}}), {{1, 1, 0}}, block({0, 0, 0}, {2, 2, 0}, {{1, 1, 0}}));
  }
  void hand_computed()
  {
    QFETCH(bool, wide);
    QFETCH(method, how);
    QFETCH(double, size);
    QFETCH(widths, w);
    QFETCH(dims, n);
    QFETCH(voxels, ones);
    QFETCH(voxels, twos);
    QFETCH(voxels, expected);
    label_volume v(n[0], n[1], n[2]);
    if (wide) v.widen();
    for (const voxel& x : ones) v.set(x[0], x[1], x[2], 1);
    for (const voxel& x : twos) v.set(x[0], x[1], x[2], 2);
    const label_effects::patch p = label_smoothing::smooth(v, 1, how, size, w);
    QVERIFY2(p.refusal.empty(), p.refusal.c_str());
    const label_volume out = applied(v, p);
    QCOMPARE(out.wide(), wide);
    QCOMPARE(of_label(out, 1), std::set<voxel>(expected.begin(), expected.end()));
    QCOMPARE(of_label(out, 2), std::set<voxel>(twos.begin(), twos.end()));
    const std::set<voxel> before(ones.begin(), ones.end()), after(expected.begin(), expected.end());
    std::size_t added = 0, removed = 0;
    for (const voxel& x : after) added += !before.count(x);
    for (const voxel& x : before) removed += !after.count(x);
    QCOMPARE(p.added, added);
    QCOMPARE(p.removed, removed);
    QCOMPARE(p.changed, added + removed);
  }

  void refusals()
  {
    label_volume v(4, 4, 4);
    v.set(1, 1, 1, 1);
    for (const method m : {method::median, method::opening, method::closing, method::gaussian}) {
      QVERIFY(!label_smoothing::smooth(v, 1, m, 0, {1, 1, 1}).refusal.empty());
      QVERIFY(!label_smoothing::smooth(v, 1, m, std::nan(""), {1, 1, 1}).refusal.empty());
      QVERIFY(!label_smoothing::smooth(v, 1, m, 500, {1, 1, 1}).refusal.empty());
      QCOMPARE(label_smoothing::smooth(v, 3, m, 1, {1, 1, 1}).refusal, std::string("label 3 has no voxels"));
    }
  }

  void stop_gives_nothing()
  {
    label_volume v(20, 20, 20);
    v.set(5, 5, 5, 1);
    const std::atomic<bool> stop{true};
    for (const method m : {method::median, method::opening, method::closing, method::gaussian}) {
      const label_effects::patch p = label_smoothing::smooth(v, 1, m, 2, {1, 1, 1}, &stop);
      QVERIFY(p.cancelled);
      QCOMPARE(p.changed, std::size_t(0));
    }
  }

  // ITK's median over a 3 × 3 box in each slice is ours over a ball of radius 1.5 mm when the
  // slices lie 9 mm apart; the image's edge aside (ITK repeats the edge voxels, we count only
  // the image), the two agree.
  void median_against_itk()
  {
    std::mt19937 random(5);
    for (int round = 0; round < 4; ++round) {
      const label_volume v = random_labels(random, 15, 12, 4, 0.2 + 0.15 * round);
      const label_volume ours = applied(v, label_smoothing::smooth(v, 1, method::median, 1.5, {1, 1, 9}));
      auto f = itk::MedianImageFilter<itk_labels, itk_labels>::New();
      f->SetInput(to_itk(v));
      f->SetRadius(itk_labels::SizeType{{1, 1, 0}});
      f->Update();
      for (unsigned k = 0; k < v.nk(); ++k)
        for (unsigned j = 1; j + 1 < v.nj(); ++j)
          for (unsigned i = 1; i + 1 < v.ni(); ++i)
            QCOMPARE(ours.at(i, j, k) == 1, f->GetOutput()->GetPixel({{long(i), long(j), long(k)}}) == 1);
    }
  }

  // Opening and closing against ITK's binary erosion and dilation by the same ball (our
  // ball's voxels as ITK's kernel), beyond the image counting as inside for the erosion.
  void morphology_against_itk_data()
  {
    QTest::addColumn<double>("mm");
    QTest::addColumn<widths>("w");
    QTest::newRow("1.5 mm, 1 mm voxels") << 1.5 << widths{1, 1, 1};
    QTest::newRow("2.5 mm, anisotropic") << 2.5 << widths{0.9, 1.3, 2.1};
    QTest::newRow("3 mm, thick slices") << 3.0 << widths{0.7, 0.7, 2.5};
  }
  void morphology_against_itk()
  {
    QFETCH(double, mm);
    QFETCH(widths, w);
    using kernel = itk::FlatStructuringElement<3>;
    kernel ball;
    kernel::SizeType radius;
    for (int a = 0; a < 3; ++a) radius[a] = unsigned(std::floor(mm / w[std::size_t(a)]));
    ball.SetRadius(radius);
    for (unsigned n = 0; n < ball.Size(); ++n) {
      const auto o = ball.GetOffset(n);
      double d2 = 0;
      for (int a = 0; a < 3; ++a) d2 += (o[a] * w[std::size_t(a)]) * (o[a] * w[std::size_t(a)]);
      ball[n] = d2 <= mm * mm;
    }
    using erode = itk::BinaryErodeImageFilter<itk_labels, itk_labels, kernel>;
    using dilate = itk::BinaryDilateImageFilter<itk_labels, itk_labels, kernel>;
    std::mt19937 random(17);
    for (int round = 0; round < 3; ++round) {
      const label_volume v = random_labels(random, 17, 13, 11, 0.25 + 0.2 * round);
      for (const bool open : {true, false}) {
        const label_volume ours =
            applied(v, label_smoothing::smooth(v, 1, open ? method::opening : method::closing, mm, w));
        auto e = erode::New();
        auto d = dilate::New();
        e->SetKernel(ball);
        d->SetKernel(ball);
        e->SetForegroundValue(1);
        e->SetBackgroundValue(0);
        d->SetForegroundValue(1);
        d->SetBackgroundValue(0);
        if (open) {
          e->SetInput(to_itk(v));
          d->SetInput(e->GetOutput());
          d->Update();
        } else {
          d->SetInput(to_itk(v));
          e->SetInput(d->GetOutput());
          e->Update();
        }
        const itk_labels* theirs = open ? d->GetOutput() : e->GetOutput();
        for (unsigned k = 0; k < v.nk(); ++k)
          for (unsigned j = 0; j < v.nj(); ++j)
            for (unsigned i = 0; i < v.ni(); ++i)
              QCOMPARE(ours.at(i, j, k) == 1, theirs->GetPixel({{long(i), long(j), long(k)}}) == 1);
      }
    }
  }
};

WELK_TEST_CLASS(test_label_smoothing)
#include "test_label_smoothing.moc"
