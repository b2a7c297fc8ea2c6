// The overlay's edits on a plain label volume, without a graphic: what each announces, and the
// gesture state.

#include <QtTest>
#include <array>
#include <new>
#include <string>
#include <cstdint>
#include <vector>

#include "common/test_registry.h"
#include "label_widths.h"
#include "imaging/slice.h"
#include "overlay/overlay_editing.h"

using imaging::slice_format;

Q_DECLARE_METATYPE(imaging::slice_format)

namespace {

// A label volume that records its announcements: whether each came with a box, and the boxes.
struct recording_volume : overlay_volume {
  imaging::label_volume store;
  imaging::view3d<std::uint8_t>& labels;  // the byte storage, while it is bytes
  std::array<double, 3> widths{1.0, 1.0, 1.0};
  imaging::volume_ptr image;
  std::vector<bool> announced;
  std::vector<voxel_box> boxes;

  recording_volume(unsigned ni, unsigned nj, unsigned nk) : store(ni, nj, nk), labels(store.bytes()) {}
  imaging::label_volume& voxels() override { return store; }
  const std::array<double, 3>& voxel_width() const override { return widths; }
  const imaging::volume_ptr* image_ptr() const override { return &image; }
  void announce_change() override { announced.push_back(false); }
  // Refusals said, widenings asked for, and whether the next one fails for memory.
  std::vector<std::string> refusals;
  int widenings = 0;
  bool widening_fails = false;
  void action_refused(const std::string& reason) override { refusals.push_back(reason); }
  void make_room_for(label_value value) override
  {
    ++widenings;
    if (widening_fails) throw std::bad_alloc();
    overlay_volume::make_room_for(value);
  }
  // The labels of slice k of an IJ view as a picture (see label_widths::picture_of).
  QStringList picture(unsigned k, label_value value) const
  {
    return store.visit([&](const auto& v) { return label_widths::picture_of(imaging::slice(v, k, slice_format::IJ), value); });
  }
  void announce_change_in(const voxel_box& box) override
  {
    boxes.push_back(box);
    announced.push_back(true);
  }
};

}  // namespace

class test_overlay_editing : public QObject {
  Q_OBJECT

 private slots:
  // A brush step at pixel (1, 0.2) of slice 2 reaches 2.5 pixels around it: columns 0 .. 4 and
  // rows 0 .. 3 of a 6 x 5 x 5 volume, on the axes of the format.
  void a_brush_step_announces_the_box_it_touched_data()
  {
    QTest::addColumn<slice_format>("format");
    QTest::addColumn<unsigned>("i1");
    QTest::addColumn<unsigned>("j1");
    QTest::addColumn<unsigned>("k1");
    QTest::newRow("IJ") << slice_format::IJ << 4u << 3u << 2u;
    QTest::newRow("JI") << slice_format::JI << 3u << 4u << 2u;
    QTest::newRow("IK") << slice_format::IK << 4u << 2u << 3u;
    QTest::newRow("KI") << slice_format::KI << 3u << 2u << 4u;
    QTest::newRow("JK") << slice_format::JK << 2u << 4u << 3u;
    QTest::newRow("KJ") << slice_format::KJ << 2u << 3u << 4u;
  }
  void a_brush_step_announces_the_box_it_touched()
  {
    QFETCH(slice_format, format);
    QFETCH(unsigned, i1);
    QFETCH(unsigned, j1);
    QFETCH(unsigned, k1);
    recording_volume v(6, 5, 5);
    overlay_editing edit(&v);
    edit.brush_to({format, 2}, {1, 0.2}, true, 3);
    QCOMPARE(int(v.announced.size()), 1);
    QVERIFY(v.announced[0]);
    const voxel_box& b = v.boxes[0];
    // The slice's own axis is 2 .. 2; the other two start at 0.
    QCOMPARE(b.i0, i1 == 2u ? 2u : 0u);
    QCOMPARE(b.j0, j1 == 2u ? 2u : 0u);
    QCOMPARE(b.k0, k1 == 2u ? 2u : 0u);
    QCOMPARE(b.i1, i1);
    QCOMPARE(b.j1, j1);
    QCOMPARE(b.k1, k1);
    // Every painted voxel lies in the box.
    for (unsigned k = 0; k < 5; ++k)
      for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 6; ++i)
          if (v.labels(i, j, k))
            QVERIFY(i >= b.i0 && i <= b.i1 && j >= b.j0 && j <= b.j1 && k >= b.k0 && k <= b.k1);
  }

  // The 3D brush on voxels of 0.8 x 1.2 x 2.5 mm: every voxel strictly inside the ball whose radius
  // is r columns of the slice, in millimetres, on the slice and its neighbours, and nothing else;
  // the announced box holds them all. A move carries the ball along.
  void a_ball_brush_paints_the_voxels_inside_the_ball_data()
  {
    QTest::addColumn<slice_format>("format");
    QTest::newRow("IJ") << slice_format::IJ;
    QTest::newRow("JI") << slice_format::JI;
    QTest::newRow("IK") << slice_format::IK;
    QTest::newRow("KI") << slice_format::KI;
    QTest::newRow("JK") << slice_format::JK;
    QTest::newRow("KJ") << slice_format::KJ;
  }
  void a_ball_brush_paints_the_voxels_inside_the_ball()
  {
    QFETCH(slice_format, format);
    recording_volume v(30, 26, 22);
    v.widths = {0.8, 1.2, 2.5};
    const imaging::along_slice<double> w = *imaging::to_slice_order<double>(format, v.widths);
    overlay_editing edit(&v);
    const double x = 9.3, y = 10.6, r = 6.5;
    const long k0 = 9;
    edit.brush_to({format, k0}, {x, y}, true, 2, brush_shape{r, true});

    const double limit = r * w.column * r * w.column;
    QCOMPARE(int(v.boxes.size()), 1);
    const voxel_box& b = v.boxes[0];
    std::size_t painted = 0, beside = 0;
    for (unsigned k = 0; k < 22; ++k)
      for (unsigned j = 0; j < 26; ++j)
        for (unsigned i = 0; i < 30; ++i) {
          const imaging::along_slice<unsigned> at = *imaging::to_slice_order<unsigned>(format, {i, j, k});
          const double dc = (at.column - x) * w.column, dr = (at.row - y) * w.row,
                       dn = (double(at.normal) - double(k0)) * w.normal;
          const bool inside = dc * dc + dr * dr + dn * dn < limit;
          if ((v.labels(i, j, k) == 2) != inside) QFAIL(qPrintable(QString("voxel (%1, %2, %3)").arg(i).arg(j).arg(k)));
          if (!inside) continue;
          ++painted;
          if (long(at.normal) != k0) ++beside;
          QVERIFY(i >= b.i0 && i <= b.i1 && j >= b.j0 && j <= b.j1 && k >= b.k0 && k <= b.k1);
        }
    QVERIFY(beside > 0);
    QVERIFY(painted > beside);

    // Along a move, on the neighbouring slice too: the point halfway, one slice over.
    const long next = k0 + 1;
    const double mx = x + 6, my = y + 3;
    QVERIFY(w.normal < r * w.column);
    std::array<unsigned, 3> mid = *imaging::to_axis_order<unsigned>(format, {unsigned(mx), unsigned(my), unsigned(next)});
    v.labels(mid[0], mid[1], mid[2]) = 0;
    edit.brush_to({format, k0}, {x + 12, y + 6}, false, 2, brush_shape{r, true});
    QCOMPARE(int(v.labels(mid[0], mid[1], mid[2])), 2);
  }

  // Without the ball the brush stays on its slice, whatever its size.
  void a_disk_brush_stays_on_its_slice()
  {
    recording_volume v(40, 40, 5);
    overlay_editing edit(&v);
    edit.brush_to({slice_format::IJ, 2}, {20, 20}, true, 1, brush_shape{12, false});
    QCOMPARE(int(v.labels(20, 31, 2)), 1);
    QCOMPARE(int(v.labels(20, 32, 2)), 0);
    edit.brush_to({slice_format::IJ, 2}, {25, 22}, false, 1, brush_shape{12, false});
    for (unsigned k : {0u, 1u, 3u, 4u})
      for (unsigned j = 0; j < 40; ++j)
        for (unsigned i = 0; i < 40; ++i) QCOMPARE(int(v.labels(i, j, k)), 0);
    QCOMPARE(v.boxes.back().k0, 2u);
    QCOMPARE(v.boxes.back().k1, 2u);
  }

  // Blob and slice operations announce a change of their whole slice, once; nothing is announced
  // for a slice that is not there.
  void operations_announce_once_and_only_on_a_slice()
  {
    recording_volume v(4, 4, 2);
    overlay_editing edit(&v);
    v.labels(1, 1, 1) = 2;
    const overlay_slice top{slice_format::IJ, 1};
    edit.set_blob_value(top, {1.2, 0.8}, 3);
    QCOMPARE(int(v.labels(1, 1, 1)), 3);
    edit.fill_blob_holes(top, {1, 1});
    edit.delete_value(top, 3);
    QCOMPARE(int(v.labels(1, 1, 1)), 0);
    QCOMPARE(v.announced, std::vector<bool>(3, true));
    for (const voxel_box& b : v.boxes) {
      QCOMPARE((std::array<unsigned, 6>{b.i0, b.i1, b.j0, b.j1, b.k0, b.k1}), (std::array<unsigned, 6>{0, 3, 0, 3, 1, 1}));
    }

    for (long k : {-1L, 2L}) {
      const overlay_slice none{slice_format::IJ, k};
      QCOMPARE(edit.index_of(none), -1L);
      edit.brush_to(none, {1, 1}, true, 1);
      edit.set_blob_value(none, {1, 1}, 1);
      edit.fill_blobs(none, 1);
      edit.grow_blob(none, {1, 1});
      QCOMPARE(edit.label_at(none, {1, 1}), std::uint8_t(0));
    }
    QCOMPARE(int(v.announced.size()), 3);
    QCOMPARE(summed(v.labels), 0u);
  }

  // A gesture ends only once, and only after a press; a cancelled one does not end at all.
  void a_gesture_ends_once_after_its_press()
  {
    recording_volume v(4, 4, 1);
    overlay_editing edit(&v);
    const overlay_slice s{slice_format::IJ, 0};
    edit.move(overlay_action::brush, s, {1, 1}, 0, 0, 1);
    QVERIFY(!edit.release(overlay_action::brush, s, {1, 1}, 0, 0));
    QCOMPARE(summed(v.labels), 0u);

    edit.press(overlay_action::brush, s, {1, 1}, 0, 0, 1);
    edit.move(overlay_action::brush, s, {2, 1}, 0, 0, 1);
    QVERIFY(edit.release(overlay_action::brush, s, {2, 1}, 0, 0));
    QVERIFY(!edit.release(overlay_action::brush, s, {2, 1}, 0, 0));
    QVERIFY(summed(v.labels) > 0u);

    edit.press(overlay_action::grow, s, {1, 1}, 0, 0, 1);
    edit.cancel_gesture();
    QVERIFY(!edit.release(overlay_action::grow, s, {1, 1}, 0, 0));
  }

  // ---- both widths --------------------------------------------------------------------------

  // Every gesture that writes a value writes it whole: byte storage widens first for a value past
  // 255 (and only then), 16-bit storage takes any value; a gesture off the overlay widens nothing.
  void gestures_write_the_value_whole_data() { label_widths::add_rows(); }
  void gestures_write_the_value_whole()
  {
    QFETCH(int, width);
    QFETCH(int, value);
    const label_value v = label_value(value);
    recording_volume vol(8, 6, 3);
    if (width == 2) vol.store.widen();
    const bool widens = width == 1 && v > 255;
    overlay_editing edit(&vol);
    const overlay_slice s{slice_format::IJ, 1};

    edit.brush_to({slice_format::IJ, 3}, {1, 1}, true, v);
    edit.set_blob_value({slice_format::IJ, -1}, {1, 1}, v);
    QCOMPARE(vol.widenings, 0);
    QCOMPARE(vol.store.wide(), width == 2);

    edit.press(overlay_action::brush, s, {1, 1}, 0, 0, v);
    QCOMPARE(vol.store.wide(), width == 2 || widens);
    QCOMPARE(vol.widenings, widens ? 1 : 0);
    edit.move(overlay_action::brush, s, {3, 1}, 0, 0, v);
    QVERIFY(edit.release(overlay_action::brush, s, {3, 1}, 0, 0));
    QCOMPARE(vol.picture(1, v), QStringList({"11111...", "11111...", "11111...", "........", "........", "........"}));
    QCOMPARE(int(edit.label_at(s, {2, 2})), int(v));

    // A blob of 3 recoloured in the value, its hole filled, a mask of it copied, then erased.
    vol.store.set(5, 3, 1, 3);
    vol.store.set(6, 3, 1, 3);
    edit.set_blob_value(s, {5, 3}, v);
    edit.copy_mask_from({slice_format::IJ, 2}, 1, v);
    edit.delete_value(s, v);
    QCOMPARE(vol.picture(1, v), QStringList(6, "........"));
    QCOMPARE(vol.picture(2, v), QStringList({"11111...", "11111...", "11111...", ".....11.", "........", "........"}));
    QCOMPARE(vol.widenings, widens ? 1 : 0);
  }

  // A threshold's brighter part is the blob's label + 1: a blob of 255 in byte storage widens it
  // at the press and splits into 255 and 256; a blob of 65535 has no label above it, so the
  // press says why in one line and changes nothing.
  void threshold_above_255_and_at_65535_data()
  {
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("wide");
    QTest::newRow("255 in bytes") << 255 << false;
    QTest::newRow("255 in 16 bits") << 255 << true;
    QTest::newRow("2035") << 2035 << true;
    QTest::newRow("65535") << 65535 << true;
  }
  void threshold_above_255_and_at_65535()
  {
    QFETCH(int, value);
    QFETCH(bool, wide);
    const label_value v = label_value(value);
    recording_volume vol(6, 3, 1);
    auto image = std::make_shared<imaging::view3d<float>>(6, 3, 1);
    image->fill(0);
    for (unsigned i = 1; i <= 4; ++i) (*image)(i, 1, 0) = float(i);
    vol.image = image;
    if (wide) vol.store.widen();
    for (unsigned i = 1; i <= 4; ++i) vol.store.set(i, 1, 0, v);
    overlay_editing edit(&vol);
    const overlay_slice s{slice_format::IJ, 0};
    edit.press(overlay_action::threshold, s, {2, 1}, 100, 0, 1);
    QVERIFY(edit.release(overlay_action::threshold, s, {2, 1}, 100, 0));
    QVERIFY(vol.store.wide());
    if (v == 65535) {
      QCOMPARE(vol.picture(0, v), QStringList({"......", ".1111.", "......"}));
      QCOMPARE(int(vol.refusals.size()), 1);
      QCOMPARE(QString::fromStdString(vol.refusals[0]), QString(blobs::no_brighter_label_reason));
      QVERIFY(!QString::fromStdString(vol.refusals[0]).contains('\n'));
      QVERIFY(vol.announced.empty());
    } else {
      QCOMPARE(vol.picture(0, v), QStringList({"......", ".11++.", "......"}));
      QVERIFY(vol.refusals.empty());
    }
  }

  // A widening that runs out of memory throws out of the gesture with the voxels as they were,
  // for the caller's out-of-memory path.
  void a_failed_widening_changes_nothing()
  {
    recording_volume vol(5, 5, 2);
    vol.store.set(2, 2, 0, 3);
    vol.widening_fails = true;
    overlay_editing edit(&vol);
    const overlay_slice s{slice_format::IJ, 0};
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, edit.press(overlay_action::brush, s, {1, 1}, 0, 0, 300));
    QVERIFY_THROWS_EXCEPTION(std::bad_alloc, edit.set_blob_value(s, {2, 2}, 2035));
    QVERIFY(!vol.store.wide());
    QCOMPARE(vol.picture(0, 300), QStringList({".....", ".....", "..3..", ".....", "....."}));
    QVERIFY(vol.announced.empty());
    // Values that fit need no widening.
    edit.set_blob_value(s, {2, 2}, 255);
    QCOMPARE(int(vol.store.at(2, 2, 0)), 255);
  }

 private:
  static unsigned summed(const imaging::view3d<std::uint8_t>& v)
  {
    unsigned sum = 0;
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) sum += v(i, j, k);
    return sum;
  }
};

WELK_TEST_CLASS(test_overlay_editing)
#include "test_overlay_editing.moc"
