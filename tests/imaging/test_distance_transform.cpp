// Exact Euclidean distance transforms: squared, plain and signed, against a brute-force search
// on small random shapes, with pixels of unequal widths and views of any steps.

#include <QtTest>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/test_registry.h"
#include "imaging/distance_transform.h"
#include "imaging/view2d.h"

using namespace imaging;

namespace {

// How a test view lies in its buffer.
enum class layout {
  contiguous,  // istep 1, jstep ni
  reversed,    // istep -1, jstep -ni: the last pixel of the buffer is (0, 0)
  transposed,  // istep nj, jstep -1: columns are the buffer's rows, read upwards
  padded,      // a window with a border of 1 pixel and 2 spare columns, rows reversed
};

constexpr float guard = 12345.0f;

// A view of ni x nj pixels laid out as asked in a buffer of its own; the buffer's other
// elements hold guard (for floats) so that a write outside the view shows.
template <class T> view2d<T> make_view(unsigned ni, unsigned nj, layout l, view2d<T>& store)
{
  switch (l) {
    case layout::contiguous:
      store.set_size(ni, nj);
      return store;
    case layout::reversed:
      store.set_size(ni, nj);
      return view2d<T>(store.memory(), &store(ni - 1, nj - 1), ni, nj, 1, -1, -std::ptrdiff_t(ni), 1);
    case layout::transposed:
      store.set_size(nj, ni);
      return view2d<T>(store.memory(), &store(nj - 1, 0), ni, nj, 1, std::ptrdiff_t(nj), -1, 1);
    case layout::padded: {
      store.set_size(ni + 4, nj + 2);
      if constexpr (std::is_same_v<T, float>) store.fill(guard);
      return view2d<T>(store.memory(), &store(1, nj), ni, nj, 1, 1, -store.jstep(), 1);
    }
  }
  return {};
}

bool guards_intact(const view2d<float>& store, const view2d<float>& v)
{
  std::size_t guards = 0;
  for (unsigned j = 0; j < store.nj(); ++j)
    for (unsigned i = 0; i < store.ni(); ++i) guards += store(i, j) == guard;
  return guards == store.size() - v.ni() * v.nj();
}

enum class kind { squared, plain, signed_ };

// The answer found by looking at every pixel, in double: the nearest feature pixel, or for the
// signed form the nearest point of every edge between an inside and an outside 4-neighbour.
double brute_force(const view2d<bool>& shape, unsigned i, unsigned j, double wi, double wj, kind k)
{
  double best = std::numeric_limits<double>::infinity();
  auto consider = [&](double dx, double dy) { best = std::min(best, dx * dx + dy * dy); };
  for (unsigned y = 0; y < shape.nj(); ++y)
    for (unsigned x = 0; x < shape.ni(); ++x) {
      const double di = double(i) - x, dj = double(j) - y;
      if (k != kind::signed_) {
        if (shape(x, y)) consider(wi * di, wj * dj);
        continue;
      }
      // The edge to the right of (x, y) runs from (x + 0.5, y - 0.5) to (x + 0.5, y + 0.5), the
      // one below it from (x - 0.5, y + 0.5) to (x + 0.5, y + 0.5).
      if (x + 1 < shape.ni() && shape(x, y) != shape(x + 1, y))
        consider(wi * (di - 0.5), wj * std::max(0.0, std::abs(dj) - 0.5));
      if (y + 1 < shape.nj() && shape(x, y) != shape(x, y + 1))
        consider(wi * std::max(0.0, std::abs(di) - 0.5), wj * (dj - 0.5));
    }
  if (k == kind::squared) return best;
  const double d = std::sqrt(best);
  return k == kind::signed_ && shape(i, j) ? -d : d;
}

// Empty when every pixel matches the brute force, else the first mismatch.
QString compare_to_brute_force(const view2d<bool>& shape, const view2d<float>& d, double wi, double wj, kind k)
{
  if (d.ni() != shape.ni() || d.nj() != shape.nj())
    return QString("size %1 x %2").arg(d.ni()).arg(d.nj());
  for (unsigned j = 0; j < shape.nj(); ++j)
    for (unsigned i = 0; i < shape.ni(); ++i) {
      const double want = brute_force(shape, i, j, wi, wj, k), got = d(i, j);
      const bool ok = std::isinf(want) ? got == want : std::abs(got - want) <= 1e-5 * std::max(1.0, std::abs(want));
      if (!ok) return QString("(%1, %2): %3, expected %4").arg(i).arg(j).arg(got).arg(want);
    }
  return {};
}

}  // namespace

Q_DECLARE_METATYPE(layout)

class test_distance_transform : public QObject {
  Q_OBJECT
 private slots:
  void matches_brute_force_data()
  {
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<unsigned>("nj");
    QTest::addColumn<double>("wi");
    QTest::addColumn<double>("wj");
    QTest::addColumn<layout>("in");
    QTest::addColumn<layout>("out");
    QTest::newRow("one pixel") << 1u << 1u << 1.0 << 1.0 << layout::contiguous << layout::contiguous;
    QTest::newRow("one row") << 9u << 1u << 0.7 << 1.0 << layout::reversed << layout::padded;
    QTest::newRow("one column") << 1u << 9u << 1.0 << 2.5 << layout::transposed << layout::reversed;
    QTest::newRow("square, square pixels") << 16u << 16u << 1.0 << 1.0 << layout::contiguous << layout::contiguous;
    QTest::newRow("wide pixels") << 13u << 9u << 2.5 << 0.75 << layout::contiguous << layout::reversed;
    QTest::newRow("tall pixels, reversed") << 9u << 13u << 0.5 << 3.0 << layout::reversed << layout::padded;
    QTest::newRow("transposed") << 11u << 7u << 1.2 << 1.0 << layout::transposed << layout::transposed;
    QTest::newRow("padded") << 20u << 17u << 0.3 << 0.9 << layout::padded << layout::reversed;
  }
  void matches_brute_force()
  {
    QFETCH(unsigned, ni);
    QFETCH(unsigned, nj);
    QFETCH(double, wi);
    QFETCH(double, wj);
    QFETCH(layout, in);
    QFETCH(layout, out);

    std::mt19937 random(ni * 131 + nj);
    // From no pixel to all of them, with sparse ones (long empty rows and columns) in between.
    for (double density : {0.0, 0.02, 0.1, 0.5, 0.9, 1.0})
      for (int repeat = 0; repeat < 4; ++repeat) {
        view2d<bool> in_store;
        view2d<bool> shape = make_view(ni, nj, in, in_store);
        std::bernoulli_distribution pick(density);
        for (unsigned j = 0; j < nj; ++j)
          for (unsigned i = 0; i < ni; ++i) shape(i, j) = pick(random);

        for (kind k : {kind::squared, kind::plain, kind::signed_}) {
          view2d<float> store;
          view2d<float> d = make_view(ni, nj, out, store);
          const float* before = d.top_left_ptr();
          if (k == kind::squared) squared_distance_transform(shape, d, wi, wj);
          if (k == kind::plain) distance_transform(shape, d, wi, wj);
          if (k == kind::signed_) signed_distance(shape, d, wi, wj);
          const QString failure = compare_to_brute_force(shape, d, wi, wj, k);
          if (!failure.isEmpty())
            QFAIL(qPrintable(QString("density %1, kind %2: %3").arg(density).arg(int(k)).arg(failure)));
          // The result goes into the view given, leaving the rest of its buffer alone.
          QCOMPARE(d.top_left_ptr(), before);
          QVERIFY(guards_intact(store, d));
        }
      }
  }

  void signed_distance_is_measured_to_the_pixel_edges()
  {
    // A bar three pixels wide, pixels 2 mm wide: its edge pixels lie 1 mm inside the outline.
    view2d<bool> shape(8, 1);
    for (unsigned i = 2; i <= 4; ++i) shape(i, 0) = true;
    view2d<float> d;
    signed_distance(shape, d, 2.0, 1.0);
    const float want[8] = {3, 1, -1, -3, -1, 1, 3, 5};
    for (unsigned i = 0; i < 8; ++i) QCOMPARE(d(i, 0), want[i]);

    view2d<bool> none(5, 4), all(5, 4);
    all.fill(true);
    signed_distance(none, d);
    QCOMPARE(d(4, 3), std::numeric_limits<float>::infinity());
    signed_distance(all, d);
    QCOMPARE(d(0, 0), -std::numeric_limits<float>::infinity());
  }

  void unusable_widths_count_as_one()
  {
    view2d<bool> shape(6, 5);
    shape(1, 3) = shape(4, 0) = true;
    view2d<float> want, got;
    squared_distance_transform(shape, want, 1.0, 1.0);
    squared_distance_transform(shape, got, 0.0, std::numeric_limits<double>::quiet_NaN());
    for (unsigned j = 0; j < 5; ++j)
      for (unsigned i = 0; i < 6; ++i) QCOMPARE(got(i, j), want(i, j));
    squared_distance_transform(shape, got, -2.0, std::numeric_limits<double>::infinity());
    QCOMPARE(got(0, 0), want(0, 0));
  }

  void empty_view_gives_empty_result()
  {
    view2d<bool> shape(0, 7);
    view2d<float> d(3, 3);
    signed_distance(shape, d);
    QCOMPARE(d.ni(), 0u);
    QCOMPARE(d.nj(), 7u);
    QVERIFY(d.empty());
  }
};

WELK_TEST_CLASS(test_distance_transform)
#include "test_distance_transform.moc"
