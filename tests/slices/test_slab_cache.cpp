// Cross-cut slices read from a slab of neighbouring slices: the same voxels as the plain slice,
// in every format with either axis reversed, for every element size, at odd sizes, across slab
// ends; slabs are filled on workers and read ahead in the direction of the steps; other formats
// and volumes are left to the plain path; a display walking forwards, backwards and jumping shows
// the same pictures; no worker outlives the cache.

#include <QDir>
#include <QtTest>
#include <cstdint>

#include "common/test_registry.h"
#include "imaging/slice.h"
#include "slices/slab_cache.h"
#include "slices/slice_mapping.h"
#include "slices/welk_slice_display.h"

using imaging::slice_format;

namespace {

template <class T> imaging::view3d<T> numbered(unsigned ni, unsigned nj, unsigned nk)
{
  imaging::view3d<T> v(ni, nj, nk);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = T((i * 7 + j * 131 + k * 1031) % 251);
  return v;
}

template <class T> QString differs(const imaging::view2d<T>& a, const imaging::view2d<T>& b)
{
  if (a.ni() != b.ni() || a.nj() != b.nj() || a.nplanes() != b.nplanes())
    return QString("size %1 x %2 against %3 x %4").arg(a.ni()).arg(a.nj()).arg(b.ni()).arg(b.nj());
  for (unsigned j = 0; j < a.nj(); ++j)
    for (unsigned i = 0; i < a.ni(); ++i)
      if (a(i, j) != b(i, j)) return QString("at %1, %2").arg(i).arg(j);
  return {};
}

// The slice from the cache, once its slab is in.
template <class T>
std::optional<imaging::view2d<T>> filled_slice(slices::slab_cache& cache, const imaging::view3d<T>& v, unsigned i, slice_format f)
{
  if (std::optional<imaging::view2d<T>> s = cache.slice(v, i, f)) return s;
  cache.wait_for_fills();
  return cache.slice(v, i, f);
}

template <class T> void every_slice_alike(slice_format f, unsigned ni, unsigned nj, unsigned nk)
{
  const imaging::view3d<T> v = numbered<T>(ni, nj, nk);
  slices::slab_cache cache;
  // Forwards, backwards and jumping, so that slabs are filled, read ahead, kept and replaced.
  std::vector<unsigned> order;
  for (unsigned i = 0; i < ni; ++i) order.push_back(i);
  for (unsigned i = ni; i-- > 0;) order.push_back(i);
  for (unsigned i = 0; i < ni; i += 37) order.push_back(ni - 1 - i);
  for (unsigned i : order) {
    const std::optional<imaging::view2d<T>> cached = filled_slice(cache, v, i, f);
    QVERIFY(cached);
    QCOMPARE(cached->istep(), std::ptrdiff_t(1));
    QCOMPARE(differs(*cached, imaging::slice(v, i, f)), QString());
  }
}

// Threads of this process.
int thread_count() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

}  // namespace

class test_slab_cache : public QObject {
  Q_OBJECT

 private slots:
  void same_voxels_as_the_slice_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<int>("element");
    for (const slice_format base : {slice_format::JK, slice_format::KJ})
      for (const bool columns : {false, true})
        for (const bool rows : {false, true}) {
          const slice_format f = imaging::flipped(base, columns, rows);
          const QString name = QString("%1%2%3").arg(base == slice_format::JK ? "JK" : "KJ").arg(columns ? " cols" : "").arg(rows ? " rows" : "");
          QTest::newRow(qPrintable(name + ", 16 bit, 75")) << int(f) << 75u << 2;
          QTest::newRow(qPrintable(name + ", 8 bit, 130")) << int(f) << 130u << 1;
          QTest::newRow(qPrintable(name + ", float, 40")) << int(f) << 40u << 4;
          QTest::newRow(qPrintable(name + ", double, 21")) << int(f) << 21u << 8;
        }
    QTest::newRow("JK, 16 bit, one slab") << int(slice_format::JK) << 32u << 2;
    QTest::newRow("KJ, 8 bit, one slice") << int(slice_format::KJ) << 1u << 1;
  }
  // Pictures of 37 x 21 pixels (21 x 37 in KJ): whole blocks of the widest transposes and pixels
  // left over after them.
  void same_voxels_as_the_slice()
  {
    QFETCH(int, format);
    QFETCH(unsigned, ni);
    QFETCH(int, element);
    const slice_format f = slice_format(format);
    switch (element) {
      case 1: every_slice_alike<std::uint8_t>(f, ni, 37, 21); break;
      case 2: every_slice_alike<std::int16_t>(f, ni, 37, 21); break;
      case 4: every_slice_alike<float>(f, ni, 37, 21); break;
      default: every_slice_alike<double>(f, ni, 37, 21); break;
    }
  }

  // Two steps the same way read the next slab in that direction, keeping the one left; what is
  // served is the voxels of the slice.
  void read_ahead_in_the_direction_of_the_steps()
  {
    const imaging::view3d<std::int16_t> v = numbered<std::int16_t>(200, 40, 30);
    const slice_format f = slice_format::KJ;
    slices::slab_cache cache;
    QVERIFY(filled_slice(cache, v, 40, f));
    QVERIFY(cache.slice(v, 41, f));
    QVERIFY(cache.slice(v, 42, f));  // forwards: 64 .. 95 is read ahead
    cache.wait_for_fills();
    QVERIFY(cache.slice(v, 64, f));
    QVERIFY(cache.slice(v, 63, f));
    QVERIFY(cache.slice(v, 62, f));  // backwards: 32 .. 63 is still kept, and 0 .. 31 read ahead
    cache.wait_for_fills();
    const std::optional<imaging::view2d<std::int16_t>> s = cache.slice(v, 31, f);
    QVERIFY(s);
    QCOMPARE(differs(*s, imaging::slice(v, 31, f)), QString());
    QVERIFY(filled_slice(cache, v, 199, f));  // the last, short slab
    QVERIFY(cache.slice(v, 198, f));
  }

  // Clearing, replacing the volume and destroying the cache stop the fills under way and wait
  // for them; the voxels written after a clear are those served.
  void no_worker_left_behind()
  {
    const int before = thread_count();
    imaging::view3d<std::uint8_t> v = numbered<std::uint8_t>(256, 300, 300);
    {
      slices::slab_cache cache;
      for (unsigned i = 0; i < 8; ++i) cache.slice(v, i * 32, slice_format::JK);
      cache.clear();
      QCOMPARE(thread_count(), before);
      for (unsigned i = 0; i < 4; ++i) cache.slice(v, i, slice_format::KJ);
      QVERIFY(!cache.slice(v, 4, slice_format::IJ));  // another format shown: its slabs go
      QCOMPARE(thread_count(), before);
      for (unsigned i = 0; i < 8; ++i) cache.slice(v, 100 + i, slice_format::JK);
      const imaging::view3d<std::uint8_t> other = numbered<std::uint8_t>(256, 300, 300);
      cache.slice(other, 100, slice_format::JK);
      cache.slice(other, 101, slice_format::JK);
      cache.wait_for_fills();
      v.fill(9);
      cache.clear();
      const std::optional<imaging::view2d<std::uint8_t>> s = filled_slice(cache, v, 100, slice_format::JK);
      QVERIFY(s);
      QCOMPARE((*s)(3, 4), std::uint8_t(9));
      cache.slice(v, 101, slice_format::JK);
    }
    QCOMPARE(thread_count(), before);
  }

  // Slices along the contiguous axis, volumes not contiguous along i or of several planes, and
  // degenerate volumes take the plain path.
  void left_to_the_plain_path()
  {
    slices::slab_cache cache;
    const imaging::view3d<std::int16_t> v = numbered<std::int16_t>(40, 6, 5);
    for (const slice_format f : {slice_format::IJ, slice_format::JI, slice_format::IK, slice_format::KI})
      QVERIFY(!cache.slice(v, 2, f));
    QVERIFY(!cache.slice(v, 40, slice_format::KJ));
    const imaging::view3d<std::int16_t> turned(v.memory(), const_cast<std::int16_t*>(v.origin_ptr()), 6, 40, 5, 1,
                                               v.jstep(), v.istep(), v.kstep(), v.planestep());
    QVERIFY(!cache.slice(turned, 1, slice_format::KJ));
    QVERIFY(!cache.slice(imaging::view3d<std::int16_t>(8, 6, 5, 2), 1, slice_format::KJ));
    QVERIFY(!cache.slice(imaging::view3d<std::int16_t>(8, 1, 5), 1, slice_format::KJ));
  }

  // A display showing KJ slices walks forwards, backwards and jumps with the same pictures as
  // mapping each slice on its own, whether its slab is in (waited for) or still being read; a new
  // image of the same size at the same place is not taken for the old one.
  void display_pictures_alike()
  {
    imaging::view3d<std::int16_t> v = numbered<std::int16_t>(150, 20, 12);
    welk_slice_display d;
    d.set_image(v, 1, 1, 1, slice_format::KJ);
    std::vector<unsigned> order;
    for (unsigned i = 0; i < v.ni(); ++i) order.push_back(i);
    for (unsigned i = v.ni(); i-- > 0;) order.push_back(i);
    for (unsigned i = 0; i < v.ni(); i += 23) order.push_back(v.ni() - 1 - i);
    for (std::size_t n = 0; n < order.size(); ++n) {
      if (n % 3 == 0) d.wait_for_slabs();
      d.set_slice(order[n]);
      imaging::view2d<std::uint8_t> expected;
      slices::map_to_byte(imaging::slice(v, order[n], slice_format::KJ), 0.0, 1.0, expected, false);
      QCOMPARE(differs(d.byte_slice(), expected), QString());
    }
    d.wait_for_slabs();
    v.fill(5);
    v(3, 4, 5) = 900;
    d.set_image(v, 1, 1, 1, slice_format::KJ);
    for (unsigned i : {3u, 4u, 3u}) {
      d.set_slice(i);
      d.wait_for_slabs();
      d.refresh();
      imaging::view2d<std::uint8_t> expected;
      slices::map_to_byte(imaging::slice(v, i, slice_format::KJ), 0.0, 1.0, expected, false);
      QCOMPARE(differs(d.byte_slice(), expected), QString());
    }
  }
};

WELK_TEST_CLASS(test_slab_cache)
#include "test_slab_cache.moc"
