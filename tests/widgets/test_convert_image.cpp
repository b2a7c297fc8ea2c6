// Byte image views into QImages: grey, colour and colour-table forms over views of any layout.

#include <QtTest>
#include <cstdint>
#include <iostream>
#include <sstream>

#include "common/console_tee.h"
#include "common/test_registry.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "widgets/zarn_convert_image.h"

using imaging::view2d;
using imaging::view3d;
using byte = std::uint8_t;

namespace {

// Value of pixel (i, j) of plane p in every test picture; distinct across planes.
byte value(unsigned i, unsigned j, unsigned p = 0)
{
  // The factors keep neighbours apart: 37 is odd, so no value repeats within 256 columns of a row,
  // and 85 per plane gives four planes four different values at one pixel. Example: value(4, 2, 2)
  // is 148 + 22 + 3 + 170 = 343, which the mask wraps to 87.
  return byte((i * 37 + j * 11 + 3 + p * 85) & 0xFF);
}

// Captures what is written to std::cerr while it lives.
class cerr_capture {
 public:
  std::string text() const { return text_.str(); }

 private:
  welk_test::stream_capture text_{welk_test::err_tee()};
};

// The same ni x nj x nplanes picture in several memory layouts.
enum class layout {
  contiguous,   // istep 1, jstep ni, planes one after the other
  padded_rows,  // gaps between rows
  flipped_i,    // istep -1
  flipped_j,    // jstep negative
  slice_jk,     // a slice across the first axis of a volume: istep = the volume's jstep
  slice_kj,     // the same, transposed: both steps large
  interleaved,  // planestep 1, istep nplanes
  reversed_planes,  // planestep -1: plane 0 stored last
};

// Each case allocates a store and lays a view over it with its own origin and steps; the loop at
// the end then writes the picture through that view. So (i, j, p) reads the same in every layout
// and only the memory order differs. A store dies at the end of its case, before the loop writes,
// so the handle from memory() has to keep the pixels alive.
view2d<byte> make_view(layout l, unsigned ni, unsigned nj, unsigned np)
{
  view2d<byte> v;
  switch (l) {
    case layout::contiguous: v = view2d<byte>(ni, nj, np); break;
    case layout::padded_rows: {
      // The store is three columns wider than the view and the view takes over its jstep, so with
      // ni = 5 rows start 8 bytes apart and three bytes of each are never part of the picture.
      view2d<byte> store(ni + 3, nj, np);
      v = view2d<byte>(store.memory(), store.top_left_ptr(), ni, nj, np, 1, store.jstep(), store.planestep());
      break;
    }
    case layout::flipped_i: {
      view2d<byte> store(ni, nj, np);
      // The origin is the last byte of the first stored row. With ni = 5, column 0 lies at offset
      // 4 and column 4 at offset 0.
      v = view2d<byte>(store.memory(), store.top_left_ptr() + (ni - 1), ni, nj, np, -1, store.jstep(),
                       store.planestep());
      break;
    }
    case layout::flipped_j: {
      view2d<byte> store(ni, nj, np);
      // The origin is the start of the last stored row, so nj must be at least 1. The casts to a
      // signed type come before the multiplication and the minus sign; negating the unsigned ni
      // would wrap round to a huge positive step.
      v = view2d<byte>(store.memory(), store.top_left_ptr() + std::ptrdiff_t(nj - 1) * ni, ni, nj, np, 1,
                       -std::ptrdiff_t(ni), store.planestep());
      break;
    }
    case layout::slice_jk: {
      // Columns run along j and rows along k of a 4 x ni x nj volume, cut at i = 2.
      view3d<byte> vol(4, ni, nj, np);
      // Bytes beside the slice get a known value, so a conversion that takes a wrong step reads
      // 0xEE there instead of whatever the memory held.
      vol.fill(0xEE);
      v = imaging::slice(vol, 2, imaging::slice_format::JK);
      break;
    }
    case layout::slice_kj: {
      // The last two extents are swapped against the JK case: the slice at i = 1 runs its columns
      // along k and its rows along j, which again gives ni x nj.
      view3d<byte> vol(3, nj, ni, np);
      vol.fill(0xEE);
      v = imaging::slice(vol, 1, imaging::slice_format::KJ);
      break;
    }
    case layout::interleaved: {
      // One plane of ni * np columns holds all samples of a row. With np = 3, plane 2 of pixel (1,
      // 0) lies at offset 1 * 3 + 2 = 5.
      view2d<byte> store(ni * np, nj, 1);
      v = view2d<byte>(store.memory(), store.top_left_ptr(), ni, nj, np, np, store.jstep(), 1);
      break;
    }
    case layout::reversed_planes: {
      view2d<byte> store(ni * np, nj, 1);
      // As above, but counted down from the last sample of each pixel: with np = 3 the bytes of a
      // pixel are planes 2, 1, 0, and plane 0 of pixel 0 is at offset 2.
      v = view2d<byte>(store.memory(), store.top_left_ptr() + (np - 1), ni, nj, np, np, store.jstep(), -1);
      break;
    }
  }
  for (unsigned p = 0; p < np; ++p)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, p) = value(i, j, p);
  return v;
}

}  // namespace

// The macro specialises a Qt template, so it has to stand at global scope and cannot move into the
// unnamed namespace with the enum.
Q_DECLARE_METATYPE(layout)

class test_convert_image : public QObject {
  Q_OBJECT

 private slots:
  void grey_views_of_any_layout_give_the_contiguous_picture_data()
  {
    // The interleaved and reversed layouts are missing here because with a single plane their
    // steps equal those of the contiguous one. Among the extra flipped widths, 50 = 32 + 16 + 2
    // needs both block sizes and single pixels in one row.
    QTest::addColumn<layout>("kind");
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<unsigned>("nj");
    // 5 columns leave padding at the end of each scan line; 8 leave none.
    for (unsigned ni : {5u, 8u}) {
      const QByteArray w = QByteArray::number(ni);
      QTest::newRow("contiguous " + w) << layout::contiguous << ni << 3u;
      QTest::newRow("padded rows " + w) << layout::padded_rows << ni << 3u;
      QTest::newRow("flipped i " + w) << layout::flipped_i << ni << 3u;
      QTest::newRow("flipped j " + w) << layout::flipped_j << ni << 3u;
      QTest::newRow("JK slice " + w) << layout::slice_jk << ni << 3u;
      QTest::newRow("KJ slice " + w) << layout::slice_kj << ni << 3u;
    }
    // Rows stored right to left are turned round 16 and 32 pixels at a time, the rest singly.
    for (unsigned ni : {15u, 16u, 17u, 31u, 32u, 33u, 50u, 65u})
      QTest::newRow("flipped i " + QByteArray::number(ni)) << layout::flipped_i << ni << 2u;
  }
  void grey_views_of_any_layout_give_the_contiguous_picture()
  {
    QFETCH(layout, kind);
    QFETCH(unsigned, ni);
    QFETCH(unsigned, nj);
    const view2d<byte> v = make_view(kind, ni, nj, 1);
    QImage image(2, 2, QImage::Format_ARGB32);  // replaced whole
    zarn_convert_image(v, image);

    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.size(), QSize(int(ni), int(nj)));
    QCOMPARE(image.colorCount(), 256);
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) QCOMPARE(image.pixelIndex(int(i), int(j)), int(value(i, j)));

    // The loop above has already checked the pixels against value(); this compares the image as a
    // whole, colour table included, with the one made from contiguous memory.
    QImage reference;
    zarn_convert_image(make_view(layout::contiguous, ni, nj, 1), reference);
    QCOMPARE(image, reference);
  }

  void grey_table_is_opaque_grey()
  {
    // One row with every byte value once, so that column g shows table entry g.
    view2d<byte> v(256, 1);
    for (unsigned i = 0; i < 256; ++i) v(i, 0) = byte(i);
    QImage image;
    zarn_convert_image(v, image);
    const QList<QRgb> table = image.colorTable();
    QCOMPARE(table.size(), 256);
    // Multiplying by 0x010101 copies g into all three channels: g = 0x80 gives 0xFF808080.
    for (unsigned g = 0; g < 256; ++g) QCOMPARE(table[g], QRgb(0xFF000000u + g * 0x010101u));
    QCOMPARE(image.pixel(0, 0), QRgb(0xFF000000u));
    QCOMPARE(image.pixel(255, 0), QRgb(0xFFFFFFFFu));
    // For an indexed image the answer depends on the table, so a single entry that is not opaque
    // would fail here.
    QVERIFY(!image.hasAlphaChannel());
  }

  void colour_views_of_any_layout_give_the_planar_picture_data()
  {
    QTest::addColumn<layout>("kind");
    QTest::addColumn<unsigned>("ni");
    // 5 columns are fewer than one block of the vectorised rows; 37 are several blocks and a rest.
    for (unsigned ni : {5u, 37u}) {
      const QByteArray w = QByteArray::number(ni);
      QTest::newRow("planar " + w) << layout::contiguous << ni;
      QTest::newRow("padded rows " + w) << layout::padded_rows << ni;
      QTest::newRow("interleaved " + w) << layout::interleaved << ni;
      QTest::newRow("interleaved, planes reversed in memory " + w) << layout::reversed_planes << ni;
      QTest::newRow("flipped i " + w) << layout::flipped_i << ni;
      QTest::newRow("flipped j " + w) << layout::flipped_j << ni;
      QTest::newRow("JK slice " + w) << layout::slice_jk << ni;
      QTest::newRow("KJ slice " + w) << layout::slice_kj << ni;
    }
  }
  void colour_views_of_any_layout_give_the_planar_picture()
  {
    QFETCH(layout, kind);
    QFETCH(unsigned, ni);
    const unsigned nj = 4;
    QImage image;
    zarn_convert_image(make_view(kind, ni, nj, 3), image);
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QCOMPARE(image.size(), QSize(int(ni), int(nj)));
    // Planes 0, 1 and 2 must arrive as red, green and blue; pixel (0, 0) is qRgb(3, 88, 173).
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i)
        QCOMPARE(image.pixel(int(i), int(j)), qRgb(value(i, j, 0), value(i, j, 1), value(i, j, 2)));

    QImage reference;
    zarn_convert_image(make_view(layout::contiguous, ni, nj, 3), reference);
    QCOMPARE(image, reference);
  }

  void colour_plane_0_is_red()
  {
    view2d<byte> v(2, 1, 3);
    v.fill(0);
    v(0, 0, 0) = 255;
    v(1, 0, 2) = 255;
    QImage image;
    zarn_convert_image(v, image);
    // Reads the stored words directly, because pixel() reports RGB32 pixels as opaque whatever
    // their top byte holds. The comparisons thus also require that byte to be 0xFF.
    const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(0));
    QCOMPARE(line[0], QRgb(0xFFFF0000u));
    QCOMPARE(line[1], QRgb(0xFF0000FFu));
  }

  void other_plane_counts_are_refused_data()
  {
    QTest::addColumn<unsigned>("planes");
    QTest::newRow("2") << 2u;
    QTest::newRow("4") << 4u;
  }
  void other_plane_counts_are_refused()
  {
    QFETCH(unsigned, planes);
    // Starts as a valid picture, so that a null image afterwards proves the refusal cleared it.
    QImage image(3, 3, QImage::Format_RGB32);
    std::string said;
    {
      cerr_capture capture;
      zarn_convert_image(make_view(layout::contiguous, 3, 3, planes), image);
      // The text is copied out inside the block, while the capture still exists; the comparison
      // runs once std::cerr is back to normal.
      said = capture.text();
    }
    QCOMPARE(QString::fromStdString(said),
             QString("ERROR zarn_convert_image()\nnumber of planes src_im.nplanes()= %1 not recognised\n")
                 .arg(planes));
    QVERIFY(image.isNull());
  }

  void empty_views_give_null_images_data()
  {
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<unsigned>("nj");
    QTest::addColumn<unsigned>("planes");
    QTest::newRow("no columns, grey") << 0u << 4u << 1u;
    QTest::newRow("no rows, colour") << 4u << 0u << 3u;
    // Zero planes is also a count that is neither 1 nor 3, yet no message is expected: emptiness
    // has to be settled before the number of planes is judged.
    QTest::newRow("default view") << 0u << 0u << 0u;
  }
  void empty_views_give_null_images()
  {
    QFETCH(unsigned, ni);
    QFETCH(unsigned, nj);
    QFETCH(unsigned, planes);
    // A plane count of 0 is the rows' mark for a default-constructed view.
    const view2d<byte> v = planes ? view2d<byte>(ni, nj, planes) : view2d<byte>();
    QImage image(3, 3, QImage::Format_RGB32), table_image(3, 3, QImage::Format_RGB32);
    std::string said;
    {
      cerr_capture capture;
      zarn_convert_image(v, image);
      zarn_convert_image(v, {qRgb(1, 2, 3)}, table_image);
      said = capture.text();
    }
    QVERIFY(image.isNull());
    QVERIFY(table_image.isNull());
    QCOMPARE(QString::fromStdString(said), QString());
  }

  void colour_table_form_uses_plane_0_and_the_callers_table_data()
  {
    QTest::addColumn<layout>("kind");
    QTest::newRow("planar") << layout::contiguous;
    QTest::newRow("interleaved") << layout::interleaved;
    QTest::newRow("KJ slice") << layout::slice_kj;
  }
  void colour_table_form_uses_plane_0_and_the_callers_table()
  {
    QFETCH(layout, kind);
    // Only plane 0 is overwritten with table indices, 0 to 3 in the first row and 3 to 0 in the
    // second. Planes 1 and 2 keep their values from make_view, such as 88 at (0, 0, 1), so reading
    // the wrong plane gives indices beyond the four-entry table.
    view2d<byte> v = make_view(kind, 4, 2, 3);
    for (unsigned i = 0; i < 4; ++i) {
      v(i, 0, 0) = byte(i);
      v(i, 1, 0) = byte(3 - i);
    }
    // Two entries are not opaque, which shows that the caller's alpha is kept and not forced to
    // 0xFF as in the grey table.
    const std::vector<QRgb> table{qRgba(0, 0, 0, 0), qRgba(0, 255, 0, 128), qRgb(255, 0, 0), qRgb(0, 0, 255)};
    QImage image;
    zarn_convert_image(v, table, image);
    QCOMPARE(image.format(), QImage::Format_Indexed8);
    QCOMPARE(image.size(), QSize(4, 2));
    QCOMPARE(image.colorTable(), QList<QRgb>(table.begin(), table.end()));
    for (int i = 0; i < 4; ++i) {
      QCOMPARE(image.pixel(i, 0), table[std::size_t(i)]);
      QCOMPARE(image.pixel(i, 1), table[std::size_t(3 - i)]);
    }
  }
};

WELK_TEST_CLASS(test_convert_image)
#include "test_convert_image.moc"
