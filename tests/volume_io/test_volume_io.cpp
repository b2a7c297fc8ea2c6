// Loading and saving volumes: every writable format round trip, pixel types and planes, 2D files
// and directories of slices, and bad input that must give one line and no volume.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/console_tee.h"
#include "common/test_registry.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace imaging;

namespace {

// Captures what is written to std::cerr while alive.
struct cerr_capture {
  // Capture starts with construction, so a test declares it after any set-up whose messages must
  // not count. The text is never reset: a test that checks several calls compares running totals,
  // as failedSaveLeavesExistingFile does with 1 and then 4.
  welk_test::stream_capture text{welk_test::err_tee()};
  int lines() const
  {
    // Counts newline characters, not messages. A message without its closing newline counts as 0
    // and one with a newline inside counts as 2, so a test that expects 1 also checks that the
    // message is a single, finished line.
    const std::string s = text.str();
    return int(std::count(s.begin(), s.end(), '\n'));
  }
  std::string str() const { return text.str(); }
};

// Distinct, position-dependent values, so that a swapped axis or a shifted slice shows.
view3d<std::uint8_t> labels(unsigned ni, unsigned nj, unsigned nk)
{
  view3d<std::uint8_t> v(ni, nj, nk);
  // A step along i adds 7, along j 13 and along k 29, so (1,0,0), (0,1,0) and (0,0,1) hold 7, 13
  // and 29. The last voxel of the 6 x 5 x 4 volume holds 35 + 52 + 87 = 174. Larger volumes wrap
  // at 251, which shares no factor with the steps or with powers of two.
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = std::uint8_t((i * 7 + j * 13 + k * 29) % 251);
  return v;
}

// Joins the name to the directory and gives the bytes the file system uses, since the volume
// functions take std::string. Nothing is created, neither the file nor a subdirectory in the name.
// The directory is deleted with its QTemporaryDir, so the path must not be used after that.
std::string path_in(const QTemporaryDir& dir, const QString& name)
{
  return QFile::encodeName(dir.filePath(name)).toStdString();
}

// Replaces whatever the file held, which lets a test save a good volume and then overwrite it with
// a damaged copy. The stream closes on return, so a load that follows sees every byte. A failure
// to open is not reported here.
void write_bytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Reads byte for byte, white space included, because stream buffer iterators skip nothing. A file
// that cannot be opened gives an empty string, so a comparison with expected content fails rather
// than throws.
std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A MetaImage with the given header lines before ElementDataFile = LOCAL, then the data.
void write_mha(const std::string& path, const std::string& header, const std::string& data)
{
  // The header must end in a newline, or its last line would run into ElementDataFile. That line
  // comes last because the data begin at the byte after its newline. The header supplies
  // everything else the reader needs, NDims and DimSize among them.
  write_bytes(path, "ObjectType = Image\n" + header + "ElementDataFile = LOCAL\n" + data);
}

// The bytes are in the order of the machine running the test, unlike le() and be(), which fix it.
// A header written in front of them has to agree: the NRRD files of keepsThePixelType say little.
// Twelve int16 values give 24 bytes.
template <class T> std::string raw(const std::vector<T>& values)
{
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

// A GIPL header: sizes, type code and widths in big-endian, the magic number at byte 252.
std::string gipl_header(std::uint16_t ni, std::uint16_t nj, std::uint16_t nk, std::uint16_t type)
{
  // Starting from 256 zero bytes leaves every field not set below at zero. The data follow
  // directly after, so a caller appends them to the returned string.
  std::string h(256, '\0');
  // Writes the high byte first: 300 is 0x012c and becomes 01 2c.
  auto put16 = [&h](std::size_t at, std::uint16_t v) {
    h[at] = char(v >> 8);
    h[at + 1] = char(v & 0xff);
  };
  put16(0, ni);
  put16(2, nj);
  put16(4, nk);
  // The fourth size is 1, which makes the file a single volume.
  put16(6, 1);
  put16(8, type);
  const unsigned char one[4] = {0x3f, 0x80, 0, 0};  // 1.0f
  // Four widths of 1, at bytes 10, 14, 18 and 22.
  for (int d = 0; d < 4; ++d) std::memcpy(&h[10 + 4 * d], one, 4);
  const unsigned char magic[4] = {0xef, 0xff, 0xe9, 0xb0};
  std::memcpy(&h[252], magic, 4);
  return h;
}

// Little- and big-endian numbers as bytes.
template <class T> std::string le(T v)
{
  // Widening to 64 bits extends the sign, and the loop then keeps the low sizeof(T) bytes, so
  // int16 -2 gives fe ff. Shifts make the result the same on any machine. T must be an integer
  // type: a float would be converted to a whole number, which is why float_bytes exists.
  std::string s(sizeof(T), '\0');
  for (std::size_t b = 0; b < sizeof(T); ++b) s[b] = char((std::uint64_t(v) >> (8 * b)) & 0xff);
  return s;
}

// The same bytes in reverse: 0x01020304 as a 32-bit number gives 01 02 03 04.
template <class T> std::string be(T v)
{
  std::string s = le(v);
  std::reverse(s.begin(), s.end());
  return s;
}

std::string float_bytes(float f, bool big_endian)
{
  // Copies the bit pattern instead of converting the value, so 1.0f becomes 0x3f800000 and, in
  // little-endian order, 00 00 80 3f.
  std::uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  return big_endian ? be(bits) : le(bits);
}

// Deflate's stored blocks (no compression): a valid stream of exactly these bytes.
std::string stored_deflate(const std::string& data)
{
  // A stored block gives its length in 16 bits, so longer data are split: 70000 bytes make a block
  // of 65535 and a final one of 4465. The loop tests at its end, so empty data still give one
  // final block of length 0, without which the stream would not be complete.
  std::string out;
  std::size_t at = 0;
  do {
    const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
    out += char(at + n == data.size() ? 1 : 0);  // the last block says so
    // The length is followed by its complement, which an unpacker checks before it copies. A block
    // of 40 bytes has 28 00 d7 ff here.
    out += le(std::uint16_t(n)) + le(std::uint16_t(~n));
    out += data.substr(at, n);
    at += n;
  } while (at < data.size());
  return out;
}

std::string zlib_stream(const std::string& data)
{
  // The Adler-32 checksum. Taking the remainder at each byte keeps both sums below 65521, so they
  // fit in 16 bits each when joined. For 40 bytes of value 7, a ends at 1 + 280 = 281 and b at 40
  // + 7 x 820 = 5780.
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  // Two header bytes, the blocks, then the checksum in big-endian order, whereas gzip_stream
  // writes its own in little-endian. Forty bytes of data become 2 + 5 + 40 + 4 = 51, the number a
  // MetaImage header gives as CompressedDataSize.
  return "\x78\x01" + stored_deflate(data) + be(std::uint32_t(b << 16 | a));
}

std::string gzip_stream(const std::string& data)
{
  // CRC-32 one bit at a time. Subtracting the lowest bit from 0 gives a mask of all ones or all
  // zeros, so the polynomial is applied just when that bit is set. The register starts inverted
  // and is inverted again when it is written below.
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
  }
  // The header's length of 10 is given because it contains zero bytes, at the first of which a
  // plain C string would end. After the blocks come the checksum and the unpacked length, both in
  // little-endian order; unpackers compare them with what they produced.
  return std::string("\x1f\x8b\x08\0\0\0\0\0\0\xff", 10) + stored_deflate(data) + le(~crc) +
         le(std::uint32_t(data.size()));
}

// A single-file NIfTI-1 image of bytes: dim[0] and the sizes as given, the data at byte 352.
std::string nifti_bytes(std::vector<std::int16_t> dim, const std::string& data)
{
  // Fields not written below stay zero. The result is 348 bytes of header, four zero bytes that
  // announce no extension, and the data at 352. Neither the sizes nor the data length are checked
  // against each other, so callers can make files that are too short.
  std::string h(348, '\0');
  // Replaces as many bytes as it inserts, so the header keeps its length and later offsets stay
  // right.
  auto put = [&h](std::size_t at, const std::string& b) { h.replace(at, b.size(), b); };
  put(0, le(std::int32_t(348)));
  // Fills the sizes a caller leaves out with 1: {3, 4, 4, 4} becomes 3, 4, 4, 4, 1, 1, 1, 1. The
  // vector was passed by value, so the caller's is not touched.
  dim.resize(8, 1);
  for (std::size_t d = 0; d < 8; ++d) put(40 + 2 * d, le(dim[d]));
  put(70, le(std::int16_t(2)));  // unsigned char
  put(72, le(std::int16_t(8)));
  for (std::size_t d = 0; d < 8; ++d) put(76 + 4 * d, float_bytes(1.0f, false));
  put(108, float_bytes(352.0f, false));
  put(344, std::string("n+1\0", 4));
  return h + std::string(4, '\0') + data;
}

// DICOM, explicit VR little endian: a single-sample 8-bit image with the given Number of Frames
// (none when empty) and pixel data.
std::string dicom_bytes(std::uint16_t rows, std::uint16_t columns, const std::string& frames, const std::string& pixels)
{
  // Builds one data element. Values must have even length: an odd one gets a zero byte if it is a
  // UID and a space otherwise, so the frame count "2" is stored as "2 ". The value is padded first
  // because the length written must include the padding.
  auto element = [](std::uint16_t group, std::uint16_t el, const char* vr, std::string value) {
    if (value.size() % 2) value += std::strcmp(vr, "UI") == 0 ? '\0' : ' ';
    std::string e = le(group) + le(el) + vr;
    // OB and OW have two reserved bytes and a 32-bit length. The other types used here have a
    // 16-bit length, so their values must stay below 65536 bytes.
    if (std::strcmp(vr, "OB") == 0 || std::strcmp(vr, "OW") == 0) e += std::string(2, '\0') + le(std::uint32_t(value.size()));
    else e += le(std::uint16_t(value.size()));
    return e + value;
  };
  const std::string sop_class = "1.2.840.10008.5.1.4.1.1.7", instance = "1.2.826.0.1.3680043.2.1125.99.1";
  // Built before the rest because the group length element, written in front of it at the end,
  // states how many bytes it takes. The length given for "\0\1" keeps its leading zero byte.
  std::string meta = element(2, 1, "OB", std::string("\0\1", 2)) + element(2, 2, "UI", sop_class) +
                     element(2, 3, "UI", instance) + element(2, 0x10, "UI", "1.2.840.10008.1.2.1");
  std::string data = element(8, 0x16, "UI", sop_class) + element(8, 0x18, "UI", instance) +
                     element(8, 0x60, "CS", "OT") + element(0x28, 2, "US", le(std::uint16_t(1))) +
                     element(0x28, 4, "CS", "MONOCHROME2");
  // Elements must stand in ascending order of their tags, so the frame count (0028,0008) goes
  // between the photometric interpretation (0028,0004) and the rows (0028,0010).
  if (!frames.empty()) data += element(0x28, 8, "IS", frames);
  data += element(0x28, 0x10, "US", le(rows)) + element(0x28, 0x11, "US", le(columns)) +
          element(0x28, 0x100, "US", le(std::uint16_t(8))) + element(0x28, 0x101, "US", le(std::uint16_t(8))) +
          element(0x28, 0x102, "US", le(std::uint16_t(7))) + element(0x28, 0x103, "US", le(std::uint16_t(0))) +
          element(0x7fe0, 0x10, "OB", pixels);
  return std::string(128, '\0') + "DICM" + element(2, 0, "UL", le(std::uint32_t(meta.size()))) + meta + data;
}

template <class T> const view3d<T>* as(const loaded_volume& v)
{
  // Null when the volume holds another pixel type, so checking the pointer also checks the type.
  // The result points into the loaded volume and is valid only as long as that is.
  return dynamic_cast<const view3d<T>*>(v.image.get());
}

// Rz(turn) Rx(tilt), in degrees, with the j axis reversed when mirrored.
volume_geometry make_geometry(std::array<double, 3> widths, std::array<double, 3> origin, double turn, double tilt,
                              bool mirrored)
{
  volume_geometry g;
  g.widths = widths;
  g.origin = origin;
  const double pi = 3.14159265358979323846;
  const double c = std::cos(turn * pi / 180), s = std::sin(turn * pi / 180);
  const double ct = std::cos(tilt * pi / 180), st = std::sin(tilt * pi / 180);
  // The product written out row by row. Column c is the direction of voxel axis c: for 30 and 10
  // degrees the i axis is (0.866, 0.5, 0) and the j axis about (-0.492, 0.853, 0.174). Angles of 0
  // have exact sines and cosines, so they give the identity without rounding errors.
  const double m[9] = {c, -s * ct, s * st, s, c * ct, -c * st, 0, st, ct};
  // Entries 1, 4 and 7 are the j column. Changing their sign keeps the axes at right angles but
  // makes the system left-handed, which a rotation alone cannot express.
  for (unsigned e = 0; e < 9; ++e) g.direction[e] = m[e] * (mirrored && e % 3 == 1 ? -1 : 1);
  return g;
}

bool same_origin(const volume_geometry& a, const volume_geometry& b)
{
  // The comparison is negated so that a NaN, which compares false with everything, counts as a
  // difference. The tolerance is absolute, a thousandth of a unit.
  for (int d = 0; d < 3; ++d)
    if (!(std::abs(a.origin[d] - b.origin[d]) <= 1e-3)) return false;
  return true;
}

bool same_direction(const volume_geometry& a, const volume_geometry& b) { return direction_difference(a, b) <= 1e-4; }

// The tolerance is relative to b, so b should be the expected geometry: for a width of 2.5 it is
// 0.000025, enough for a value that has passed through a 32-bit float.
bool same_widths(const volume_geometry& a, const volume_geometry& b)
{
  for (int d = 0; d < 3; ++d)
    if (!(std::abs(a.widths[d] - b.widths[d]) <= 1e-5 * b.widths[d])) return false;
  return true;
}

}  // namespace

// Lets a test table have a column of this type. It stands outside the unnamed namespace, with the
// full type name, because the macro specialises a template of Qt's, and it must come before the
// first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(imaging::volume_geometry)

class test_volume_io : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs each private slot as a test, except that one whose name ends in _data fills the
  // table for the slot named without that ending. A table under a name that does not match would
  // not be used, and QFETCH would find no data.
  void roundTrip_data();
  void roundTrip();
  void geometryRoundTrip_data();
  void geometryRoundTrip();
  void unusableGeometryGivesTheDefaults_data();
  void unusableGeometryGivesTheDefaults();
  void saveRefusesAnUnusableGeometry();
  void savesAViewWithAnySteps();
  void nameWithoutExtensionIsWrittenAsGipl();
  void giplIsRecognisedByItsMagicNumber();
  void upperCaseExtensionsOnlyWhereTheyLoadAgain();
  void readsTheMricronTemplate();
  void keepsThePixelType_data();
  void keepsThePixelType();
  void vectorPixelsBecomePlanes();
  void fourDimensionalFileGivesItsFirstVolume_data();
  void fourDimensionalFileGivesItsFirstVolume();
  void badWidthsBecomeOneMillimetre();
  void pngLoadsAsOneSlice();
  void directoryOfSlicesLoadsInNaturalOrder();
  void dicomSeriesLoadsInSlicePositionOrder();
  void dicomSeriesKeepsItsGeometry();
  void registeredFormatsComeFirst();
  void everyReaderKeepsToOneMemoryBudget_data();
  void everyReaderKeepsToOneMemoryBudget();
  void everyReaderCountsTheCallersBytes_data();
  void everyReaderCountsTheCallersBytes();
  void memoryLeftIsMeasured();
  void metaImageDataInSeveralFiles_data();
  void metaImageDataInSeveralFiles();
  void giplInEitherByteOrder_data();
  void giplInEitherByteOrder();
  void compressedDataOfEveryLayout_data();
  void compressedDataOfEveryLayout();
  void badInput_data();
  void badInput();
  void failedSaveLeavesExistingFile();
  void saveIntoMissingDirectory();
  void saveIntoUnwritableDirectory();
  void describeNamesTypeSizesAndPlanes();
};

void test_volume_io::roundTrip_data()
{
  QTest::addColumn<QString>("extension");
  QTest::addColumn<bool>("keeps_k_width");  // TIFF stores no slice distance
  QTest::addColumn<QStringList>("files");   // what the save leaves in the directory
  // Formats that keep header and voxels apart list two files. The comparison is exact in both
  // directions, so an extra file left by a save fails the row just as an absent one does.
  QTest::newRow("gipl") << ".gipl" << true << QStringList{"v.gipl"};
  QTest::newRow("gpl") << ".gpl" << true << QStringList{"v.gpl"};
  QTest::newRow("gipl.gz") << ".gipl.gz" << true << QStringList{"v.gipl.gz"};
  QTest::newRow("mha") << ".mha" << true << QStringList{"v.mha"};
  QTest::newRow("mhd") << ".mhd" << true << QStringList{"v.mhd", "v.raw"};
  QTest::newRow("nii") << ".nii" << true << QStringList{"v.nii"};
  QTest::newRow("nii.gz") << ".nii.gz" << true << QStringList{"v.nii.gz"};
  QTest::newRow("analyze hdr") << ".hdr" << true << QStringList{"v.hdr", "v.img"};
  QTest::newRow("nrrd") << ".nrrd" << true << QStringList{"v.nrrd"};
  QTest::newRow("nhdr") << ".nhdr" << true << QStringList{"v.nhdr", "v.raw"};
  QTest::newRow("vtk") << ".vtk" << true << QStringList{"v.vtk"};
  QTest::newRow("dicom") << ".dcm" << true << QStringList{"v.dcm"};
  QTest::newRow("tiff") << ".tif" << false << QStringList{"v.tif"};
  QTest::newRow("mgh") << ".mgh" << true << QStringList{"v.mgh"};
  QTest::newRow("mgz") << ".mgz" << true << QStringList{"v.mgz"};
  QTest::newRow("seg.nrrd") << ".seg.nrrd" << true << QStringList{"v.seg.nrrd"};
}

void test_volume_io::roundTrip()
{
  QFETCH(QString, extension);
  QFETCH(bool, keeps_k_width);
  QFETCH(QStringList, files);
  // Some rows are served by registered formats, .mgz for one, so this has to come before the save.
  // It runs again for every row, so repeated registration has to be harmless.
  register_volume_formats();
  QTemporaryDir dir;
  const std::string path = path_in(dir, "v" + extension);
  const view3d<std::uint8_t> original = labels(6, 5, 4);
  // Three different widths, so that two exchanged axes would show.
  const std::array<double, 3> widths{0.5, 2.0, 2.5};

  cerr_capture err;
  QVERIFY2(save_volume(original, volume_geometry{widths}, path), err.str().c_str());
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  // A format that drops a width says so when saving.
  QCOMPARE(err.lines(), keeps_k_width ? 0 : 1);

  // The null check that follows proves that the voxels came back as bytes, not converted to a
  // wider type with equal values.
  auto bytes = as<std::uint8_t>(*loaded);
  QVERIFY(bytes);
  QVERIFY(equal(*bytes, original));
  // Some formats hold widths as 32-bit floats.
  QVERIFY(std::abs(loaded->geometry.widths[0] - 0.5) < 1e-5);
  QVERIFY(std::abs(loaded->geometry.widths[1] - 2.0) < 1e-5);
  if (keeps_k_width) QVERIFY(std::abs(loaded->geometry.widths[2] - 2.5) < 1e-5);
  // Nothing but the format's own files: the temporary directory has gone.
  QStringList present = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  // Both lists are sorted because the order of a directory listing is not what is tested. Hidden
  // entries were asked for, so a temporary directory whose name starts with a dot would be found
  // too.
  present.sort();
  files.sort();
  QCOMPARE(present, files);
}

void test_volume_io::geometryRoundTrip_data()
{
  QTest::addColumn<QString>("extension");
  QTest::addColumn<volume_geometry>("geometry");
  QTest::addColumn<bool>("keeps_origin");
  QTest::addColumn<bool>("keeps_direction");
  QTest::addColumn<bool>("keeps_widths");
  // flip says whether the format can hold a left-handed set of axes. It matters only together with
  // direction: DICOM has direction but not flip, so it keeps the oblique case and loses the
  // mirrored one.
  struct format {
    const char* extension;
    bool origin, direction, flip, widths;  // what its files hold
  };
  // ITK's GIPL and VTK writers store the origin only; DICOM derives the slice axis from the
  // rows and columns, so it cannot run the other way; TIFF holds no geometry but two widths.
  const format formats[] = {
      {".gipl", true, false, false, true}, {".gpl", true, false, false, true},  {".mha", true, true, true, true},
      {".mhd", true, true, true, true},     {".nii", true, true, true, true},    {".nii.gz", true, true, true, true},
      {".hdr", true, true, true, true},     {".nrrd", true, true, true, true},   {".nhdr", true, true, true, true},
      {".vtk", true, false, false, true},   {".dcm", true, true, false, true},   {".tif", false, false, false, false},
      {".v3i", true, true, true, true},     {".v3m", true, true, true, true},    {".mgh", true, true, true, true},
      {".mgz", true, true, true, true},
  };
  struct case_ {
    const char* name;
    volume_geometry geometry;
    bool flipped;
  };
  // Each case has an origin away from 0, so a format that drops it gives back a visibly different
  // geometry. The first has the identity direction, the second a rotation, the third a mirrored
  // axis.
  const case_ cases[] = {
      {"offset", make_geometry({0.5, 2.0, 2.5}, {-90.25, 126.5, -72.0}, 0, 0, false), false},
      {"oblique", make_geometry({0.8, 1.1, 2.0}, {12.5, -40.0, 7.25}, 30, 10, false), false},
      {"flipped j", make_geometry({1.0, 1.5, 1.25}, {3.0, 50.0, -8.0}, 0, 0, true), true},
  };
  // A direction counts as kept if it is the identity, which needs no storing, or if the format
  // holds directions and, for the mirrored case, flips too. So "gipl offset" expects no word about
  // the direction and "dcm flipped j" does. Adding 1 to the extension skips its dot in the row
  // name.
  for (const auto& f : formats)
    for (const auto& c : cases)
      QTest::newRow((std::string(f.extension + 1) + " " + c.name).c_str())
          << f.extension << c.geometry << f.origin
          << (c.geometry.has_identity_direction() || (f.direction && (f.flip || !c.flipped))) << f.widths;
}

// Saved and loaded again, a file gives back the geometry its format holds; the save names in one
// line what it could not keep.
void test_volume_io::geometryRoundTrip()
{
  QFETCH(QString, extension);
  QFETCH(volume_geometry, geometry);
  QFETCH(bool, keeps_origin);
  QFETCH(bool, keeps_direction);
  QFETCH(bool, keeps_widths);
  register_volume_formats();
  QTemporaryDir dir;
  const std::string path = path_in(dir, "g" + extension);
  const view3d<std::uint8_t> original = labels(6, 5, 4);

  cerr_capture err;
  QVERIFY(save_volume(original, geometry, path));
  // However many parts are lost, one line reports them: TIFF with an oblique geometry loses
  // origin, direction and widths and still expects a count of 1.
  const bool warns = !keeps_origin || !keeps_direction || !keeps_widths;
  QVERIFY2(err.lines() == (warns ? 1 : 0), err.str().c_str());
  if (warns) {
    QVERIFY2(err.str().rfind(path + ": warning: ", 0) == 0, err.str().c_str());
    // Compares two truth values, so the word must be there when the part is lost and must not be
    // there when it is kept. The next two lines do the same for direction and widths.
    QCOMPARE(err.str().find("origin") != std::string::npos, !keeps_origin);
    QCOMPARE(err.str().find("direction") != std::string::npos, !keeps_direction);
    QCOMPARE(err.str().find("widths") != std::string::npos, !keeps_widths);
  }

  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  // The count is checked again after loading. It has not been reset, so an unchanged number means
  // that the load printed nothing.
  QVERIFY2(err.lines() == (warns ? 1 : 0), err.str().c_str());
  QVERIFY(equal(*as<std::uint8_t>(*loaded), original));
  const volume_geometry& back = loaded->geometry;
  // Tested both ways: a part the table calls lost must really come back different. If a format
  // begins to store more, the row fails until the table is changed.
  QCOMPARE(same_origin(back, geometry), keeps_origin);
  QCOMPARE(same_direction(back, geometry), keeps_direction);
  QCOMPARE(same_widths(back, geometry), keeps_widths);
  // Holds for every row, also where parts were lost: what replaces them must be a geometry that
  // could be saved again.
  QVERIFY(back.is_finite() && back.has_orthonormal_direction());
}

void test_volume_io::unusableGeometryGivesTheDefaults_data()
{
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("header");
  // Widths 0.5, 1.5 and 4 in each.
  QTest::newRow("axes not at right angles, MetaImage")
      << "a.mha" << "Offset = 5 6 7\nTransformMatrix = 1 0 0 0.5 1 0 0 0 1\n";
  // Here the axes are at right angles but the first has length 2, so this row fails on length
  // alone where the one before fails on the angle.
  QTest::newRow("axes not unit vectors, MetaImage") << "u.mha" << "Offset = 5 6 7\nTransformMatrix = 2 0 0 0 1 0 0 0 1\n";
  // NRRD has no separate widths: the length of each vector is the width. The second is sqrt(0.5625
  // + 1.6875) = 1.5 long and stands at 60 degrees to the first, since 0.75 / 1.5 = 0.5.
  QTest::newRow("axes not at right angles, NRRD")
      << "a.nrrd" << "space: left-posterior-superior\nspace origin: (5,6,7)\n"
                     "space directions: (0.5,0,0) (0.75,1.299038105676658,0) (0,0,4)\n";
}

// A header whose origin or direction cannot be used loads with origin 0 and the identity, and
// one warning line naming the file.
void test_volume_io::unusableGeometryGivesTheDefaults()
{
  QFETCH(QString, file);
  QFETCH(QString, header);
  QTemporaryDir dir;
  const std::string path = path_in(dir, file);
  // One byte for each of the 2 x 3 x 4 voxels, so the data are complete and the geometry is the
  // one thing wrong.
  const std::string data(24, '\3');
  if (file.endsWith(".mha"))
    write_mha(path, "NDims = 3\nDimSize = 2 3 4\nElementSpacing = 0.5 1.5 4\nElementType = MET_UCHAR\n" +
                        header.toStdString(), data);
  else
    write_bytes(path, "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 2 3 4\n" + header.toStdString() +
                          "encoding: raw\n\n" + data);
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QVERIFY2(err.lines() == 1, err.str().c_str());
  QVERIFY2(err.str().rfind(path + ": ", 0) == 0, err.str().c_str());
  QVERIFY2(err.str().find("origin 0 and the identity") != std::string::npos, err.str().c_str());
  // The offset 5 6 7 would be usable by itself, but origin and direction are given up together.
  // The widths are kept, as the last check shows.
  QCOMPARE(loaded->geometry.origin, volume_geometry{}.origin);
  QCOMPARE(loaded->geometry.direction, volume_geometry{}.direction);
  QVERIFY(same_widths(loaded->geometry, volume_geometry{{0.5, 1.5, 4.0}}));
}

void test_volume_io::saveRefusesAnUnusableGeometry()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "g.nii");
  volume_geometry sheared;
  // Entry 1 is row 0 of the j column, so the j axis becomes (0.5, 1, 0): longer than 1 and not at
  // right angles to i.
  sheared.direction[1] = 0.5;
  volume_geometry not_a_number;
  not_a_number.origin[2] = std::nan("");
  cerr_capture err;
  QVERIFY(!save_volume(labels(2, 2, 2), sheared, path));
  QVERIFY(!save_volume(labels(2, 2, 2), not_a_number, path));
  QVERIFY(!save_volume(labels(2, 2, 2), not_a_number, path_in(dir, "g.v3i")));
  QCOMPARE(err.lines(), 3);
  // The refusal comes before anything is written, or cleans up completely: neither a target file
  // nor a hidden temporary one may remain.
  QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

void test_volume_io::savesAViewWithAnySteps()
{
  // i reversed: the file must hold the view's voxels, not the buffer's order.
  const view3d<std::uint8_t> store = labels(5, 3, 2);
  // The view starts at voxel i = 4 of the store and steps backwards, so flipped(i, j, k) is
  // store(4 - i, j, k): its first voxel holds 28, where the store's holds 0. No voxel is copied,
  // so a writer that took the buffer as it lies would save the wrong order.
  const view3d<std::uint8_t> flipped(store.memory(), store.origin_ptr() + 4, 5, 3, 2, 1, -1, store.jstep(),
                                     store.kstep(), store.planestep());
  QTemporaryDir dir;
  QVERIFY(save_volume(flipped, {1, 1, 1}, path_in(dir, "f.nii")));
  auto loaded = load_volume(path_in(dir, "f.nii"));
  QVERIFY(loaded);
  QVERIFY(equal(*as<std::uint8_t>(*loaded), flipped));
  // Shows that the two orders really differ; otherwise the check before it would prove nothing.
  QVERIFY(!equal(*as<std::uint8_t>(*loaded), store));
}

void test_volume_io::nameWithoutExtensionIsWrittenAsGipl()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "labels");
  const view3d<std::uint8_t> original = labels(3, 4, 5);
  cerr_capture err;
  QVERIFY(save_volume(original, {1.0, 1.0, 2.0}, path));
  // One line names both the file and the format chosen for it, since the name does not tell.
  QCOMPARE(err.lines(), 1);
  QVERIFY(err.str().find(path) != std::string::npos);
  QVERIFY(err.str().find("GIPL") != std::string::npos);

  const std::string bytes = read_bytes(path);
  // 256 bytes of header and one for each of the 60 voxels, 316 in all, so the data are not
  // compressed. The byte checked next is the first of the magic number, by which the load finds
  // the format without an extension.
  QCOMPARE(bytes.size(), std::size_t(256 + 3 * 4 * 5));
  QCOMPARE(std::uint8_t(bytes[252]), std::uint8_t(0xef));
  auto loaded = load_volume(path);
  QVERIFY(loaded);
  QVERIFY(equal(*as<std::uint8_t>(*loaded), original));
  QCOMPARE(loaded->geometry.widths[2], 2.0);
}

void test_volume_io::giplIsRecognisedByItsMagicNumber()
{
  QTemporaryDir dir;
  const view3d<std::uint8_t> original = labels(4, 4, 3);
  QVERIFY(save_volume(original, {0.5, 0.5, 3.0}, path_in(dir, "a.gipl")));
  // The new name has no extension, so the content is all the load can go by. It must then work
  // without a warning.
  QVERIFY(QFile::rename(dir.filePath("a.gipl"), dir.filePath("renamed")));
  cerr_capture err;
  auto loaded = load_volume(path_in(dir, "renamed"));
  QVERIFY(loaded);
  QCOMPARE(err.lines(), 0);
  QVERIFY(equal(*as<std::uint8_t>(*loaded), original));
  QCOMPARE(loaded->geometry.widths[2], 3.0);
}

void test_volume_io::upperCaseExtensionsOnlyWhereTheyLoadAgain()
{
  QTemporaryDir dir;
  const view3d<std::uint8_t> original = labels(3, 3, 2);
  cerr_capture err;
  // Each name is loaded again as well as saved, because a file that could be written but not read
  // back is what the refusals below are about.
  for (const char* name : {"a.GIPL", "b.NRRD", "c.VTK"}) {
    QVERIFY(save_volume(original, {1, 1, 1}, path_in(dir, name)));
    auto loaded = load_volume(path_in(dir, name));
    QVERIFY2(loaded && equal(*as<std::uint8_t>(*loaded), original), name);
  }
  QCOMPARE(err.lines(), 0);
  // ITK would not read these again: refused, with the reason.
  QVERIFY(!save_volume(original, {1, 1, 1}, path_in(dir, "d.MHA")));
  QVERIFY(!save_volume(original, {1, 1, 1}, path_in(dir, "e.Nii.Gz")));
  QCOMPARE(err.lines(), 2);
  QVERIFY(err.str().find("lower case") != std::string::npos);
}

void test_volume_io::readsTheMricronTemplate()
{
  const std::string path = "/usr/share/mricron/templates/ch2.nii.gz";
  if (!QFile::exists(QString::fromStdString(path))) QSKIP("mricron-data is not installed");
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY(loaded);
  QCOMPARE(err.lines(), 0);
  QCOMPARE(loaded->image->format(), pixel_format::uint8);
  QCOMPARE(describe(*loaded->image), std::string("vxl_byte volume 181 x 217 x 181, 1 plane"));
  QCOMPARE(loaded->geometry.widths, (std::array<double, 3>{1.0, 1.0, 1.0}));
  // Its sform, x = i - 90, y = j - 125, z = k - 71 in RAS, as ITK's LPS.
  QCOMPARE(loaded->geometry.origin, (std::array<double, 3>{90.0, 125.0, -71.0}));
  // LPS turns the first two axes of RAS round: x = i - 90 becomes 90 - i, which gives origin 90
  // and direction -1, and y likewise gives 125 and -1. z stays k - 71. The values are whole
  // numbers, so exact comparison is possible.
  QCOMPARE(loaded->geometry.direction, (std::array<double, 9>{-1, 0, 0, 0, -1, 0, 0, 0, 1}));
  // A brain: not all one value.
  auto v = as<std::uint8_t>(*loaded);
  QVERIFY((*v)(90, 108, 90) != (*v)(0, 0, 0));
}

void test_volume_io::keepsThePixelType_data()
{
  QTest::addColumn<QString>("file");
  QTest::addColumn<QString>("header");
  // The pixel format travels as an int, which a test table can hold and print without a metatype
  // declaration for the enumeration.
  QTest::addColumn<int>("format");
  QTest::newRow("int16 mha") << "s.mha" << "ElementType = MET_SHORT\n" << int(pixel_format::int16);
  QTest::newRow("uint16 mha") << "u.mha" << "ElementType = MET_USHORT\n" << int(pixel_format::uint16);
  QTest::newRow("int8 mha") << "c.mha" << "ElementType = MET_CHAR\n" << int(pixel_format::int8);
  QTest::newRow("int32 mha") << "i.mha" << "ElementType = MET_INT\n" << int(pixel_format::int32);
  QTest::newRow("uint32 mha") << "ui.mha" << "ElementType = MET_UINT\n" << int(pixel_format::uint32);
  QTest::newRow("float mha") << "f.mha" << "ElementType = MET_FLOAT\n" << int(pixel_format::float32);
  QTest::newRow("double mha") << "d.mha" << "ElementType = MET_DOUBLE\n" << int(pixel_format::float64);
  QTest::newRow("int16 nrrd") << "s.nrrd" << "type: short\n" << int(pixel_format::int16);
  QTest::newRow("float nrrd") << "f.nrrd" << "type: float\n" << int(pixel_format::float32);
  // Written by ITK itself (no header text).
  QTest::newRow("int16 nii") << "s.nii" << "" << int(pixel_format::int16);
  QTest::newRow("int16 gipl") << "s.gipl" << "" << int(pixel_format::int16);
  QTest::newRow("float gipl") << "f.gipl" << "" << int(pixel_format::float32);
  QTest::newRow("double nii.gz") << "d.nii.gz" << "" << int(pixel_format::float64);
  QTest::newRow("int32 vtk") << "i.vtk" << "" << int(pixel_format::int32);
  QTest::newRow("uint16 dicom") << "u.dcm" << "" << int(pixel_format::uint16);
}

void test_volume_io::keepsThePixelType()
{
  QFETCH(QString, file);
  QFETCH(QString, header);
  QFETCH(int, format);
  QTemporaryDir dir;
  const std::string path = path_in(dir, file);
  const unsigned ni = 3, nj = 2, nk = 2, n = ni * nj * nk;
  // Values -5, -4, ... (or their unsigned wrap), widths 0.5 x 1.5 x 4.
  std::string data;
  // The argument is used for its type alone, and the switch below picks that type from the row.
  // The values are kept as bytes so that the three ways of writing the file can share them.
  auto fill = [&](auto sample) {
    using T = decltype(sample);
    std::vector<T> v(n);
    // Voxel 0 holds -5, voxel 5 holds 0 and voxel 11 holds 6. In an unsigned type the first five
    // wrap, so uint16 starts at 65531; those high values would show a reader that takes the type
    // as signed.
    for (unsigned e = 0; e < n; ++e) v[e] = T(int(e) - 5);
    data = raw(v);
  };
  switch (pixel_format(format)) {
    case pixel_format::int8: fill(std::int8_t()); break;
    case pixel_format::uint16: fill(std::uint16_t()); break;
    case pixel_format::int16: fill(std::int16_t()); break;
    case pixel_format::uint32: fill(std::uint32_t()); break;
    case pixel_format::int32: fill(std::int32_t()); break;
    case pixel_format::float32: fill(float()); break;
    case pixel_format::float64: fill(double()); break;
    default: QFAIL("no such row");
  }
  // An empty header column means that the library's own writer makes the file. The other rows are
  // written by hand, so their reading does not depend on that writer.
  if (header.isEmpty())
    QVERIFY(io_detail::write_image_as_is(path, pixel_format(format), 1, {ni, nj, nk}, {0.5, 1.5, 4.0}, {}, data.data()));
  else if (file.endsWith(".mha"))
    write_mha(path, "NDims = 3\nDimSize = 3 2 2\nElementSpacing = 0.5 1.5 4\nBinaryData = True\n" + header.toStdString(),
              data);
  else
    write_bytes(path, "NRRD0004\n" + header.toStdString() +
                          "dimension: 3\nsizes: 3 2 2\nspacings: 0.5 1.5 4\nencoding: raw\nendian: little\n\n" + data);

  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(err.lines(), 0);
  QCOMPARE(int(loaded->image->format()), format);
  QCOMPARE(loaded->image->ni(), ni);
  QCOMPARE(loaded->image->nj(), nj);
  QCOMPARE(loaded->image->nk(), nk);
  // 0.5, 1.5 and 4 are exact in 32-bit floats, so no tolerance is needed.
  QCOMPARE(loaded->geometry.widths, (std::array<double, 3>{0.5, 1.5, 4.0}));
  // Voxel (i, j, k) is number i + 3j + 6k in the file: (2,1,0) is number 5 and holds 0, (1,0,1) is
  // number 7 and holds 2, and (2,1,1) is number 11 and holds 6. The expected values are converted
  // like the written ones, so the unsigned rows compare the wrapped number.
  auto check = [&](auto sample) {
    using T = decltype(sample);
    auto v = as<T>(*loaded);
    QVERIFY(v);
    QCOMPARE((*v)(0, 0, 0), T(-5));
    QCOMPARE((*v)(2, 1, 0), T(0));
    QCOMPARE((*v)(1, 0, 1), T(2));
    QCOMPARE((*v)(2, 1, 1), T(6));
  };
  switch (pixel_format(format)) {
    case pixel_format::int8: check(std::int8_t()); break;
    case pixel_format::uint16: check(std::uint16_t()); break;
    case pixel_format::int16: check(std::int16_t()); break;
    case pixel_format::uint32: check(std::uint32_t()); break;
    case pixel_format::int32: check(std::int32_t()); break;
    case pixel_format::float32: check(float()); break;
    case pixel_format::float64: check(double()); break;
    default: break;
  }
}

void test_volume_io::vectorPixelsBecomePlanes()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "rgb.mha");
  // 2 x 2 x 1 pixels of three components: pixel e holds (e, 10 + e, 20 + e).
  std::vector<std::uint8_t> data;
  for (int e = 0; e < 4; ++e) data.insert(data.end(), {std::uint8_t(e), std::uint8_t(10 + e), std::uint8_t(20 + e)});
  write_mha(path, "NDims = 3\nDimSize = 2 2 1\nElementNumberOfChannels = 3\nElementType = MET_UCHAR\n", raw(data));
  auto loaded = load_volume(path);
  QVERIFY(loaded);
  QCOMPARE(loaded->image->nplanes(), 3u);
  auto v = as<std::uint8_t>(*loaded);
  // The last index is the plane. Pixel (1,1) is number 3 and its first component is 3; pixel (1,0)
  // is number 1 with second component 11; pixel (0,1) is number 2 with third component 22. A
  // reader that took the planes as stored one after another would get other numbers.
  QCOMPARE((*v)(1, 1, 0, 0), std::uint8_t(3));
  QCOMPARE((*v)(1, 0, 0, 1), std::uint8_t(11));
  QCOMPARE((*v)(0, 1, 0, 2), std::uint8_t(22));
}

void test_volume_io::fourDimensionalFileGivesItsFirstVolume_data()
{
  QTest::addColumn<QString>("file");
  QTest::newRow("mha, read one volume at a time") << "t.mha";
  QTest::newRow("nii") << "t.nii";
  QTest::newRow("gipl, read whole") << "t.gipl";
}

void test_volume_io::fourDimensionalFileGivesItsFirstVolume()
{
  QFETCH(QString, file);
  QTemporaryDir dir;
  const std::string path = path_in(dir, file);
  // Three volumes of eight voxels holding 0 to 23, so any value above 7 in the result would come
  // from a later volume.
  std::vector<std::uint8_t> data(2 * 2 * 2 * 3);
  for (std::size_t e = 0; e < data.size(); ++e) data[e] = std::uint8_t(e);
  if (file.endsWith(".mha"))
    write_mha(path, "NDims = 4\nDimSize = 2 2 2 3\nElementType = MET_UCHAR\n", raw(data));
  else
    QVERIFY(io_detail::write_image_as_is(path, pixel_format::uint8, 1, {2, 2, 2, 3}, {1, 1, 1, 1}, {}, data.data()));
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  // The volumes left out are reported in one line; the load still succeeds.
  QCOMPARE(err.lines(), 1);
  QVERIFY(err.str().find(path) != std::string::npos);
  QCOMPARE(describe(*loaded->image), std::string("vxl_byte volume 2 x 2 x 2, 1 plane"));
  auto v = as<std::uint8_t>(*loaded);
  QCOMPARE((*v)(1, 0, 0), std::uint8_t(1));
  QCOMPARE((*v)(1, 1, 1), std::uint8_t(7));
}

void test_volume_io::badWidthsBecomeOneMillimetre()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "w.mha");
  // A zero and a negative width, with a good one between them. Each axis is judged by itself, so 2
  // survives, and one line covers both replacements.
  write_mha(path, "NDims = 3\nDimSize = 2 2 2\nElementSpacing = 0 2 -3\nElementType = MET_UCHAR\n", std::string(8, '\1'));
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY(loaded);
  QCOMPARE(err.lines(), 1);
  QCOMPARE(loaded->geometry.widths, (std::array<double, 3>{1.0, 2.0, 1.0}));
}

void test_volume_io::pngLoadsAsOneSlice()
{
  QTemporaryDir dir;
  QImage grey(5, 4, QImage::Format_Grayscale8);
  // Rows are reached through scanLine because QImage pads each to a multiple of four bytes: these
  // hold 5 pixels and take 8. Pixel (4, 3) holds 10 x 3 + 4 = 34.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) grey.scanLine(y)[x] = uchar(10 * y + x);
  QVERIFY(grey.save(dir.filePath("grey.png")));
  cerr_capture err;
  auto loaded = load_volume(path_in(dir, "grey.png"));
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(describe(*loaded->image), std::string("vxl_byte volume 5 x 4 x 1, 1 plane"));
  QCOMPARE((*as<std::uint8_t>(*loaded))(4, 3, 0), std::uint8_t(34));

  QImage colour(3, 2, QImage::Format_RGB888);
  // Different values for red, green and blue show the order of the planes: plane 2 must be blue,
  // 30.
  colour.fill(QColor(10, 20, 30));
  QVERIFY(colour.save(dir.filePath("colour.png")));
  loaded = load_volume(path_in(dir, "colour.png"));
  QVERIFY(loaded);
  QCOMPARE(describe(*loaded->image), std::string("vxl_byte volume 3 x 2 x 1, 3 planes"));
  QCOMPARE((*as<std::uint8_t>(*loaded))(2, 1, 0, 2), std::uint8_t(30));
  QCOMPARE(err.lines(), 0);
}

void test_volume_io::directoryOfSlicesLoadsInNaturalOrder()
{
  QTemporaryDir dir;
  // slice1 ... slice12, each filled with its number; a stray text file is not a slice.
  for (int s = 1; s <= 12; ++s) {
    QImage im(4, 3, QImage::Format_Grayscale8);
    im.fill(s);
    QVERIFY(im.save(dir.filePath(QString("slice%1.png").arg(s))));
  }
  write_bytes(path_in(dir, "notes.txt"), "not an image\n");
  cerr_capture err;
  auto loaded = load_volume(QFile::encodeName(dir.path()).toStdString());
  QVERIFY2(loaded.has_value(), err.str().c_str());
  // The text file is passed over without a message, and its presence does not stop the load.
  QCOMPARE(err.lines(), 0);
  QCOMPARE(describe(*loaded->image), std::string("vxl_byte volume 4 x 3 x 12, 1 plane"));
  auto v = as<std::uint8_t>(*loaded);
  for (unsigned k = 0; k < 12; ++k) QCOMPARE((*v)(3, 2, k), std::uint8_t(k + 1));
}

void test_volume_io::dicomSeriesLoadsInSlicePositionOrder()
{
  QTemporaryDir dir;
  // Names in another order than the slice positions 5, 0, 2.5 mm; each slice holds 10 x its z.
  const double z[3] = {5.0, 0.0, 2.5};
  for (int s = 0; s < 3; ++s) {
    // The files hold 50, 0 and 25 in the order of their names, so a volume sorted by name would
    // start with 50. Sorted by position it reads 0, 25, 50.
    std::vector<std::int16_t> pixels(4 * 3, std::int16_t(10 * z[s]));
    QVERIFY(io_detail::write_image_as_is(path_in(dir, QString("s%1.dcm").arg(s + 1)), pixel_format::int16, 1, {4, 3, 1},
                                         {0.5, 0.75, 1.0}, {0.0, 0.0, z[s]}, pixels.data(), "1.2.826.0.1.3680043.2.1125.7"));
  }
  cerr_capture err;
  auto loaded = load_volume(QFile::encodeName(dir.path()).toStdString());
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(err.lines(), 0);
  QCOMPARE(describe(*loaded->image), std::string("vxl_int_16 volume 4 x 3 x 3, 1 plane"));
  QVERIFY(std::abs(loaded->geometry.widths[0] - 0.5) < 1e-6);
  QVERIFY(std::abs(loaded->geometry.widths[1] - 0.75) < 1e-6);
  // Each file was written with a slice width of 1, yet the volume must have 2.5, the distance
  // between neighbouring positions.
  QVERIFY2(std::abs(loaded->geometry.widths[2] - 2.5) < 1e-6, std::to_string(loaded->geometry.widths[2]).c_str());
  auto v = as<std::int16_t>(*loaded);
  QCOMPARE((*v)(3, 2, 0), std::int16_t(0));
  QCOMPARE((*v)(3, 2, 1), std::int16_t(25));
  QCOMPARE((*v)(3, 2, 2), std::int16_t(50));
}

void test_volume_io::dicomSeriesKeepsItsGeometry()
{
  // Oblique slices 2.5 mm apart along their normal, written under names out of slice order; each
  // slice holds its number.
  const volume_geometry g = make_geometry({0.5, 0.75, 2.5}, {12.5, -40.0, 7.25}, 30, 10, false);
  std::vector<double> direction(g.direction.size());
  // The writer is given the axes one after another, each with its three components together.
  // direction_at takes row and column, so component r of axis c goes to place 3c + r.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) direction[std::size_t(3 * c + r)] = g.direction_at(r, c);
  QTemporaryDir dir;
  // Slice 0 is s2.dcm, slice 1 is s3.dcm and slice 2 is s1.dcm, so the order of the names puts the
  // last slice first.
  const int name_of_slice[3] = {2, 3, 1};
  for (int k = 0; k < 3; ++k) {
    // The position of the slice's first voxel, which moves along the tilted normal and so changes
    // in all three coordinates. Ordering by z alone is not what the geometry describes.
    const point3d at = g.world_of(0, 0, k);
    std::vector<std::int16_t> pixels(4 * 3, std::int16_t(k));
    QVERIFY(io_detail::write_image_as_is(path_in(dir, QString("s%1.dcm").arg(name_of_slice[k])), pixel_format::int16, 1,
                                         {4, 3, 1}, {0.5, 0.75, 2.5}, {at.x, at.y, at.z}, pixels.data(),
                                         "1.2.826.0.1.3680043.2.1125.8", direction));
  }
  cerr_capture err;
  auto loaded = load_volume(QFile::encodeName(dir.path()).toStdString());
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(err.lines(), 0);
  auto v = as<std::int16_t>(*loaded);
  for (unsigned k = 0; k < 3; ++k) QCOMPARE((*v)(3, 2, k), std::int16_t(k));
  QVERIFY2(same_origin(loaded->geometry, g), describe(loaded->geometry).c_str());
  QVERIFY2(same_direction(loaded->geometry, g), describe(loaded->geometry).c_str());
  QVERIFY2(same_widths(loaded->geometry, g), describe(loaded->geometry).c_str());
}

void test_volume_io::registeredFormatsComeFirst()
{
  // A toy format: "WELKTOY" then ni, nj, nk as bytes, then the voxels.
  volume_format toy;
  toy.name = "welk-test-toy";
  toy.extensions = {".toy"};
  // The length is tested first because a short file gives fewer than seven bytes, and the
  // comparison would read past them.
  toy.recognises = [](const unsigned char* head, std::size_t n) { return n >= 7 && std::memcmp(head, "WELKTOY", 7) == 0; };
  // The sizes are read as unsigned bytes, so each may be up to 255, and the voxels start at byte
  // 10. The k width is always 7, a value nobody saved, which later shows that this reader was the
  // one used.
  toy.load = [](const std::string& path) -> std::optional<loaded_volume> {
    std::string b = read_bytes(path);
    auto v = std::make_shared<view3d<std::uint8_t>>(std::uint8_t(b[7]), std::uint8_t(b[8]), std::uint8_t(b[9]));
    std::memcpy(v->origin_ptr(), b.data() + 10, v->size());
    return loaded_volume{v, {1, 1, 7}};
  };
  // Writes the voxels with i running fastest, the order in which the loader copies them into its
  // buffer. The geometry is ignored.
  toy.save = [](const label_volume& labels, const volume_geometry&, const std::string& path) {
    const view3d<std::uint8_t>& l = labels.bytes();
    std::string b = "WELKTOY";
    b += char(l.ni());
    b += char(l.nj());
    b += char(l.nk());
    for (unsigned k = 0; k < l.nk(); ++k)
      for (unsigned j = 0; j < l.nj(); ++j)
        for (unsigned i = 0; i < l.ni(); ++i) b += char(l(i, j, k));
    write_bytes(path, b);
    return true;
  };
  add_volume_format(toy);

  QTemporaryDir dir;
  const view3d<std::uint8_t> original = labels(3, 2, 2);
  // The extension was registered in lower case and the name has it in upper case, so the match
  // does not depend on case. The check of the first bytes then proves that this writer made the
  // file.
  QVERIFY(save_volume(original, {1, 1, 1}, path_in(dir, "x.TOY")));
  QVERIFY(read_bytes(path_in(dir, "x.TOY")).rfind("WELKTOY", 0) == 0);
  // Recognised by its first bytes, even under a name another reader claims.
  QVERIFY(QFile::rename(dir.filePath("x.TOY"), dir.filePath("x.nii")));
  auto loaded = load_volume(path_in(dir, "x.nii"));
  QVERIFY(loaded);
  QCOMPARE(loaded->geometry.widths[2], 7.0);
  QVERIFY(equal(*as<std::uint8_t>(*loaded), original));

  // A second registration under the same name replaces the first; a failing save cleans up.
  toy.save = [](const label_volume&, const volume_geometry&, const std::string& path) {
    write_bytes(path, "partial");
    std::cerr << path << ": toy failure" << std::endl;
    return false;
  };
  add_volume_format(toy);
  cerr_capture err;
  QVERIFY(!save_volume(original, {1, 1, 1}, path_in(dir, "y.toy")));
  QCOMPARE(err.lines(), 1);
  QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"x.nii"});
  // Formats are shared by the whole test program and the others run after this one. Replacing the
  // toy by one that recognises nothing and has no extension makes it match no file.
  toy.recognises = [](const unsigned char*, std::size_t) { return false; };
  toy.extensions.clear();
  add_volume_format(toy);  // out of the way of the other tests
}

void test_volume_io::everyReaderKeepsToOneMemoryBudget_data()
{
  QTest::addColumn<QString>("name");
  QTest::newRow("gipl, read in this process") << "v.gipl";
  QTest::newRow("png, read in a child process") << "v.png";
  QTest::newRow("v3i, a registered format") << "v.v3i";
  QTest::newRow("mgz, a registered format") << "v.mgz";
  QTest::newRow("Slicer segmentation") << "v.seg.nrrd";
}

void test_volume_io::everyReaderKeepsToOneMemoryBudget()
{
  QFETCH(QString, name);
  register_volume_formats();
  QTemporaryDir dir;
  const std::string path = path_in(dir, name);
  // Saved before the budget is set, so that only the load is limited. The PNG has a single slice
  // of 400 bytes and the others 1600; both exceed the 300 allowed.
  QVERIFY(save_volume(labels(20, 20, name.endsWith(".png") ? 1 : 4), {1, 1, 1}, path));  // 400 or 1600 bytes
  // Sets the budget in its constructor and lifts it in its destructor, because a failed check
  // returns from the test at once and would otherwise leave the limit for the tests that follow. A
  // budget of 0 means no fixed figure.
  struct budget_of_300 {
    budget_of_300() { set_volume_memory_budget(300); }
    ~budget_of_300() { set_volume_memory_budget(0); }
  };
  {
    budget_of_300 small;
    cerr_capture err;
    QVERIFY(!load_volume(path));
    QCOMPARE(err.lines(), 1);
    QVERIFY2(err.str().rfind(path + ": ", 0) == 0, err.str().c_str());
    QVERIFY2(err.str().find("more than the") != std::string::npos, err.str().c_str());
  }
  // After the block has ended the limit is gone and the same file loads, so the refusal came from
  // the budget and not from the file.
  QVERIFY(load_volume(path));
}

void test_volume_io::everyReaderCountsTheCallersBytes_data() { everyReaderKeepsToOneMemoryBudget_data(); }

// The bytes per voxel a caller adds beside the volume count with it: a volume that fits alone
// is refused when they do not fit too, and the caller's note gets the reason.
void test_volume_io::everyReaderCountsTheCallersBytes()
{
  QFETCH(QString, name);
  register_volume_formats();
  QTemporaryDir dir;
  const std::string path = path_in(dir, name);
  const unsigned nk = name.endsWith(".png") ? 1 : 4;
  QVERIFY(save_volume(labels(20, 20, nk), {1, 1, 1}, path));
  const std::uint64_t voxels = 20 * 20 * nk;
  // The room is three bytes per voxel. The volume takes one, so extra bytes of 0, 1 and 2 fit, and
  // 3 do not: for the PNG that is 1600 bytes against 1200, for the others 6400 against 4800. The
  // destructor lifts the limit again.
  struct budget_of {
    explicit budget_of(std::uint64_t b) { set_volume_memory_budget(b); }
    ~budget_of() { set_volume_memory_budget(0); }
  } room(3 * voxels);
  for (std::uint64_t extra : {0, 1, 2, 3}) {
    io_progress p;
    p.extra_bytes_per_voxel = extra;
    // The progress object holds a pointer to the note, so the note must exist until the load has
    // returned. A new one for each round keeps an earlier reason out of the comparison.
    io_progress::failure_note note;
    p.failure = &note;
    cerr_capture err;
    const bool loads = extra <= 2;
    QVERIFY2(bool(load_volume(path, p)) == loads, err.str().c_str());
    if (loads) continue;
    QCOMPARE(err.lines(), 1);
    // The caller gets the same reason as the user sees, without the path in front and the newline
    // behind.
    QCOMPARE(path + ": " + note.reason + "\n", err.str());
    // The load was refused on the numbers, which is not reported as an allocation that failed.
    QVERIFY(!note.out_of_memory);
    QVERIFY2(note.reason.find(name.endsWith(".v3i") ? "with what working on it takes"
                                                    : "with the 3 bytes per voxel that working on them takes") !=
                 std::string::npos,
             note.reason.c_str());
  }
}

// Without a fixed figure the room is measured: physical memory is always known here, and there
// is no address-space limit under the test command (its sanitizers need terabytes of it).
void test_volume_io::memoryLeftIsMeasured()
{
  const memory_room room = memory_room_left();
  QVERIFY(room.physical > 0 && room.physical < memory_room::unlimited);
  // The system's available memory moves between two readings while other processes run.
  const std::uint64_t left = memory_left(), least = std::min({room.address_space, room.data, room.physical});
  // 256 MB. The allowance is added on either side of the comparison and not subtracted, because
  // these are unsigned numbers and a difference below zero would wrap to a huge one.
  const std::uint64_t drift = std::uint64_t(256) << 20;
  QVERIFY2(left + drift >= least && left <= least + drift,
           qPrintable(QString("memory left %1, room %2").arg(left).arg(least)));
  std::string reason;
  QVERIFY(can_allocate(1 << 20, reason));
  QVERIFY(!can_allocate(memory_room::unlimited, reason));
  QVERIFY2(reason.find(", more than the ") != std::string::npos, reason.c_str());
  // The limit is inclusive: exactly 300 MB passes and one byte more does not.
  set_volume_memory_budget(std::uint64_t(300) << 20);
  QVERIFY(can_map(std::uint64_t(300) << 20, reason));
  QVERIFY(!can_allocate((std::uint64_t(300) << 20) + 1, reason));
  set_volume_memory_budget(0);
  // The size is rounded up in the message, so 300 MB and one byte reads as 301 MB. Rounded down,
  // it would claim that 300 MB is more than 300 MB.
  QCOMPARE(reason, std::string("it needs 301 MB, more than the 300 MB of memory allowed"));
}

void test_volume_io::metaImageDataInSeveralFiles_data()
{
  QTest::addColumn<QString>("files");  // the ElementDataFile line's value and what follows it
  QTest::newRow("list") << "LIST\ns1.raw\ns2.raw\ns3.raw\n";
  QTest::newRow("list of 2D files") << "LIST 2D\ns1.raw\ns2.raw\ns3.raw\n";
  QTest::newRow("numbered, default numbers") << "s%d.raw\n";
  // First 2, last 6 and step 2 give s02.raw, s04.raw and s06.raw. The row before has no numbers
  // and must find s1.raw to s3.raw.
  QTest::newRow("numbered, first, last and step") << "s%02d.raw 2 6 2\n";
}

void test_volume_io::metaImageDataInSeveralFiles()
{
  QFETCH(QString, files);
  QTemporaryDir dir;
  // Slice k (from 0) of 2 x 2 bytes holds 10 k + its index; the files are named as the row says.
  const bool numbered_by_two = files.contains("%02d");
  for (int k = 0; k < 3; ++k) {
    std::string slice;
    for (int e = 0; e < 4; ++e) slice += char(10 * k + e);
    // The numbered row needs two digits with a leading zero: k = 0, 1, 2 give 02, 04, 06. The
    // other rows name s1, s2 and s3.
    const QString name = numbered_by_two ? QString("s%1.raw").arg(2 + 2 * k, 2, 10, QChar('0')) : QString("s%1.raw").arg(k + 1);
    write_bytes(path_in(dir, name), slice);
  }
  const std::string path = path_in(dir, "several.mhd");
  // ElementDataFile comes last because the names of a LIST are read from the lines after it.
  write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\nElementDataFile = " +
                        files.toStdString());
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(err.lines(), 0);
  QCOMPARE(describe(*loaded->image), std::string("vxl_byte volume 2 x 2 x 3, 1 plane"));
  auto v = as<std::uint8_t>(*loaded);
  QCOMPARE((*v)(1, 1, 0), std::uint8_t(3));
  // Slice 2 starts at 20 and voxel (0,1) is its third byte, number 2, so 22. A slice read from the
  // wrong file would differ in the tens.
  QCOMPARE((*v)(0, 1, 2), std::uint8_t(22));
}

void test_volume_io::giplInEitherByteOrder_data()
{
  QTest::addColumn<int>("type");  // the GIPL type code
  QTest::addColumn<bool>("big_endian");
  QTest::addColumn<bool>("packed");  // gzip
  QTest::newRow("int32, big-endian") << 32 << true << false;
  QTest::newRow("int32, little-endian") << 32 << false << false;
  QTest::newRow("uint32, big-endian") << 31 << true << false;
  QTest::newRow("uint32, little-endian") << 31 << false << false;
  QTest::newRow("int32, little-endian, gzip") << 32 << false << true;
  QTest::newRow("int16, little-endian") << 15 << false << false;
}

void test_volume_io::giplInEitherByteOrder()
{
  QFETCH(int, type);
  QFETCH(bool, big_endian);
  QFETCH(bool, packed);
  // 3 x 2 x 2 values with every byte distinct, extremes included; widths 0.5 x 1.5 x 4.
  const std::vector<std::int64_t> values = {INT32_MIN, -1, 0, 1, 0x01020304, INT32_MAX, -123456789, 42,
                                            0x7f00ff01, -0x10203, 65536, 255};
  // Takes the low bytes of the 64-bit number and turns them round for big-endian files: number(3,
  // 2) is 00 03 or 03 00. Negative values arrive with their sign extended, so any width keeps the
  // right pattern.
  auto number = [&](std::uint64_t v, int bytes) {
    std::string b = le(v).substr(0, std::size_t(bytes));
    if (big_endian) std::reverse(b.begin(), b.end());
    return b;
  };
  // The layout of gipl_header in either byte order: four sizes and the type code take 10 bytes,
  // four widths bring it to 26, and zeros fill up to 252. The widths have to follow the same order
  // as the integers.
  std::string file = number(3, 2) + number(2, 2) + number(2, 2) + number(1, 2) + number(std::uint64_t(type), 2);
  for (float w : {0.5f, 1.5f, 4.0f, 1.0f}) file += float_bytes(w, big_endian);
  file.resize(252, '\0');
  // The magic number is written in the chosen order as well, as ef ff e9 b0 or b0 e9 ff ef, so its
  // bytes show which order the file has.
  file += number(0xefffe9b0u, 4);
  const int bytes = type == 15 ? 2 : 4;
  // In the int16 row just the low two bytes are stored, so 0x01020304 becomes 0x0304 = 772. The
  // expected values below are narrowed in the same way.
  for (std::int64_t v : values) file += number(std::uint64_t(v), bytes);
  QTemporaryDir dir;
  const std::string path = path_in(dir, packed ? "v.gipl.gz" : "v.gipl");
  write_bytes(path, packed ? gzip_stream(file) : file);

  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(err.lines(), 0);
  QCOMPARE(describe(*loaded->image), std::string(type == 31   ? "vxl_uint_32"
                                                 : type == 32 ? "vxl_int_32"
                                                              : "vxl_int_16") +
                                         " volume 3 x 2 x 2, 1 plane");
  QCOMPARE(loaded->geometry.widths, (std::array<double, 3>{0.5, 1.5, 4.0}));
  for (unsigned e = 0; e < values.size(); ++e) {
    // i runs fastest: value 7 is at i = 1, j = 0, k = 1, because 7 / 3 = 2 is even and 7 / 6 = 1.
    const unsigned i = e % 3, j = e / 3 % 2, k = e / 6;
    if (type == 31) QCOMPARE((*as<std::uint32_t>(*loaded))(i, j, k), std::uint32_t(values[e]));
    else if (type == 32) QCOMPARE((*as<std::int32_t>(*loaded))(i, j, k), std::int32_t(values[e]));
    else QCOMPARE((*as<std::int16_t>(*loaded))(i, j, k), std::int16_t(values[e]));
  }
}

void test_volume_io::compressedDataOfEveryLayout_data()
{
  QTest::addColumn<QString>("layout");
  for (const char* layout :
       {"nrrd gzip little", "nrrd gzip big", "nhdr raw.gz int32 big", "nrrd gzip longer than the sizes",
        "nrrd gzip in two members", "mha zlib msb", "mha gzip", "mhd zraw with its size", "mha zlib then other bytes"})
    QTest::newRow(layout) << layout;
}

// Compressed NRRD and MetaImage data, whether unpacked whole into the volume or left to the
// reader: every value where the header puts it, in either byte order.
void test_volume_io::compressedDataOfEveryLayout()
{
  QFETCH(QString, layout);
  const std::string kind = layout.toStdString();
  // The layout's name drives the test: words in it choose the pixel type and byte order, and the
  // whole name chooses how the file is put together. A new row needs a branch below with exactly
  // its name.
  const bool int32 = kind.find("int32") != std::string::npos;
  const unsigned ni = 5, nj = 4, nk = 3, count = ni * nj * nk;
  const bool big = kind.find("big") != std::string::npos || kind.find("msb") != std::string::npos;
  // Steps of 1237 change both bytes from voxel to voxel. Value 0 is -30001; from value 51, which
  // is 33086, the numbers exceed int16 and wrap, here to -32450. Writing and checking use the same
  // conversion, so they agree.
  auto value = [](unsigned e) { return std::int64_t(e) * 1237 - 30001; };
  std::string data;
  for (unsigned e = 0; e < count; ++e) {
    std::string b = int32 ? le(std::int32_t(value(e))) : le(std::int16_t(value(e)));
    if (big) std::reverse(b.begin(), b.end());
    data += b;
  }
  const std::string type = int32 ? "int" : "short";
  // The header ends without the blank line that separates it from the data, so that the detached
  // layout can still add its data file line. Each use supplies the blank line itself.
  const std::string nrrd = "NRRD0004\ntype: " + type + "\ndimension: 3\nsizes: 5 4 3\nendian: " +
                           (big ? "big" : "little") + "\nencoding: gzip\n";
  const std::string meta = "NDims = 3\nDimSize = 5 4 3\nElementType = MET_SHORT\nCompressedData = True\n";
  QTemporaryDir dir;
  std::string path = path_in(dir, "v.nrrd");
  if (kind == "nrrd gzip little" || kind == "nrrd gzip big") {
    write_bytes(path, nrrd + "\n" + gzip_stream(data));
  } else if (kind == "nhdr raw.gz int32 big") {
    path = path_in(dir, "v.nhdr");
    write_bytes(path, nrrd + "data file: v.raw.gz\n\n");
    write_bytes(path_in(dir, "v.raw.gz"), gzip_stream(data));
  } else if (kind == "nrrd gzip longer than the sizes") {
    // The stream is intact but unpacks to 160 bytes where the sizes ask for 120. The surplus has
    // to be ignored without a message.
    write_bytes(path, nrrd + "\n" + gzip_stream(data + std::string(40, '\x55')));
  } else if (kind == "nrrd gzip in two members") {
    // Two complete gzip streams one after the other count as one file. The first holds 25 of the
    // 60 values, so a reader that stops after it leaves most of the volume unfilled.
    write_bytes(path, nrrd + "\n" + gzip_stream(data.substr(0, 50)) + gzip_stream(data.substr(50)));
  } else if (kind == "mha zlib msb") {
    path = path_in(dir, "v.mha");
    write_mha(path, meta + "ElementByteOrderMSB = True\n", zlib_stream(data));
  } else if (kind == "mha gzip") {
    path = path_in(dir, "v.mha");
    write_mha(path, meta, gzip_stream(data));
  } else if (kind == "mhd zraw with its size") {
    path = path_in(dir, "v.mhd");
    const std::string packed = zlib_stream(data);
    write_bytes(path, "ObjectType = Image\n" + meta + "CompressedDataSize = " + std::to_string(packed.size()) +
                          "\nElementDataFile = v.zraw\n");
    write_bytes(path_in(dir, "v.zraw"), packed);
  } else if (kind == "mha zlib then other bytes") {
    path = path_in(dir, "v.mha");
    const std::string packed = zlib_stream(data);
    // The stated size covers the stream and not the eight bytes after it, so the reader must stop
    // where the header says.
    write_mha(path, meta + "CompressedDataSize = " + std::to_string(packed.size()) + "\n", packed + "trailing");
  }
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY2(loaded.has_value(), err.str().c_str());
  QCOMPARE(err.lines(), 0);
  QCOMPARE(loaded->image->ni(), ni);
  QCOMPARE(loaded->image->nk(), nk);
  for (unsigned e = 0; e < count; ++e) {
    // Value 37 belongs at i = 2, j = 3, k = 1: 37 / 5 = 7, which leaves 3 after division by 4, and
    // 37 / 20 = 1.
    const unsigned i = e % ni, j = e / ni % nj, k = e / (ni * nj);
    if (int32) QCOMPARE((*as<std::int32_t>(*loaded))(i, j, k), std::int32_t(value(e)));
    else QCOMPARE((*as<std::int16_t>(*loaded))(i, j, k), std::int16_t(value(e)));
  }
}

void test_volume_io::badInput_data()
{
  // Each kind is both the row's name and the key to its branch in badInput. Kinds that start with
  // "garbage" are also used as the file name, and what follows "truncated" as the extension, so
  // their spelling decides which reader is tried.
  QTest::addColumn<QString>("kind");
  for (const char* kind :
       {"missing", "empty", "garbage.bin", "garbage.nii", "garbage.mha", "garbage.vtk", "garbage.png", "garbage.dcm",
        "truncated.gipl", "truncated.gipl.gz", "truncated.nii", "truncated.nii.gz", "truncated.mha", "truncated.mhd",
        "truncated.nrrd", "truncated.vtk", "truncated.hdr", "truncated.png", "truncated.jpg", "dicom preamble only",
        "dicom cut in its meta header", "huge gipl", "huge nifti", "overflowing nrrd", "zero size mha",
        "damaged zlib mha", "huge compressed mha", "fifo", "empty directory", "directory without images",
        // Data shorter than the header says, also where it is compressed or written as text.
        "short zlib mha", "short zlib mhd", "short gzip nii", "short gzip nii ending in the full length", "short nii of a type bitpix denies", "short gzip nrrd", "short ascii mha", "short ascii vtk",
        "short ascii nrrd", "dicom pixel data short",
        // Counts that are not numbers, sizes that are zero or negative.
        "dicom frames not a number", "dicom zero frames", "nifti zero size", "nifti negative size",
        "analyze zero size", "mha size not a number", "mha negative size", "nrrd size not a number",
        "vtk size not a number", "vtk zero size", "gipl zero size",
        // What the readers would mishandle: a division by zero, a printf format, an overrun buffer.
        "mha pattern without a step", "mha pattern not a number", "mha pattern short", "mha list short",
        "scaled vector nifti", "nifti sform not a number", "mha NDims twice", "mha line without a key",
        "nifti sform too large", "mha data file lOCAL",
        "mha data file after carriage returns", "mhd data file with a control character", "mhd data file ending in a non-ASCII byte", "nrrd kinds before dimension",
        "ascii vtk value not a number", "hex nrrd not hexadecimal",
        // What would take gigabytes of memory for a file of a few hundred bytes.
        "dicom element longer than the file",
        // What would overrun the reader's buffers.
        "mha key too long", "mha key too long after 64 KB",
        "mha key too long after elementDataFile"})
    QTest::newRow(kind) << kind;
}

void test_volume_io::badInput()
{
  QFETCH(QString, kind);
  QTemporaryDir dir;
  const view3d<std::uint8_t> small = labels(8, 8, 4);
  std::string path = path_in(dir, "bad");
  // Saves a good file and writes it back without its last bytes. The cut must be smaller than the
  // file, since the subtraction is unsigned. The 256 voxels make an uncompressed GIPL of 512
  // bytes, and cutting 100 leaves a whole header with too few voxels.
  auto truncate_saved = [&](const QString& ext, std::size_t cut) {
    path = path_in(dir, "t" + ext);
    QVERIFY(save_volume(small, {1, 1, 1}, path));
    std::string b = read_bytes(path);
    write_bytes(path, b.substr(0, b.size() - cut));
  };
  std::string garbage(300, '\0');
  // 37 is odd, so the first 256 bytes take each value once, and the pattern repeats after that. It
  // starts 0b 30 55, none of the signatures the extensions call for.
  for (std::size_t e = 0; e < garbage.size(); ++e) garbage[e] = char((e * 37 + 11) % 256);

  if (kind == "missing") {
    path = path_in(dir, "no-such-file.gipl");
  } else if (kind == "empty") {
    path = path_in(dir, "empty.gipl");
    write_bytes(path, "");
  } else if (kind.startsWith("garbage")) {
    path = path_in(dir, kind);
    write_bytes(path, garbage);
  } else if (kind == "truncated.mhd") {
    path = path_in(dir, "t.mhd");
    QVERIFY(save_volume(small, {1, 1, 1}, path));
    std::string b = read_bytes(path_in(dir, "t.raw"));
    // The header stays whole and just the separate data file is halved, so the fault shows only
    // when the two are compared.
    write_bytes(path_in(dir, "t.raw"), b.substr(0, b.size() / 2));
  } else if (kind == "truncated.hdr") {
    path = path_in(dir, "t.hdr");
    QVERIFY(save_volume(small, {1, 1, 1}, path));
    write_bytes(path_in(dir, "t.img"), "short");
  } else if (kind == "truncated.png" || kind == "truncated.jpg") {
    path = path_in(dir, kind);
    QImage im(16, 16, QImage::Format_Grayscale8);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) im.scanLine(y)[x] = uchar(x * y);
    if (!im.save(QString::fromStdString(path))) QSKIP("Qt cannot write this image format here");
    std::string b = read_bytes(path);
    // 40 bytes hold the PNG signature and the complete first chunk, 33 bytes together, and the
    // start of the next. The size of the image can therefore be read, but no pixel.
    write_bytes(path, b.substr(0, kind.endsWith("png") ? 40 : b.size() / 2));
  } else if (kind.startsWith("truncated")) {
    truncate_saved(kind.mid(int(std::strlen("truncated"))), kind.endsWith(".gz") ? 30 : 100);
  } else if (kind == "dicom preamble only") {
    path = path_in(dir, "p.dcm");
    write_bytes(path, std::string(128, '\0') + "DICM");
  } else if (kind == "dicom cut in its meta header") {
    path = path_in(dir, "cut.dcm");
    QVERIFY(save_volume(small, {1, 1, 1}, path));
    // The preamble and its marker take 132 bytes, so 68 bytes of the meta header are left.
    write_bytes(path, read_bytes(path).substr(0, 200));
  } else if (kind == "huge gipl") {
    path = path_in(dir, "huge.gipl");
    write_bytes(path, gipl_header(65535, 65535, 65535, 65) + std::string(64, '\0'));
  } else if (kind == "huge nifti") {
    // A saved NIfTI with its sizes raised to 32767 x 32767 x 32767.
    path = path_in(dir, "huge.nii");
    QVERIFY(save_volume(small, {1, 1, 1}, path));
    std::string b = read_bytes(path);
    for (int d = 1; d <= 3; ++d) {
      b[std::size_t(40 + 2 * d)] = char(0xff);
      b[std::size_t(41 + 2 * d)] = char(0x7f);
    }
    write_bytes(path, b);
  } else if (kind == "overflowing nrrd") {
    path = path_in(dir, "o.nrrd");
    // Each size is 2 to the 32nd, so their product is 2 to the 96th and comes out as 0 in 64-bit
    // arithmetic. Multiplied without a check, it would look like an image that needs no data.
    write_bytes(path, "NRRD0004\ntype: short\ndimension: 3\nsizes: 4294967296 4294967296 4294967296\n"
                      "encoding: raw\nendian: little\n\n" + std::string(64, '\0'));
  } else if (kind == "zero size mha") {
    path = path_in(dir, "z.mha");
    write_mha(path, "NDims = 3\nDimSize = 0 4 4\nElementType = MET_UCHAR\n", std::string(16, '\0'));
  } else if (kind == "damaged zlib mha") {
    path = path_in(dir, "z.mha");
    // The two bytes in front are a valid zlib header, so the damage is met while unpacking and not
    // when the format is recognised.
    write_mha(path, "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nCompressedData = True\n", "\x78\x9c" + garbage);
  } else if (kind == "huge compressed mha") {
    path = path_in(dir, "hz.mha");
    write_mha(path,
              "NDims = 3\nDimSize = 2000 2000 2000\nElementType = MET_UCHAR\nCompressedData = True\n"
              "CompressedDataSize = 999999999999\n",
              "\x78\x9c" + garbage);
  } else if (kind == "short zlib mha") {
    // A complete stream that unpacks to 40 of the 64 bytes, its length given as ITK writes it.
    path = path_in(dir, "sz.mha");
    const std::string z = zlib_stream(std::string(40, '\7'));
    write_mha(path, "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nCompressedData = True\nCompressedDataSize = " +
                        std::to_string(z.size()) + "\n",
              z);
  } else if (kind == "short zlib mhd") {
    path = path_in(dir, "sz.mhd");
    // Without CompressedDataSize, unlike the row before, so the length has to come from the data
    // file itself.
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nCompressedData = True\n"
                      "ElementDataFile = sz.zraw\n");
    write_bytes(path_in(dir, "sz.zraw"), zlib_stream(std::string(40, '\7')));
  } else if (kind == "short gzip nii") {
    path = path_in(dir, "sg.nii.gz");
    write_bytes(path, gzip_stream(nifti_bytes({3, 4, 4, 4}, std::string(40, '\7'))));
  } else if (kind == "short gzip nii ending in the full length") {
    // Four bytes after the stream give the length a whole file would have; unpacking ignores them.
    path = path_in(dir, "sl.nii.gz");
    // A complete file would unpack to 352 + 64 = 416 bytes. The number is written where gzip keeps
    // the unpacked length, in the last four bytes, so a check that trusts those would accept the
    // 392 bytes really there.
    write_bytes(path, gzip_stream(nifti_bytes({3, 4, 4, 4}, std::string(40, '\7'))) + le(std::uint32_t(352 + 64)));
  } else if (kind == "short gzip nrrd") {
    path = path_in(dir, "sg.nrrd");
    write_bytes(path, "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 4 4 4\nencoding: gzip\n\n" +
                          gzip_stream(std::string(40, '\7')));
  } else if (kind.startsWith("short ascii")) {
    // 30 numbers in more than 64 bytes, for 64 voxels.
    std::string numbers;
    // The numbers 1 to 30 with their spaces take 81 bytes, so comparing the file's length with the
    // 64 voxels would find nothing wrong. The numbers themselves have to be counted.
    for (int e = 1; e <= 30; ++e) numbers += std::to_string(e) + " ";
    numbers += "\n";
    if (kind.endsWith("mha")) {
      path = path_in(dir, "sa.mha");
      write_mha(path, "NDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nBinaryData = False\n", numbers);
    } else if (kind.endsWith("vtk")) {
      path = path_in(dir, "sa.vtk");
      write_bytes(path, "# vtk DataFile Version 3.0\nshort\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS 4 4 4\n"
                        "POINT_DATA 64\nSCALARS s unsigned_char 1\nLOOKUP_TABLE default\n" + numbers);
    } else {
      path = path_in(dir, "sa.nrrd");
      write_bytes(path, "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 4 4 4\nencoding: ascii\n\n" + numbers);
    }
  } else if (kind == "dicom pixel data short") {
    // Two frames of 4 x 4 bytes need 32; the pixel data holds 20.
    path = path_in(dir, "short.dcm");
    write_bytes(path, dicom_bytes(4, 4, "2", std::string(20, '\5')));
  } else if (kind == "dicom element longer than the file") {
    // A private element after the pixel data that states 3.75 GB and holds nothing.
    path = path_in(dir, "long.dcm");
    write_bytes(path, dicom_bytes(4, 4, "", std::string(16, '\5')) + le(std::uint16_t(0x7fe1)) +
                          le(std::uint16_t(0x1010)) + "OB" + std::string(2, '\0') + le(std::uint32_t(0xf0000000u)));
  } else if (kind == "dicom frames not a number") {
    path = path_in(dir, "frames.dcm");
    // The pixel data are long enough for two frames, so a reader that took "2x" as 2 would find
    // nothing else to object to.
    write_bytes(path, dicom_bytes(4, 4, "2x", std::string(32, '\5')));
  } else if (kind == "dicom zero frames") {
    path = path_in(dir, "frames.dcm");
    write_bytes(path, dicom_bytes(4, 4, "0", std::string(32, '\5')));
  } else if (kind == "short nii of a type bitpix denies") {
    // RGB, 3 bytes a voxel, with bitpix 0: the reader sizes by the type and would read past the end.
    path = path_in(dir, "rgb.nii");
    // Twelve voxels with twelve bytes, which is complete for the type first written. The two
    // replacements make it RGB, which needs 36.
    std::string b = nifti_bytes({3, 2, 2, 3}, std::string(12, '\5'));
    b.replace(70, 2, le(std::int16_t(128)));
    b.replace(72, 2, le(std::int16_t(0)));
    write_bytes(path, b);
  } else if (kind == "nifti zero size") {
    path = path_in(dir, "zero.nii");
    write_bytes(path, nifti_bytes({3, 4, 0, 4}, std::string(64, '\5')));
  } else if (kind == "nifti negative size") {
    path = path_in(dir, "negative.nii");
    write_bytes(path, nifti_bytes({3, 4, 4, -4}, std::string(64, '\5')));
  } else if (kind == "analyze zero size") {
    // Analyze 7.5: the same header without the NIfTI magic, the data in the .img file.
    path = path_in(dir, "zero.hdr");
    std::string h = nifti_bytes({3, 4, 4, 0}, "").substr(0, 348);
    // The data start at byte 0 of their own file, not at 352 as in the single-file form. Clearing
    // the four bytes at 344 then takes the NIfTI mark away.
    h.replace(108, 4, float_bytes(0.0f, false));
    h.replace(344, 4, std::string(4, '\0'));
    write_bytes(path, h);
    write_bytes(path_in(dir, "zero.img"), std::string(64, '\5'));
  } else if (kind == "mha size not a number" || kind == "mha negative size") {
    path = path_in(dir, "s.mha");
    write_mha(path, std::string("NDims = 3\nDimSize = 4 ") + (kind.endsWith("number") ? "four" : "-4") +
                        " 4\nElementType = MET_UCHAR\n",
              std::string(64, '\5'));
  } else if (kind == "nrrd size not a number") {
    path = path_in(dir, "s.nrrd");
    // 64 bytes match 4 x 4 x 4, so reading "4x" as 4 would give a plausible volume. The letter is
    // the sole reason to refuse.
    write_bytes(path, "NRRD0004\ntype: uchar\ndimension: 3\nsizes: 4 4x 4\nencoding: raw\n\n" + std::string(64, '\5'));
  } else if (kind == "vtk size not a number" || kind == "vtk zero size") {
    path = path_in(dir, "s.vtk");
    write_bytes(path, std::string("# vtk DataFile Version 3.0\ns\nBINARY\nDATASET STRUCTURED_POINTS\nDIMENSIONS 4 4 ") +
                          (kind.endsWith("number") ? "4)" : "0") +
                          "\nPOINT_DATA 64\nSCALARS s unsigned_char 1\nLOOKUP_TABLE default\n" + std::string(64, '\5'));
  } else if (kind == "gipl zero size") {
    path = path_in(dir, "zero.gipl");
    write_bytes(path, gipl_header(4, 4, 0, 8) + std::string(16, '\5'));
  } else if (kind.startsWith("mha pattern") || kind == "mha list short") {
    // Three slices of 2 x 2 bytes in files s1.raw ... s3.raw.
    for (int k = 1; k <= 3; ++k) write_bytes(path_in(dir, QString("s%1.raw").arg(k)), std::string(4, char(k)));
    // The pattern "1 3" gives first and last but no step, "%s" asks for text where a number is
    // passed, and "1 2 1" names two files for three slices. The last choice, a list of two names,
    // is for "mha list short".
    const std::string files = kind == "mha pattern without a step" ? "s%d.raw 1 3"
                              : kind == "mha pattern not a number" ? "s%s.raw"
                              : kind == "mha pattern short"        ? "s%d.raw 1 2 1"
                                                                   : "LIST\ns1.raw\ns2.raw";
    path = path_in(dir, "several.mhd");
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 2 2 3\nElementType = MET_UCHAR\nElementDataFile = " + files +
                          "\n");
  } else if (kind == "scaled vector nifti") {
    // 2 x 2 pixels of three components (a vector intent), their values scaled by 2.
    path = path_in(dir, "vector.nii");
    std::string b = nifti_bytes({5, 2, 2, 1, 1, 3}, std::string(12, '\5'));
    b.replace(68, 2, le(std::int16_t(1007)));
    b.replace(112, 4, float_bytes(2.0f, false));
    write_bytes(path, b);
  } else if (kind == "nifti sform not a number") {
    // The matrix library behind the reader aborts the program on it.
    path = path_in(dir, "sform.nii");
    // The sform's rows start at byte 280 with four floats each, and entries 0, 5 and 10 make an
    // identity. Byte 284 is entry 1, which then becomes the NaN, so a single value is unusable.
    std::string b = nifti_bytes({3, 4, 4, 4}, std::string(64, '\5'));
    b.replace(254, 2, le(std::int16_t(1)));
    for (std::size_t e = 0; e < 12; ++e) b.replace(280 + 4 * e, 4, float_bytes(e % 5 == 0 ? 1.0f : 0.0f, false));
    b.replace(284, 4, float_bytes(std::nanf(""), false));
    write_bytes(path, b);
  } else if (kind == "mha NDims twice") {
    // The reader sizes TransformMatrix by the first NDims and reads on for ever.
    path = path_in(dir, "twice.mha");
    write_mha(path, "NDims = 4294967296 3\nTransformMatrix = 1 0 0 0 1 0 0 0 1\nNDims = 3\nDimSize = 4 4 4\n"
                    "ElementType = MET_UCHAR\n",
              std::string(64, '\5'));
  } else if (kind == "mha line without a key") {
    // The reader takes the line after it for its value, and so reads short.zraw, not good.zraw.
    path = path_in(dir, "stray.mhd");
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nCompressedData = True\n"
                      "ElementNumberOfChannels 1\nElementDataFile = good.zraw\nElementDataFile = short.zraw\n");
    // This stream is complete and the other one is short, so the test tells which of the two names
    // was taken.
    write_bytes(path_in(dir, "good.zraw"), zlib_stream(std::string(64, '\5')));
    write_bytes(path_in(dir, "short.zraw"), zlib_stream(std::string(40, '\5')));
  } else if (kind.startsWith("mha key too long")) {
    // The reader copies an unknown key into 255 bytes; it reads keys as far as ElementDataFile,
    // spelt so.
    path = path_in(dir, "key.mha");
    // The long key stands at once after the usual lines, or beyond the first 64 KB, or after a
    // line that is ElementDataFile in all but its first letter. A check that reads just the start
    // of the file, or stops at the other spelling, would miss it.
    const std::string padding = kind == "mha key too long"               ? ""
                                : kind == "mha key too long after 64 KB" ? std::string(70000, ' ') + "\n"
                                                                         : "elementDataFile = LOCAL\n";
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 2 2 2\nElementType = MET_UCHAR\n" + padding +
                          std::string(300, 'K') + " = 1\nElementDataFile = LOCAL\n" + std::string(8, '\5'));
  } else if (kind == "nifti sform too large") {
    // Its decomposition overflows single precision and never ends.
    path = path_in(dir, "sform.nii");
    std::string b = nifti_bytes({3, 4, 4, 4}, std::string(64, '\5'));
    b.replace(254, 2, le(std::int16_t(1)));
    const float row[12] = {-1.5f, -1.7014118e38f, 2.2775202e-38f, 0, 0, -1.5f, 0, 0, 0, 0, 1, 0};
    for (std::size_t e = 0; e < 12; ++e) b.replace(280 + 4 * e, 4, float_bytes(row[e], false));
    write_bytes(path, b);
  } else if (kind == "mha data file lOCAL" || kind == "mha data file after carriage returns") {
    // Neither is LOCAL to the reader, which looks for a file of that name.
    path = path_in(dir, "local.mha");
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = " +
                          std::string(kind.endsWith("lOCAL") ? "lOCAL" : "\r\r LOCAL") + "\n" + std::string(64, '\5'));
  } else if (kind == "mhd data file with a control character") {
    // The reader trims the name to "d.raw", which is not the file checked.
    path = path_in(dir, "ctl.mhd");
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = d.raw\1\n");
    write_bytes(path_in(dir, "d.raw\1"), std::string(64, '\5'));
  } else if (kind == "mhd data file ending in a non-ASCII byte") {
    // The reader drops the last byte and would read d.raw, another file than the one named.
    path = path_in(dir, "hi.mhd");
    write_bytes(path, "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\nElementDataFile = d.raw\xf7\n");
    write_bytes(path_in(dir, "d.raw\xf7"), std::string(64, '\5'));
    write_bytes(path_in(dir, "d.raw"), std::string(64, '\6'));
  } else if (kind == "nrrd kinds before dimension") {
    // The reader refuses it too, and leaks what it had read.
    path = path_in(dir, "k.nrrd");
    write_bytes(path, "NRRD0004\nkinds: domain domain domain\ntype: uchar\ndimension: 3\nsizes: 4 4 4\nencoding: raw\n\n" +
                          std::string(64, '\5'));
  } else if (kind == "ascii vtk value not a number") {
    // 64 words for 64 voxels, one of them not a number: the reader would stop there, the rest 0.
    path = path_in(dir, "nan.vtk");
    std::string numbers;
    // Word 10 is a one and a capital letter O. The count of words is right, so each one has to be
    // examined.
    for (int e = 0; e < 64; ++e) numbers += (e == 10 ? std::string("1O") : std::to_string(e)) + " ";
    write_bytes(path, "# vtk DataFile Version 3.0\nv\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS 4 4 4\n"
                      "POINT_DATA 64\nSCALARS s unsigned_char 1\nLOOKUP_TABLE default\n" + numbers + "\n");
  } else if (kind == "hex nrrd not hexadecimal") {
    path = path_in(dir, "x.nrrd");
    // Eight characters for four bytes, so the length is right and the g is the one fault.
    write_bytes(path, "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: hex\n\n0a0b0g0d\n");
  } else if (kind == "fifo") {
    path = path_in(dir, "fifo.gipl");
    // Opening a pipe to read waits until someone opens it to write, and nobody does here. The load
    // must find out what kind of file it is first, or the test would hang.
    QCOMPARE(mkfifo(path.c_str(), 0600), 0);
  } else if (kind == "empty directory") {
    path = path_in(dir, "nothing");
    QVERIFY(QDir(dir.path()).mkdir("nothing"));
  } else if (kind == "directory without images") {
    path = path_in(dir, "texts");
    QVERIFY(QDir(dir.path()).mkdir("texts"));
    write_bytes(path + "/a.txt", "text\n");
    write_bytes(path + "/b.txt", garbage);
  } else {
    // A row whose name matches no branch fails here, where otherwise it would pass by loading the
    // path "bad", which does not exist.
    QFAIL("no such row");
  }

  // Declared after the branches, so that what their saves may print does not count.
  cerr_capture err;
  auto loaded = load_volume(path);
  QVERIFY(!loaded);
  QVERIFY2(err.lines() == 1, err.str().c_str());
  // The line starts with the path that was passed in, also where the fault is in a second file
  // such as t.raw or short.zraw.
  QVERIFY2(err.str().rfind(path + ": ", 0) == 0, err.str().c_str());
  if (kind == "dicom element longer than the file") QVERIFY2(err.str().find("memory") != std::string::npos, err.str().c_str());
}

void test_volume_io::failedSaveLeavesExistingFile()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "keep.gipl");
  QVERIFY(save_volume(labels(4, 4, 4), {1, 1, 1}, path));
  const std::string before = read_bytes(path);

  // GIPL stores sizes below 65536: this save fails after the writer has been chosen.
  cerr_capture err;
  // 70000 does not fit the 16 bits a size has in this format.
  QVERIFY(!save_volume(labels(70000, 1, 1), {1, 1, 1}, path));
  QCOMPARE(err.lines(), 1);
  QVERIFY(err.str().rfind(path + ": ", 0) == 0);
  QCOMPARE(read_bytes(path), before);

  // Three refusals for other reasons: an extension no format has, a volume without voxels, and a
  // width that is not a number. With the first they make the four lines counted below.
  QVERIFY(!save_volume(labels(4, 4, 4), {1, 1, 1}, path_in(dir, "keep.unknown-format")));
  QVERIFY(!save_volume(view3d<std::uint8_t>(), {1, 1, 1}, path));
  QVERIFY(!save_volume(labels(4, 4, 4), {1, std::nan(""), 1}, path));
  QCOMPARE(err.lines(), 4);
  QCOMPARE(read_bytes(path), before);
  // Nothing else may be left, neither a file under the unknown extension nor a hidden temporary
  // one.
  QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.gipl"});
}

void test_volume_io::saveIntoMissingDirectory()
{
  QTemporaryDir dir;
  // The directory in the name is not created by the test, and the save has to report that in one
  // line.
  const std::string path = path_in(dir, "missing/x.nii");
  cerr_capture err;
  QVERIFY(!save_volume(labels(2, 2, 2), {1, 1, 1}, path));
  QCOMPARE(err.lines(), 1);
  QVERIFY(err.str().rfind(path + ": ", 0) == 0);
}

void test_volume_io::saveIntoUnwritableDirectory()
{
  QTemporaryDir dir;
  QVERIFY(QDir(dir.path()).mkdir("locked"));
  std::string locked = path_in(dir, "locked");
  QVERIFY(chmod(locked.c_str(), 0555) == 0);
  // access gives 0 when writing is allowed in spite of the mode, which is the case for root. The
  // probe in /sys must then fail with EPERM; errno is read only after mkdir has failed, because
  // the test before it ends the condition on success.
  if (access(locked.c_str(), W_OK) == 0) {
    // Root writes through permissions; sysfs refuses new files even to root.
    if (mkdir("/sys/welk-probe", 0700) == 0 || errno != EPERM) {
      // Removes the probe if it was created after all; if it was not, this does nothing that
      // matters.
      rmdir("/sys/welk-probe");
      QSKIP("running as root with no directory that refuses writes");
    }
    locked = "/sys";
  }
  const std::string path = locked + "/x.gipl";
  cerr_capture err;
  QVERIFY(!save_volume(labels(2, 2, 2), {1, 1, 1}, path));
  QCOMPARE(err.lines(), 1);
  QVERIFY(err.str().rfind(path + ": ", 0) == 0);
  // The path is built again because locked may by now be "/sys", whose permissions must not be
  // touched.
  chmod(path_in(dir, "locked").c_str(), 0755);
}

void test_volume_io::describeNamesTypeSizesAndPlanes()
{
  // The two cases cover the singular "1 plane" and the plural, and the two ways a type is named:
  // with its vxl name and as plain float.
  QCOMPARE(describe(view3d<std::int16_t>(7, 8, 9)), std::string("vxl_int_16 volume 7 x 8 x 9, 1 plane"));
  QCOMPARE(describe(view3d<float>(1, 2, 3, 2)), std::string("float volume 1 x 2 x 3, 2 planes"));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it is included below, after the complete definition.
WELK_TEST_CLASS(test_volume_io)
#include "test_volume_io.moc"
