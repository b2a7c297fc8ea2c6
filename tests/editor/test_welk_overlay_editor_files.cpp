/*
 * Exercises the overlay editor's file handling: images and overlays are loaded, saved and refused,
 * and the tests check voxels, geometry, console lines, signals, label counts and undo state
 * afterwards. The helpers make small byte volumes with a chosen geometry and write them into one
 * temporary folder that the tests share. Each test then builds its own editor and usually loads an
 * image first, since an overlay is fitted to the image in place. Functions ending in _data supply
 * the rows for the test of the same name.
 */
#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <zlib.h>

#include <array>
#include <cmath>
#include <cstring>

#include "common/foreign_volume.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_graphic.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

// Lets a geometry be the type of a test data column: addColumn and QFETCH in
// overlay_placed_elsewhere carry it inside a QVariant, which needs the type declared to Qt.
Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

// Only real_image_and_overlay reads from here, and it skips itself when either of its two files is
// absent. The trailing slash matters, because file names are appended directly.
const QString templates = "/usr/share/mricron/templates/";

using widths = std::array<double, 3>;

// A byte volume whose voxels all differ from their neighbours, labels 0..3 and 255 among them.
volume pattern(unsigned ni, unsigned nj, unsigned nk)
{
  volume v(ni, nj, nk);
  // A step along i, j or k changes the sum by 1, 2 or 3, none of them a multiple of 4, so a slip
  // of one index along one axis changes the label. For example (1, 2, 3) gives 1 + 4 + 9 = 14,
  // which is label 2.
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = byte((i + 2 * j + 3 * k) % 4);
  // The two opposite corners are set after the loop, which would overwrite them. They add labels
  // above 3 that occur once each, so a reversed axis or a lost high value shows. A 6 x 5 x 4
  // pattern therefore holds the six values 0, 1, 2, 3, 200 and 255.
  v(0, 0, 0) = 255;
  v(ni - 1, nj - 1, nk - 1) = 200;
  return v;
}

// Writes the volume into the folder under the given name, whose extension differs between callers
// to get different formats. It returns the full path, or an empty string when saving fails, so
// callers test isEmpty() before they rely on the file. Console output of the save is captured here
// and does not mix with the lines a test counts.
QString write_volume(const QTemporaryDir& dir, const QString& name, const volume& v, const imaging::volume_geometry& g)
{
  const QString path = dir.filePath(name);
  console_capture quiet;
  if (!imaging::save_volume(v, g, QFile::encodeName(path).toStdString())) return QString();
  return path;
}

// Rz(turn) Rx(tilt), in degrees.
imaging::volume_geometry placed(const widths& w, const std::array<double, 3>& origin, double turn = 0, double tilt = 0)
{
  imaging::volume_geometry g;
  g.widths = w;
  g.origin = origin;
  const double pi = 3.14159265358979323846;
  const double c = std::cos(turn * pi / 180), s = std::sin(turn * pi / 180);
  const double ct = std::cos(tilt * pi / 180), st = std::sin(tilt * pi / 180);
  // The matrix is stored row by row, so entry (r, c) is at 3 * r + c and column c is the direction
  // of voxel axis c. With both angles 0 it is the identity; a turn of 30 degrees alone makes the
  // first column (0.866, 0.5, 0).
  g.direction = {c, -s * ct, s * st, s, c * ct, -c * st, 0, st, ct};
  return g;
}

// What any NIfTI-1 reader sees in a file's header, read here with zlib alone: the voxel type,
// the scaling, and the voxel-to-RAS affine of the sform and of the qform.
struct nifti_header {
  bool read = false;
  short datatype = 0, qform_code = 0, sform_code = 0;
  float slope = 0, inter = 0;
  double sform[3][4] = {}, qform[3][4] = {};
};

// Parses the raw header bytes without going through the program's own reader, so that an error
// made the same way in writing and reading cannot cancel out. When the file cannot be opened, is
// too short or has another header size, the result comes back with read still false and callers
// must check that.
nifti_header read_nifti_header(const QString& path)
{
  nifti_header h;
  unsigned char b[348];
  gzFile f = gzopen(QFile::encodeName(path).constData(), "rb");
  if (!f) return h;
  // gzread also passes uncompressed files through unchanged, so the same call serves .nii and
  // .nii.gz.
  const int got = gzread(f, b, sizeof b);
  gzclose(f);
  std::int32_t size = 0;
  std::memcpy(&size, b, 4);
  if (got != int(sizeof b) || size != 348) return h;  // little-endian files only
  // The fields are copied out with memcpy instead of being read through a cast pointer, which
  // would break the alignment and aliasing rules for a char buffer.
  auto f32 = [&](int at) {
    float v;
    std::memcpy(&v, b + at, 4);
    return double(v);
  };
  auto i16 = [&](int at) {
    std::int16_t v;
    std::memcpy(&v, b + at, 2);
    return short(v);
  };
  h.datatype = i16(70);
  h.slope = float(f32(112));
  h.inter = float(f32(116));
  h.qform_code = i16(252);
  h.sform_code = i16(254);
  // Three rows of four floats follow each other, 16 bytes a row. Row 1, column 3, the y offset, is
  // read at 280 + 16 + 12 = 308.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) h.sform[r][c] = f32(280 + 16 * r + 4 * c);
  // The qform: a rotation from its quaternion, columns scaled by pixdim, k negated by qfac.
  const double qb = f32(256), qc = f32(260), qd = f32(264);
  // The file stores three parts of a unit quaternion and the fourth follows from its length being
  // 1. Rounding can push the difference slightly below zero, for instance for a half turn, and the
  // max keeps the square root from giving NaN.
  const double qa = std::sqrt(std::max(0.0, 1.0 - qb * qb - qc * qc - qd * qd));
  const double rot[3][3] = {{qa * qa + qb * qb - qc * qc - qd * qd, 2 * (qb * qc - qa * qd), 2 * (qb * qd + qa * qc)},
                            {2 * (qb * qc + qa * qd), qa * qa + qc * qc - qb * qb - qd * qd, 2 * (qc * qd - qa * qb)},
                            {2 * (qb * qd - qa * qc), 2 * (qc * qd + qa * qb), qa * qa + qd * qd - qb * qb - qc * qc}};
  // A qfac of 0 counts as +1 here, so only a negative value flips the third axis.
  const double qfac = f32(76) < 0 ? -1.0 : 1.0;
  const double scale[3] = {f32(80), f32(84), f32(88) * qfac};
  // Each column of the rotation is scaled by the voxel width along that axis, and the offset goes
  // into column 3. This gives the qform the same layout as the sform, so affine_difference can
  // compare either.
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) h.qform[r][c] = rot[r][c] * scale[c];
    h.qform[r][3] = f32(268 + 4 * r);
  }
  // Set last, so each early return above leaves it false.
  h.read = true;
  return h;
}

// Largest difference between two affines, millimetres (or millimetres per voxel).
double affine_difference(const double a[3][4], const double b[3][4])
{
  // The maximum is taken over all twelve entries, so one wrong entry is enough to exceed the
  // tolerance, however well the others agree.
  double most = 0;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) most = std::max(most, std::fabs(a[r][c] - b[r][c]));
  return most;
}

// For tests in which the image is only the setting: the two lines a load prints would otherwise be
// counted among those of the overlay load under test.
bool load_image_quietly(welk_overlay_editor& e, const QString& path)
{
  console_capture quiet;
  return e.load_image(path);
}

// The tolerance is relative for values above 1 and absolute below: 3.3 may be off by 3.3e-6, and
// 0.5 by 1e-6. A width kept in single precision passes, since 3.3 as a float is off by only about
// 5e-8.
bool close(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

bool same_widths(const widths& a, const widths& b) { return close(a[0], b[0]) && close(a[1], b[1]) && close(a[2], b[2]); }

}  // namespace

// Qt Test runs initTestCase once before the other slots and calls each test once for every row of
// its _data function, if it has one. The files in dir_ outlive a single test, so file names are
// kept distinct or are deliberately rewritten; editors are never shared.
class test_welk_overlay_editor_files : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString small_image_;  // 6 x 5 x 4 bytes, widths 1, 1, 1
  QString odd_widths_;   // 6 x 5 x 4 bytes, widths 0.5, 0.75, 3.3

 private slots:
  void initTestCase()
  {
    // The formats that are not ITK's, as the program registers them at start.
    imaging::register_volume_formats();
    // A failure in this function makes Qt Test leave out the test functions, so they may take the
    // folder and the two image files for granted.
    QVERIFY(dir_.isValid());
    small_image_ = write_volume(dir_, "small.gipl", pattern(6, 5, 4), {1.0, 1.0, 1.0});
    QVERIFY(!small_image_.isEmpty());
    odd_widths_ = write_volume(dir_, "odd_widths.gipl", pattern(6, 5, 4), {0.5, 0.75, 3.3});
    QVERIFY(!odd_widths_.isEmpty());
  }

  void real_image_and_overlay()
  {
    if (!QFile::exists(templates + "ch2.nii.gz") || !QFile::exists(templates + "aal.nii.gz"))
      QSKIP("mricron-data is not installed");
    welk_overlay_editor e;
    // Builds up a history at the start-up size first, so that the checks after the image load have
    // old states that must have been dropped.
    stroke_twice(e);
    QVERIFY(e.undo_button()->isEnabled());

    {
      console_capture console;
      QVERIFY(e.load_image(templates + "ch2.nii.gz"));
      const QStringList out = console_capture::lines(console.out());
      QCOMPARE(out.size(), 2);
      QVERIFY2(out[0].startsWith("Image: "), qPrintable(out[0]));
      QVERIFY(out[0].size() > 7);
      QCOMPARE(out[1], QString("Voxel widths: 1 x 1 x 1"));
    }
    // Must hold before the dynamic_cast to a byte volume below: a failed QCOMPARE returns from the
    // test, so the cast is not dereferenced for another pixel type.
    QCOMPARE(e.image()->format(), imaging::pixel_format::uint8);
    QCOMPARE(e.image()->ni(), 181u);
    QCOMPARE(e.image()->nj(), 217u);
    QCOMPARE(e.image()->nk(), 181u);
    // Figures of the file's voxels, whatever order the reader keeps.
    const volume_summary image = summarise(*dynamic_cast<const volume*>(e.image().get()));
    QCOMPARE(image.nonzero, std::size_t(4151607));
    QCOMPARE(image.sum, std::uint64_t(317151210));
    for (int n = 1; n <= 3; ++n) {
      // Compares addresses, not voxels: each of the three displays has to refer to the very image
      // the editor holds.
      QCOMPARE(e.display()->display(n)->image(), e.image().get());
      QCOMPARE(e.display()->display(n)->wi(), 1.0);
      QCOMPARE(e.display()->display(n)->wk(), 1.0);
    }
    const volume& v = e.overlay().voxels().bytes();
    QCOMPARE(v.ni(), 181u);
    QCOMPARE(v.nj(), 217u);
    QCOMPARE(v.nk(), 181u);
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QCOMPARE(e.overlay().voxel_width(), (widths{1.0, 1.0, 1.0}));
    // The states of the old size are gone: undo cannot bring back a 128 x 128 x 32 overlay.
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
    // Called directly although the button is disabled, to show that the history itself is empty
    // and not merely the button greyed out.
    e.undo();
    QCOMPARE(e.overlay().voxels().ni(), 181u);

    {
      console_capture console;
      QVERIFY(e.load_overlay(templates + "aal.nii.gz"));
      const QStringList out = console_capture::lines(console.out());
      QCOMPARE(out.size(), 3);
      QCOMPARE(out[0], QString("Attempting to cast to image of byte."));
      QVERIFY2(out[1].startsWith("Overlay: "), qPrintable(out[1]));
      QCOMPARE(out[2], QString("Voxel widths: 1 x 1 x 1"));
    }
    const volume_summary labels = summarise(e.overlay().voxels().bytes());
    // Byte values 0 to 116 are 117 different ones, so together with the maximum of 116 this says
    // that the background and each label from 1 to 116 occur.
    QCOMPARE(labels.distinct, 117);
    QCOMPARE(labels.max, 116);
    QCOMPARE(labels.nonzero, std::size_t(1479969));
    QCOMPARE(labels.sum, std::uint64_t(76656511));
    // The loaded labels are the base state: nothing to undo, nothing unsaved, and the first
    // change after them can be undone.
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.modified());
    // A separate copy is needed because the next line edits the overlay's own voxels; a reference
    // would change along with them and the comparison after undo would prove nothing.
    const volume loaded = copy_of(e.overlay().voxels().bytes());
    e.overlay().voxels().bytes()(90, 100, 90) = 3;
    // Writing through bytes() tells the editor nothing. The signal makes it record the change,
    // after which undo has a step to take back to the loaded labels.
    emit e.overlay().big_change_made();
    QVERIFY(e.modified());
    e.undo();
    QVERIFY(imaging::equal(e.overlay().voxels(), loaded));
    QVERIFY(!e.modified());

    // Saved, the labels lie where the image lies, for this program and for any NIfTI reader.
    const QString saved = dir_.filePath("labels.nii.gz");
    {
      console_capture console;
      QVERIFY(e.save_overlay(saved));
      QVERIFY2(console.err().empty(), console.err().c_str());
    }
    const imaging::volume_geometry image_geometry = e.image_geometry();
    QCOMPARE(image_geometry.origin, (std::array<double, 3>{90.0, 125.0, -71.0}));
    // Two checks of the saved file: this one reads it back through the program, and the header
    // comparison further down goes around the program's reader.
    auto back = imaging::load_volume(QFile::encodeName(saved).toStdString());
    QVERIFY(back);
    QVERIFY(imaging::equal(*dynamic_cast<const volume*>(back->image.get()), e.overlay().voxels()));
    QCOMPARE(back->geometry.origin, image_geometry.origin);
    QCOMPARE(back->geometry.direction, image_geometry.direction);
    QCOMPARE(back->geometry.widths, image_geometry.widths);

    const nifti_header image_header = read_nifti_header(templates + "ch2.nii.gz");
    const nifti_header label_header = read_nifti_header(saved);
    QVERIFY(image_header.read && label_header.read);
    QVERIFY(image_header.sform_code > 0);
    // The image's own placements and codes: ch2 has an MNI sform (code 4) and no qform.
    QCOMPARE(label_header.sform_code, image_header.sform_code);
    QCOMPARE(label_header.qform_code, image_header.qform_code);
    QVERIFY2(affine_difference(label_header.sform, image_header.sform) <= 1e-6, "sform");
    // Compared even though its code says it is not in use, so the label file has to agree with the
    // image in these fields too.
    QVERIFY2(affine_difference(label_header.qform, image_header.qform) <= 1e-6, "qform");
    QCOMPARE(label_header.datatype, short(2));  // unsigned char
    // In NIfTI a slope of 0 means no scaling and 1 with intercept 0 changes nothing. With any
    // other pair a reader would turn the label numbers into different values.
    QVERIFY(label_header.slope == 0 || label_header.slope == 1);
    QCOMPARE(label_header.inter, 0.0f);
  }

  void sixteen_bit_overlay()
  {
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, odd_widths_));
    std::vector<std::uint16_t> values;
    // i runs fastest, the order in which the file stores voxels. The values stay within 0 to 3, so
    // narrowing from 16 bits to a byte cannot lose anything and the labels must arrive exactly.
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 6; ++i) values.push_back(std::uint16_t((i + j + 2 * k) % 4));
    const QString path = dir_.filePath("labels16.mha");
    QVERIFY(write_uint16_mha(path, 6, 5, 4, values, 0.5, 0.75, 3.3));

    console_capture console;
    QVERIFY(e.load_overlay(path));
    const volume& v = e.overlay().voxels().bytes();
    QCOMPARE(v.ni(), 6u);
    QCOMPARE(v.nj(), 5u);
    QCOMPARE(v.nk(), 4u);
    QCOMPARE(v.nplanes(), 1u);
    // Walks the list in the same order as it was filled, so v(i, j, k) meets the value written for
    // that very voxel.
    std::size_t n = 0;
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 6; ++i) QCOMPARE(int(v(i, j, k)), int(values[n++]));
    QVERIFY(same_widths(e.overlay().voxel_width(), {0.5, 0.75, 3.3}));
    const QStringList out = console_capture::lines(console.out());
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[2], QString("Voxel widths: 0.5 x 0.75 x 3.3"));
    QVERIFY(console.err().empty());
  }

  // Saving changes whether the labels are modified, not the history: the counts of the last step
  // are not taken a second time.
  void label_statistics_after_a_save()
  {
    welk_overlay_editor e;
    const volume& v = e.overlay().voxels().bytes();
    e.overlay().voxels().bytes()(5, 5, 5) = 1;
    e.overlay().voxels().bytes()(6, 5, 5) = 1;
    // The two voxels were written directly, so the counts follow only once the state is recorded.
    e.record_state();
    QCOMPARE(e.label_statistics()[1], std::uint64_t(2));
    {
      console_capture quiet;
      QVERIFY(e.save_overlay(dir_.filePath("after_save.nii.gz")));
    }
    // A fresh count over the voxels is the yardstick. Had the save applied the last step again,
    // label 1 would stand at 4 instead of 2.
    label_counts full;
    full.count(v);
    QCOMPARE(e.label_statistics(), full);
    QCOMPARE(e.label_statistics()[1], std::uint64_t(2));
  }

  // Loading counts: an image gives an empty overlay (no scan needed), an overlay is counted whole;
  // the records after either, and undo across them, keep the counts equal to a full count.
  void label_statistics_across_loads()
  {
    welk_overlay_editor e;
    QSignalSpy changed(&e, &welk_overlay_editor::label_statistics_changed);
    // This reference is kept across loads that change the overlay's size, so the test relies on
    // the editor replacing the contents of one volume object and not the object itself. full_count
    // reads through it each time and thus sees the present voxels.
    const volume& v = e.overlay().voxels().bytes();
    auto full_count = [&] {
      label_counts c;
      c.count(v);
      return c;
    };
    e.overlay().voxels().bytes()(5, 5, 5) = 1;
    e.record_state();
    QCOMPARE(e.label_statistics()[1], std::uint64_t(1));

    QVERIFY(load_image_quietly(e, odd_widths_));
    QCOMPARE(e.label_statistics()[0], std::uint64_t(6 * 5 * 4));
    QCOMPARE(e.label_statistics(), full_count());
    // Rows are for labels other than the background: with all 120 voxels at 0 there are none.
    QVERIFY(e.label_statistics_rows().empty());

    const QString first = write_volume(dir_, "stats_first.gipl", pattern(6, 5, 4), {0.5, 0.75, 3.3});
    changed.clear();
    {
      console_capture quiet;
      QVERIFY(e.load_overlay(first));
    }
    // A load has to announce the new counts once, not once for emptying the overlay and again for
    // filling it.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(e.label_statistics(), full_count());
    std::vector<label_row> rows = e.label_statistics_rows();
    QCOMPARE(int(rows.size()), 5);  // 1, 2, 3, 200, 255
    // Rows come in ascending label order, so index 3 follows labels 1, 2 and 3. Only one corner
    // voxel carries 200, and its volume is one voxel's: 0.5 * 0.75 * 3.3 = 1.2375 cubic
    // millimetres.
    QCOMPARE(int(rows[3].label), 200);
    QCOMPARE(rows[3].voxels, std::uint64_t(1));
    QVERIFY(close(rows[3].mm3, 0.5 * 0.75 * 3.3));

    // The pattern holds (1 + 2 + 3) % 4 = 2 here, so this moves one voxel from label 2 to label 3.
    // The value 3 also marks the first overlay's history for the check after undo below.
    e.overlay().voxels().bytes()(1, 1, 1) = 3;
    e.record_state();  // the history starts here
    QCOMPARE(e.label_statistics(), full_count());

    // Another overlay while the history runs: counted on its own, and the next record leads
    // from the recorded state to the new one.
    volume second = pattern(6, 5, 4);
    // One label everywhere makes the counts easy to follow: 120 voxels of label 2, then 119 once a
    // voxel is cleared, 120 again after undo and 119 after redo.
    second.fill(2);
    const QString second_path = write_volume(dir_, "stats_second.gipl", second, {0.5, 0.75, 3.3});
    {
      console_capture quiet;
      QVERIFY(e.load_overlay(second_path));
    }
    QCOMPARE(e.label_statistics()[2], std::uint64_t(120));
    e.overlay().voxels().bytes()(0, 0, 0) = 0;
    e.record_state();
    QCOMPARE(e.label_statistics(), full_count());
    QCOMPARE(e.label_statistics()[2], std::uint64_t(119));
    // Undo stops at the loaded overlay: a load starts the history afresh.
    e.undo();
    QCOMPARE(e.label_statistics(), full_count());
    QCOMPARE(e.label_statistics()[2], std::uint64_t(120));
    // The edit of the first overlay left a 3 here. Finding 2 shows that undo returned to the
    // second overlay as loaded and did not reach into the history before it.
    QCOMPARE(int(v(1, 1, 1)), 2);
    QVERIFY(!e.undo_button()->isEnabled());
    e.redo();
    QCOMPARE(e.label_statistics(), full_count());
    QCOMPARE(e.label_statistics()[2], std::uint64_t(119));

    // An image gives an empty overlay, counted without a scan.
    QVERIFY(load_image_quietly(e, small_image_));
    QCOMPARE(e.label_statistics(), full_count());
    QCOMPARE(e.label_statistics()[0], std::uint64_t(6 * 5 * 4));
  }

  // Each row differs from the 6 x 5 x 4 image along a single axis, twice smaller and once larger,
  // so a size check that overlooks one axis fails a row.
  void overlay_of_another_size_data()
  {
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<unsigned>("nj");
    QTest::addColumn<unsigned>("nk");
    QTest::newRow("ni") << 5u << 5u << 4u;
    QTest::newRow("nj") << 6u << 6u << 4u;
    QTest::newRow("nk") << 6u << 5u << 3u;
  }

  void overlay_of_another_size()
  {
    QFETCH(unsigned, ni);
    QFETCH(unsigned, nj);
    QFETCH(unsigned, nk);
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, small_image_));
    const volume drawn = pattern(6, 5, 4);
    // The widths of 1.5 match neither the image's 1 nor the file's 2, so a refused load that still
    // touched the geometry would show.
    e.overlay().set_voxels(drawn, 1.5, 1.5, 1.5);
    const QString path = write_volume(dir_, QString("other%1%2%3.gipl").arg(ni).arg(nj).arg(nk), pattern(ni, nj, nk),
                                      {2.0, 2.0, 2.0});
    QVERIFY(!path.isEmpty());

    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    QStringList asked;
    // Stands in for the user answering no, and collects the texts so the test can check that the
    // question was put exactly once.
    e.set_resample_question([&](const QString& text) {
      asked << text;
      return false;
    });
    {
      console_capture console;
      QVERIFY(!e.load_overlay(path));
      QCOMPARE(console_capture::lines(console.err()).size(), 1);
      QVERIFY(!QString::fromStdString(console.out()).contains("Overlay: "));
    }
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].contains("nearest neighbour"), qPrintable(asked[0]));
    // After a refusal the labels, the widths and the signal count are all as before: the decision
    // has to fall before the overlay is touched.
    QVERIFY(imaging::equal(e.overlay().voxels(), drawn));
    QCOMPARE(e.overlay().voxel_width(), (widths{1.5, 1.5, 1.5}));
    QCOMPARE(changed.count(), 0);

    // Agreed to, the file is resampled into the image's grid: its voxels of 2 mm over the
    // image's of 1 mm, each image voxel taking the file voxel nearest to its centre.
    e.set_resample_question([](const QString&) { return true; });
    {
      console_capture console;
      QVERIFY(e.load_overlay(path));
      const QStringList err = console_capture::lines(console.err());
      QCOMPARE(err.size(), 2);
      QVERIFY2(err[1].endsWith("overlay resampled into the image's grid (nearest neighbour)"), qPrintable(err[1]));
    }
    const volume file = pattern(ni, nj, nk);
    const volume& v = e.overlay().voxels().bytes();
    QCOMPARE(v.ni(), 6u);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 6; ++i) {
          // Image voxel i lies at i mm and file voxel f at 2 f mm, so the nearest is i / 2, with
          // halves rounded up. i = 2 gives 3 / 2 = 1, i = 3 lies midway at 1.5 and gives 2, and i
          // = 5 gives 3.
          const unsigned fi = (i + 1) / 2, fj = (j + 1) / 2, fk = (k + 1) / 2;
          const int want = fi < ni && fj < nj && fk < nk ? int(file(fi, fj, fk)) : 0;
          QCOMPARE(int(v(i, j, k)), want);
        }
  }

  // An overlay stored with its axes in another order or reversed, on the image's very voxels,
  // is reindexed onto the image's grid exactly, with one line; never read index for index.
  void overlay_in_another_axis_order_data()
  {
    QTest::addColumn<QString>("order");
    QTest::newRow("i reversed") << "i-";
    QTest::newRow("i and k swapped") << "ik";
    QTest::newRow("j, k swapped and k reversed") << "jk-";
  }
  void overlay_in_another_axis_order()
  {
    QFETCH(QString, order);
    // Three different widths along axes of three different lengths make a swapped axis visible in
    // the geometry as well as in the voxels.
    const imaging::volume_geometry image_geometry = placed({1.0, 2.0, 3.0}, {10, 20, 30});
    const QString image = write_volume(dir_, "axes_image.mha", pattern(6, 5, 4), image_geometry);
    QVERIFY(!image.isEmpty());
    // The labels the image's voxels should get, and the same stored another way.
    const volume wanted = pattern(6, 5, 4);
    imaging::volume_geometry g = image_geometry;
    const unsigned image_n[3] = {6, 5, 4};
    unsigned n[3] = {6, 5, 4};
    int axis_of[3] = {0, 1, 2};  // file axis -> image axis
    bool back[3] = {false, false, false};
    if (order == "i-") back[0] = true;
    if (order == "ik") axis_of[0] = 2, axis_of[2] = 0;
    if (order == "jk-") axis_of[1] = 2, axis_of[2] = 1, back[2] = true;
    // Describes the stored file axis by axis: file axis a takes the length, width and direction of
    // image axis b, negated when it runs backwards. For "jk-" the file is 6 x 4 x 5 with widths 1,
    // 3, 2, and its third axis points along -j.
    for (int a = 0; a < 3; ++a) {
      const int b = axis_of[a];
      n[a] = image_n[b];
      g.widths[std::size_t(a)] = image_geometry.widths[std::size_t(b)];
      for (int r = 0; r < 3; ++r)
        g.direction[std::size_t(3 * r + a)] = (back[a] ? -1 : 1) * image_geometry.direction_at(r, b);
    }
    volume stored(n[0], n[1], n[2]);
    // The image voxel on which the file's voxel (0, 0, 0) lies; a reversed axis starts from the
    // far end. For "jk-" it is (0, 4, 0), so the file's origin is (10, 20 + 4 * 2, 30) = (10, 28,
    // 30).
    unsigned corner[3] = {0, 0, 0};
    for (int a = 0; a < 3; ++a)
      if (back[a]) corner[axis_of[a]] = image_n[axis_of[a]] - 1;
    const imaging::point3d o = image_geometry.world_of(corner[0], corner[1], corner[2]);
    g.origin = {o.x, o.y, o.z};
    for (unsigned k = 0; k < n[2]; ++k)
      for (unsigned j = 0; j < n[1]; ++j)
        for (unsigned i = 0; i < n[0]; ++i) {
          // Goes through world space, so labels and geometry agree by construction. For "jk-" the
          // file voxel (1, 2, 1) falls on image voxel (1, 3, 2), label (1 + 6 + 6) % 4 = 1. The
          // result is a computed real number, hence the rounding; truncation could land one voxel
          // short.
          const imaging::point3d p = image_geometry.index_of(g.world_of(i, j, k));
          stored(i, j, k) = wanted(unsigned(std::lround(p.x)), unsigned(std::lround(p.y)), unsigned(std::lround(p.z)));
        }
    const QString labels = write_volume(dir_, "axes_labels.nrrd", stored, g);
    QVERIFY(!labels.isEmpty());
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, image));
    // Reindexing loses nothing, so the user must not be consulted; throwing makes any question
    // fail the test. The return type is written out because a body that only throws would be
    // deduced as void.
    e.set_resample_question([](const QString&) -> bool { throw std::logic_error("not to be asked"); });
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    QVERIFY(e.load_overlay(labels));
    QVERIFY(imaging::equal(e.overlay().voxels(), wanted));
    const QStringList err = console_capture::lines(console.err());
    QCOMPARE(err.size(), 1);
    QVERIFY2(err[0].contains("reindexed onto the image's grid"), qPrintable(err[0]));
    QCOMPARE(notices.count(), 1);
  }

  // A NIfTI image whose qform and sform disagree says in the window which one the views follow.
  void nifti_placements_that_disagree_are_named()
  {
    imaging::volume_geometry g;
    // The program's x and y axes run opposite to NIfTI's, so this direction puts the voxel axes
    // along NIfTI's positive axes in the file. The name ends in .nii, uncompressed, so that the
    // header bytes can be patched in place.
    g.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    const QString made = write_volume(dir_, "one_placement.nii", pattern(6, 5, 4), g);
    QVERIFY(!made.isEmpty());
    // Move the sform 6 mm along x, keep its code 1 and the qform as written.
    QFile f(made);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    float x = 0;
    // Row 0, column 3 of the sform, the x offset, in the same layout as read_nifti_header uses.
    std::memcpy(&x, bytes.constData() + 280 + 12, 4);
    x += 6;
    std::memcpy(bytes.data() + 280 + 12, &x, 4);
    // readAll left the position at the end of the file. Without going back, the patched bytes
    // would be appended and the old header would stay in force.
    QVERIFY(f.seek(0));
    f.write(bytes);
    // Closed before the load, so that buffered bytes are in the file when the editor opens it.
    f.close();
    welk_overlay_editor e;
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    QVERIFY(e.load_image(made));
    QCOMPARE(notices.count(), 1);
    const QString text = notices.first().first().toString();
    QVERIFY2(text.startsWith("one_placement.nii: warning: the qform (code 1"), qPrintable(text));
    QVERIFY2(text.contains("the views follow the sform"), qPrintable(text));
    // The +6 mm added to the sform appears as -6 because x changes sign between NIfTI and this
    // program. An origin of 0 would mean that the qform had been followed.
    QCOMPARE(e.image_geometry().origin[0], -6.0);
  }

  // The overlay labels the image's voxels one for one: a file with other widths is loaded, noted,
  // and placed with the image's widths, so that views and clicks keep both in register.
  void overlay_with_other_widths()
  {
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, odd_widths_));
    const volume drawn = pattern(6, 5, 4);
    const QString path = write_volume(dir_, "wide_labels.gipl", drawn, {3.0, 3.0, 3.0});
    QVERIFY(!path.isEmpty());
    console_capture console;
    QVERIFY(e.load_overlay(path));
    QVERIFY(imaging::equal(e.overlay().voxels(), drawn));
    QVERIFY(same_widths(e.overlay().voxel_width(), {0.5, 0.75, 3.3}));
    const QStringList out = console_capture::lines(console.out());
    QCOMPARE(out.size(), 3);
    // The console reports the widths found in the file, 3 x 3 x 3, while the overlay itself has
    // been given the image's. The line on the error channel is the note about that difference.
    QCOMPARE(out[2], QString("Voxel widths: 3 x 3 x 3"));
    QCOMPARE(console_capture::lines(console.err()).size(), 1);

    // A click lands on the voxel the image shows there.
    e.select_tool("delete");
    // The centre of voxel (2, 3, 1) by the image's widths: (1.0, 2.25, 3.3). Had the overlay kept
    // the file's widths of 3, the same point would fall on another voxel.
    const imaging::point3d p(2 * 0.5, 3 * 0.75, 1 * 3.3);
    // The pattern gives (2 + 6 + 3) % 4 = 3 here. The tool needs a label to remove, or the check
    // after the click would pass without the click having done anything.
    QVERIFY(e.overlay().voxels().bytes()(2, 3, 1) != 0);
    click_graphic(qgraphicsitem_cast<welk_overlay_slice_graphic*>(
                      static_cast<QGraphicsItem*>(e.display()->graphics(1).front())),
                  p);
    QCOMPARE(int(e.overlay().voxels().bytes()(2, 3, 1)), 0);
  }

  // An overlay file placed elsewhere than the image (by more than half a voxel, or turned) is
  // loaded over the image's voxels with one warning line giving both geometries; the overlay
  // keeps the image's geometry, so that saving puts the labels where the image is.
  void overlay_placed_elsewhere_data()
  {
    QTest::addColumn<imaging::volume_geometry>("file");
    QTest::addColumn<bool>("warns");
    // With these widths half a voxel is 0.5 mm along x and y but 1 mm along z. A shift of 0.9 mm
    // is therefore still accepted along z, though it would be too much along x.
    const widths w{1.0, 1.0, 2.0};
    QTest::newRow("the same") << placed(w, {10, 20, 30}) << false;
    QTest::newRow("shifted 0.4 mm along x") << placed(w, {10.4, 20, 30}) << false;
    QTest::newRow("shifted 5 mm along x") << placed(w, {15, 20, 30}) << true;
    QTest::newRow("shifted 0.9 mm along z, under half a voxel of 2") << placed(w, {10, 20, 30.9}) << false;
    // One degree moves the far end of the six-voxel row by less than 0.1 mm, so the warning here
    // has to come from the directions and not from the shift.
    QTest::newRow("turned 1 degree") << placed(w, {10, 20, 30}, 1) << true;
  }

  void overlay_placed_elsewhere()
  {
    QFETCH(imaging::volume_geometry, file);
    QFETCH(bool, warns);
    const imaging::volume_geometry image_geometry = placed({1.0, 1.0, 2.0}, {10, 20, 30});
    const QString image = write_volume(dir_, "placed_image.mha", pattern(6, 5, 4), image_geometry);
    const QString labels = write_volume(dir_, "placed_labels.mha", pattern(6, 5, 4), file);
    QVERIFY(!image.isEmpty() && !labels.isEmpty());
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, image));
    console_capture console;
    QVERIFY(e.load_overlay(labels));
    QVERIFY(imaging::equal(e.overlay().voxels(), pattern(6, 5, 4)));
    // Checked in all rows, with or without a warning: the file's placement never replaces the
    // image's.
    QCOMPARE(e.overlay().geometry().origin, image_geometry.origin);
    QCOMPARE(e.overlay().geometry().direction, image_geometry.direction);
    QCOMPARE(console_capture::lines(console.out()).size(), 3);
    const QStringList err = console_capture::lines(console.err());
    QCOMPARE(err.size(), warns ? 1 : 0);
    if (warns) {
      QVERIFY2(err[0].startsWith(labels + ": "), qPrintable(err[0]));
      QVERIFY2(err[0].contains(QString::fromStdString(imaging::describe(file))), qPrintable(err[0]));
      QVERIFY2(err[0].contains(QString::fromStdString(imaging::describe(image_geometry))), qPrintable(err[0]));
    }
  }

  // Saving writes the image's geometry wherever the format holds it.
  void saved_overlay_keeps_the_image_geometry_data()
  {
    QTest::addColumn<QString>("name");
    QTest::newRow("NIfTI") << "turned.nii";
    QTest::newRow("MetaImage") << "turned.mha";
    QTest::newRow("NRRD") << "turned.nrrd";
    QTest::newRow("v3i") << "turned.v3i";
  }

  void saved_overlay_keeps_the_image_geometry()
  {
    QFETCH(QString, name);
    // Unequal widths, a fractional origin and a rotation about two axes leave no entry of the
    // geometry at a default that a writer could drop unnoticed.
    const imaging::volume_geometry g = placed({0.5, 0.75, 3.3}, {-12.5, 40, 7.25}, 30, 10);
    const QString image = write_volume(dir_, "turned_image.nrrd", pattern(6, 5, 4), g);
    QVERIFY(!image.isEmpty());
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, image));
    e.overlay().voxels().bytes()(2, 3, 1) = 3;
    const QString path = dir_.filePath(name);
    {
      console_capture console;
      QVERIFY(e.save_overlay(path));
      QVERIFY2(console.err().empty(), console.err().c_str());
    }
    auto back = imaging::load_volume(QFile::encodeName(path).toStdString());
    QVERIFY(back);
    QCOMPARE(int((*dynamic_cast<const volume*>(back->image.get()))(2, 3, 1)), 3);
    // Formats keep these numbers as text, as floats or, for NIfTI, as a quaternion, so they return
    // slightly rounded. The tolerances allow for that and still catch a sign or an axis exchanged.
    for (int a = 0; a < 3; ++a) QVERIFY(std::fabs(back->geometry.origin[a] - g.origin[a]) <= 1e-3);
    QVERIFY(imaging::direction_difference(back->geometry, g) <= 1e-4);
    QVERIFY(same_widths(back->geometry.widths, g.widths));
  }

  void overlay_file_missing()
  {
    welk_overlay_editor e;
    e.overlay().voxels().bytes()(1, 1, 1) = 2;
    console_capture console;
    // A failed load must leave the overlay as it was, so the label set above and the start-up size
    // of 128 are checked afterwards.
    QVERIFY(!e.load_overlay(dir_.filePath("no such file.gipl")));
    QVERIFY(console.out().empty());
    QCOMPARE(int(e.overlay().voxels().bytes()(1, 1, 1)), 2);
    QCOMPARE(e.overlay().voxels().ni(), 128u);
  }

  // Before any image is loaded the overlay goes over the start-up test volume.
  void overlay_over_test_volume()
  {
    welk_overlay_editor e;
    volume labels(128, 128, 32);
    labels.fill(0);
    labels(100, 20, 30) = 3;
    // Size and widths are those of the start-up volume, so the labels go in voxel for voxel and
    // the single one at (100, 20, 30) must return at the same indices.
    const QString path = write_volume(dir_, "startup_overlay.gipl", labels, {2.0, 2.0, 8.0});
    QVERIFY(!path.isEmpty());
    console_capture console;
    QVERIFY(e.load_overlay(path));
    QCOMPARE(int(e.overlay().voxels().bytes()(100, 20, 30)), 3);
    QCOMPARE(summarise(e.overlay().voxels().bytes()).nonzero, std::size_t(1));
  }

  void save_and_load_again_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("warns");
    QTest::newRow("GIPL") << "seg.gipl" << false;
    QTest::newRow("GIPL as .gpl") << "seg.gpl" << false;
    QTest::newRow("compressed NIfTI") << "seg.nii.gz" << false;
    QTest::newRow("MetaImage") << "seg.mha" << false;
    QTest::newRow("NRRD") << "seg.nrrd" << false;
    QTest::newRow("v3i") << "seg.v3i" << false;
    QTest::newRow("no extension: GIPL with a warning") << "seg" << true;
  }

  void save_and_load_again()
  {
    QFETCH(QString, name);
    QFETCH(bool, warns);
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, odd_widths_));
    const volume drawn = pattern(6, 5, 4);
    e.overlay().set_voxels(drawn, 0.5, 0.75, 3.3);
    const QString path = dir_.filePath(name);
    // Makes the existence check after the save meaningful: a file of that name can then only come
    // from this save.
    QFile::remove(path);

    box_closer box;
    {
      console_capture console;
      QVERIFY(e.save_overlay(path));
      QCOMPARE(!console.err().empty(), warns);
    }
    // The missing extension is worth a console line but not a message box, which is kept for saves
    // that fail.
    QVERIFY(!box.seen);
    QVERIFY(QFile::exists(path));

    // Resets the overlay to the same size with other widths, so that the labels and widths
    // compared below must come from the load and not from what was drawn before.
    e.overlay().set_size(6, 5, 4, 1.0, 1.0, 1.0);
    console_capture console;
    QVERIFY(e.load_overlay(path));
    QVERIFY(imaging::equal(e.overlay().voxels(), drawn));
    QVERIFY(same_widths(e.overlay().voxel_width(), {0.5, 0.75, 3.3}));
    QVERIFY(console.err().empty());
  }

  void failed_save_shows_box()
  {
    welk_overlay_editor e;
    e.overlay().voxels().bytes()(1, 2, 3) = 1;
    const QString path = dir_.filePath("missing folder/seg.gipl");
    // Created before the save, because it has to be in place when the message box opens during
    // save_overlay.
    box_closer box;
    console_capture console;
    QVERIFY(!e.save_overlay(path));
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Save overlay"));
    QVERIFY2(box.text.startsWith("Failed to save overlay to\n" + path + "\ncannot write in "), qPrintable(box.text));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!QFile::exists(path));
    // The labels stay in the editor after the failure, so the user can save them elsewhere.
    QCOMPARE(int(e.overlay().voxels().bytes()(1, 2, 3)), 1);
  }

  // A new image empties the overlay and gives it the image's size and widths, whatever was
  // loaded before.
  void new_image_resets_overlay()
  {
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, small_image_));
    const QString labels = write_volume(dir_, "labels.gipl", pattern(6, 5, 4), {3.0, 3.0, 3.0});
    QVERIFY(!labels.isEmpty());
    {
      console_capture console;
      QVERIFY(e.load_overlay(labels));
    }
    QVERIFY(summarise(e.overlay().voxels().bytes()).nonzero > 0);
    // Two records with a change between them give undo a step to take, which the next image load
    // has to drop.
    e.record_state();
    e.overlay().voxels().bytes()(1, 1, 1) = 3;
    e.record_state();
    QVERIFY(e.undo_button()->isEnabled());

    // Same size, other widths.
    const QString same_size = write_volume(dir_, "same_size.gipl", pattern(6, 5, 4), {1.0, 1.0, 2.5});
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    {
      console_capture console;
      QVERIFY(e.load_image(same_size));
      const QStringList out = console_capture::lines(console.out());
      QCOMPARE(out.size(), 2);
      QCOMPARE(out[1], QString("Voxel widths: 1 x 1 x 2.5"));
    }
    QVERIFY(changed.count() >= 1);
    QCOMPARE(e.overlay().voxels().ni(), 6u);
    QCOMPARE(summarise(e.overlay().voxels().bytes()).nonzero, std::size_t(0));
    QCOMPARE(e.overlay().voxel_width(), (widths{1.0, 1.0, 2.5}));
    QCOMPARE(e.display()->display(1)->wk(), 2.5);
    // Another image, another history, even of the same size.
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.modified());

    // Another size: the overlay follows, and no undo can restore one of the old size.
    const QString bigger = write_volume(dir_, "bigger.gipl", pattern(7, 5, 4), {1.0, 1.0, 1.0});
    {
      console_capture console;
      QVERIFY(e.load_image(bigger));
    }
    QCOMPARE(e.overlay().voxels().ni(), 7u);
    QCOMPARE(e.overlay().voxels().nj(), 5u);
    QCOMPARE(e.overlay().voxels().nk(), 4u);
    QCOMPARE(summarise(e.overlay().voxels().bytes()).nonzero, std::size_t(0));
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
    // A first stroke on the new image starts the history afresh.
    e.overlay().voxels().bytes()(6, 4, 3) = 1;
    e.record_state();
    e.overlay().voxels().bytes()(5, 4, 3) = 1;
    e.record_state();
    e.undo();
    QCOMPARE(int(e.overlay().voxels().bytes()(5, 4, 3)), 0);
    QCOMPARE(int(e.overlay().voxels().bytes()(6, 4, 3)), 1);
    QCOMPARE(e.overlay().voxels().ni(), 7u);
  }

  void failed_image_load_keeps_everything_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");  // not written when empty
    QTest::newRow("missing file") << "missing.gipl" << QByteArray();
    QTest::newRow("text file") << "notes.gipl" << QByteArray("not an image at all\n");
    // The header promises 40 * 40 * 40 = 64000 bytes and three follow, so the failure comes after
    // a valid header has been read. The editor must not have changed anything by then.
    QTest::newRow("truncated MetaImage") << "short.mha"
                                         << QByteArray("ObjectType = Image\nNDims = 3\nDimSize = 40 40 40\n"
                                                       "ElementType = MET_UCHAR\nElementDataFile = LOCAL\nabc");
  }

  void failed_image_load_keeps_everything()
  {
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    const QString path = dir_.filePath(name);
    // An empty array stands for a file that is not to exist, which is how the first row reaches
    // the load with nothing on disk.
    if (!contents.isEmpty()) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(contents);
    }
    welk_overlay_editor e;
    e.overlay().voxels().bytes()(5, 6, 7) = 2;
    e.record_state();
    const volume drawn = copy_of(e.overlay().voxels().bytes());
    // Kept only for comparing addresses: the same pointer afterwards means the editor and its
    // displays still hold the old image, not an equal copy.
    const imaging::view3d_base* image = e.image().get();

    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    {
      console_capture console;
      QVERIFY(!e.load_image(path));
      QVERIFY(console.out().empty());
      QVERIFY(!console.err().empty());
    }
    QCOMPARE(e.image().get(), image);
    QCOMPARE(e.display()->image(), image);
    for (int n = 1; n <= 3; ++n) QCOMPARE(e.display()->display(n)->image(), image);
    QVERIFY(imaging::equal(e.overlay().voxels(), drawn));
    QCOMPARE(e.overlay().voxel_width(), (widths{2.0, 2.0, 8.0}));
    QCOMPARE(changed.count(), 0);
    // Here the history must survive, unlike after a successful image load, which empties it.
    QVERIFY(e.history().can_undo());
    QVERIFY(e.modified());

    // An overlay can still be loaded over the image kept.
    volume labels(128, 128, 32);
    labels.fill(1);
    const QString overlay = write_volume(dir_, "ones.gipl", labels, {2.0, 2.0, 8.0});
    console_capture console;
    QVERIFY(e.load_overlay(overlay));
  }

  // An unsigned 16-bit file, the usual type of MR series, replaces the start-up picture in every
  // view with its own.
  void sixteen_bit_image_is_shown()
  {
    std::vector<std::uint16_t> values;
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 6; ++i) values.push_back(std::uint16_t(100 * (i + 3 * j + 7 * k)));
    const QString path = dir_.filePath("mr16.mha");
    QVERIFY(write_uint16_mha(path, 6, 5, 4, values, 1, 1, 1));
    welk_overlay_editor e;
    // A pixmap's cache key changes when its contents are replaced, so comparing keys tells whether
    // the projection was drawn again without comparing pixels.
    const qint64 projection_before = e.display()->projection()->picture().cacheKey();
    {
      console_capture console;
      QVERIFY(e.load_image(path));
      QCOMPARE(console_capture::lines(console.out()).value(0), QString("Image: vxl_uint_16 volume 6 x 5 x 4, 1 plane"));
    }
    // Display 1 shows the middle IJ slice, k = 2: values 100 (i + 3 j) + 1400, black to white.
    welk_slice_display* ij = e.display()->display(1);
    QCOMPARE(ij->image(), e.image().get());
    const QImage picture = ij->pixmap_item()->pixmap().toImage();
    QCOMPARE(picture.size(), QSize(6, 5));
    QCOMPARE(qGray(picture.pixel(0, 0)), 0);
    QCOMPARE(qGray(picture.pixel(5, 4)), 255);
    // The slice runs from 1400 to 3100, 17 steps of 100. Pixel (1, 2) is 1 + 3 * 2 = 7 steps above
    // black, so its grey is 7 * 255 / 17 = 105.
    QCOMPARE(qGray(picture.pixel(1, 2)), int(7 * 255.0 / 17 + 0.5));
    for (int n = 2; n <= 3; ++n) {
      const welk_slice_display* d = e.display()->display(n);
      // A display with 6 slices cuts across i, so its slice holds 5 * 4 = 20 bytes; the other cuts
      // across j and holds 6 * 4 = 24.
      QCOMPARE(d->byte_slice().size(), std::size_t(d->n_slices() == 6 ? 5 * 4 : 6 * 4));
    }
    QVERIFY(e.display()->projection()->picture().cacheKey() != projection_before);
    QCOMPARE(e.overlay().voxels().ni(), 6u);
  }

  // An image that the views cannot show is refused with one line, and nothing changes: image,
  // pictures, overlay and history.
  void unshowable_image_is_refused()
  {
    welk_overlay_editor e;
    e.overlay().voxels().bytes()(5, 6, 7) = 2;
    e.record_state();
    const volume drawn = copy_of(e.overlay().voxels().bytes());
    const imaging::view3d_base* image = e.image().get();
    // Entries 0 to 2 are the pictures of displays 1 to 3 and entry 3 is the projection's, hence
    // the n - 1 here and below.
    std::array<qint64, 4> pictures{};
    for (int n = 1; n <= 3; ++n) pictures[n - 1] = e.display()->display(n)->pixmap_item()->pixmap().cacheKey();
    pictures[3] = e.display()->projection()->picture().cacheKey();

    imaging::loaded_volume unshowable;
    // Its size differs from the start-up volume's, so an overlay or display that had begun to
    // follow it would be noticed. It goes to show_image directly, which takes a volume already in
    // memory and a name for the message.
    unshowable.image = std::make_shared<foreign_volume>(9, 8, 7);
    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    {
      console_capture console;
      QVERIFY(!e.show_image(unshowable, "odd.nii"));
      QVERIFY(console.out().empty());
      QCOMPARE(console_capture::lines(console.err()),
               QStringList("odd.nii: images of pixel type vxl_uint_16 cannot be shown; image not loaded"));
    }
    QCOMPARE(e.image().get(), image);
    for (int n = 1; n <= 3; ++n) {
      QCOMPARE(e.display()->display(n)->image(), image);
      QCOMPARE(e.display()->display(n)->pixmap_item()->pixmap().cacheKey(), pictures[n - 1]);
    }
    QCOMPARE(e.display()->projection()->picture().cacheKey(), pictures[3]);
    QVERIFY(imaging::equal(e.overlay().voxels(), drawn));
    QCOMPARE(changed.count(), 0);
    // The recorded state is still there, so the refusal came before the history was cleared.
    QVERIFY(!e.history().snapshot().empty());
  }

 private:
  // deep_copy gives the result voxels of its own, which later edits or undo in the editor cannot
  // reach. Tests use it to keep a before state.
  static volume copy_of(const volume& v)
  {
    volume c;
    c.deep_copy(v);
    return c;
  }

  // Leaves two recorded changes in the history. Each voxel is written directly and then announced
  // with big_change_made, the signal on which the editor records a state; without it the undo
  // button would stay disabled.
  static void stroke_twice(welk_overlay_editor& e)
  {
    e.overlay().voxels().bytes()(3, 3, 3) = 1;
    emit e.overlay().big_change_made();
    e.overlay().voxels().bytes()(4, 4, 4) = 1;
    emit e.overlay().big_change_made();
  }
};

// The class uses Q_OBJECT inside a .cpp file, so the code generated by moc is included below,
// after the full class definition it needs. Without that include the class's meta-object would be
// undefined at link time.
WELK_TEST_CLASS(test_welk_overlay_editor_files)
#include "test_welk_overlay_editor_files.moc"
