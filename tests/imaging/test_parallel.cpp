// Work shared over threads: every index done once, whatever the counts.

#include <QtTest>

#include <atomic>
#include <vector>

#include "common/test_registry.h"
#include "imaging/parallel.h"

// Gives each index an atomic counter, so an index skipped by parallel_for or parallel_ranges shows
// as 0 and a repeated one as 2.
class test_parallel : public QObject {
  Q_OBJECT

 private slots:
  void every_index_once_data()
  {
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("threads");
    // With no work both vectors are empty, so this row checks only that the calls return.
    QTest::newRow("none") << 0 << 4;
    QTest::newRow("one thread") << 7 << 1;
    QTest::newRow("more threads than work") << 3 << 8;
    QTest::newRow("many") << 1000 << 4;
  }
  void every_index_once()
  {
    QFETCH(int, n);
    QFETCH(int, threads);
    std::vector<std::atomic<int>> done(static_cast<std::size_t>(n));
    imaging::parallel_for(std::size_t(n), unsigned(threads), [&](std::size_t i) { ++done[i]; });
    for (const auto& d : done) QCOMPARE(d.load(), 1);

    std::vector<std::atomic<int>> covered(static_cast<std::size_t>(n));
    imaging::parallel_ranges(std::size_t(n), [&](std::size_t a, std::size_t b) {
      // Ranges are half-open: b is left out, so neighbours can share a bound without counting it
      // twice.
      for (std::size_t i = a; i < b; ++i) ++covered[i];
    });
    for (const auto& c : covered) QCOMPARE(c.load(), 1);
  }
};

WELK_TEST_CLASS(test_parallel)
#include "test_parallel.moc"
