// NIfTI placement: an image is placed by its sform when the sform has a code, and labels saved
// over it carry both of its placements with their codes and units, so that tools going by either
// place the labels where they place the image. NIfTI-2 is read and written too.

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

#include "common/console_tee.h"
#include "common/test_registry.h"
#include "volume_io/nifti_header.h"
#include "volume_io/volume_io.h"

using namespace imaging;
using io_detail::nifti_fields;

namespace {

// Standard error is captured from construction until the object goes, so its scope decides which
// messages are counted. lines() counts newline characters, so text without a closing newline adds
// nothing.
struct cerr_capture {
  welk_test::stream_capture text{welk_test::err_tee()};
  int lines() const
  {
    const std::string s = text.str();
    return int(std::count(s.begin(), s.end(), '\n'));
  }
};

// encodeName gives the bytes the platform uses for file names, so the std::string paths taken by
// load_volume and save_volume name the same file Qt would open.
std::string path_in(const QTemporaryDir& dir, const QString& name)
{
  return QFile::encodeName(dir.filePath(name)).toStdString();
}

// A NIfTI fixture of 16-bit voxels, written byte by byte from the published layouts.
struct fixture {
  // The defaults describe one placement twice: a zero quaternion is no rotation, so the qform with
  // widths 2, 2, 3 and its offsets gives the same matrix as srow. A test that changes one must
  // change the other, unless it wants them to disagree.
  int version = 1;
  bool big_endian = false;
  unsigned n[3] = {4, 5, 3};
  double pixdim[4] = {1, 2, 2, 3};  // qfac, widths
  int qform_code = 1, sform_code = 0;
  double quatern[3] = {0, 0, 0}, qoffset[3] = {-10, -20, -5};
  double srow[12] = {2, 0, 0, -10, 0, 2, 0, -20, 0, 0, 3, -5};
  int units = 10;  // mm, s
  // A slope of 0 means unscaled in NIfTI, so the voxels keep their stored type and inter is not
  // applied.
  double slope = 0, inter = 0;

  // Builds the whole file in memory: header, then voxels. The fields set below are chosen by
  // version and pass through put, which alone knows the byte order; bytes not set stay zero.
  std::string bytes() const
  {
    const bool two = version == 2;
    // The headers are 540 and 348 bytes; the 4 more are the extension flag, left zero for no
    // extensions. Voxels therefore start at 544 or 352, the offsets written into the header below.
    std::string h(two ? 544 : 352, '\0');
    // Writes the low `size` bytes of v, least significant first, or last when big_endian. With dim
    // 3 at offset 40 in two bytes, little-endian puts the 3 at 40 and big-endian puts it at 41.
    // Negative numbers cast to 64 bits keep their two's complement bytes.
    auto put = [&](std::size_t at, std::uint64_t v, int size) {
      for (int b = 0; b < size; ++b) h[at + std::size_t(big_endian ? size - 1 - b : b)] = char(v >> (8 * b));
    };
    // The value is narrowed to float before its bits are copied, so a number such as sqrt(0.5) is
    // rounded in a NIfTI-1 file, while f64 keeps it whole for NIfTI-2.
    auto f32 = [&](std::size_t at, double v) {
      const float f = float(v);
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      put(at, bits, 4);
    };
    auto f64 = [&](std::size_t at, double v) {
      std::uint64_t bits;
      std::memcpy(&bits, &v, 8);
      put(at, bits, 8);
    };
    // dim[0] is the number of dimensions in use; the sizes past the third are 1, so the product of
    // all sizes is still the voxel count.
    const std::int64_t dim[8] = {3, n[0], n[1], n[2], 1, 1, 1, 1};
    if (two) {
      put(0, 540, 4);
      // The length is given because the signature has a zero byte inside it; without it the string
      // would end after "n+2" and replace would shorten the header, moving every later field.
      h.replace(4, 8, std::string("n+2\0\r\n\032\n", 8));
      // Datatype 4 is signed 16-bit, and the next field is its 16 bits per voxel. The NIfTI-1
      // branch sets the same pair at 70 and 72.
      put(12, 4, 2);
      put(14, 16, 2);
      for (std::size_t e = 0; e < 8; ++e) put(16 + 8 * e, std::uint64_t(dim[e]), 8);
      for (std::size_t e = 0; e < 4; ++e) f64(104 + 8 * e, pixdim[e]);
      put(168, 544, 8);
      f64(176, slope);
      f64(184, inter);
      put(344, std::uint64_t(qform_code), 4);
      put(348, std::uint64_t(sform_code), 4);
      for (std::size_t e = 0; e < 3; ++e) f64(352 + 8 * e, quatern[e]), f64(376 + 8 * e, qoffset[e]);
      for (std::size_t e = 0; e < 12; ++e) f64(400 + 8 * e, srow[e]);
      put(500, std::uint64_t(units), 4);
    } else {
      put(0, 348, 4);
      for (std::size_t e = 0; e < 8; ++e) put(40 + 2 * e, std::uint64_t(dim[e]), 2);
      put(70, 4, 2);
      put(72, 16, 2);
      for (std::size_t e = 0; e < 4; ++e) f32(76 + 4 * e, pixdim[e]);
      // NIfTI-1 keeps the voxel offset as a float, where NIfTI-2 has a 64-bit integer.
      f32(108, 352);
      f32(112, slope);
      f32(116, inter);
      // The units field is a single byte here, so byte order does not matter; in NIfTI-2 it is a
      // 4-byte integer and goes through put.
      h[123] = char(units);
      put(252, std::uint64_t(qform_code), 2);
      put(254, std::uint64_t(sform_code), 2);
      for (std::size_t e = 0; e < 3; ++e) f32(256 + 4 * e, quatern[e]), f32(268 + 4 * e, qoffset[e]);
      for (std::size_t e = 0; e < 12; ++e) f32(280 + 4 * e, srow[e]);
      h.replace(344, 4, std::string("n+1\0", 4));
    }
    // Each voxel holds three times its index, i fastest, so a wrong position or byte order shows
    // in the value read: voxel (1, 1, 0) of a 4 x 5 x 3 image has index 5 and holds 15.
    for (unsigned v = 0; v < n[0] * n[1] * n[2]; ++v) {
      const std::size_t at = h.size();
      h.resize(at + 2);
      put(at, std::uint16_t(v * 3), 2);
    }
    return h;
  }

  // The name alone decides the compression: a path ending in .gz becomes one gzip member, any
  // other is written plain. The length test comes first so that size() - 3 cannot wrap round on a
  // short path.
  void write(const std::string& path) const
  {
    const std::string b = bytes();
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".gz") == 0) {
      gzFile gz = gzopen(path.c_str(), "wb");
      gzwrite(gz, b.data(), unsigned(b.size()));
      gzclose(gz);
    } else {
      QFile f(QString::fromStdString(path));
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(b.data(), qint64(b.size()));
    }
  }
};

// Labels with a value at one corner, so that a mirrored axis shows.
view3d<std::uint8_t> corner_labels(unsigned ni, unsigned nj, unsigned nk)
{
  view3d<std::uint8_t> v(ni, nj, nk);
  v(0, 0, 0) = 1;
  // In a 4 x 5 x 3 volume the 2 lies at (3, 0, 0) and the 3 at (0, 4, 2). Mirroring i swaps the
  // places of 1 and 2; mirroring j or k moves the 3.
  v(ni - 1, 0, 0) = 2;
  v(0, nj - 1, nk - 1) = 3;
  return v;
}

// Gives the header's own fields, which the geometry from load_volume does not show one by one. A
// header that cannot be parsed throws with the reason, so callers use the result unchecked.
nifti_fields header_of(const std::string& path)
{
  std::string reason;
  auto f = io_detail::parse_nifti_header(io_detail::read_nifti_head(path), reason);
  if (!f) throw std::runtime_error(path + ": " + reason);
  return *f;
}

}  // namespace

// Qt Test runs a slot once for each row of the slot named like it with _data. Each test works in
// its own temporary folder, so none depends on files left by another.
class test_nifti_placement : public QObject {
  Q_OBJECT

 private slots:
  void placementFollowsSformAndSavedLabelsKeepBoth_data();
  void placementFollowsSformAndSavedLabelsKeepBoth();
  void labelsOverOtherFormatsGetOnePlacement();
  void voxelsAndScaling_data();
  void voxelsAndScaling();
  void largeSizesAreWrittenAsNifti2();
  void attachedFormatsAreCompressed_data();
  void attachedFormatsAreCompressed();
};

void test_nifti_placement::placementFollowsSformAndSavedLabelsKeepBoth_data()
{
  QTest::addColumn<int>("version");
  QTest::addColumn<bool>("big_endian");
  QTest::addColumn<int>("qform_code");
  QTest::addColumn<int>("sform_code");
  // With the shift of 8 mm the sform puts voxel 0 at RAS x = -10 + 8 = -2, which is LPS 2; without
  // it the result is LPS 10.
  QTest::addColumn<double>("shift");      // of the sform against the qform, mm along x
  QTest::addColumn<QString>("saved_as");
  QTest::addColumn<double>("origin_x");   // LPS, of the placement followed
  QTest::addColumn<int>("warnings");
  // The qform places voxel 0 at RAS (-10, -20, -5), LPS (10, 20, -5).
  QTest::newRow("qform only") << 1 << false << 1 << 0 << 0.0 << ".nii" << 10.0 << 0;
  QTest::newRow("both agree") << 1 << false << 1 << 1 << 0.0 << ".nii.gz" << 10.0 << 0;
  QTest::newRow("aligned sform 8 mm off") << 1 << false << 1 << 2 << 8.0 << ".nii.gz" << 2.0 << 1;
  // The placements differ here too, but the qform has no code and so does not count: no warning is
  // expected.
  QTest::newRow("MNI sform, no qform") << 1 << false << 0 << 4 << 8.0 << ".nii" << 2.0 << 0;
  QTest::newRow("big-endian, MNI sform off") << 1 << true << 1 << 4 << 8.0 << ".hdr" << 2.0 << 1;
  QTest::newRow("NIfTI-2, template sform off") << 2 << false << 1 << 5 << 8.0 << ".nii" << 2.0 << 1;
  QTest::newRow("NIfTI-2 big-endian gzip") << 2 << true << 2 << 4 << 8.0 << ".nii.gz" << 2.0 << 1;
}

void test_nifti_placement::placementFollowsSformAndSavedLabelsKeepBoth()
{
  QFETCH(int, version);
  QFETCH(bool, big_endian);
  QFETCH(int, qform_code);
  QFETCH(int, sform_code);
  QFETCH(double, shift);
  QFETCH(QString, saved_as);
  QFETCH(double, origin_x);
  QFETCH(int, warnings);
  QTemporaryDir dir;
  fixture f;
  f.version = version;
  f.big_endian = big_endian;
  f.qform_code = qform_code;
  f.sform_code = sform_code;
  f.units = 10;
  // A qform turned 90 degrees about z (quaternion c = d = 0, b = 0, a rotation by d).
  f.quatern[2] = std::sqrt(0.5);
  // Columns are voxel axes: a step in i becomes (0, 2, 0) and a step in j (-2, 0, 0), the 2 mm
  // widths turned by 90 degrees. The k column needs no change, as the turn is about z.
  f.srow[0] = 0, f.srow[1] = -2, f.srow[4] = 2, f.srow[5] = 0;  // the same turn
  f.srow[3] += shift;
  const std::string image = path_in(dir, version == 2 ? "image2.nii.gz" : "image.nii");
  f.write(image);

  // Declared outside the block so that the volume outlives the capture, which covers this one load
  // and nothing after it.
  std::optional<loaded_volume> loaded;
  {
    cerr_capture err;
    loaded = load_volume(image);
    QVERIFY2(loaded.has_value(), err.text.str().c_str());
    QCOMPARE(err.lines(), warnings);
    if (warnings) QVERIFY(err.text.str().find("follow the sform") != std::string::npos);
  }
  const auto* voxels = dynamic_cast<const view3d<std::int16_t>*>(loaded->image.get());
  QVERIFY(voxels);
  // Stored value 15; read in the wrong byte order it would be 3840.
  QCOMPARE(int((*voxels)(1, 1, 0)), 3 * (1 + 4));
  const volume_geometry& g = loaded->geometry;
  QVERIFY(g.nifti.has_value());
  QCOMPARE(g.origin[0], origin_x);
  QCOMPARE(g.origin[1], 20.0);
  // RAS i axis is +y, so LPS -y; j is -x, so LPS +x.
  QVERIFY(std::fabs(g.direction_at(1, 0) + 1) < 1e-6 && std::fabs(g.direction_at(0, 1) - 1) < 1e-6);
  QCOMPARE(g.widths[0], 2.0);

  // Labels saved over it carry the image's placements exactly.
  const std::string saved = path_in(dir, "labels" + saved_as);
  // The geometry g carries the NIfTI placements from the loaded image to the saved file, which is
  // why g.nifti had to be set.
  QVERIFY(save_volume(corner_labels(4, 5, 3), g, saved));
  const nifti_fields in = header_of(image);
  const nifti_fields out = header_of(saved);
  QCOMPARE(out.version, version);
  QCOMPARE(out.placement.qform_code, qform_code);
  QCOMPARE(out.placement.sform_code, sform_code);
  QCOMPARE(out.placement.xyzt_units, 10);
  // Datatype 2 is unsigned 8-bit: the labels' own type, not the image's 16-bit one.
  QCOMPARE(out.datatype, 2);
  // Compared without a tolerance of the test's own: the fields are to be carried over, not worked
  // out again from the geometry.
  for (std::size_t e = 0; e < 12; ++e) QCOMPARE(out.placement.srow[e], in.placement.srow[e]);
  for (std::size_t e = 0; e < 3; ++e) {
    QCOMPARE(out.placement.quatern[e], in.placement.quatern[e]);
    QCOMPARE(out.placement.qoffset[e], in.placement.qoffset[e]);
  }
  // And read back, they lie where the image lies, voxel for voxel.
  std::optional<loaded_volume> back = load_volume(saved);
  QVERIFY(back);
  QVERIFY(back->geometry.origin == g.origin);
  QVERIFY(back->geometry.direction == g.direction);
  const auto* bytes = dynamic_cast<const view3d<std::uint8_t>*>(back->image.get());
  QVERIFY(bytes && equal(*bytes, corner_labels(4, 5, 3)));
}

void test_nifti_placement::labelsOverOtherFormatsGetOnePlacement()
{
  // No NIfTI image behind them: the geometry as both placements, code 1, millimetres; the
  // quaternion (a mirrored k axis: qfac -1) gives the same matrix as the sform.
  QTemporaryDir dir;
  volume_geometry g;
  g.widths = {0.5, 1.5, 2.5};
  g.origin = {3, -4, 5};
  const double c = std::cos(0.4), s = std::sin(0.4);
  // The determinant is -1, which no quaternion can express. Going from LPS to RAS negates two axes
  // and keeps that sign, so the qform needs qfac -1 in pixdim[0].
  g.direction = {c, -s, 0, s, c, 0, 0, 0, -1};
  const std::string saved = path_in(dir, "l.nii");
  QVERIFY(save_volume(corner_labels(3, 4, 5), g, saved));
  const nifti_fields out = header_of(saved);
  QCOMPARE(out.placement.qform_code, 1);
  QCOMPARE(out.placement.sform_code, 1);
  // 2 is millimetres with no time unit; the 10 in the other test is millimetres plus seconds (2 +
  // 8).
  QCOMPARE(out.placement.xyzt_units, 2);
  QCOMPARE(out.pixdim[0], -1.0);
  QCOMPARE(float(out.placement.srow[3]), -3.0f);  // RAS: x negated
  QCOMPARE(float(out.placement.srow[7]), 4.0f);
  QCOMPARE(float(out.placement.srow[11]), 5.0f);
  // The qform read alone (sform code 0) places the labels the same way.
  nifti_fields qonly = out;
  // Clearing the code on a copy makes the reader take the qform. The tolerances below allow for
  // the matrix being rebuilt from a quaternion stored in single precision.
  qonly.placement.sform_code = 0;
  const auto reading = io_detail::read_nifti_placement(qonly);
  QVERIFY(reading);
  QVERIFY(direction_difference(reading->geometry, g) < 1e-6);
  for (std::size_t d = 0; d < 3; ++d) QVERIFY(std::fabs(reading->geometry.origin[d] - g.origin[d]) < 1e-5);
}

// Gzip files are unpacked whole where they hold one volume as it stands, else read by pieces:
// both give the same voxels, from one gzip member or several.
void test_nifti_placement::voxelsAndScaling_data()
{
  QTest::addColumn<int>("version");
  QTest::addColumn<bool>("big_endian");
  QTest::addColumn<double>("slope");
  QTest::addColumn<QString>("name");
  // Only counts above 1 change how the test writes the file; for 0 and 1 the ending of the name
  // decides.
  QTest::addColumn<int>("members");  // 0: not compressed
  QTest::newRow("nifti-2 little") << 2 << false << 0.0 << "a.nii" << 0;
  QTest::newRow("nifti-2 big, gzip") << 2 << true << 0.0 << "a.nii.gz" << 1;
  QTest::newRow("nifti-2 scaled") << 2 << false << 0.5 << "a.nii" << 0;
  QTest::newRow("nifti-1 little, gzip") << 1 << false << 0.0 << "a.nii.gz" << 1;
  QTest::newRow("nifti-1 big, gzip") << 1 << true << 0.0 << "a.nii.gz" << 1;
  QTest::newRow("nifti-1 scaled, gzip") << 1 << false << 0.5 << "a.nii.gz" << 1;
  QTest::newRow("nifti-1 gzip in members") << 1 << false << 0.0 << "a.nii.gz" << 5;
  QTest::newRow("nifti-1 big, gzip in members") << 1 << true << 0.0 << "a.nii.gz" << 3;
}

void test_nifti_placement::voxelsAndScaling()
{
  QFETCH(int, version);
  QFETCH(bool, big_endian);
  QFETCH(double, slope);
  QFETCH(QString, name);
  QFETCH(int, members);
  QTemporaryDir dir;
  fixture f;
  f.version = version;
  f.big_endian = big_endian;
  f.slope = slope;
  f.inter = slope != 0 ? 1.0 : 0.0;
  const std::string path = path_in(dir, name);
  if (members > 1) {
    // Each stretch of the file a gzip member of its own, as parallel compressors write them.
    const std::string b = f.bytes();
    // The added 1 keeps a remainder from making an extra member. The file is 352 + 120 = 472
    // bytes, so 5 members take 95 bytes each and the last 92, whereas 94 would leave 2 bytes for a
    // sixth. The header itself is split between members.
    const std::size_t stretch = b.size() / std::size_t(members) + 1;
    for (std::size_t at = 0; at < b.size(); at += stretch) {
      // The first stretch creates the file; the others append, and each gzclose ends a member.
      gzFile gz = gzopen(path.c_str(), at ? "ab" : "wb");
      QVERIFY(gz);
      gzwrite(gz, b.data() + at, unsigned(std::min(stretch, b.size() - at)));
      gzclose(gz);
    }
  } else {
    f.write(path);
  }
  std::optional<loaded_volume> loaded = load_volume(path);
  QVERIFY(loaded);
  QCOMPARE(loaded->image->ni(), 4u);
  QCOMPARE(loaded->image->nk(), 3u);
  if (slope != 0) {
    const auto* v = dynamic_cast<const view3d<float>*>(loaded->image.get());
    QVERIFY(v);
    // Voxel (3, 4, 2) is the last, index 59, stored as 177: scaled by 0.5 plus 1 it is 89.5.
    // Scaled voxels are loaded as float, unscaled ones as 16-bit.
    QCOMPARE((*v)(3, 4, 2), float((3 + 4 * 4 + 2 * 20) * 3 * slope + 1.0));
  } else {
    const auto* v = dynamic_cast<const view3d<std::int16_t>*>(loaded->image.get());
    QVERIFY(v);
    QCOMPARE(int((*v)(3, 4, 2)), (3 + 4 * 4 + 2 * 20) * 3);
  }
  // Cut short: refused with one line.
  const std::string cut = path_in(dir, "cut.nii");
  // Only the version is taken from the row; the rest are defaults, so this file is little-endian,
  // unscaled and not compressed. Losing 10 bytes removes the last 5 voxels and leaves the header
  // whole.
  std::string bytes = fixture{version}.bytes();
  bytes.resize(bytes.size() - 10);
  QFile out(QString::fromStdString(cut));
  QVERIFY(out.open(QIODevice::WriteOnly));
  out.write(bytes.data(), qint64(bytes.size()));
  // Closed before loading so that all the bytes are on disk and the shortness is the one intended.
  out.close();
  cerr_capture err;
  QVERIFY(!load_volume(cut));
  QCOMPARE(err.lines(), 1);
}

void test_nifti_placement::largeSizesAreWrittenAsNifti2()
{
  // NIfTI-1 holds sizes up to 32767.
  QTemporaryDir dir;
  view3d<std::uint8_t> v(40000, 1, 2);
  // The marked voxel is the last one, past index 32767 along i, so a size cut down to 16 bits
  // could not give it back.
  v(39999, 0, 1) = 7;
  const std::string path = path_in(dir, "long.nii.gz");
  QVERIFY(save_volume(v, volume_geometry{}, path));
  QCOMPARE(header_of(path).version, 2);
  std::optional<loaded_volume> back = load_volume(path);
  QVERIFY(back);
  const auto* bytes = dynamic_cast<const view3d<std::uint8_t>*>(back->image.get());
  QVERIFY(bytes && equal(*bytes, v));
}

void test_nifti_placement::attachedFormatsAreCompressed_data()
{
  QTest::addColumn<QString>("name");
  QTest::addColumn<QByteArray>("says");
  QTest::newRow("nrrd") << "l.nrrd" << QByteArray("encoding: gzip");
  QTest::newRow("mha") << "l.mha" << QByteArray("CompressedData = True");
  // The two bytes that open every gzip stream; the other rows look for the header line that
  // declares the compression.
  QTest::newRow("nii.gz") << "l.nii.gz" << QByteArray("\x1f\x8b", 2);
}

void test_nifti_placement::attachedFormatsAreCompressed()
{
  QFETCH(QString, name);
  QFETCH(QByteArray, says);
  QTemporaryDir dir;
  const view3d<std::uint8_t> v = corner_labels(64, 64, 64);
  const std::string path = path_in(dir, name);
  QVERIFY(save_volume(v, volume_geometry{}, path));
  QFile f(QString::fromStdString(path));
  QVERIFY(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  QVERIFY(bytes.contains(says));
  // Uncompressed, the voxels alone take 64 x 64 x 64 = 262144 bytes, so this limit fails if the
  // header claims compression but the data is stored plain.
  QVERIFY2(bytes.size() < 20000, QByteArray::number(bytes.size()));
  std::optional<loaded_volume> back = load_volume(path);
  QVERIFY(back);
  const auto* labels = dynamic_cast<const view3d<std::uint8_t>*>(back->image.get());
  QVERIFY(labels && equal(*labels, v));
}

WELK_TEST_CLASS(test_nifti_placement)
#include "test_nifti_placement.moc"
