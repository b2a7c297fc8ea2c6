// Cross-cut slices read from a slab of neighbouring slices: the same voxels as the plain slice,
// in every format with either axis reversed, at odd sizes, across slab ends; other formats and
// volumes are left to the plain path; a display steps through them with the same pictures.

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

template <class T> void every_slice_alike(slice_format f, unsigned ni, unsigned nj, unsigned nk)
{
  const imaging::view3d<T> v = numbered<T>(ni, nj, nk);
  slices::slab_cache cache;
  // Forwards, backwards and jumping, so that slabs are filled, kept and replaced.
  std::vector<unsigned> order;
  for (unsigned i = 0; i < ni; ++i) order.push_back(i);
  for (unsigned i = ni; i-- > 0;) order.push_back(i);
  for (unsigned i = 0; i < ni; i += 37) order.push_back(ni - 1 - i);
  for (unsigned i : order) {
    const std::optional<imaging::view2d<T>> cached = cache.slice(v, i, f);
    QVERIFY(cached);
    QCOMPARE(cached->istep(), std::ptrdiff_t(1));
    QCOMPARE(differs(*cached, imaging::slice(v, i, f)), QString());
  }
}

}  // namespace

class test_slab_cache : public QObject {
  Q_OBJECT

 private slots:
  void same_voxels_as_the_slice_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<bool>("bytes");
    for (const slice_format base : {slice_format::JK, slice_format::KJ})
      for (const bool columns : {false, true})
        for (const bool rows : {false, true}) {
          const slice_format f = imaging::flipped(base, columns, rows);
          const QString name = QString("%1%2%3").arg(base == slice_format::JK ? "JK" : "KJ").arg(columns ? " cols" : "").arg(rows ? " rows" : "");
          QTest::newRow(qPrintable(name + ", 16 bit, 75")) << int(f) << 75u << false;
          QTest::newRow(qPrintable(name + ", 8 bit, 130")) << int(f) << 130u << true;
        }
    QTest::newRow("JK, 16 bit, one slab") << int(slice_format::JK) << 32u << false;
    QTest::newRow("KJ, 8 bit, one slice") << int(slice_format::KJ) << 1u << true;
  }
  void same_voxels_as_the_slice()
  {
    QFETCH(int, format);
    QFETCH(unsigned, ni);
    QFETCH(bool, bytes);
    if (bytes)
      every_slice_alike<std::uint8_t>(slice_format(format), ni, 13, 9);
    else
      every_slice_alike<std::int16_t>(slice_format(format), ni, 11, 7);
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

  // A display showing KJ slices steps through them with the same pictures as mapping each slice
  // on its own; a new image of the same size at the same place is not taken for the old one.
  void display_pictures_alike()
  {
    imaging::view3d<std::int16_t> v = numbered<std::int16_t>(70, 20, 12);
    welk_slice_display d;
    d.set_image(v, 1, 1, 1, slice_format::KJ);
    for (unsigned i = 0; i < v.ni(); ++i) {
      d.set_slice(i);
      d.refresh();
      imaging::view2d<std::uint8_t> expected;
      slices::map_to_byte(imaging::slice(v, i, slice_format::KJ), 0.0, 1.0, expected, false);
      QCOMPARE(differs(d.byte_slice(), expected), QString());
    }
    v.fill(5);
    v(3, 4, 5) = 900;
    d.set_image(v, 1, 1, 1, slice_format::KJ);
    d.set_slice(3);
    d.refresh();
    imaging::view2d<std::uint8_t> expected;
    slices::map_to_byte(imaging::slice(v, 3, slice_format::KJ), 0.0, 1.0, expected, false);
    QCOMPARE(differs(d.byte_slice(), expected), QString());
  }
};

WELK_TEST_CLASS(test_slab_cache)
#include "test_slab_cache.moc"
