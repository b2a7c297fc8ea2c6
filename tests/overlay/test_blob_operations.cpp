// The brush, blob selection, recolouring, deleting, copying and hole filling on label slices.

#include <QtTest>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/label_pictures.h"
#include "label_widths.h"
#include "common/test_registry.h"
#include "imaging/flood_fill.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/blob_operations.h"

using label_pictures::byte_slice;
using label_pictures::from_picture;
using label_pictures::picture;
using imaging::slice_format;
using imaging::to_slice_order;
using byte = std::uint8_t;

// QTest carries column values in a QVariant, so the enum must be a declared metatype before
// addColumn<slice_format> or QFETCH can use it. The macro has to stand at global scope, outside
// the namespace below.
Q_DECLARE_METATYPE(slice_format)

namespace {

const QStringList blank_10x8 = {"..........", "..........", "..........", "..........",
                                "..........", "..........", "..........", ".........."};

// Index of voxel (i, j, k) along the normal of format f.
unsigned normal_index(slice_format f, unsigned i, unsigned j, unsigned k)
{
  // The result is dereferenced unchecked, so f must be a format that to_slice_order accepts, such
  // as the six of add_format_rows.
  return to_slice_order<unsigned>(f, {i, j, k})->normal;
}

// Shared by the _data slots of tests that must hold for all three slice directions and both orders
// of the axes within a slice. The column is added first, since rows are streamed into existing
// columns.
void add_format_rows()
{
  QTest::addColumn<slice_format>("format");
  QTest::newRow("IJ") << slice_format::IJ;
  QTest::newRow("JI") << slice_format::JI;
  QTest::newRow("IK") << slice_format::IK;
  QTest::newRow("KI") << slice_format::KI;
  QTest::newRow("JK") << slice_format::JK;
  QTest::newRow("KJ") << slice_format::KJ;
}

// Labels run from 0 to modulo - 1, and voxel (0, 0, 0) is 0 whatever the modulo, so the slice at
// index 0 has an empty pixel in every format. The mask test relies on that to see both ones and
// zeros.
imaging::view3d<byte> patterned_volume(unsigned modulo)
{
  imaging::view3d<byte> v(5, 4, 3);
  for (unsigned k = 0; k < 3; ++k)
    for (unsigned j = 0; j < 4; ++j)
      for (unsigned i = 0; i < 5; ++i) v(i, j, k) = byte((i * 7 + j * 3 + k * 5) % modulo);
  return v;
}

}  // namespace

// QTest runs each private slot as a test and calls the slot of the same name with _data first, to
// supply its rows. In the pictures a string is a row j and a character a column i: '.' is 0, a
// digit is that label and X is 255.
class test_blob_operations : public QObject {
  Q_OBJECT

 private slots:
  // ---- brush ----

  void paint_disk_covers_pixels_strictly_inside_data()
  {
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::addColumn<double>("r");
    QTest::addColumn<QStringList>("expected");
    // The rule is dx * dx + dy * dy < r * r. With r = 1.5 the limit is 2.25: a diagonal neighbour
    // at 2 is in, a pixel two columns away at 4 is out.
    QTest::newRow("voxel centre: 3 x 3")
        << 5.0 << 5.0 << 1.5
        << QStringList{"..........", "..........", "..........", "..........",
                       "....111...", "....111...", "....111...", ".........."};
    // Columns 5 and 6 are 0.5 away and painted; columns 4 and 7 are exactly 1.5 away, and 2.25 <
    // 2.25 fails. A change to <= would widen this row to four columns.
    QTest::newRow("halfway along i: 2 x 3")
        << 5.5 << 5.0 << 1.5
        << QStringList{"..........", "..........", "..........", "..........",
                       ".....11...", ".....11...", ".....11...", ".........."};
    QTest::newRow("halfway along j: 3 x 2")
        << 5.0 << 4.5 << 1.5
        << QStringList{"..........", "..........", "..........", "..........",
                       "....111...", "....111...", "..........", ".........."};
    // The limit is 6.25, so offset (2, 1) with 5 is in and (2, 2) with 8 is out, which rounds off
    // the corners.
    QTest::newRow("radius 2.5")
        << 5.0 << 4.0 << 2.5
        << QStringList{"..........", "..........", "....111...", "...11111..",
                       "...11111..", "...11111..", "....111...", ".........."};
    QTest::newRow("corner pixel")
        << 0.0 << 0.0 << 1.5
        << QStringList{"11........", "11........", "..........", "..........",
                       "..........", "..........", "..........", ".........."};
    // The centre itself lies outside the ten columns. Column 9 is 1.2 away: 1.44 is inside 2.25 in
    // row 5, but 2.44 in the rows next to it is not, so one pixel is left.
    QTest::newRow("past the right edge")
        << 10.2 << 5.0 << 1.5
        << QStringList{"..........", "..........", "..........", "..........",
                       "..........", ".........1", "..........", ".........."};
    QTest::newRow("left of the slice")
        << -0.5 << 5.0 << 1.5
        << QStringList{"..........", "..........", "..........", "..........",
                       "1.........", "1.........", "1.........", ".........."};
    QTest::newRow("far outside") << -30.0 << 40.0 << 1.5 << blank_10x8;
    // Such coordinates fit no integer type and their squares overflow a double, so the disk has to
    // be clipped to the slice before any conversion to a pixel index.
    QTest::newRow("far outside, large") << 1e200 << -1e200 << 1.5 << blank_10x8;
    // Every ordered comparison with a NaN is false, so a range check written as "reject if below
    // or above" would let it through.
    QTest::newRow("not a number") << std::nan("") << 4.0 << 1.5 << blank_10x8;
  }
  void paint_disk_covers_pixels_strictly_inside()
  {
    QFETCH(double, x);
    QFETCH(double, y);
    QFETCH(double, r);
    QFETCH(QStringList, expected);
    byte_slice s = from_picture(blank_10x8);
    blobs::paint_disk(s, x, y, r, 1);
    QCOMPARE(picture(s), expected);
  }

  void paint_disk_writes_every_plane()
  {
    // The third argument gives the slice two planes, and both must receive the same disk. The fill
    // gives the pixels outside the disk a known value to compare with.
    byte_slice s(6, 6, 2);
    s.fill(0);
    blobs::paint_disk(s, 2, 2, 1.5, 3);
    const QStringList square{"......", ".333..", ".333..", ".333..", "......", "......"};
    QCOMPARE(picture(s, 0), square);
    QCOMPARE(picture(s, 1), square);
  }

  void brush_move_of_five_pixels_paints_five_disks()
  {
    byte_slice s = from_picture(blank_10x8);
    blobs::pixel_point last{2, 4};
    // The return value counts disks, and last is updated in place to the point where the stroke
    // goes on. Without a radius argument the result is that of radius 1.5: centres 3 to 7 cover
    // columns 2 to 8 and rows 3 to 5.
    QCOMPARE(blobs::brush_segment(s, last, {7, 4}, 2), std::size_t(5));
    QCOMPARE(last.x, 7.0);
    QCOMPARE(last.y, 4.0);
    // Disks at x = 3 .. 7: none at the start point (it would reach column 1), one at the end.
    QCOMPARE(picture(s), QStringList({"..........", "..........", "..........", "..2222222.",
                                             "..2222222.", "..2222222.", "..........", ".........."}));
  }

  void brush_move_under_a_tenth_paints_nothing_yet()
  {
    byte_slice s = from_picture(blank_10x8);
    blobs::pixel_point last{2, 4};
    // The move is about 0.07 pixel long (0.05 along each axis), below the tenth from which a disk
    // is due.
    QCOMPARE(blobs::brush_segment(s, last, {2.05, 4.05}, 1), std::size_t(0));
    QCOMPARE(picture(s), blank_10x8);
    // The stamps go on from the last disk, not from where the mouse slipped to unpainted.
    QCOMPARE(last.x, 2.0);
    QCOMPARE(last.y, 4.0);
    // Measured from the kept point (2, 4) the way is now about 1.001 pixels, which gives one disk.
    // It lies on the target itself, so last ends at exactly (3, 4.05) and not one unit along the
    // line.
    QCOMPARE(blobs::brush_segment(s, last, {3.0, 4.05}, 1), std::size_t(1));
    QCOMPARE(last.x, 3.0);
    QCOMPARE(last.y, 4.05);
  }

  void a_slow_drag_adds_up_to_a_stroke_data()
  {
    QTest::addColumn<double>("r");
    // The radii differ because the spacing of the disks may depend on the radius, and small moves
    // have to add up for each spacing.
    QTest::newRow("radius 1.5") << 1.5;
    QTest::newRow("radius 5") << 5.0;
    QTest::newRow("radius 20") << 20.0;
  }
  void a_slow_drag_adds_up_to_a_stroke()
  {
    // Moves of 0.05 pixel, as at a high zoom, each too short for a disk of its own: together
    // they paint the whole way, not only the disk of the press.
    QFETCH(double, r);
    byte_slice s(80, 50);
    s.fill(0);
    blobs::pixel_point last{5, 25};
    // The press paints its own disk, because brush_segment leaves out the start point.
    blobs::paint_disk(s, last.x, last.y, r, 1);
    std::size_t disks = 0;
    // Each target is computed from m rather than added up, so rounding does not build up; the last
    // one is 5 + 0.05 * 1000 = 55. If last moved on without a disk being painted, every move would
    // measure 0.05 and no disk would ever come.
    for (int m = 1; m <= 1000; ++m) disks += blobs::brush_segment(s, last, {5 + 0.05 * m, 25}, 1, r);
    QVERIFY(disks > 0);
    // Only the centre row is checked, from the press to the release. A missing disk anywhere shows
    // as a column that is still 0.
    for (unsigned i = 5; i <= 55; ++i) QVERIFY2(s(i, 25) == 1, qPrintable(QString("column %1").arg(i)));
  }

  // Every pixel strictly inside the disk, and nothing else, at sizes from below a pixel to the
  // largest brush, on and off pixel centres, clipped by the slice's edges.
  void paint_disk_at_every_size_data()
  {
    QTest::addColumn<double>("r");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    // The slice is 120 x 110, so (1.7, 108.8) is near its lower left corner and radii from 2 up
    // are cut there on two sides. Radius 50 around the other centres still fits inside.
    for (const double r : {0.5, 1.5, 2.0, 7.3, 50.0}) {
      const QByteArray name = QByteArray::number(r);
      QTest::newRow(name + " on a centre") << r << 60.0 << 55.0;
      QTest::newRow(name + " halfway") << r << 60.5 << 55.5;
      QTest::newRow(name + " off centre") << r << 61.3 << 54.6;
      QTest::newRow(name + " at the edges") << r << 1.7 << 108.8;
    }
  }
  void paint_disk_at_every_size()
  {
    QFETCH(double, r);
    QFETCH(double, x);
    QFETCH(double, y);
    byte_slice s(120, 110);
    s.fill(0);
    blobs::paint_disk(s, x, y, r, 1);
    std::size_t painted = 0;
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) {
        const double dx = double(i) - x, dy = double(j) - y;
        // The same strict test in double as the brush is held to. With r = 2 on a pixel centre,
        // the pixel two columns away gives 4 < 4 and must stay 0.
        const bool inside = dx * dx + dy * dy < r * r;
        // Comparing the two truths catches both errors at once: a pixel missed inside and one
        // painted outside.
        if ((s(i, j) == 1) != inside) QFAIL(qPrintable(QString("pixel (%1, %2)").arg(i).arg(j)));
        painted += inside;
      }
    // Guards against a test that passes because nothing was inside. Radius 0.5 is exempt: halfway
    // between pixels the nearest centres are about 0.71 away, so an empty result is right there.
    QVERIFY(r < 1 || painted > 0);
  }

  // One fast move, diagonal: the disks along it paint every pixel closer to the segment than the
  // guaranteed width (0.8 r, and r - 0.1 from r = 2 on) and nothing as far as r.
  void a_fast_drag_leaves_no_gap_data()
  {
    QTest::addColumn<double>("r");
    QTest::newRow("0.5") << 0.5;
    QTest::newRow("1.5") << 1.5;
    QTest::newRow("2") << 2.0;
    QTest::newRow("7.3") << 7.3;
    QTest::newRow("10") << 10.0;
    QTest::newRow("50") << 50.0;
  }
  void a_fast_drag_leaves_no_gap()
  {
    QFETCH(double, r);
    byte_slice s(260, 220);
    s.fill(0);
    // The stroke is about 174 pixels long, and even radius 50 stays within the 260 x 220 slice, so
    // no gap or overshoot is hidden by clipping.
    const blobs::pixel_point a{60.2, 55.7}, b{197.9, 161.4};
    blobs::pixel_point last = a;
    blobs::paint_disk(s, a.x, a.y, r, 1);  // the press
    // The single call stands for a mouse event that arrives far from the previous one; the spacing
    // along the line is left to brush_segment. Fewer than 100 disks over this length means steps
    // of more than 1.7 pixels.
    const std::size_t disks = blobs::brush_segment(s, last, b, 1, r);
    QVERIFY(disks >= 1);
    // Far fewer disks than pixels along the way for a large brush.
    if (r >= 10) QVERIFY(disks < 100);
    // Between two disks the edge of the stroke dips inwards, so full width is not promised. For r
    // = 1.5 the sure width is 1.2, for r = 7.3 it is 7.2; pixels between that and r may be either
    // value.
    const double covered = r >= 2 ? r - 0.1 : 0.8 * r;
    const double ux = b.x - a.x, uy = b.y - a.y, length2 = ux * ux + uy * uy;
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) {
        // t is the position of the pixel's projection along the segment, 0 at a and 1 at b. The
        // clamp makes d the distance to the nearer end for pixels beyond the ends, so the round
        // caps are checked too.
        const double t = std::clamp(((i - a.x) * ux + (j - a.y) * uy) / length2, 0.0, 1.0);
        const double dx = i - (a.x + t * ux), dy = j - (a.y + t * uy);
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d < covered && s(i, j) != 1) QFAIL(qPrintable(QString("gap at (%1, %2)").arg(i).arg(j)));
        if (d >= r && s(i, j) != 0) QFAIL(qPrintable(QString("painted beyond the radius at (%1, %2)").arg(i).arg(j)));
      }
  }

  void paint_ellipse_scales_the_rows()
  {
    // Rows twice as wide as columns: radius 3.5 in columns is 1.75 rows.
    byte_slice s = from_picture(blank_10x8);
    // The test is dx * dx + (2 * dy) * (2 * dy) < 12.25. In the centre row dx reaches 3, giving 7
    // pixels; one row away dx * dx < 8.25 leaves 5; two rows away 16 is already too much.
    blobs::paint_ellipse(s, 4, 3, 3.5, 2.0, 1);
    QCOMPARE(picture(s), QStringList({"..........", "..........", "..11111...", ".1111111..",
                                      "..11111...", "..........", "..........", ".........."}));
    // Scale 1 is the disk.
    byte_slice d = from_picture(blank_10x8), e = from_picture(blank_10x8);
    // Centre and radius are off the pixel grid, so a difference in rounding or in the strictness
    // of the edge between the two functions would show.
    blobs::paint_disk(d, 4.3, 3.6, 2.7, 2);
    blobs::paint_ellipse(e, 4.3, 3.6, 2.7, 1.0, 2);
    QCOMPARE(picture(e), picture(d));
  }

  void brush_with_zero_erases_every_label()
  {
    byte_slice s = from_picture({"12312", "31231", "23123", "12312"});
    blobs::pixel_point last{0, 1};
    QCOMPARE(blobs::brush_segment(s, last, {2, 1}, 0), std::size_t(2));  // disks at (1, 1) and (2, 1)
    QCOMPARE(picture(s), QStringList({"....2", "....1", "....3", "12312"}));
    // Covers rows 2 and 3 at columns 3 and 4 and is clipped beyond them. It removes the last 3 of
    // row 2 and the 1 and 2 that end row 3, whatever label they had.
    blobs::paint_disk(s, 4, 3, 1.5, 0);
    QCOMPARE(picture(s), QStringList({"....2", "....1", ".....", "123.."}));
  }

  void brush_jump_from_far_away_paints_only_what_reaches_the_slice()
  {
    // About 10^12 steps of one pixel: only those near the slice may cost anything.
    byte_slice s = from_picture(blank_10x8);
    blobs::pixel_point last{-1e12, 4};
    // The count includes the disks that miss the slice, so it has to be worked out rather than
    // gained by looping over them. Only the disks from just left of column 0 up to x = 5 leave
    // paint, in columns 0 to 6.
    QVERIFY(blobs::brush_segment(s, last, {5, 4}, 1) > std::size_t(1e11));
    QCOMPARE(picture(s), QStringList({"..........", "..........", "..........", "1111111...",
                                             "1111111...", "1111111...", "..........", ".........."}));
    // And away again, to a point that is no number: nothing painted, no hang.
    QCOMPARE(blobs::brush_segment(s, last, {std::nan(""), 4}, 2), std::size_t(0));
    // Zero here shows that the invalid point did replace last: from (5, 4) this move would be 5
    // pixels long and paint. The move only sets a valid start at (1, 1), from which the next one
    // is a pixel long and gives one disk.
    QCOMPARE(blobs::brush_segment(s, last, {1, 1}, 2), std::size_t(0));
    QCOMPARE(blobs::brush_segment(s, last, {1, 2}, 2), std::size_t(1));
    QCOMPARE(s(1, 2), byte(2));
  }

  // ---- blobs ----

  void set_blob_recolours_only_the_edge_connected_part()
  {
    byte_slice s = from_picture({"11....", "11....", "..11..", "..111.", "1...1."});
    // Pixel (1, 1) touches (2, 2) only at a corner, so the lower blob keeps its label. Selection
    // and writing are separate steps joined by the list of chords.
    blobs::set_chords_value(s, blobs::select_blob(s, 0, 0), 2);
    QCOMPARE(picture(s), QStringList({"22....", "22....", "..11..", "..111.", "1...1."}));
    // Deleting is recolouring with 0. The pixel at (4, 4) goes too, as it hangs on (4, 3) by an
    // edge, while (0, 4) has no such link and stays.
    blobs::set_chords_value(s, blobs::select_blob(s, 3, 3), 0);  // delete blob
    QCOMPARE(picture(s), QStringList({"22....", "22....", "......", "......", "1....."}));
  }

  void selection_matches_a_marker_fill_chord_for_chord()
  {
    // The winding arms make several chords per row that join only further round, so a search that
    // looks in one direction alone would miss part of the blob.
    const QStringList spiral = {"1111111", "1.....1", "1.111.1", "1.1.1.1", "1.1...1", "1.11111", "1......"};
    const byte_slice s = from_picture(spiral);
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) {
        if (s(i, j) == 0) continue;
        byte_slice copy;
        // The reference fill marks pixels by overwriting them, so every seed needs a fresh copy
        // with its own pixels.
        copy.deep_copy(s);
        std::vector<imaging::chord> reference;
        // The marker 255 must differ from the filled label 1, because the fill tells visited
        // pixels by it.
        imaging::flood_fill4(copy, i, j, byte(1), byte(255), reference);
        QVERIFY2(blobs::select_blob(s, i, j) == reference, qPrintable(QString("seed %1, %2").arg(i).arg(j)));
      }
    QCOMPARE(picture(s), spiral);  // selecting changes nothing
  }

  void selection_of_nothing_data()
  {
    // The seed is signed, so that a click left of or above the slice arrives as a negative number
    // instead of wrapping to a large index.
    QTest::addColumn<long>("i");
    QTest::addColumn<long>("j");
    QTest::newRow("empty voxel") << 1L << 1L;
    QTest::newRow("left of the slice") << -1L << 0L;
    QTest::newRow("above the slice") << 0L << -1L;
    QTest::newRow("right of the slice") << 3L << 0L;
    QTest::newRow("below the slice") << 0L << 3L;
    QTest::newRow("far away") << 100000L << -100000L;
  }
  void selection_of_nothing()
  {
    QFETCH(long, i);
    QFETCH(long, j);
    byte_slice s = from_picture({"111", "1.1", "111"});  // exactly 3 x 3: any stray read is caught
    QVERIFY(blobs::select_blob(s, i, j).empty());
    // An empty selection must pass through set_chords_value unharmed and report 0 changed pixels,
    // so callers need no check between the two calls.
    QCOMPARE(blobs::set_chords_value(s, blobs::select_blob(s, i, j), 2), std::size_t(0));
    QCOMPARE(picture(s), QStringList({"111", "1.1", "111"}));
  }

  void label_255_is_a_blob_like_any_other()
  {
    byte_slice s = from_picture({"XX.X", "X..X", "XXXX", "...."});
    const blobs::chords c = blobs::select_blob(s, 0, 0);
    byte_slice copy;
    copy.deep_copy(s);
    std::vector<imaging::chord> reference;
    // Here 255 is the label itself and cannot serve as marker too, so the reference fill uses 7.
    // The selection must not depend on any label value being free.
    imaging::flood_fill4(copy, 0u, 0u, byte(255), byte(7), reference);
    QVERIFY(c == reference);
    blobs::set_chords_value(s, c, 1);
    QCOMPARE(picture(s), QStringList({"11.1", "1..1", "1111", "...."}));
  }

  void chords_outside_the_slice_are_ignored()
  {
    byte_slice s = from_picture({"....", "...."});
    // A chord is first column, last column, row. {2, 9, 0} is cut to columns 2 and 3, {0, 1, 1}
    // fits, {5, 6, 1} starts past the last column and row 7 does not exist: 2 + 2 = 4 pixels
    // written and counted.
    const blobs::chords c = {{2, 9, 0}, {0, 1, 1}, {5, 6, 1}, {0, 3, 7}};
    QCOMPARE(blobs::set_chords_value(s, c, 3), std::size_t(4));
    QCOMPARE(picture(s), QStringList({"..33", "33.."}));
  }

  void delete_value_clears_one_slice_only_data() { add_format_rows(); }
  void delete_value_clears_one_slice_only()
  {
    QFETCH(slice_format, format);
    imaging::view3d<byte> v(5, 4, 3);
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 5; ++i) v(i, j, k) = byte((i + j + k) % 3 + 1);
    imaging::view3d<byte> before;
    before.deep_copy(v);

    // The slice is a window on the volume's memory, so the deletion is checked in v itself,
    // against the deep copy taken before.
    byte_slice s = imaging::slice(v, 1, format);
    const std::size_t cleared = blobs::delete_value(s, 2);

    std::size_t expected_cleared = 0;
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 5; ++i) {
          // A voxel may change only if it lies in slice 1 of this format and held a 2; every other
          // voxel is compared with its old value, which catches wrong steps between pixels.
          const bool hit = normal_index(format, i, j, k) == 1 && before(i, j, k) == 2;
          expected_cleared += hit;
          QCOMPARE(v(i, j, k), hit ? byte(0) : before(i, j, k));
        }
    QVERIFY(expected_cleared > 0);
    QCOMPARE(cleared, expected_cleared);
  }

  void copy_slice_and_mask_between_slices_of_one_volume_data() { add_format_rows(); }
  void copy_slice_and_mask_between_slices_of_one_volume()
  {
    QFETCH(slice_format, format);
    imaging::view3d<byte> v = patterned_volume(5), before;
    before.deep_copy(v);
    byte_slice dst = imaging::slice(v, 1, format);
    // src looks into the same volume that is written to, so the expected values come from the
    // untouched copy. Otherwise damage to src would go unnoticed.
    const byte_slice src = imaging::slice(v, 2, format), src_before = imaging::slice(before, 2, format);

    QVERIFY(blobs::copy_slice(dst, src));
    for (unsigned j = 0; j < dst.nj(); ++j)
      for (unsigned i = 0; i < dst.ni(); ++i) QCOMPARE(dst(i, j), src_before(i, j));
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 5; ++i)
          if (normal_index(format, i, j, k) != 1) QCOMPARE(v(i, j, k), before(i, j, k));

    // The mask of the slice below: any label becomes 1, and the rest is cleared.
    const byte_slice below = imaging::slice(v, 0, format);
    QVERIFY(blobs::copy_mask(dst, below, 1));
    unsigned ones = 0, zeros = 0;
    for (unsigned j = 0; j < dst.nj(); ++j)
      for (unsigned i = 0; i < dst.ni(); ++i) {
        QCOMPARE(dst(i, j), byte(below(i, j) != 0 ? 1 : 0));
        // Both counts must end above 0, or the mask would be tested on one case only.
        ++(dst(i, j) ? ones : zeros);
      }
    QVERIFY(ones > 0 && zeros > 0);
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 5; ++i)
          if (normal_index(format, i, j, k) != 1) QCOMPARE(v(i, j, k), before(i, j, k));
  }

  void copy_onto_an_overlapping_view_reads_the_old_values()
  {
    // Two windows on one row, shifted by a pixel: a plain forward copy would smear.
    byte_slice row = from_picture({"123456"});
    // left sees 12345 and right sees 23456 of the same six pixels. Copying pixel by pixel from the
    // left would spread the first 1 and give 111111; reading all old values first gives 112345.
    byte_slice left(row.memory(), row.top_left_ptr(), 5, 1, 1, 1, 6, 6);
    byte_slice right(row.memory(), row.top_left_ptr() + 1, 5, 1, 1, 1, 6, 6);
    QVERIFY(blobs::copy_slice(right, left));
    QCOMPARE(picture(row), QStringList({"112345"}));
    QVERIFY(blobs::copy_mask(right, left, 3));
    QCOMPARE(picture(row), QStringList({"133333"}));
    QVERIFY(blobs::copy_slice(row, row));
    QCOMPARE(picture(row), QStringList({"133333"}));
  }

  void copy_between_different_sizes_is_refused()
  {
    byte_slice a = from_picture({"111", "111"}), b = from_picture({"22", "22"});
    // Differing widths make both copies return false before anything is written; the part that
    // would fit is not copied either.
    QVERIFY(!blobs::copy_slice(a, b));
    QVERIFY(!blobs::copy_mask(a, b, 1));
    QCOMPARE(picture(a), QStringList({"111", "111"}));
  }

  // ---- hole filling ----

  void fill_holes_fills_what_the_border_cannot_reach_data()
  {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("value");
    QTest::addColumn<QStringList>("after");
    // The background moves by edges only, so it cannot slip between two ring pixels that meet at a
    // corner. Everything enclosed takes the value, the 2 included.
    QTest::newRow("ring closed by diagonal steps, red inside")
        << QStringList{".......", "..111..", ".1...1.", ".1.2.1.", ".1...1.", "..111..", "......."} << 1
        << QStringList{".......", "..111..", ".11111.", ".11111.", ".11111.", "..111..", "......."};
    QTest::newRow("ring with a one-pixel gap")
        << QStringList{".......", "..1.1..", ".1...1.", ".1.2.1.", ".1...1.", "..111..", "......."} << 1
        << QStringList{".......", "..1.1..", ".1...1.", ".1.2.1.", ".1...1.", "..111..", "......."};
    QTest::newRow("hole open to the border")
        << QStringList{".1.1.", ".1.1.", ".111.", "....."} << 1
        << QStringList{".1.1.", ".1.1.", ".111.", "....."};
    // The empty pixel in the left ring and the 3 in the right one are both filled, while the 3 in
    // the bottom row lies on the border and stays.
    QTest::newRow("every blob of the label")
        << QStringList{"222.222", "2.2.232", "222.222", "...3..."} << 2
        << QStringList{"222.222", "222.222", "222.222", "...3..."};
    QTest::newRow("only that label's holes")
        << QStringList{"11122", "1.12.", "11122"} << 1 << QStringList{"11122", "1112.", "11122"};
    // Only pixels of the given value act as walls. With no 3 in the slice, the centre reaches the
    // border through the 2s, so nothing is a hole.
    QTest::newRow("no pixel of the label")
        << QStringList{"222", "2.2", "222"} << 3 << QStringList{"222", "2.2", "222"};
    QTest::newRow("label 255")
        << QStringList{".....", ".XXX.", ".X2X.", ".XXX."} << 255
        << QStringList{".....", ".XXX.", ".XXX.", ".XXX."};
  }
  void fill_holes_fills_what_the_border_cannot_reach()
  {
    QFETCH(QStringList, before);
    QFETCH(int, value);
    QFETCH(QStringList, after);
    byte_slice s = from_picture(before);
    blobs::fill_holes(s, byte(value));
    QCOMPARE(picture(s), after);
  }

  void fill_blob_holes_fills_the_clicked_blob_only_data()
  {
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<long>("column");
    QTest::addColumn<long>("row");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<int>("changed");
    const QStringList rings = {".........", ".111.111.", ".121.1.1.", ".111.111.", "........."};
    QTest::newRow("red blob inside a green ring, other ring left alone")
        << rings << 1L << 1L << QStringList{".........", ".111.111.", ".111.1.1.", ".111.111.", "........."}
        << 1;
    // The notch in column 1 is open at the top and stays empty. The two pixels at columns 3 and 4
    // of row 1 are enclosed and give the count of 2.
    QTest::newRow("blob touching the border")
        << QStringList{"1.1111", "1.1..1", "111111", "..3..."} << 0L << 0L
        << QStringList{"1.1111", "1.1111", "111111", "..3..."} << 2;
    // The way out of the middle leads through the 2 at column 3 to the border, since only the
    // clicked blob's pixels block it.
    QTest::newRow("walls of another label do not close a hole")
        << QStringList{".....", ".111.", ".1.2.", ".111.", "....."} << 1L << 1L
        << QStringList{".....", ".111.", ".1.2.", ".111.", "....."} << 0;
    QTest::newRow("blob without holes") << QStringList{"..2..", ".222.", "..2.."} << 2L << 1L
                                        << QStringList{"..2..", ".222.", "..2.."} << 0;
    QTest::newRow("click on an empty voxel") << rings << 0L << 0L << rings << 0;
    QTest::newRow("click left of the slice") << rings << -1L << 1L << rings << 0;
    QTest::newRow("click below the slice") << rings << 1L << 5L << rings << 0;
    QTest::newRow("blob of label 255")
        << QStringList{"XXX..", "X1X..", "XXX.."} << 0L << 0L << QStringList{"XXX..", "XXX..", "XXX.."} << 1;
  }
  void fill_blob_holes_fills_the_clicked_blob_only()
  {
    QFETCH(QStringList, before);
    QFETCH(long, column);
    QFETCH(long, row);
    QFETCH(QStringList, after);
    QFETCH(int, changed);
    byte_slice s = from_picture(before);
    QCOMPARE(blobs::fill_blob_holes(s, column, row), std::size_t(changed));
    QCOMPARE(picture(s), after);
  }

  void fill_blob_holes_on_a_slice_of_a_volume_leaves_the_next_slice()
  {
    imaging::view3d<byte> v(5, 5, 2);
    const QStringList ring = {".....", ".111.", ".121.", ".111.", "....."};
    // draw writes through the temporary slice into v, so both slices start with the same ring and
    // the second one can serve as the control.
    for (unsigned k = 0; k < 2; ++k) label_pictures::draw(imaging::slice(v, k, slice_format::IJ), ring);
    byte_slice s0 = imaging::slice(v, 0, slice_format::IJ);
    blobs::fill_blob_holes(s0, 1, 1);
    QCOMPARE(picture(s0), QStringList({".....", ".111.", ".111.", ".111.", "....."}));
    QCOMPARE(picture(imaging::slice(v, 1, slice_format::IJ)), ring);
  }

  // ---- both widths --------------------------------------------------------------------------

  // Every operation writes the value whole on the width that holds it, and on a byte slice a
  // value past 255 is written nowhere: never cut to its low byte (256 would erase, 300 would
  // become 44).
  void operations_keep_the_value_data() { label_widths::add_rows(); }
  void operations_keep_the_value()
  {
    QFETCH(int, width);
    QFETCH(int, value);
    // The width is known only at run time; on_width calls the lambda with a number of the matching
    // type, of which only the type is used. A failed check returns from operations_keep alone, so
    // statements added after this call would still run.
    label_widths::on_width(width, [&](auto zero) { operations_keep<decltype(zero)>(label_widths::label_value(value)); });
  }

  // A copy between slices that interleave in memory reads every 16-bit value before it is
  // overwritten, as with bytes.
  void copy_between_interleaved_16_bit_slices()
  {
    imaging::view3d<std::uint16_t> v(4, 3, 2);
    // Each voxel gets its own value, and the 256 puts all of them beyond a byte, so a copy through
    // 8 bits or from the wrong voxel shows.
    for (unsigned k = 0; k < 2; ++k)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 4; ++i) v(i, j, k) = std::uint16_t(1000 * k + 100 * j + i + 256);
    // These slices are the columns i = 1 and i = 2 of the volume: their address ranges overlap
    // although they share no voxel.
    imaging::view2d<std::uint16_t> dst = imaging::slice(v, 1, slice_format::JK),
                                   src = imaging::slice(v, 2, slice_format::JK);
    QVERIFY(blobs::copy_slice(dst, src));
    for (unsigned k = 0; k < 2; ++k)
      for (unsigned j = 0; j < 3; ++j) QCOMPARE(int(v(1, j, k)), int(1000 * k + 100 * j + 2 + 256));
  }

 private:
  // Runs one value through the operations on pixels of type T, in an order where later steps build
  // on earlier results. In the pictures '1' stands for the value, whatever its size. If T cannot
  // hold it, every step must leave the slice as it was.
  template <class T> void operations_keep(label_widths::label_value value)
  {
    using label_widths::picture_of;
    using label_widths::slice_of;
    const bool fits = label_widths::fits<T>(value);
    // '3' is another label throughout.
    const QStringList start = {"........", ".3......", "........", "..3333..", "..3..3..", "..3333..", "........"};
    auto unchanged = [&](const imaging::view2d<T>& s) { return picture_of(s, value) == start; };

    imaging::view2d<T> s = slice_of<T>(start, value);
    // Over the lone 3, which a value cut to its low byte would erase or recolour.
    blobs::paint_disk(s, 1, 1, 1.5, value);
    if (fits)
      QCOMPARE(picture_of(s, value), QStringList({"111.....", "111.....", "111.....", "..3333..", "..3..3..",
                                                  "..3333..", "........"}));
    else
      QVERIFY(unchanged(s));

    s = slice_of<T>(start, value);
    blobs::pixel_point last{0, 6};
    // Disks of radius 0.5 every half pixel: the pixels whose centres they hit, past the start.
    QCOMPARE(blobs::brush_segment(s, last, {3, 6}, value, 0.5), std::size_t(6));
    // The disks at 0.5, 1.5 and 2.5 have their nearest centres exactly 0.5 away, which is not
    // inside; those at 1, 2 and 3 paint a pixel each. The count is 6 even when the value does not
    // fit, because it counts disks, not pixels.
    QCOMPARE(picture_of(s, value).last(), fits ? QString(".111....") : QString("........"));

    // The ring of 3 takes the value, then its hole is filled with it, then it goes.
    s = slice_of<T>(start, value);
    const blobs::chords ring = blobs::select_blob(s, 2, 3);
    QCOMPARE(int(ring.size()), 4);  // a chord per row, two in the middle row
    // The ring has 4 + 2 + 4 = 10 pixels. The lone 3 at (1, 1) is no part of it and keeps its
    // label.
    QCOMPARE(blobs::set_chords_value(s, ring, value), fits ? std::size_t(10) : std::size_t(0));
    const QStringList recoloured = {"........", ".3......", "........", "..1111..", "..1..1..", "..1111..", "........"};
    if (!fits) {
      QVERIFY(unchanged(s));
      // A value that T cannot hold matches no pixel, so there are no walls to close a hole and
      // nothing to delete; cut to its low byte it might match one.
      QCOMPARE(blobs::fill_holes(s, value), std::size_t(0));
      QCOMPARE(blobs::delete_value(s, value), std::size_t(0));
      imaging::view2d<T> dst = slice_of<T>(start, value);
      QVERIFY(!blobs::copy_mask(dst, s, value));
      QVERIFY(unchanged(dst));
      QVERIFY(unchanged(s));
      return;
    }
    QCOMPARE(picture_of(s, value), recoloured);
    QCOMPARE(blobs::select_blob(s, 3, 5).size(), ring.size());  // a blob of the value itself
    // again needs pixels of its own: if it shared those of s, fill_holes below would fill it as
    // well and fill_blob_holes would report 0 instead of 2.
    imaging::view2d<T> again = s;
    again.deep_copy(s);
    QCOMPARE(blobs::fill_holes(s, value), std::size_t(2));
    QCOMPARE(blobs::fill_blob_holes(again, 2, 3), std::size_t(2));
    const QStringList filled = {"........", ".3......", "........", "..1111..", "..1111..", "..1111..", "........"};
    QCOMPARE(picture_of(s, value), filled);
    QCOMPARE(picture_of(again, value), filled);
    // The 10 ring pixels and the 2 filled ones go together, which shows that the hole was filled
    // with the same full value.
    QCOMPARE(blobs::delete_value(s, value), std::size_t(12));
    QCOMPARE(picture_of(s, value), QStringList({"........", ".3......", "........", "........", "........",
                                                "........", "........"}));

    // The mask of the start's labels in the value.
    imaging::view2d<T> dst = slice_of<T>(start, value);
    // Any label other than 0 counts for the mask, so the lone 3 turns into the value along with
    // the ring, while the ring's hole stays empty.
    QVERIFY(blobs::copy_mask(dst, slice_of<T>(start, value), value));
    QCOMPARE(picture_of(dst, value), QStringList({"........", ".1......", "........", "..1111..", "..1..1..",
                                                  "..1111..", "........"}));
    QVERIFY(blobs::copy_slice(dst, slice_of<T>(recoloured, value)));
    QCOMPARE(picture_of(dst, value), recoloured);
  }
};

// The moc output is included below because the class with Q_OBJECT is defined in a .cpp file;
// without it the meta-object code would be missing at link time.
WELK_TEST_CLASS(test_blob_operations)
#include "test_blob_operations.moc"
