// Files of other tools: FreeSurfer's .mgh / .mgz written byte by byte as FreeSurfer lays them out,
// Slicer's segmentations (.seg.nrrd) with segments, layers and a cropped extent; the headers the
// program writes, read field by field as those tools read them.

#include <QTemporaryDir>
#include <QtTest>
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/console_tee.h"
#include "common/test_registry.h"
#include "volume_io/grid_placement.h"
#include "volume_io/memory_budget.h"
#include "volume_io/seg_nrrd.h"
#include "volume_io/volume_io.h"

using namespace imaging;

namespace {

// Must be alive before the call whose messages are checked. The tests read it in two ways: lines()
// for how many messages came, str() for their words.
struct cerr_capture {
  welk_test::stream_capture text{welk_test::err_tee()};
  int lines() const
  {
    // The text is copied once so that begin() and end() belong to the same string. Only newlines
    // are counted, so a message without its final newline adds nothing to the count.
    const std::string s = text.str();
    return int(std::count(s.begin(), s.end(), '\n'));
  }
  std::string str() const { return text.str(); }
};

std::string path_in(const QTemporaryDir& dir, const QString& name) { return QFile::encodeName(dir.filePath(name)).toStdString(); }

void write_bytes(const std::string& path, const std::string& bytes)
{
  // Truncating matters where a test writes a shorter file over a longer one, as the cut SEG does:
  // no old tail may remain. The stream closes on return, so the bytes are on disk before the file
  // is loaded.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string gzip(const std::string& data)
{
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The whole input is packed by a single deflate call with Z_FINISH, which completes only if the
  // output has room for everything. deflateBound gives that upper limit, and total_out later trims
  // the string to what was written.
  std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Unpacks one gzip member and stops at its end, so a second member would not be read. Input that
// ends early also ends the loop, with whatever was unpacked so far returned.
std::string gunzip(const std::string& data)
{
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  std::string out;
  char buffer[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  int r = Z_OK;
  while (r == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    r = inflate(&z, Z_NO_FLUSH);
    // What inflate left free is subtracted to get the bytes of this round. The append comes before
    // the loop tests r, because the round that returns Z_STREAM_END usually delivers bytes too.
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

// Shifts give the big-endian order on any host: 284, which is 0x0000011C, becomes the bytes 00 00
// 01 1C.
std::string be32(std::uint32_t v)
{
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string bef(float f)
{
  std::uint32_t u;
  // The float's bit pattern is copied, not its value converted: 1.0f is 0x3F800000 and goes out as
  // 3F 80 00 00.
  std::memcpy(&u, &f, 4);
  return be32(u);
}
std::uint32_t get_be32(const std::string& s, std::size_t at)
{
  // Each char passes through uint8_t first. Where char is signed, a byte from 0x80 up would
  // otherwise widen to a negative number and set the bits of the bytes above it.
  return std::uint32_t(std::uint8_t(s[at])) << 24 | std::uint32_t(std::uint8_t(s[at + 1])) << 16 |
         std::uint32_t(std::uint8_t(s[at + 2])) << 8 | std::uint8_t(s[at + 3]);
}
float get_bef(const std::string& s, std::size_t at)
{
  const std::uint32_t u = get_be32(s, at);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// An MGH header as FreeSurfer's mghWrite lays it out: axes are the x, y, z direction cosines in RAS.
struct mgh_header {
  // Width, height, depth and number of frames. The defaults give 4 * 3 * 2 = 24 voxels in one
  // frame, the count that most of the MGH tests below rely on.
  std::int32_t dims[4] = {4, 3, 2, 1};
  std::int32_t type = 0;
  // With 0 here the reader is expected to ignore the widths, axes and centre below and to take a
  // default geometry.
  std::int16_t good = 1;
  float widths[3] = {1.0f, 2.0f, 3.0f};
  float axes[3][3] = {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}};  // LIA, FreeSurfer's conformed space
  float centre[3] = {10.0f, -20.0f, 30.0f};
  // Fields follow one another without padding: the version at 0, dims at 4, type at 20, a zero
  // word at 24, good at 28, widths at 30, axes at 42 and centre at 78. Because good takes two
  // bytes, the floats after it are not aligned to four, so the header is built by appending and
  // not by copying a struct.
  std::string bytes() const
  {
    std::string h = be32(1);
    for (std::int32_t d : dims) h += be32(std::uint32_t(d));
    h += be32(std::uint32_t(type)) + be32(0);
    h += char(std::uint16_t(good) >> 8);
    h += char(good & 0xff);
    for (float w : widths) h += bef(w);
    for (const auto& a : axes)
      for (float c : a) h += bef(c);
    for (float c : centre) h += bef(c);
    // The fields end at byte 90; the zeros fill up to 284, where the voxel values begin.
    h.resize(284, '\0');
    return h;
  }
};

// Values 0, 1, 2, ... in the type's big-endian bytes.
std::string mgh_values(std::int32_t type, std::uint64_t n)
{
  std::string out;
  for (std::uint64_t e = 0; e < n; ++e) {
    switch (type) {
      // Bytes wrap after 255, so a value equals its index only for the first 256 voxels.
      case 0: out += char(e % 256); break;
      case 4:
      // The last two bytes of a big-endian word are the 16-bit value: 300 is 00 00 01 2C and
      // leaves 01 2C. Signed and unsigned types share this, as the tests' counts stay far below
      // 32768.
      case 10: out += be32(std::uint32_t(e)).substr(2); break;
      case 1: out += be32(std::uint32_t(e)); break;
      case 3: out += bef(float(e)); break;
    }
  }
  return out;
}

// Null when the image holds another voxel type, so callers that dereference it directly rely on
// the type being right. The pointer looks into v and must not outlive it.
template <class T> const view3d<T>* as(const loaded_volume& v) { return dynamic_cast<const view3d<T>*>(v.image.get()); }

// A segmentation as Slicer writes one: raw bytes, layers first when there are several.
std::string seg_nrrd(const std::vector<unsigned>& sizes, const std::string& segments, const std::string& values,
                     const std::string& origin = "(0,0,0)")
{
  std::ostringstream h;
  h << "NRRD0004\ntype: unsigned char\ndimension: " << sizes.size() << "\nspace: left-posterior-superior\nsizes:";
  for (unsigned s : sizes) h << " " << s;
  // Four sizes mean that the first axis counts layers. That axis has no direction in space, hence
  // "none" and the kind "list" in front of the three spatial axes. The empty line at the end of
  // the header is what separates it from the raw values.
  h << "\nspace directions: " << (sizes.size() == 4 ? "none " : "") << "(1,0,0) (0,1,0) (0,0,1)\nkinds: "
    << (sizes.size() == 4 ? "list " : "") << "domain domain domain\nencoding: raw\nspace origin: " << origin << "\n"
    << segments << "Segmentation_MasterRepresentation:=Binary labelmap\n\n";
  return h.str() + values;
}

// Returns the header lines of one segment for seg_nrrd. The keys count from n = 0 while the ID
// counts from 1, so segment(0, ...) writes Segment0_ID:=Segment_1. Value and layer together say
// which voxels belong to it, so two segments may share a value if their layers differ.
std::string segment(int n, const std::string& name, int value, int layer, const char* colour = "0.2 0.4 0.6")
{
  const std::string k = "Segment" + std::to_string(n) + "_";
  return k + "Color:=" + colour + "\n" + k + "ID:=Segment_" + std::to_string(n + 1) + "\n" + k +
         "LabelValue:=" + std::to_string(value) + "\n" + k + "Layer:=" + std::to_string(layer) + "\n" + k +
         "Name:=" + name + "\n";
}

}  // namespace

// The tests build a file by hand or save one through save_volume, load it with load_volume, and
// compare voxels, geometry, labels and the lines written to the error stream. A slot ending in
// _data supplies the rows for the slot of the same name without that ending. Files live in a
// QTemporaryDir of the running row, so rows may reuse file names, but the reader path and the
// memory budget are set for the whole process and outlast a row.
class test_foreign_formats : public QObject {
  Q_OBJECT

 private slots:
  // Qt calls this once before the first test, so the formats are registered before anything is
  // loaded or saved.
  void initTestCase() { register_volume_formats(); }

  void mghReadsEveryValueType_data()
  {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("packed");
    const std::pair<int, pixel_format> types[] = {{0, pixel_format::uint8},  {4, pixel_format::int16},
                                                  {1, pixel_format::int32},  {3, pixel_format::float32},
                                                  {10, pixel_format::uint16}};
    // Ten rows: each of the five value types once plain and once gzipped, so that both paths must
    // give the same voxels.
    for (const auto& [type, format] : types)
      for (bool packed : {false, true})
        QTest::newRow((std::string(name(format)) + (packed ? " mgz" : " mgh")).c_str()) << type << int(format) << packed;
  }

  // FreeSurfer's own layout: values big-endian, x fastest; the geometry from vox2ras, in our LPS.
  void mghReadsEveryValueType()
  {
    QFETCH(int, type);
    QFETCH(int, format);
    QFETCH(bool, packed);
    mgh_header h;
    h.type = type;
    // 24 values fill the 4 x 3 x 2 volume. The 16 bytes after them stand for trailing data, which
    // the reader has to accept without a message.
    const std::string file = h.bytes() + mgh_values(type, 24) + std::string(16, '\0');
    QTemporaryDir dir;
    const std::string path = path_in(dir, packed ? "t.mgz" : "t.mgh");
    write_bytes(path, packed ? gzip(file) : file);
    cerr_capture err;
    auto v = load_volume(path);
    QVERIFY2(v, err.str().c_str());
    QCOMPARE(err.lines(), 0);
    QCOMPARE(int(v->image->format()), format);
    QCOMPARE(v->image->ni(), 4u);
    QCOMPARE(v->image->nj(), 3u);
    QCOMPARE(v->image->nk(), 2u);
    visit_pixel_type(v->image->format(), [&](auto tag) {
      const auto& img = dynamic_cast<const view3d<decltype(tag)>&>(*v->image);
      // Voxel (i, j, k) holds i + 4j + 12k, so these three tell the axes apart: (0, 1, 0) is 4 and
      // (3, 2, 1) is 3 + 8 + 12 = 23.
      QCOMPARE(double(img(1, 0, 0)), 1.0);
      QCOMPARE(double(img(0, 1, 0)), 4.0);
      QCOMPARE(double(img(3, 2, 1)), 23.0);
    });
    // vox2ras: P0 = c_ras - axes * widths * dims / 2 = (10, -20, 30) - (-2, 3, -3) = (12, -23, 33) in RAS.
    const volume_geometry& g = v->geometry;
    QCOMPARE(g.widths, (std::array<double, 3>{1, 2, 3}));
    // Going from RAS to LPS changes the sign of x and y only, so (12, -23, 33) is expected as
    // (-12, 23, 33).
    const point3d corner = g.world_of(0, 0, 0);
    QCOMPARE(corner.x, -12.0);
    QCOMPARE(corner.y, 23.0);
    QCOMPARE(corner.z, 33.0);
    // x runs to the left (+x in LPS), y down (-z), z forward (-y in LPS).
    QCOMPARE(g.direction, (std::array<double, 9>{1, 0, 0, 0, 0, -1, 0, -1, 0}));
  }

  // However the gzip stream falls (one member, several, more frames, long tags after the values),
  // the first frame's values where the header puts them.
  void mgzOfEveryLayout_data()
  {
    QTest::addColumn<QString>("layout");
    for (const char* layout : {"one member with tags", "members one after another", "two frames", "long tags"})
      QTest::newRow(layout) << layout;
  }
  void mgzOfEveryLayout()
  {
    QFETCH(QString, layout);
    const std::string kind = layout.toStdString();
    mgh_header h;
    h.type = 4;  // int16
    if (kind == "two frames") h.dims[3] = 2;
    const std::string values = mgh_values(4, 24 * std::uint64_t(h.dims[3]));
    // The long variant puts more than a mebibyte behind only 48 bytes of values, so most of the
    // unpacked stream is not voxel data.
    const std::string tags = std::string(16, '\0') + std::string(kind == "long tags" ? (std::size_t(1) << 20) + 4096 : 300, 'T');
    const std::string file = h.bytes() + values + tags;
    std::string packed = gzip(file);
    // Byte 300 lies 16 bytes into the values, after the first eight int16 voxels. A reader that
    // stopped at the end of the first member would miss the other sixteen.
    if (kind == "members one after another") packed = gzip(file.substr(0, 300)) + gzip(file.substr(300));
    QTemporaryDir dir;
    const std::string path = path_in(dir, "t.mgz");
    write_bytes(path, packed);
    cerr_capture err;
    auto v = load_volume(path);
    QVERIFY2(v, err.str().c_str());
    // Leaving out the second frame must be said in one line; the other layouts lose no voxels and
    // must stay silent.
    QCOMPARE(err.lines(), kind == "two frames" ? 1 : 0);
    const view3d<std::int16_t>& img = *as<std::int16_t>(*v);
    // Takes the index apart with x fastest: e = 17 gives i = 1, j = 4 % 3 = 1, k = 1, and 1 + 4 +
    // 12 is 17 again.
    for (unsigned e = 0; e < 24; ++e) QCOMPARE(int(img(e % 4, e / 4 % 3, e / 12)), int(e));
  }

  void mghWithoutGeometryOrWithFrames()
  {
    QTemporaryDir dir;
    mgh_header h;
    h.good = 0;
    h.dims[3] = 2;
    const std::string path = path_in(dir, "f.mgh");
    write_bytes(path, h.bytes() + mgh_values(0, 48));
    cerr_capture err;
    auto v = load_volume(path);
    QVERIFY(v);
    // Both said: no geometry (FreeSurfer's default taken) and the first of two frames.
    QCOMPARE(err.lines(), 2);
    QVERIFY(err.str().find("goodRASflag") != std::string::npos);
    QVERIFY(err.str().find("volumes; loading the first") != std::string::npos);
    // The header holds widths 1, 2 and 3; getting 1, 1, 1 shows that they were not used once good
    // is 0.
    QCOMPARE(v->geometry.widths, (std::array<double, 3>{1, 1, 1}));
    // 23 is the last value of the first frame. The second frame starts at 24, so reading the wrong
    // one would show here.
    QCOMPARE((*as<std::uint8_t>(*v))(3, 2, 1), std::uint8_t(23));
  }

  // Labels saved as .mgh / .mgz: the header fields FreeSurfer and nibabel read, byte by byte.
  void mghHeaderOfSavedLabels_data()
  {
    QTest::addColumn<QString>("extension");
    QTest::newRow("mgh") << ".mgh";
    QTest::newRow("mgz") << ".mgz";
  }
  void mghHeaderOfSavedLabels()
  {
    QFETCH(QString, extension);
    QTemporaryDir dir;
    const std::string path = path_in(dir, "labels" + extension);
    view3d<std::uint8_t> labels(5, 4, 3);
    // The values run from 0 to 4 + 15 + 40 = 59, each used once, so swapped axes or a shifted
    // start cannot go unnoticed.
    for (unsigned k = 0; k < 3; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 5; ++i) labels(i, j, k) = std::uint8_t(i + 5 * j + 20 * k);
    volume_geometry g;
    g.widths = {0.5, 1.5, 2.0};
    g.origin = {-90.0, 126.0, -72.0};
    // The columns of the matrix are the voxel axes: elements 0, 3 and 6 form (0, 1, 0), the
    // direction of i. No axis keeps its place, so rows taken for columns would give different
    // header fields.
    g.direction = {0, 0, 1, 1, 0, 0, 0, 1, 0};  // i along y, j along z, k along x (LPS)
    cerr_capture err;
    QVERIFY2(save_volume(labels, g, path), err.str().c_str());
    QCOMPARE(err.lines(), 0);
    std::string b = read_bytes(path);
    if (extension == ".mgz") {
      // The two bytes that begin every gzip file. They are checked before unpacking, so that an
      // .mgz saved without compression is noticed.
      QCOMPARE(b.substr(0, 2), std::string("\x1f\x8b"));
      b = gunzip(b);
    }
    // The header, 5 * 4 * 3 = 60 one-byte voxels, and 16 bytes after them.
    QCOMPARE(b.size(), std::size_t(284 + 60 + 16));
    QCOMPARE(get_be32(b, 0), 1u);
    QCOMPARE(get_be32(b, 4), 5u);
    QCOMPARE(get_be32(b, 8), 4u);
    QCOMPARE(get_be32(b, 12), 3u);
    QCOMPARE(get_be32(b, 16), 1u);
    QCOMPARE(get_be32(b, 20), 0u);  // MRI_UCHAR
    QCOMPARE(int(b[28]) * 256 + int(b[29]), 1);
    QCOMPARE(get_bef(b, 30), 0.5f);
    QCOMPARE(get_bef(b, 34), 1.5f);
    QCOMPARE(get_bef(b, 38), 2.0f);
    // x_ras: the i axis, LPS (0, 1, 0) = RAS (0, -1, 0); y_ras: LPS z; z_ras: LPS x = RAS -x.
    const float axes[9] = {0, -1, 0, 0, 0, 1, -1, 0, 0};
    // Changing the sign of a zero component gives -0.0; adding 0.0f turns it into plain 0.0 and
    // leaves other values as they are.
    for (int e = 0; e < 9; ++e) QCOMPARE(get_bef(b, 42 + 4 * std::size_t(e)) + 0.0f, axes[e]);
    // c_ras: the corner (RAS 90, -126, -72) plus half of each axis' extent.
    QCOMPARE(get_bef(b, 78), 90.0f - 1.5f * 2.0f);
    // The i axis is 5 voxels of 0.5, half of it 1.25, and runs along -y in RAS: -126 - 1.25 =
    // -127.25. The j axis is 4 voxels of 1.5, half of it 3, and runs along +z: -72 + 3 = -69.
    QCOMPARE(get_bef(b, 82), -126.0f - 0.5f * 2.5f);
    QCOMPARE(get_bef(b, 86), -72.0f + 1.5f * 2.0f);
    // Byte 7 of the values is voxel (2, 1, 0), since 2 + 5 * 1 = 7: x is fastest in the saved file
    // as well.
    QCOMPARE(std::uint8_t(b[284 + 7]), labels(2, 1, 0));
    auto back = load_volume(path);
    QVERIFY(back);
    QVERIFY(equal(*as<std::uint8_t>(*back), labels));
  }

  void mghBadInput_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    mgh_header h;
    const std::string good = h.bytes() + mgh_values(0, 24);
    auto row = [](const char* what, const char* file, const std::string& bytes, const char* reason) {
      // The length is passed explicitly because the bytes contain zeros, and a QByteArray made
      // from a plain C string would end at the first one.
      QTest::newRow(what) << file << QByteArray(bytes.data(), int(bytes.size())) << reason;
    };
    row("header cut", "a.mgh", good.substr(0, 200), "fewer than an MGH header's 284");
    // One byte short of the 24 needed, the smallest cut that must be refused.
    row("data cut", "b.mgh", good.substr(0, 284 + 23), "fewer than the 24 its header promises");
    row("packed data cut", "c.mgz", gzip(good.substr(0, 284 + 10)), "unpacks to 10 bytes");
    std::string damaged = gzip(good);
    // XOR with a value other than 0 changes the byte whatever it was, so the damage is certain.
    // The middle of the file is chosen to hit the packed data and not the gzip header or trailer.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x55);
    damaged[damaged.size() / 2 + 1] = char(damaged[damaged.size() / 2 + 1] ^ 0x55);
    row("packed data damaged", "d.mgz", damaged, "damaged compressed data");
    // d is the index into dims: 0 makes the width 0, 3 makes the number of frames -2. Both files
    // carry a full set of values, so the size itself has to be the reason for the refusal.
    for (int d : {0, 3}) {
      mgh_header z = h;
      z.dims[d] = d == 0 ? 0 : -2;
      row(d == 0 ? "zero width" : "negative frames", "e.mgh", z.bytes() + mgh_values(0, 24),
          d == 0 ? "a size of 0" : "a size of -2");
    }
    mgh_header complex = h;
    complex.type = 7;
    // Eight bytes are supplied for each of the 24 voxels, so the file is not short and only its
    // type can be refused.
    row("complex values", "f.mgh", complex.bytes() + std::string(24 * 8, '\0'), "float complex (type 7) are not supported");
    mgh_header huge = h;
    // Each size fits a signed 32-bit field, but the product is 8 * 10^27, far beyond 64 bits. The
    // check must therefore notice the overflow and not compare a wrapped product.
    huge.dims[0] = huge.dims[1] = huge.dims[2] = 2000000000;
    row("huge", "g.mgz", gzip(huge.bytes()), "impossibly large");
    mgh_header big = h;
    // 10^9 one-byte voxels can be counted without overflow but exceed the 64 MiB budget set in the
    // test. The file holds only a header, so the refusal has to name the size asked for and not
    // the missing data.
    big.dims[0] = big.dims[1] = big.dims[2] = 1000;
    row("larger than the budget", "h.mgz", gzip(big.bytes()), "the header asks for 1000 x 1000 x 1000");
  }
  void mghBadInput()
  {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    set_volume_memory_budget(std::uint64_t(64) << 20);
    QTemporaryDir dir;
    const std::string path = path_in(dir, name);
    write_bytes(path, bytes.toStdString());
    cerr_capture err;
    auto v = load_volume(path);
    // Set back before the checks, because a failing QVERIFY returns from the slot at once and
    // would leave the small budget in force for the tests after it.
    set_volume_memory_budget(0);
    QVERIFY(!v);
    QVERIFY2(err.lines() == 1, err.str().c_str());
    QVERIFY2(err.str().rfind(path + ": cannot read: ", 0) == 0, err.str().c_str());
    QVERIFY2(err.str().find(reason.toStdString()) != std::string::npos, err.str().c_str());
  }

  // One layer: values kept, each segment's name and colour on its value.
  void segNrrdSegmentsBecomeLabels()
  {
    QTemporaryDir dir;
    const std::string path = path_in(dir, "s.seg.nrrd");
    // Index 0 is voxel (0, 0, 0) and index 7 is (1, 1, 1), as 1 + 2 + 4 = 7. The other six stay 0
    // and belong to no segment.
    std::string values(2 * 2 * 2, '\0');
    values[0] = 3;
    values[7] = 5;
    write_bytes(path, seg_nrrd({2, 2, 2}, segment(0, "liver", 3, 0, "1 0 0") + segment(1, "left kidney", 5, 0), values));
    cerr_capture err;
    auto v = load_volume(path);
    QVERIFY2(v, err.str().c_str());
    QCOMPARE(err.lines(), 0);
    QCOMPARE((*as<std::uint8_t>(*v))(0, 0, 0), std::uint8_t(3));
    QCOMPARE((*as<std::uint8_t>(*v))(1, 1, 1), std::uint8_t(5));
    QCOMPARE(v->labels.size(), std::size_t(2));
    QCOMPARE(v->labels[0].value, 3u);
    QCOMPARE(v->labels[0].name, std::string("liver"));
    QVERIFY(v->labels[0].has_colour);
    QCOMPARE(v->labels[0].rgb, (std::array<std::uint8_t, 3>{255, 0, 0}));
    QCOMPARE(v->labels[1].value, 5u);
    QCOMPARE(v->labels[1].name, std::string("left kidney"));
    // The file holds colours as fractions of 1, here the default 0.2 0.4 0.6; times 255 they are
    // 51, 102 and 153.
    QCOMPARE(v->labels[1].rgb, (std::array<std::uint8_t, 3>{51, 102, 153}));
  }

  // Layers become one volume; values that repeat across layers are renumbered in segment order;
  // overlapping segments are refused by name.
  void segNrrdLayers_data()
  {
    QTest::addColumn<bool>("overlap");
    QTest::newRow("apart") << false;
    QTest::newRow("overlapping") << true;
  }
  void segNrrdLayers()
  {
    QFETCH(bool, overlap);
    QTemporaryDir dir;
    const std::string path = path_in(dir, "l.seg.nrrd");
    // Two layers, interleaved per voxel: (layer 0, layer 1) for each of 2 x 2 x 1 voxels.
    std::string values = {1, 0, 0, 1, 2, 0, 0, 0};
    // The last voxel gets 2 in layer 0, which is "oedema", and 1 in layer 1, which is "vessel". A
    // single label volume cannot hold both.
    if (overlap) values[7] = 1, values[6] = 2;
    // "tumour" and "vessel" both use the value 1, in different layers, so the values cannot be
    // kept when the layers are merged.
    const std::string segments = segment(0, "tumour", 1, 0) + segment(1, "vessel", 1, 1) + segment(2, "oedema", 2, 0);
    write_bytes(path, seg_nrrd({2, 2, 2, 1}, segments, values));
    cerr_capture err;
    auto v = load_volume(path);
    if (overlap) {
      QVERIFY(!v);
      QCOMPARE(err.lines(), 1);
      QVERIFY2(err.str().find("\"vessel\" with \"oedema\"") != std::string::npos, err.str().c_str());
      return;
    }
    QVERIFY2(v, err.str().c_str());
    const auto* b = as<std::uint8_t>(*v);
    QVERIFY(b);
    QCOMPARE(b->nplanes(), 1u);
    // Renumbering follows the order of the segments: "tumour" stays 1, "vessel" goes from 1 in
    // layer 1 to 2, and "oedema" goes from 2 to 3. The voxel that is 0 in both layers stays 0.
    QCOMPARE((*b)(0, 0, 0), std::uint8_t(1));
    QCOMPARE((*b)(1, 0, 0), std::uint8_t(2));
    QCOMPARE((*b)(0, 1, 0), std::uint8_t(3));
    QCOMPARE((*b)(1, 1, 0), std::uint8_t(0));
    QCOMPARE(v->labels.size(), std::size_t(3));
    QCOMPARE(v->labels[1].name, std::string("vessel"));
    QCOMPARE(v->labels[1].value, 2u);
    QVERIFY(err.str().find("3 segments in 2 layers read as one label volume, renumbered") != std::string::npos);
  }

  // Saved as .seg.nrrd: the keys Slicer reads, and the names and colours back through our reader.
  void segNrrdRoundTrip()
  {
    QTemporaryDir dir;
    const std::string path = path_in(dir, "out.seg.nrrd");
    view3d<std::uint8_t> labels(4, 3, 2);
    labels(1, 1, 0) = 7;
    labels(2, 2, 1) = 7;
    labels(0, 0, 1) = 2;
    save_options options;
    // Three cases in one file: 7 is present and named, 9 is named but has no voxel, and 2 is
    // present without a name and must come out as "Label 2". The segments are expected in order of
    // value, not in the order given here.
    options.labels = {{7, "white matter", {250, 250, 210}, true}, {9, "empty but named", {1, 2, 3}, true}};
    volume_geometry g;
    g.widths = {0.5, 0.5, 2};
    g.origin = {5, 6, 7};
    cerr_capture err;
    QVERIFY2(save_volume(labels, g, path, io_progress{}, options), err.str().c_str());
    const std::string file = read_bytes(path);
    // The header ends at the first empty line. Packed data follows, and cutting it off keeps the
    // search and any failure message to readable text.
    const std::string header = file.substr(0, file.find("\n\n"));
    // An extent is the first and last index on each axis: 7 sits at (1, 1, 0) and (2, 2, 1),
    // giving 1 2 1 2 0 1. A label without voxels gets 0 -1, an empty range, on each axis. Colours
    // are divided by 255, so 250 becomes 0.980392.
    for (const char* key : {"Segment0_Name:=Label 2", "Segment0_LabelValue:=2", "Segment0_Extent:=0 0 0 0 1 1",
                            "Segment1_Name:=white matter", "Segment1_LabelValue:=7", "Segment1_Layer:=0",
                            "Segment1_Color:=0.980392 0.980392 0.823529", "Segment1_Extent:=1 2 1 2 0 1",
                            "Segment2_Name:=empty but named", "Segment2_Extent:=0 -1 0 -1 0 -1",
                            "Segmentation_MasterRepresentation:=Binary labelmap", "space: left-posterior-superior",
                            "encoding: gzip", "space origin: (5,6,7)"})
      QVERIFY2(header.find(key) != std::string::npos, (std::string(key) + " missing from\n" + header).c_str());
    auto back = load_volume(path);
    QVERIFY(back);
    QVERIFY(equal(*as<std::uint8_t>(*back), labels));
    QCOMPARE(back->labels.size(), std::size_t(3));
    QCOMPARE(back->labels[1].name, std::string("white matter"));
    QCOMPARE(back->labels[1].rgb, (std::array<std::uint8_t, 3>{250, 250, 210}));
  }

  // Over an image read from DICOM: one segment per label present, named and coloured, referring
  // to the image's series; read back through the reader program with the same geometry.
  void dicomSegRoundTrip_data()
  {
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("right-handed") << false;
    QTest::newRow("k against the normal") << true;
  }
  void dicomSegRoundTrip()
  {
    QFETCH(bool, mirrored);
    // DICOM files go through the reader program, so its path has to be set before the first load.
    set_volume_reader(WELK_VOLUME_READER_PATH);
    QTemporaryDir dir;
    const std::string image_path = path_in(dir, "image.dcm");
    volume_geometry g;
    g.widths = {0.75, 0.5, 2.5};
    g.origin = {-20, 30, 12.5};
    g.direction = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    // The first two columns have the cross product (0, 0, 1) while the third is (0, 0, -1), so the
    // slices run against the normal.
    if (mirrored) g.direction = {1, 0, 0, 0, 1, 0, 0, 0, -1};
    view3d<std::uint8_t> image(6, 5, 4);
    QVERIFY(save_volume(image, g, image_path));
    cerr_capture err;
    auto source = load_volume(image_path);
    QVERIFY2(source, err.str().c_str());
    QVERIFY(!source->series_uid.empty());

    view3d<std::uint8_t> labels(6, 5, 4);
    // Values 4 and 9 leave gaps, while DICOM numbers segments from 1 without gaps. So 4 becomes
    // segment 1 and 9 becomes segment 2, which the loop over k below looks for.
    labels(1, 2, 0) = 4;
    labels(5, 4, 3) = 4;
    labels(0, 0, 2) = 9;
    save_options options;
    options.labels = {{4, "liver", {200, 40, 40}, true}};
    options.dicom_source = image_path;
    const std::string seg_path = path_in(dir, "labels.seg.dcm");
    // The labels are saved with the geometry as read back from the image file, not with g, so they
    // lie on the grid the SEG refers to.
    QVERIFY2(save_volume(labels, source->geometry, seg_path, io_progress{}, options), err.str().c_str());
    // Values 4 and 9 are segments 1 and 2: said once.
    QCOMPARE(err.lines(), 1);
    QVERIFY2(err.str().find("segments 1 to 2") != std::string::npos, err.str().c_str());

    auto back = load_volume(seg_path);
    QVERIFY2(back, err.str().c_str());
    QCOMPARE(back->referenced_series_uid, source->series_uid);
    QCOMPARE(back->labels.size(), std::size_t(2));
    QCOMPARE(back->labels[0].name, std::string("liver"));
    QVERIFY(back->labels[0].has_colour);
    // DICOM keeps a segment's colour as CIELab, and the conversion there and back rounds, so a
    // difference of up to 2 is allowed in each channel.
    for (int c = 0; c < 3; ++c) QVERIFY(std::abs(int(back->labels[0].rgb[c]) - int(options.labels[0].rgb[c])) <= 2);
    QCOMPARE(back->labels[1].name, std::string("Label 9"));
    const auto* b = as<std::uint8_t>(*back);
    QVERIFY(b);
    QCOMPARE(b->ni(), 6u);
    QCOMPARE(b->nj(), 5u);
    QCOMPARE(b->nk(), 4u);
    // Placed where the labels were: the voxel's world point is the same.
    const point3d want = source->geometry.world_of(0, 0, 2);
    // The slices may come back in another order, so the voxel is looked for along k and compared
    // by its world point, not by its index. Exactly one hit shows that it was neither lost nor
    // doubled.
    unsigned found = 0;
    for (unsigned k = 0; k < 4; ++k)
      if ((*b)(0, 0, k) == 2) {
        const point3d at = back->geometry.world_of(0, 0, k);
        QVERIFY(std::hypot(at.x - want.x, at.y - want.y, at.z - want.z) < 1e-3);
        ++found;
      }
    QCOMPARE(found, 1u);
  }

  // A SEG cut short, or with its frames' segment numbers changed to one it does not hold: one line.
  void dicomSegBadInput_data()
  {
    QTest::addColumn<QString>("damage");
    QTest::newRow("pixel data cut") << "cut";
    QTest::newRow("segment number not held") << "segment";
  }
  void dicomSegBadInput()
  {
    QFETCH(QString, damage);
    set_volume_reader(WELK_VOLUME_READER_PATH);
    QTemporaryDir dir;
    const std::string image_path = path_in(dir, "image.dcm"), seg_path = path_in(dir, "l.seg.dcm");
    QVERIFY(save_volume(view3d<std::uint8_t>(6, 5, 2), volume_geometry{}, image_path));
    view3d<std::uint8_t> labels(6, 5, 2);
    labels(1, 1, 1) = 1;
    save_options options;
    options.dicom_source = image_path;
    QVERIFY(save_volume(labels, volume_geometry{}, seg_path, io_progress{}, options));
    std::string b = read_bytes(seg_path);
    if (damage == "cut") {
      b.resize(b.size() - 6);
    } else {
      // Referenced Segment Number (0062,000B) US 2: segment 1 becomes 7.
      const std::string tag("\x62\x00\x0b\x00US\x02\x00\x01\x00", 10);
      // In explicit little-endian form the element is four bytes of tag, two of type and two of
      // length, so the low byte of its number is at offset 8. The search string is given its
      // length of 10 because it contains zeros.
      const std::size_t at = b.find(tag);
      QVERIFY(at != std::string::npos);
      // The number is repeated for each stored frame, so all occurrences are changed, not just the
      // first.
      for (std::size_t e = at; e != std::string::npos; e = b.find(tag, e + 1)) b[e + 8] = 7;
    }
    write_bytes(seg_path, b);
    cerr_capture err;
    QVERIFY(!load_volume(seg_path));
    QVERIFY2(err.lines() == 1, err.str().c_str());
    QVERIFY2(err.str().rfind(seg_path + ": cannot read: ", 0) == 0, err.str().c_str());
  }

  // A fractional SEG (probabilities 0 to 255): a voxel is in its segment from half the largest up.
  void dicomSegFractional()
  {
    set_volume_reader(WELK_VOLUME_READER_PATH);
    QTemporaryDir dir;
    const std::string image_path = path_in(dir, "image.dcm"), seg_path = path_in(dir, "f.seg.dcm");
    QVERIFY(save_volume(view3d<std::uint8_t>(4, 2, 2), volume_geometry{}, image_path));
    view3d<std::uint8_t> labels(4, 2, 2);
    // Both slices get a label, so that the file holds two frames of 4 * 2 = 8 voxels. The last
    // one, (3, 1, 1), is voxel 3 + 4 + 8 = 15.
    labels(0, 0, 0) = labels(1, 0, 0) = labels(2, 0, 0) = labels(3, 1, 1) = 1;
    save_options options;
    options.dicom_source = image_path;
    options.labels = {{1, "probable lesion", {10, 200, 10}, true}};
    QVERIFY(save_volume(labels, volume_geometry{}, seg_path, io_progress{}, options));
    // The same file made fractional: each set bit a probability, 200, 127 or 128, 255 elsewhere.
    DcmFileFormat ff;
    QVERIFY(ff.loadFile(seg_path.c_str()).good());
    DcmDataset& ds = *ff.getDataset();
    const Uint8* bits = nullptr;
    unsigned long n = 0;
    QVERIFY(ds.findAndGetUint8Array(DCM_PixelData, bits, &n).good());
    std::vector<Uint8> bytes(16);
    // Binary frames are packed eight voxels to a byte, lowest bit first: voxel 15 is bit 7 of byte
    // 1. This must be done before the new pixel data is inserted, since bits points into the
    // dataset's own element.
    for (std::size_t e = 0; e < bytes.size(); ++e) bytes[e] = (bits[e >> 3] >> (e & 7)) & 1 ? 255 : 0;
    bytes[1] = 127;  // below half of 255: not in the segment
    // Half of 255 is 127.5, so 128 is the smallest value that counts as inside, next to 127 as the
    // largest that does not.
    bytes[2] = 128;
    ds.putAndInsertUint8Array(DCM_PixelData, bytes.data(), (unsigned long)bytes.size());
    ds.putAndInsertOFStringArray(DCM_SegmentationType, "FRACTIONAL");
    ds.putAndInsertOFStringArray(DCM_SegmentationFractionalType, "PROBABILITY");
    ds.putAndInsertUint16(DCM_MaximumFractionalValue, 255);
    // These three must change together with the pixel data: a voxel now takes a whole byte with
    // its top bit at 7, where the binary form had one bit.
    ds.putAndInsertUint16(DCM_BitsAllocated, 8);
    ds.putAndInsertUint16(DCM_BitsStored, 8);
    ds.putAndInsertUint16(DCM_HighBit, 7);
    QVERIFY(ff.saveFile(seg_path.c_str(), EXS_LittleEndianExplicit).good());
    cerr_capture err;
    auto back = load_volume(seg_path);
    QVERIFY2(back, err.str().c_str());
    const auto* b = as<std::uint8_t>(*back);
    QVERIFY(b);
    QCOMPARE((*b)(0, 0, 0), std::uint8_t(1));
    QCOMPARE((*b)(1, 0, 0), std::uint8_t(0));
    QCOMPARE((*b)(2, 0, 0), std::uint8_t(1));
    QCOMPARE((*b)(3, 1, 1), std::uint8_t(1));
    QCOMPARE(back->labels.front().name, std::string("probable lesion"));
  }

  void dicomSegNeedsADicomImage()
  {
    QTemporaryDir dir;
    const std::string path = path_in(dir, "x.seg.dcm");
    view3d<std::uint8_t> labels(3, 3, 2);
    labels(1, 1, 1) = 1;
    cerr_capture err;
    // No options are passed, so no DICOM image is named for the SEG to refer to.
    QVERIFY(!save_volume(labels, volume_geometry{}, path));
    QCOMPARE(err.lines(), 1);
    QVERIFY2(err.str().find("only over an image read from a DICOM series") != std::string::npos, err.str().c_str());
    // A refused save must not leave an empty or partial file behind.
    QVERIFY(!QFile::exists(QString::fromStdString(path)));
  }

  // A cropped segmentation on the image's grid goes where it lies; off the grid, or with labels
  // outside the image, it does not.
  void croppedExtentOnTheImageGrid()
  {
    volume_geometry image;
    image.widths = {0.5, 1, 2};
    image.origin = {10, 20, 30};
    image.direction = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    volume_geometry part = image;
    // The columns of the direction send i along -y and j along +x, so the corner is (10 + 1, 20 -
    // 2 * 0.5, 30 + 3 * 2) = (11, 19, 36). The offset has to be found by undoing both the rotation
    // and the widths.
    const point3d at = image.world_of(2, 1, 3);
    part.origin = {at.x, at.y, at.z};
    const auto offset = offset_on_grid(image, part);
    QVERIFY(offset);
    QCOMPARE(*offset, (std::array<long long, 3>{2, 1, 3}));
    view3d<std::uint8_t> small(2, 2, 1);
    small(1, 1, 0) = 4;
    std::string why;
    auto whole = place_on_grid(small, *offset, 6, 5, 4, why);
    QVERIFY(whole);
    // Voxel (1, 1, 0) moved by (2, 1, 3) is (3, 2, 3). The count after it shows that the label was
    // written once and nowhere else.
    QCOMPARE((*whole)(3, 2, 3), std::uint8_t(4));
    QCOMPARE(std::count(whole->origin_ptr(), whole->origin_ptr() + whole->size(), std::uint8_t(4)), 1L);
    // The labelled voxel would land on (5, 4, 3), outside a 5 x 4 x 4 image. Two empty voxels fall
    // outside as well, but the message counts labelled ones only, hence 1.
    QVERIFY(!place_on_grid(small, {4, 3, 3}, 5, 4, 4, why));
    QCOMPARE(why, std::string("1 labelled voxels lie outside the image"));
    volume_geometry off = part;
    // World x runs along j with a width of 1, so this is a fifth of a voxel: too far from a whole
    // step to count as rounding.
    off.origin[0] += 0.2;
    QVERIFY(!offset_on_grid(image, off));
    // Starts again from the matching part, so that only the slice width differs: 1 against the
    // image's 2, with the corner still on a grid point.
    off = part;
    off.widths[2] = 1;
    QVERIFY(!offset_on_grid(image, off));
  }
};

WELK_TEST_CLASS(test_foreign_formats)
#include "test_foreign_formats.moc"
