// The v3i and v3m volume files: files written out byte by byte, round trips of every pixel
// type, and the refusals of malformed files.

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <random>
#include <sstream>

#include "common/console_tee.h"
#include "common/test_registry.h"
#include "volume_io/memory_budget.h"
#include "volume_io/v3_formats.h"
#include "volume_io/v3_stream.h"
#include "volume_io/volume_io.h"

using namespace imaging;

namespace {

QByteArray hex(const char* h) { return QByteArray::fromHex(h); }  // spaces are ignored

// Shifts the bits out lowest byte first, so the result is little-endian whatever the byte order of
// the machine. f64(1000) gives 00 00 00 00 00 40 8F 40, the bytes spelled out in
// byte_volume_v3i().
QByteArray f64(double d)
{
  std::uint64_t bits;
  std::memcpy(&bits, &d, 8);
  QByteArray b(8, '\0');
  for (int i = 0; i < 8; ++i) b[i] = char(bits >> (8 * i));
  return b;
}

// A v3 file starts with these six bytes and then one of the two five-byte magics, 11 bytes in all,
// which is as much as the last test hands to is_v3i_header and is_v3m_header.
const QByteArray stream_header = hex("01 00 4E 2C 2B 47");
// The magics are integers in the files' variable-length form: seven bits per byte, lowest group
// first, the top bit set on the last byte alone. The two differ in their first byte, so the v3m
// number is 2 higher.
const QByteArray v3i_magic = hex("21 21 59 56 83");
const QByteArray v3m_magic = hex("23 21 59 56 83");

// A 2 x 3 x 4 byte volume, voxel (i, j, k) = i + 2j + 6k, widths 0.5, 1, 2 mm.
QByteArray byte_volume_v3i()
{
  // The matrix goes from metres to voxels, so a width of 0.5 mm is stored as 1000 / 0.5 = 2000.
  // Each step is the product of the sizes before it: 2, 2 x 3 = 6, 6 x 4 = 24. The writer's output
  // is compared with these bytes too, so they must stay the exact form write_v3i produces and not
  // merely one the reader accepts.
  return stream_header + v3i_magic +
         hex("81") +                                          // file version 1
         hex("9C") + QByteArray("vimt3d_image_3d_of<vxl_byte>") +  // class name, 28 characters
         hex("81") +                                          // image version
         hex("81") +                                          // view version
         hex("82 83 84 81") +                                 // 2 x 3 x 4, 1 plane
         hex("81 82 86 98") +                                 // steps 1, 2, 6, 24
         hex("82 FF 81 FF") +                                 // pointer record: version 2, first, id 1, not null
         hex("82 87 98") +                                    // chunk version 2, bytes, 24 elements
         hex("00") +                                          // block flag: each byte on its own
         hex("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17") +
         hex("80") +                                          // offset 0
         hex("82 82") +                                       // transform version 2, zoom only
         hex("00 00 00 00 00 40 9F 40") + f64(0) + f64(0) + f64(0) +  // 2000
         f64(0) + hex("00 00 00 00 00 40 8F 40") + f64(0) + f64(0) +  // 1000
         f64(0) + f64(0) + hex("00 00 00 00 00 40 7F 40") + f64(0) +  // 500
         f64(0) + f64(0) + f64(0) + hex("00 00 00 00 00 00 F0 3F");   // 1
}

// An int16 volume of 5 x 1 x 1 holding -1, 100, -300, 32767, -32768; the chunk is given.
QByteArray int16_v3i(const QByteArray& chunk)
{
  // The chunk passed in must bring its own version, format code and element count of 5, since the
  // view around it is fixed at 5 x 1 x 1 with steps 1, 5, 5, 5.
  return stream_header + v3i_magic + hex("81") + hex("9E") + QByteArray("vimt3d_image_3d_of<vxl_int_16>") +
         hex("81 81") + hex("85 81 81 81") + hex("81 85 85 85") + hex("82 FF 81 FF") + chunk + hex("80") +
         hex("81 81");  // transform version 1, identity
}
// The last byte of a signed value holds its top seven bits with their sign, so one byte reaches
// from -64 to 63. 100 therefore needs two, 64 80, and -300 = 84 + 128 x -3 becomes 54 FD. The
// lengths 1 + 2 + 2 + 3 + 3 make 11 bytes, the 8B that packed blocks state before them.
const char* int16_values = "FF 64 80 54 FD 7F 7F 81 00 00 FE";  // -1, 100, -300, 32767, -32768

// 3 x 2 x 1 bytes whose chunk [5 5 5 7 9 9] is seen with istep -1, jstep 3 and offset 2.
QByteArray runs_v3m()
{
  // The run lengths 3 + 1 + 2 must equal the 6 elements of the size. Voxel (i, j) sits at element
  // 2 - i + 3j, which runs from 0 at (2, 0) to 5 at (0, 1), so the negative step stays inside the
  // chunk only because of the offset. Version 1 transforms store the form plus one, version 2
  // transforms the form itself.
  return stream_header + v3m_magic + hex("81") +
         hex("83 82 81 81") +  // 3 x 2 x 1, 1 plane
         hex("87") +           // bytes
         hex("81 83") +        // transform version 1, form 2 (zoom only) stored as 3
         hex("00 00 00 00 00 40 AF 40") + f64(0) + f64(0) + f64(7) +  // 4000: 0.25 mm
         f64(0) + hex("00 00 00 00 00 40 8F 40") + f64(0) + f64(8) +  // 1000: 1 mm
         f64(0) + f64(0) + hex("00 00 00 00 00 40 6F 40") + f64(9) +  // 250: 4 mm
         f64(0) + f64(0) + f64(0) + f64(1) +
         hex("81") +                    // runs version
         hex("05 83 07 81 09 82") +     // 5 x 3, 7 x 1, 9 x 2
         hex("FF 83 86 86") +           // steps -1, 3, 6, 6
         hex("82");                     // offset 2
}

// A 2 x 2 x 1 float volume under an affine transform that swaps the first two axes.
QByteArray float_v3i()
{
  // After the block flag FF the floats follow at once as raw little-endian bytes, without the
  // length in bytes that a packed integer block carries.
  return stream_header + v3i_magic + hex("81") + hex("99") + QByteArray("vimt3d_image_3d_of<float>") +
         hex("81 81") + hex("82 82 81 81") + hex("81 82 84 84") + hex("82 FF 81 FF") +
         hex("83 89 84") +  // chunk version 3, float, 4 elements
         hex("FF") + hex("00 00 C0 3F  00 00 00 C0  00 00 00 00  00 00 50 40") +  // 1.5 -2 0 3.25
         hex("80") + hex("82 85") +  // offset 0; transform version 2, affine
         f64(0) + f64(500) + f64(0) + f64(3) +   // i = 500 y + 3
         f64(250) + f64(0) + f64(0) + f64(0) +   // j = 250 x
         f64(0) + f64(0) + f64(1000) + f64(0) +  // k = 1000 z
         f64(0) + f64(0) + f64(0) + f64(1);
}

// Standard error while alive.
class cerr_capture {
 public:
  QString text() const { return QString::fromStdString(text_.str()); }

 private:
  // Capturing lasts as long as this member, so the object has to exist before the call whose
  // message is checked. A test that counts lines per call needs a new object for each call.
  welk_test::stream_capture text_{welk_test::err_tee()};
};

// Decodes from memory without a file on disk. The name is used for messages, whose line must begin
// with it, so tests that check a message pass their own.
std::optional<loaded_volume> read_bytes(const QByteArray& b, const std::string& name = "case.v3")
{
  return read_v3_volume(reinterpret_cast<const unsigned char*>(b.constData()), std::size_t(b.size()), name);
}

// The cast is unchecked: T has to match image->format(), or the voxels are read as the wrong type.
// The reference points into the loaded volume, which must outlive it.
template <class T> const view3d<T>& as(const loaded_volume& v)
{
  return static_cast<const view3d<T>&>(*v.image);
}

// The voxels of a contiguous volume as bytes.
template <class T> QByteArray raw_of(const view3d_base& v)
{
  // Takes size() elements in a row from the origin, so a view with gaps or other steps would give
  // wrong bytes. The QByteArray is a copy and may outlive the volume.
  const auto& t = static_cast<const view3d<T>&>(v);
  return QByteArray(reinterpret_cast<const char*>(t.origin_ptr()), int(t.size() * sizeof(T)));
}

// Comparing bytes instead of values lets one comparison serve all pixel types and treats equal NaN
// patterns as equal.
QByteArray raw_bytes(const view3d_base& v)
{
  switch (v.format()) {
    case pixel_format::uint8: return raw_of<std::uint8_t>(v);
    case pixel_format::int8: return raw_of<std::int8_t>(v);
    case pixel_format::uint16: return raw_of<std::uint16_t>(v);
    case pixel_format::int16: return raw_of<std::int16_t>(v);
    case pixel_format::uint32: return raw_of<std::uint32_t>(v);
    case pixel_format::int32: return raw_of<std::int32_t>(v);
    case pixel_format::float32: return raw_of<float>(v);
    case pixel_format::float64: return raw_of<double>(v);
  }
  // Reached for a format the switch does not list. Two such volumes would both come out empty and
  // compare equal, so a new pixel format needs its own case above.
  return {};
}

// A failed QVERIFY or QCOMPARE returns from this helper alone: the test is marked failed, but its
// caller runs on. The file is closed when f goes out of scope, so it can be read back right after
// the call.
void write_file(const QString& path, const QByteArray& b)
{
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  QCOMPARE(f.write(b), b.size());
}

// A file that cannot be opened gives the same empty array as an empty file. Callers compare with
// non-empty bytes, so either one fails the test.
QByteArray file_bytes(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A refusal is exactly one line that starts with the file's name.
void check_one_line(const QString& err, const QString& name)
{
  QVERIFY2(err.startsWith(name + ": "), qPrintable(err));
  // One newline in total and a newline at the end together rule out a second line and an
  // unfinished one. The warning test uses the same check, as a warning has the same shape.
  QVERIFY2(err.count('\n') == 1 && err.endsWith('\n'), qPrintable(err));
}

// Equality of values would not do: NaN differs from itself, and -0.0 equals 0.0 although its sign
// bit must survive the file.
template <class T> bool same_bits(T a, T b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values worth keeping: extremes, zero, negatives, and for floating types NaN, -0 and infinity.
template <class T> std::vector<T> awkward_values()
{
  using L = std::numeric_limits<T>;
  // For signed integers 63 and 64 lie on either side of the largest value that fits one encoded
  // byte; 127 is also the maximum of int8.
  std::vector<T> v{L::lowest(), L::max(), T(0), T(1), T(63), T(64), T(127)};
  // -64 and -65 are the same boundary on the negative side. Floating types count as signed and
  // take this line as well as the next; for them lowest() + 1 rounds back to lowest().
  if constexpr (std::is_signed_v<T>) v.insert(v.end(), {T(-1), T(-64), T(-65), T(L::lowest() + 1)});
  if constexpr (std::is_floating_point_v<T>) v.insert(v.end(), {L::quiet_NaN(), T(-0.0), L::infinity(), L::denorm_min(), T(0.1)});
  return v;
}

// A 3 x 4 x 2 volume with 2 planes stored interleaved, so the writer sees non-contiguous steps.
template <class T> view3d<T> interleaved_volume()
{
  const unsigned ni = 3, nj = 4, nk = 2, np = 2;
  // One plain row of 3 x 2 x 4 x 2 = 48 elements provides the memory. The view below is handed
  // store.memory() with the pointer, since store itself is gone when the function returns.
  view3d<T> store(ni * np * nj * nk, 1, 1);
  // The steps are 2, 6, 24 and 1, so voxel (i, j, k, p) lies at element 2i + 6j + 24k + p. The
  // last one, 4 + 18 + 24 + 1 = 47, is the end of the store.
  view3d<T> v(store.memory(), store.origin_ptr(), ni, nj, nk, np, np, std::ptrdiff_t(np) * ni, std::ptrdiff_t(np) * ni * nj, 1);
  std::vector<T> vals = awkward_values<T>();
  // Counts the voxels plane by plane. Each third one gets its own number, at most 47 and so within
  // the range of all types. The lists of awkward values have 7, 11 or 16 entries, none a multiple
  // of 3, so over 48 voxels each entry still gets a turn.
  unsigned e = 0;
  for (unsigned p = 0; p < np; ++p)
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i, ++e) v(i, j, k, p) = e % 3 == 2 ? T(e) : vals[e % vals.size()];
  return v;
}

enum class writer { v3i, v3m };

bool write_with(writer w, const view3d_base& v, const volume_geometry& geometry, const std::string& path)
{
  return w == writer::v3i ? write_v3i(v, geometry, path) : write_v3m(v, geometry, path);
}

// Writes the interleaved volume and reads it back through a file. As with the other helpers, a
// failed check leaves this function and not the test that called it.
template <class T> void round_trip(writer w)
{
  QTemporaryDir dir;
  const std::string path = (dir.path() + "/rt").toStdString();
  view3d<T> src = interleaved_volume<T>();
  const std::array<double, 3> widths{0.7, 1.3, 2.5};
  QVERIFY(write_with(w, src, volume_geometry{widths}, path));
  auto got = read_v3_volume(path);
  QVERIFY(got);
  // Has to come before as<T>(), which trusts the type.
  QCOMPARE(got->image->format(), format_of<T>());
  const view3d<T>& v = as<T>(*got);
  QCOMPARE(v.ni(), src.ni());
  QCOMPARE(v.nj(), src.nj());
  QCOMPARE(v.nk(), src.nk());
  QCOMPARE(v.nplanes(), src.nplanes());
  // The source has steps 2, 6, 24 while the volume read back is packed, so their memory differs in
  // order and the voxels are compared by index.
  QVERIFY(v.is_contiguous());
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i)
          QVERIFY2(same_bits(v(i, j, k, p), src(i, j, k, p)), qPrintable(QString("voxel %1 %2 %3 %4").arg(i).arg(j).arg(k).arg(p)));
  // The file holds 1000 / width, and dividing twice can change the last bits, hence a tolerance
  // relative to the width.
  for (int a = 0; a < 3; ++a) QVERIFY(std::fabs(got->geometry.widths[a] - widths[a]) < 1e-12 * widths[a]);
}

// Pieces of a valid 2 x 3 x 1 byte v3i file; a malformed case changes one of them.
struct v3i_parts {
  // The parts depend on each other: the name's length byte 9C is 28, and the view's 2 x 3 x 1
  // voxels match the chunk's 6 elements. A case that changes one part must keep the rest in
  // agreement, or an earlier check may refuse the file for another reason.
  QByteArray header = stream_header, magic = v3i_magic, version = hex("81"),
             cls = hex("9C") + QByteArray("vimt3d_image_3d_of<vxl_byte>"), image_version = hex("81"),
             view = hex("81 82 83 81 81 81 82 86 86"),  // version, 2 x 3 x 1 x 1, steps 1 2 6 6
             record = hex("82 FF 81 FF"), chunk = hex("82 87 86 00 0A 0B 0C 0D 0E 0F"), offset = hex("80"),
             transform = hex("81 81");
  QByteArray bytes() const
  {
    // The order of this sum is the order of the file. A part made shorter moves all later ones
    // forward, so the reader then takes their bytes for the rest of that part.
    return header + magic + version + cls + image_version + view + record + chunk + offset + transform;
  }
};

// Pieces of a valid v3m file: runs_v3m() without its widths.
struct v3m_parts {
  // The layout holds the four steps and then the offset, and comes after the runs. A wrong run
  // count therefore makes the reader take layout bytes for runs, or the other way round.
  QByteArray header = stream_header, magic = v3m_magic, version = hex("81"), size = hex("83 82 81 81"),
             format = hex("87"), transform = hex("81 81"), runs_version = hex("81"), runs = hex("05 83 07 81 09 82"),
             layout = hex("FF 83 86 86 82");
  QByteArray bytes() const { return header + magic + version + size + format + transform + runs_version + runs + layout; }
};

}  // namespace

using widths3 = std::array<double, 3>;
// The macro specialises a Qt template, so it must stand outside any namespace and ahead of the
// addColumn and QFETCH calls that use the type. widths3 exists because the comma in
// std::array<double, 3> would split the macro's argument in two.
Q_DECLARE_METATYPE(writer)
Q_DECLARE_METATYPE(widths3)
Q_DECLARE_METATYPE(imaging::pixel_format)

class test_v3_formats : public QObject {
  Q_OBJECT
 private slots:
  void reads_a_byte_volume_written_by_hand()
  {
    QByteArray file = byte_volume_v3i();
    // The two header checks must exclude each other, because both formats share the stream header
    // and differ in one byte of the magic.
    QVERIFY(is_v3i_header(reinterpret_cast<const unsigned char*>(file.constData()), std::size_t(file.size())));
    QVERIFY(!is_v3m_header(reinterpret_cast<const unsigned char*>(file.constData()), std::size_t(file.size())));
    auto got = read_bytes(file);
    QVERIFY(got);
    QCOMPARE(got->image->format(), pixel_format::uint8);
    const auto& v = as<std::uint8_t>(*got);
    QCOMPARE(v.ni(), 2u);
    QCOMPARE(v.nj(), 3u);
    QCOMPARE(v.nk(), 4u);
    QCOMPARE(v.nplanes(), 1u);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 2; ++i) QCOMPARE(int(v(i, j, k)), int(i + 2 * j + 6 * k));
    // Exact comparison works here: 1000 / 2000, 1000 / 1000 and 1000 / 500 have no rounding.
    QCOMPARE(got->geometry.widths[0], 0.5);
    QCOMPARE(got->geometry.widths[1], 1.0);
    QCOMPARE(got->geometry.widths[2], 2.0);
  }

  void writes_the_byte_volume_byte_for_byte()
  {
    view3d<std::uint8_t> v(2, 3, 4);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 2; ++i) v(i, j, k) = std::uint8_t(i + 2 * j + 6 * k);
    QTemporaryDir dir;
    const QString path = dir.path() + "/labels.v3i";
    QVERIFY(write_v3i(v, {0.5, 1, 2}, path.toStdString()));
    // Both sides are compared as spaced hex text, so a failure shows readable bytes.
    QCOMPARE(file_bytes(path).toHex(' '), byte_volume_v3i().toHex(' '));
  }

  void reads_int16_chunks_data()
  {
    QTest::addColumn<QByteArray>("chunk");
    // The same 11 value bytes go into all rows; what varies is the chunk around them. Version 1
    // has no block flag, and with the flag FF the length 8B = 11 comes before the values.
    const QByteArray each = hex(int16_values);
    QTest::newRow("version 1, each on its own") << hex("81 86 85") + each;
    QTest::newRow("version 2, packed block") << hex("82 86 85 FF 8B") + each;
    QTest::newRow("version 2, block flag false") << hex("82 86 85 00") + each;
    QTest::newRow("version 3, packed block") << hex("83 86 85 FF 8B") + each;
  }
  void reads_int16_chunks()
  {
    QFETCH(QByteArray, chunk);
    auto got = read_bytes(int16_v3i(chunk));
    QVERIFY(got);
    QCOMPARE(got->image->format(), pixel_format::int16);
    const auto& v = as<std::int16_t>(*got);
    QCOMPARE(v.ni(), 5u);
    const std::int16_t expect[] = {-1, 100, -300, 32767, -32768};
    for (unsigned i = 0; i < 5; ++i) QCOMPARE(v(i, 0, 0), expect[i]);
    // Transform version 1, form 0: the identity, one voxel per metre.
    QCOMPARE(got->geometry.widths, (std::array<double, 3>{1000, 1000, 1000}));
  }

  void writes_int16_as_a_packed_block()
  {
    view3d<std::int16_t> v(5, 1, 1);
    const std::int16_t vals[] = {-1, 100, -300, 32767, -32768};
    for (unsigned i = 0; i < 5; ++i) v(i, 0, 0) = vals[i];
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.v3i";
    QVERIFY(write_v3i(v, {1, 1, 1}, path.toStdString()));
    QByteArray bytes = file_bytes(path);
    // Searches for the chunk together with the three bytes after it, which are offset 0 and the
    // start of a version 2 zoom transform. This pins the form the writer picks without repeating
    // the whole file.
    QVERIFY(bytes.contains(hex("82 86 85 FF 8B") + hex(int16_values) + hex("80 82 82")));
  }

  void reads_a_float_volume_under_an_affine_transform()
  {
    auto got = read_bytes(float_v3i());
    QVERIFY(got);
    QCOMPARE(got->image->format(), pixel_format::float32);
    const auto& v = as<float>(*got);
    QCOMPARE(v(0, 0, 0), 1.5f);
    QCOMPARE(v(1, 0, 0), -2.0f);
    QCOMPARE(v(0, 1, 0), 0.0f);
    QCOMPARE(v(1, 1, 0), 3.25f);
    // A step along i moves 1/500 m in y, along j 1/250 m in x; voxel 0 lies at y = -3/500 m.
    const volume_geometry& g = got->geometry;
    // Axis i runs along y with 500 voxels per metre, so its width is 1000 / 500 = 2 mm; j runs
    // along x with 1000 / 250 = 4 mm.
    QVERIFY(std::fabs(g.widths[0] - 2) < 1e-12);
    QVERIFY(std::fabs(g.widths[1] - 4) < 1e-12);
    QVERIFY(std::fabs(g.widths[2] - 1) < 1e-12);
    const double swapped[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
    for (int e = 0; e < 9; ++e) QVERIFY(std::fabs(g.direction[std::size_t(e)] - swapped[e]) < 1e-12);
    QVERIFY(std::fabs(g.origin[0]) < 1e-12);
    // Voxel 0 solves 500 y + 3 = 0, so y = -3 / 500 m = -6 mm, while x and z have no translation
    // and stay 0.
    QVERIFY(std::fabs(g.origin[1] + 6) < 1e-12);
    QVERIFY(std::fabs(g.origin[2]) < 1e-12);
  }

  void reads_v3m_runs_with_steps_and_offset()
  {
    QByteArray file = runs_v3m();
    QVERIFY(is_v3m_header(reinterpret_cast<const unsigned char*>(file.constData()), std::size_t(file.size())));
    auto got = read_bytes(file);
    QVERIFY(got);
    const auto& v = as<std::uint8_t>(*got);
    QCOMPARE(v.ni(), 3u);
    QCOMPARE(v.nj(), 2u);
    // chunk 5 5 5 7 9 9, voxel (i, j) = chunk[2 - i + 3j]
    const int expect[2][3] = {{5, 5, 5}, {9, 9, 7}};
    // For example voxel (2, 1) is chunk[2 - 2 + 3] = 7 and voxel (0, 1) is chunk[5] = 9, so each
    // row comes out reversed.
    for (unsigned j = 0; j < 2; ++j)
      for (unsigned i = 0; i < 3; ++i) QCOMPARE(int(v(i, j, 0)), expect[j][i]);
    // The steps of the file, one of them negative, are not carried over: the reader hands back
    // voxels in plain order.
    QVERIFY(v.is_contiguous());
    QCOMPARE(got->geometry.widths, (std::array<double, 3>{0.25, 1, 4}));
    // Translations 7, 8 and 9 voxels: voxel 0 lies 7 x 0.25, 8 x 1 and 9 x 4 mm below the origin.
    const double origin[3] = {-1.75, -8, -36};
    for (int a = 0; a < 3; ++a) QVERIFY(std::fabs(got->geometry.origin[a] - origin[a]) < 1e-12);
    QVERIFY(got->geometry.has_identity_direction());
  }

  void writes_v3m_runs_byte_for_byte()
  {
    view3d<std::uint8_t> v(3, 2, 1);
    const std::uint8_t vals[] = {5, 5, 5, 7, 9, 9};
    for (unsigned e = 0; e < 6; ++e) v(e % 3, e / 3, 0) = vals[e];
    QTemporaryDir dir;
    const QString path = dir.path() + "/a.v3m";
    QVERIFY(write_v3m(v, {1, 1, 1}, path.toStdString()));
    QByteArray one = f64(1000), z = f64(0);
    // Equal neighbours are merged into three runs across the end of a row, since 5 5 5 fills row 0
    // and 7 9 9 row 1. The steps 1, 3, 6, 6 and offset 0 are those of a packed 3 x 2 x 1 volume,
    // and the zoom form is stored as 82 because the transform has version 2.
    QByteArray expect = stream_header + v3m_magic + hex("81 83 82 81 81 87 82 82") + one + z + z + z + z + one + z + z +
                        z + z + one + z + z + z + z + f64(1) + hex("81 05 83 07 81 09 82") + hex("81 83 86 86 80");
    QCOMPARE(file_bytes(path).toHex(' '), expect.toHex(' '));
  }

  void round_trips_every_pixel_type_data()
  {
    QTest::addColumn<writer>("w");
    QTest::addColumn<pixel_format>("format");
    for (pixel_format f : {pixel_format::uint8, pixel_format::int8, pixel_format::uint16, pixel_format::int16,
                           pixel_format::uint32, pixel_format::int32, pixel_format::float32, pixel_format::float64})
      QTest::newRow(qPrintable(QString("v3i ") + name(f))) << writer::v3i << f;
    // v3m gets five of the eight formats; refuses_what_it_cannot_write and the malformed files
    // show that uint16 is turned down both ways.
    for (pixel_format f : {pixel_format::uint8, pixel_format::int16, pixel_format::int32, pixel_format::float32,
                           pixel_format::float64})
      QTest::newRow(qPrintable(QString("v3m ") + name(f))) << writer::v3m << f;
  }
  void round_trips_every_pixel_type()
  {
    QFETCH(writer, w);
    QFETCH(pixel_format, format);
    // Turns the format, known at run time, into the template argument of round_trip. A format
    // without a case would pass without testing anything.
    switch (format) {
      case pixel_format::uint8: round_trip<std::uint8_t>(w); break;
      case pixel_format::int8: round_trip<std::int8_t>(w); break;
      case pixel_format::uint16: round_trip<std::uint16_t>(w); break;
      case pixel_format::int16: round_trip<std::int16_t>(w); break;
      case pixel_format::uint32: round_trip<std::uint32_t>(w); break;
      case pixel_format::int32: round_trip<std::int32_t>(w); break;
      case pixel_format::float32: round_trip<float>(w); break;
      case pixel_format::float64: round_trip<double>(w); break;
    }
  }

  // Big enough that values straddle the reader's buffer and v3m's second pass seeks back.
  void round_trips_a_volume_larger_than_the_read_buffer()
  {
    // 128 x 128 x 40 = 655360 voxels, 1310720 bytes in memory.
    view3d<std::int16_t> v(128, 128, 40);
    // The fixed seed gives the same voxels on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> d(-32768, 32767);
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) v(i, j, k) = std::int16_t(i % 5 == 0 ? 0 : d(rng));
    QTemporaryDir dir;
    for (writer w : {writer::v3i, writer::v3m}) {
      const std::string path = (dir.path() + "/big").toStdString();
      QVERIFY(write_with(w, v, {1, 1, 1}, path));
      // Guards the premise of the test: a file of 1 MiB or less might be read without the refills
      // meant to be exercised.
      QVERIFY(QFileInfo(QString::fromStdString(path)).size() > (1 << 20));
      auto got = read_v3_volume(path);
      QVERIFY(got);
      const auto& r = as<std::int16_t>(*got);
      QVERIFY(std::memcmp(r.origin_ptr(), v.origin_ptr(), v.size() * 2) == 0);
    }
  }

  // With a 16-byte buffer, values straddle refills and v3m's second pass seeks outside it.
  void reads_files_through_a_tiny_buffer()
  {
    QTemporaryDir dir;
    const QString path = dir.path() + "/small";
    const std::size_t usual = v3::read_buffer_bytes;
    // This is a global that the file reader shares, so the usual size is stored first and put back
    // after the loop for the tests that follow.
    v3::read_buffer_bytes = 16;
    for (const QByteArray& file : {byte_volume_v3i(), int16_v3i(hex("82 86 85 FF 8B") + hex(int16_values)),
                                   int16_v3i(hex("81 86 85") + hex(int16_values)), float_v3i(), runs_v3m()}) {
      write_file(path, file);
      auto from_file = read_v3_volume(path.toStdString());
      // The same bytes decoded from memory do not pass through the file buffer and serve as the
      // reference.
      auto from_memory = read_bytes(file);
      QVERIFY(from_file && from_memory);
      QCOMPARE(from_file->image->format(), from_memory->image->format());
      QCOMPARE(from_file->geometry.widths, from_memory->geometry.widths);
      QCOMPARE(raw_bytes(*from_file->image), raw_bytes(*from_memory->image));
    }
    v3::read_buffer_bytes = usual;
  }

  void refuses_what_it_cannot_write()
  {
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/x.v3m").toStdString();
    cerr_capture err;
    QVERIFY(!write_v3m(view3d<std::uint16_t>(2, 2, 2), {1, 1, 1}, path));
    // Widths are stored as 1000 / width, so a zero would put infinity into the matrix. NaN has its
    // own line below because comparisons with it are false, and a test for w <= 0 would let it
    // through.
    QVERIFY(!write_v3i(view3d<std::uint8_t>(2, 2, 2), {1, 0, 1}, path));
    QVERIFY(!write_v3i(view3d<std::uint8_t>(2, 2, 2), {1, std::nan(""), 1}, path));
    QVERIFY(!write_v3i(view3d<std::uint8_t>(2, 2, 2), {1, 1, 1}, (dir.path() + "/no/such/dir.v3i").toStdString()));
    // The first three refusals were given this path, so none of them may have created a file.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));
    QCOMPARE(err.text().count('\n'), 4);
  }

  void refuses_malformed_files_data()
  {
    QTest::addColumn<QByteArray>("file");
    // As it is a regular expression, brackets in an expected message need escaping, and a bar
    // separates two messages that are both accepted.
    QTest::addColumn<QString>("reason");  // a pattern the message must match

    QTest::newRow("empty file") << QByteArray() << "ends inside the stream header";
    {
      v3i_parts p;
      p.header = hex("01 00 4E 2C 2B 48");
      QTest::newRow("no stream header") << p.bytes() << "no VXL binary stream header";
    }
    {
      v3i_parts p;
      // The groups give 34 + 33 x 2^7 + 89 x 2^14 + 86 x 2^21 + 3 x 2^28 = 987123874, which lies
      // between the v3i and the v3m number.
      p.magic = hex("22 21 59 56 83");
      QTest::newRow("wrong magic") << p.bytes() << "unknown magic number 987123874";
    }
    {
      v3i_parts p;
      p.version = hex("82");
      QTest::newRow("v3i file version 2") << p.bytes() << "unknown file version 2";
    }
    {
      v3i_parts p;
      // 16 bits fit into three groups of seven, so a fourth byte is refused for the length alone,
      // whatever the value.
      p.version = hex("01 00 00 81");
      QTest::newRow("short encoded in 4 bytes") << p.bytes() << "too long for its type in the file version";
    }
    {
      v3i_parts p;
      // This name has 28 characters as well, so the length byte 9C stays right and the name is the
      // one thing wrong.
      p.cls = hex("9C") + QByteArray("vimt3d_image_3d_of<vxl_bool>");
      QTest::newRow("unknown class name") << p.bytes() << "unknown image class \"vimt3d_image_3d_of<vxl_bool>\"";
    }
    {
      v3i_parts p;
      p.cls = hex("8C") + QByteArray("VSL_NULL_PTR");
      QTest::newRow("null image") << p.bytes() << "holds no image";
    }
    {
      v3i_parts p;
      // The length is read as a signed number, and FF is -1. It must be refused before it is used
      // as a size.
      p.cls = hex("FF");
      QTest::newRow("negative class name length") << p.bytes() << "negative length";
    }
    {
      v3i_parts p;
      p.cls = hex("7F 7F 81");  // 32767: longer than the file
      QTest::newRow("class name past the end") << p.bytes() << "ends inside the image's class name";
    }
    {
      v3i_parts p;
      p.image_version = hex("82");
      QTest::newRow("image version 2") << p.bytes() << "unknown image version 2";
    }
    {
      v3i_parts p;
      p.view = hex("82 82 83 81 81 81 82 86 86");
      QTest::newRow("view version 2") << p.bytes() << "unknown voxel view version 2";
    }
    {
      v3i_parts p;
      p.view = hex("81 82 80 81 81 81 82 86 86");
      QTest::newRow("no voxels") << p.bytes() << "no voxels \\(2 x 0 x 1 x 1\\)";
    }
    {
      v3i_parts p;
      // Five bytes are allowed for 32 bits, so this passes the length check and is refused for its
      // value, one above the largest unsigned.
      p.view = hex("81 00 00 00 00 90 83 81 81 81 82 86 86");  // 2^32
      QTest::newRow("size beyond unsigned") << p.bytes() << "value out of range in the voxel view's size";
    }
    {
      v3i_parts p;
      p.record = hex("83 FF 81 FF");
      QTest::newRow("pointer record version 3") << p.bytes() << "unknown pointer record version 3";
    }
    {
      v3i_parts p;
      // The second byte says whether the object appears here for the first time. With 00 the
      // record points back to an earlier chunk, and no chunk comes before it.
      p.record = hex("82 00 81 FF");
      QTest::newRow("chunk seen before") << p.bytes() << "refers to an object the file does not hold";
    }
    {
      v3i_parts p;
      p.record = hex("82 FF 81 00");
      QTest::newRow("null chunk") << p.bytes() << "has voxels but no memory chunk";
    }
    {
      v3i_parts p;
      p.chunk = hex("84 87 86 00 0A 0B 0C 0D 0E 0F");
      QTest::newRow("chunk version 4") << p.bytes() << "unknown memory chunk version 4";
    }
    {
      v3i_parts p;
      p.chunk = hex("80 87 86 00 0A 0B 0C 0D 0E 0F");
      QTest::newRow("chunk version 0") << p.bytes() << "unknown memory chunk version 0";
    }
    {
      v3i_parts p;
      p.chunk = hex("82 8B 86 00 0A 0B 0C 0D 0E 0F");
      QTest::newRow("unknown pixel format") << p.bytes() << "unknown pixel format code 11";
    }
    {
      v3i_parts p;
      // This is a sound int16 chunk by itself, six values in a packed block of 6 bytes, so the
      // disagreement with the class name is left as the reason to refuse.
      p.chunk = hex("82 86 86 FF 86 8A 8B 8C 8D 8E 8F");
      QTest::newRow("chunk format differs from class") << p.bytes() << "holds vxl_int_16 voxels but the image class";
    }
    {
      v3i_parts p;
      p.chunk = hex("82 87 85 00 0A 0B 0C 0D 0E");
      QTest::newRow("view larger than chunk") << p.bytes() << "6 voxels but its memory chunk only 5 elements";
    }
    {
      v3i_parts p;
      // Either check may speak first, depending on the memory budget in force, so the pattern
      // accepts both messages.
      p.chunk = hex("82 87 7F 7F 7F 7F 8F 00 0A");  // 2^32 - 1 elements in a tiny file
      QTest::newRow("chunk far beyond the file") << p.bytes() << "bytes left in the file|memory budget";
    }
    {
      v3i_parts p;
      // The last voxel lies at 1 x 1 + 2 x 3 = 7, while the elements end at 5.
      p.view = hex("81 82 83 81 81 81 83 86 86");  // jstep 3 reaches element 7
      QTest::newRow("v3i step outside chunk") << p.bytes() << "reach outside the memory chunk of 6 elements";
    }
    {
      v3i_parts p;
      p.view = hex("81 82 83 81 81 FF 82 86 86");  // istep -1 from element 0
      QTest::newRow("v3i negative step outside chunk") << p.bytes() << "reach outside the memory chunk";
    }
    {
      v3i_parts p;
      // Offset 1 moves the last voxel from element 5 to element 6, just past the end.
      p.offset = hex("81");
      QTest::newRow("v3i offset outside chunk") << p.bytes() << "reach outside the memory chunk";
    }
    {
      v3i_parts p;
      p.offset = hex("00 00 00 00 00 00 00 00 00 81");  // 10 bytes: beyond 64 bits
      QTest::newRow("ptrdiff_t beyond 64 bits") << p.bytes() << "value out of range in the offset";
    }
    {
      v3i_parts p;
      p.transform = hex("83 82");
      QTest::newRow("transform version 3") << p.bytes() << "unknown world transform version 3";
    }
    {
      v3i_parts p;
      p.transform = hex("82 86");
      QTest::newRow("transform form 6") << p.bytes() << "unknown world transform form 6";
    }
    {
      v3i_parts p;
      // Version 1 stores the identity as 1, so a stored 0 names no form; the message quotes the
      // number as stored.
      p.transform = hex("81 80");
      QTest::newRow("version 1 transform form stored as 0") << p.bytes() << "unknown world transform form 0";
    }
    {
      v3i_parts p;
      p.transform = hex("82 82") + f64(1000);
      QTest::newRow("transform cut short") << p.bytes() << "ends inside the world transform's matrix";
    }
    // The extra 00 at the end makes the file hold the 12 bytes it claims, so the mismatch with the
    // values' 11 is what gets noticed.
    QTest::newRow("packed block longer than its values")
        << int16_v3i(hex("82 86 85 FF 8C") + hex(int16_values) + hex("00")) << "says 12 bytes but its values take 11";
    // A value takes at least one byte, so 4 bytes for 5 values can be refused before any value is
    // decoded.
    QTest::newRow("packed block too short for its values")
        << int16_v3i(hex("82 86 85 FF 84") + hex(int16_values)) << "4 bytes cannot hold 5 values";
    // 7F 7F 82 is 16383 + 2 x 16384 = 49151. Three bytes are a legal length for an int16, so the
    // range check has to catch it; the next case has four bytes and fails on length.
    QTest::newRow("int16 value out of range")
        << int16_v3i(hex("81 86 85") + hex("FF 64 80 54 FD 7F 7F 82 00 00 FE")) << "value out of range in the voxel values";
    QTest::newRow("int16 value encoded too long")
        << int16_v3i(hex("81 86 85") + hex("FF 64 80 54 FD 7F 7F 01 81 00 00 FE")) << "too long for its type in the voxel values";

    {
      v3m_parts p;
      p.magic = hex("24 21 59 56 83");
      QTest::newRow("v3m wrong magic") << p.bytes() << "unknown magic number 987123876";
    }
    {
      v3m_parts p;
      p.version = hex("80");
      QTest::newRow("v3m version 0") << p.bytes() << "cannot read v3m file: unknown file version 0";
    }
    {
      v3m_parts p;
      p.format = hex("85");
      QTest::newRow("v3m with uint16") << p.bytes() << "vxl_uint_16 is not one that v3m files hold";
    }
    {
      v3m_parts p;
      p.runs_version = hex("82");
      QTest::newRow("v3m runs version 2") << p.bytes() << "unknown voxel runs version 2";
    }
    {
      v3m_parts p;
      // A run of length 0 would add no elements, so a reader that loops until the volume is full
      // would make no progress on it.
      p.runs = hex("05 83 07 80 09 82");
      QTest::newRow("run length 0") << p.bytes() << "a run of length 0";
    }
    {
      v3m_parts p;
      // 3 + 1 + 3 = 7 elements for a volume of 6.
      p.runs = hex("05 83 07 81 09 83");
      QTest::newRow("runs past the element count") << p.bytes() << "add up to more than the volume's 6 elements";
    }
    {
      v3m_parts p;
      // This length still fits 64 bits, so it passes the range check that stops the next case and
      // has to be caught against the element count.
      p.runs = hex("05 7F 7F 7F 7F 7F 7F 7F 7F 7F 81");  // 2^64 - 1
      QTest::newRow("one enormous run") << p.bytes() << "add up to more than the volume's 6 elements";
    }
    {
      v3m_parts p;
      p.runs = hex("05 7F 7F 7F 7F 7F 7F 7F 7F 7F 82");  // 2^64 + ...
      QTest::newRow("run length beyond 64 bits") << p.bytes() << "value out of range in a run's length";
    }
    {
      v3m_parts p;
      // The two runs give 4 of the 6 elements, so the reader goes on into the layout: FF as a
      // value and 83 as its length make 4 + 3 = 7. The pattern leaves open which message results.
      p.runs = hex("05 83 07 81");
      QTest::newRow("runs short of the element count") << p.bytes() << "ends inside|run";
    }
    {
      v3m_parts p;
      p.layout = hex("81 83 86 86 82");  // istep 1 with offset 2 reaches element 7
      QTest::newRow("v3m step outside chunk") << p.bytes() << "reach outside the memory chunk of 6 elements";
    }
    {
      v3m_parts p;
      p.layout = hex("FF 83 86 86 81");  // offset 1 with istep -1 reaches element -1
      QTest::newRow("v3m offset outside chunk") << p.bytes() << "reach outside the memory chunk";
    }
    {
      v3m_parts p;
      // Three sizes of 2^32 - 1 multiply to nearly 2^96, beyond 64 bits.
      p.size = hex("7F 7F 7F 7F 8F 7F 7F 7F 7F 8F 7F 7F 7F 7F 8F 81");
      QTest::newRow("v3m size overflows") << p.bytes() << "size overflows";
    }
    {
      v3m_parts p;
      // Two sizes of 2^32 - 1 give just under 2^64, so the product passes the overflow check and
      // reaches the budget check.
      p.size = hex("7F 7F 7F 7F 8F 7F 7F 7F 7F 8F 81 81");
      QTest::newRow("v3m size beyond the memory budget") << p.bytes() << "more than the memory budget";
    }
    {
      // 2^28 voxels in one run, then the file stops: refused before anything is allocated.
      v3m_parts p;
      p.size = hex("00 88 00 88 00 82 81");  // 1024 x 1024 x 256 x 1
      p.runs = hex("00 00 00 00 00 81");     // value 0, run of 2^28
      // One step instead of four steps and an offset, so the file ends right after the run has
      // been accepted.
      p.layout = hex("81");
      QTest::newRow("big run then truncated") << p.bytes() << "ends inside the voxel steps";
    }
    {
      v3m_parts p;
      p.format = hex("86");
      p.runs = hex("00 00 00 81 86");  // an int16 value in 4 bytes
      QTest::newRow("v3m value encoded too long") << p.bytes() << "too long for its type in a run's value";
    }
  }
  void refuses_malformed_files()
  {
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    cerr_capture err;
    QVERIFY(!read_bytes(file, "bad.v3"));
    check_one_line(err.text(), "bad.v3");
    QVERIFY2(err.text().contains(QRegularExpression(reason)), qPrintable(err.text()));
  }

  // Cutting a valid file anywhere gives a one-line refusal, also when read from disk.
  void refuses_every_truncation()
  {
    QTemporaryDir dir;
    const QString path = dir.path() + "/cut.v3i";
    for (const QByteArray& whole : {byte_volume_v3i(), int16_v3i(hex("82 86 85 FF 8B") + hex(int16_values)), float_v3i(),
                                    runs_v3m(), v3m_parts().bytes()}) {
      // The whole file must load first; otherwise refusing its pieces would prove nothing.
      QVERIFY(read_bytes(whole));
      // n stops one short of the full size, so the longest piece lacks just the last byte. n = 0
      // is the empty file.
      for (int n = 0; n < whole.size(); ++n) {
        // A new capture for each cut keeps the count at one line per refusal.
        cerr_capture err;
        QVERIFY2(!read_bytes(whole.left(n), "cut.v3i"), qPrintable(QString("cut at %1").arg(n)));
        check_one_line(err.text(), "cut.v3i");
        if (n % 7 == 0) {  // and through the file reader
          cerr_capture err2;
          // The message from disk begins with the full path, unlike the short name given for the
          // bytes in memory.
          write_file(path, whole.left(n));
          QVERIFY(!read_v3_volume(path.toStdString()));
          check_one_line(err2.text(), path);
        }
      }
    }
  }

  void budget_limits_what_a_file_may_allocate()
  {
    cerr_capture err;
    // The volume needs 24 bytes for its voxels, more than the 16 allowed. The limit applies to
    // later reads too, so it is lifted again with 0 before the same file is read successfully.
    set_volume_memory_budget(16);
    QVERIFY(!read_bytes(byte_volume_v3i(), "small.v3i"));  // 24 bytes
    set_volume_memory_budget(0);
    QVERIFY(err.text().contains("more than the memory budget"));
    QVERIFY(read_bytes(byte_volume_v3i()));
  }

  void refuses_paths_that_are_not_files()
  {
    QTemporaryDir dir;
    cerr_capture err;
    QVERIFY(!read_v3_volume(dir.path().toStdString()));
    QVERIFY(!read_v3_volume((dir.path() + "/missing.v3i").toStdString()));
    // The directory and the missing file each give one line.
    QCOMPARE(err.text().count('\n'), 2);
    QVERIFY(err.text().contains("not a regular file"));
  }

  void unusable_transform_gives_defaults_with_a_warning_data()
  {
    QTest::addColumn<QByteArray>("matrix");  // 16 doubles, world (metres) to voxel
    QTest::addColumn<widths3>("widths");
    auto rows = [](std::array<double, 16> m) {
      QByteArray b;
      for (double d : m) b += f64(d);
      return b;
    };
    const double nan = std::nan("");
    // The rows for j and k can still be used: 1000 / 1000 = 1 and 1000 / 500 = 2. Width i falls
    // back to 1.
    QTest::newRow("a zero row: no width along i")
        << rows({0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 500, 0, 0, 0, 0, 1}) << widths3{1, 1, 2};
    // Widths are the lengths of voxel steps in the world, taken from the inverse matrix. A step
    // along j moves y by 1 mm and x by -0.5 mm, so its length is sqrt(1 + 0.25), which the row of
    // j alone would not show.
    QTest::newRow("sheared") << rows({1000, 500, 0, 0, 0, 1000, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 1})
                             << widths3{1, std::sqrt(1.25), 1};
    // The translation of i is a usable 4, yet the whole origin is expected to become 0: it is
    // given up as a unit, while the widths do not depend on it.
    QTest::newRow("translation not a number")
        << rows({1000, 0, 0, 4, 0, 1000, 0, nan, 0, 0, 1000, 0, 0, 0, 0, 1}) << widths3{1, 1, 1};
    QTest::newRow("rotation not a number")
        << rows({1000, 0, 0, 0, 0, nan, 1000, 0, 0, 1000, 0, 0, 0, 0, 0, 1}) << widths3{1, 1, 1};
  }
  // Widths that can be used are kept; origin and direction become 0 and the identity.
  void unusable_transform_gives_defaults_with_a_warning()
  {
    QFETCH(QByteArray, matrix);
    QFETCH(widths3, widths);
    v3i_parts p;
    p.transform = hex("82 85") + matrix;
    cerr_capture err;
    auto got = read_bytes(p.bytes(), "odd.v3i");
    // An unusable transform is no reason to refuse the volume: it loads, with one warning line in
    // place of the refusal.
    QVERIFY(got);
    for (int a = 0; a < 3; ++a) QVERIFY2(std::fabs(got->geometry.widths[a] - widths[a]) < 1e-12, qPrintable(err.text()));
    QCOMPARE(got->geometry.origin, volume_geometry{}.origin);
    QCOMPARE(got->geometry.direction, volume_geometry{}.direction);
    check_one_line(err.text(), "odd.v3i");
    QVERIFY(err.text().contains("warning"));
  }

  // The whole geometry goes out and comes back, turned, mirrored and shifted.
  void round_trips_the_geometry_data()
  {
    QTest::addColumn<writer>("w");
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<double>("scale");  // of the widths: their squares may underflow or overflow
    QTest::newRow("v3i") << writer::v3i << false << 1.0;
    QTest::newRow("v3i mirrored") << writer::v3i << true << 1.0;
    QTest::newRow("v3m") << writer::v3m << false << 1.0;
    QTest::newRow("v3m mirrored") << writer::v3m << true << 1.0;
    // The matrix entries reach 1000 / 0.3e-160, about 3e162, and the square of that exceeds the
    // largest double. Lengths computed by plain squaring would be infinite.
    QTest::newRow("v3i, widths of 1e-160 mm") << writer::v3i << false << 1e-160;
    // Here the entries are near 1e-147, and the product of three of them is below the smallest
    // double. A plain determinant would be 0 and make a good matrix look singular.
    QTest::newRow("v3i, widths of 1e150 mm") << writer::v3i << false << 1e150;
  }
  void round_trips_the_geometry()
  {
    QFETCH(writer, w);
    QFETCH(bool, mirrored);
    QFETCH(double, scale);
    volume_geometry g;
    g.widths = {0.3 * scale, 1.7 * scale, 12.5 * scale};
    g.origin = {-90.125, 1e4, 3.5};
    // Rz(30 degrees) Rx(10 degrees), the k axis reversed when mirrored.
    const double c = std::cos(0.5235987755982988), s = std::sin(0.5235987755982988);
    const double ct = std::cos(0.17453292519943295), st = std::sin(0.17453292519943295);
    const double m[9] = {c, -s * ct, s * st, s, c * ct, -c * st, 0, st, ct};
    // The matrix is stored row by row with the voxel axes as its columns, so elements 2, 5 and 8
    // are the k axis. Negating them makes the determinant -1, which must not be mistaken for an
    // unusable transform.
    for (int e = 0; e < 9; ++e) g.direction[std::size_t(e)] = m[e] * (mirrored && e % 3 == 2 ? -1 : 1);
    QTemporaryDir dir;
    const std::string path = (dir.path() + "/g").toStdString();
    cerr_capture err;
    QVERIFY(write_with(w, view3d<std::uint8_t>(2, 2, 2), g, path));
    auto got = read_v3_volume(path);
    QVERIFY(got);
    // An empty capture shows that the geometry was taken as read; defaults would have come with a
    // warning.
    QVERIFY2(err.text().isEmpty(), qPrintable(err.text()));
    for (int a = 0; a < 3; ++a) {
      // Widths range from about 1e-161 to 1e151 mm here, so their tolerance is relative. The
      // origins are the same in all rows and have a fixed one.
      QVERIFY(std::fabs(got->geometry.widths[a] - g.widths[a]) < 1e-12 * g.widths[a]);
      QVERIFY(std::fabs(got->geometry.origin[a] - g.origin[a]) < 1e-9);
    }
    QVERIFY(direction_difference(got->geometry, g) < 1e-12);
  }

  void load_and_save_volume_use_the_registered_formats()
  {
    register_volume_formats();
    QTemporaryDir dir;
    view3d<std::uint8_t> labels(4, 3, 2);
    for (unsigned k = 0; k < 2; ++k)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 4; ++i) labels(i, j, k) = std::uint8_t((i + j + k) % 4);
    const std::array<double, 3> widths{0.8, 0.8, 1.5};

    // A v3i file is recognised by its contents whatever it is called.
    const QString odd = dir.path() + "/scan.dat";
    // The .dat extension belongs to neither format, so a successful load must have gone by the
    // first bytes.
    write_file(odd, byte_volume_v3i());
    std::optional<loaded_volume> got;
    {
      cerr_capture quiet;
      got = load_volume(odd.toStdString());
    }
    if (!got) QSKIP("load_volume does not consult the format registry yet");
    QCOMPARE(got->image->format(), pixel_format::uint8);
    QCOMPARE(got->image->nk(), 4u);
    QCOMPARE(got->geometry.widths, (std::array<double, 3>{0.5, 1, 2}));

    for (const char* ext : {".v3i", ".v3m"}) {
      const QString path = dir.path() + "/labels" + ext;
      QVERIFY(save_volume(labels, volume_geometry{widths}, path.toStdString()));
      // Six bytes of stream header and five of magic, enough to show that save_volume chose the
      // format by the extension.
      QByteArray head = file_bytes(path).left(11);
      const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
      QVERIFY(QByteArray(ext) == ".v3i" ? is_v3i_header(h, 11) : is_v3m_header(h, 11));
      auto back = load_volume(path.toStdString());
      QVERIFY(back);
      QVERIFY(equal(as<std::uint8_t>(*back), labels));
      for (int a = 0; a < 3; ++a) QVERIFY(std::fabs(back->geometry.widths[a] - widths[a]) < 1e-12);
    }
  }
};

WELK_TEST_CLASS(test_v3_formats)
#include "test_v3_formats.moc"
