// Label values of every width: a file's values taken as labels only when each is one (whole,
// 0 to 65535), and labels above 255 saved and read back in every format that holds them.

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <limits>

#include "common/console_tee.h"
#include "common/test_registry.h"
#include "volume_io/atomic_file.h"
#include "volume_io/label_values.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace imaging;

Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(imaging::pixel_format)

namespace {

std::string path_in(const QTemporaryDir& dir, const QString& name)
{
  return QFile::encodeName(dir.filePath(name)).toStdString();
}

std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

QStringList entries(const QTemporaryDir& dir)
{
  QStringList e = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  e.sort();
  return e;
}

// Every line written to standard error while alive.
class cerr_capture {
 public:
  std::string str() const { return out_.str(); }

 private:
  welk_test::stream_capture out_{welk_test::err_tee()};
};

// The values, i fastest, of a 4 x 3 x 2 volume: `values` from offset 7 (voxel (3, 1, 0)) on,
// zeros elsewhere, so that the first offending voxel's place shows in its line.
constexpr unsigned ni = 4, nj = 3, nk = 2;
constexpr std::size_t first_at = 7;

template <class T> std::vector<T> volume_of(const std::vector<double>& values, unsigned planes)
{
  std::vector<T> v(std::size_t(ni) * nj * nk * planes, T(0));
  for (std::size_t e = 0; e < values.size(); ++e)
    for (unsigned p = 0; p < planes; ++p) v[(first_at + e) * planes + p] = T(values[e] + p);
  return v;
}

// A file of this pixel type holding those values (planes interleaved, as files hold them).
bool write_file(const std::string& path, pixel_format format, unsigned planes, const std::vector<double>& values)
{
  return visit_pixel_type(format, [&](auto tag) {
    using T = decltype(tag);
    const std::vector<T> data = volume_of<T>(values, planes);
    return io_detail::write_image_as_is(path, format, planes, {ni, nj, nk}, {1, 1, 1}, {0, 0, 0}, data.data());
  });
}

// A label volume of the given size, values i fastest from `values` (wrapping round).
label_volume labels_of(unsigned a, unsigned b, unsigned c, const std::vector<unsigned>& values)
{
  label_volume l(a, b, c);
  unsigned largest = 0;
  for (unsigned v : values) largest = std::max(largest, v);
  if (largest > max_byte_label) l.widen();
  std::size_t e = 0;
  for (unsigned k = 0; k < c; ++k)
    for (unsigned j = 0; j < b; ++j)
      for (unsigned i = 0; i < a; ++i) l.set(i, j, k, label_value(values[e++ % values.size()]));
  return l;
}

// Whether the file loads as these label values, in this pixel type.
QString loads_as(const std::string& path, const label_volume& labels, pixel_format format)
{
  cerr_capture err;
  std::optional<loaded_volume> back = load_volume(path);
  if (!back || !back->image) return QString::fromStdString("not loaded: " + err.str());
  if (back->image->format() != format)
    return QString("loaded as %1, not %2").arg(name(back->image->format()), name(format));
  const label_reading r = read_labels(*back->image);
  if (!r.labels) return QString::fromStdString("refused: " + r.refusal);
  if (!equal(*r.labels, labels)) return "other values";
  return {};
}

}  // namespace

class test_label_values : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase()
  {
    register_volume_formats();
    set_volume_reader(WELK_VOLUME_READER_PATH);
  }
  void cleanup() { io_detail::set_after_write_hook(nullptr); }

  // Every value of the file kept as it is, or the file refused naming the first voxel that is no
  // label: nothing cast, clipped or wrapped round.
  void valuesAreLabelsOrRefused_data()
  {
    QTest::addColumn<pixel_format>("format");
    QTest::addColumn<unsigned>("planes");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<std::vector<double>>("loaded");  // at the same places; empty when refused
    QTest::addColumn<bool>("wide");
    QTest::addColumn<unsigned>("rounded");
    QTest::addColumn<QString>("refusal");
    using v = std::vector<double>;
    const float below_three = std::nextafter(3.0f, 0.0f);  // 2.9999998
    QTest::newRow("uint8 as today") << pixel_format::uint8 << 1u << v{1, 17, 255} << v{1, 17, 255} << false << 0u << "";
    QTest::newRow("uint16 2035 and 65535")
        << pixel_format::uint16 << 1u << v{2, 2035, 65535} << v{2, 2035, 65535} << true << 0u << "";
    QTest::newRow("uint16 all below 256 are bytes")
        << pixel_format::uint16 << 1u << v{3, 255} << v{3, 255} << false << 0u << "";
    QTest::newRow("int16 300") << pixel_format::int16 << 1u << v{300, 256} << v{300, 256} << true << 0u << "";
    QTest::newRow("int16 -1") << pixel_format::int16 << 1u << v{4, -1} << v{} << false << 0u
                              << "voxel (0, 2, 0) holds -1, below 0: labels are whole numbers from 0 to 65535";
    QTest::newRow("int8 -1") << pixel_format::int8 << 1u << v{-1} << v{} << false << 0u
                             << "voxel (3, 1, 0) holds -1, below 0: labels are whole numbers from 0 to 65535";
    QTest::newRow("int32 70000") << pixel_format::int32 << 1u << v{1024, 70000} << v{} << false << 0u
                                 << "voxel (0, 2, 0) holds 70000, above 65535: labels are whole numbers from 0 to 65535";
    QTest::newRow("uint32 65535") << pixel_format::uint32 << 1u << v{65535, 1} << v{65535, 1} << true << 0u << "";
    QTest::newRow("float 2.9999998 rounded, counted")
        << pixel_format::float32 << 1u << v{below_three, 1, below_three} << v{3, 1, 3} << false << 2u << "";
    QTest::newRow("float 1024.0004 rounded") << pixel_format::float32 << 1u << v{1024.0004} << v{1024} << true << 1u
                                             << "";
    QTest::newRow("float 0.5") << pixel_format::float32 << 1u << v{2, 0.5} << v{} << false << 0u
                               << "voxel (0, 2, 0) holds 0.5, not a whole number: labels are whole numbers from 0 to 65535";
    QTest::newRow("float 0.998 not near enough")
        << pixel_format::float32 << 1u << v{0.998} << v{} << false << 0u
        << "voxel (3, 1, 0) holds 0.998, not a whole number: labels are whole numbers from 0 to 65535";
    QTest::newRow("float NaN") << pixel_format::float32 << 1u << v{std::numeric_limits<double>::quiet_NaN()} << v{}
                               << false << 0u
                               << "voxel (3, 1, 0) holds NaN, not a number: labels are whole numbers from 0 to 65535";
    QTest::newRow("double infinity") << pixel_format::float64 << 1u << v{1, std::numeric_limits<double>::infinity()}
                                     << v{} << false << 0u
                                     << "voxel (0, 2, 0) holds infinity, not finite: labels are whole numbers from 0 to 65535";
    QTest::newRow("double 65535.5") << pixel_format::float64 << 1u << v{65535.5} << v{} << false << 0u
                                    << "voxel (3, 1, 0) holds 65535.5, not a whole number: labels are whole numbers from 0 to 65535";
    QTest::newRow("double 65536") << pixel_format::float64 << 1u << v{65536} << v{} << false << 0u
                                  << "voxel (3, 1, 0) holds 65536, above 65535: labels are whole numbers from 0 to 65535";
    QTest::newRow("double -0.0004 is 0") << pixel_format::float64 << 1u << v{-0.0004, 7} << v{0, 7} << false << 1u << "";
    QTest::newRow("RGB") << pixel_format::uint8 << 3u << v{} << v{} << false << 0u
                         << "voxel (0, 0, 0) holds (0, 0, 0): the file holds 3 values a voxel (RGB), labels are one";
  }
  void valuesAreLabelsOrRefused()
  {
    QFETCH(pixel_format, format);
    QFETCH(unsigned, planes);
    QFETCH(std::vector<double>, values);
    QFETCH(std::vector<double>, loaded);
    QFETCH(bool, wide);
    QFETCH(unsigned, rounded);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const std::string path = path_in(dir, "labels.nrrd");
    QVERIFY(write_file(path, format, planes, values));
    cerr_capture err;
    std::optional<loaded_volume> file = load_volume(path);
    QVERIFY2(file && file->image, err.str().c_str());
    QCOMPARE(file->image->format(), format);
    QCOMPARE(file->image->nplanes(), planes);

    const label_reading r = read_labels(*file->image);
    QCOMPARE(QString::fromStdString(r.refusal), refusal);
    if (!refusal.isEmpty()) {
      QVERIFY(!r.labels);
      return;
    }
    QVERIFY(r.labels);
    QCOMPARE(r.labels->wide(), wide);
    QCOMPARE(r.labels->ni(), ni);
    QCOMPARE(r.labels->nj(), nj);
    QCOMPARE(r.labels->nk(), nk);
    for (std::size_t e = 0; e < std::size_t(ni) * nj * nk; ++e) {
      const unsigned i = unsigned(e % ni), j = unsigned(e / ni % nj), k = unsigned(e / (ni * nj));
      const double want = e >= first_at && e - first_at < loaded.size() ? loaded[e - first_at] : 0.0;
      QCOMPARE(double(r.labels->at(i, j, k)), want);
    }
    QCOMPARE(r.rounded, std::uint64_t(rounded));
    QCOMPARE(r.rounding.empty(), rounded == 0);
    if (rounded)
      QVERIFY2(r.rounding.find(std::to_string(rounded) + " voxel") == 0 &&
                   r.rounding.find("the first, voxel (3, 1, 0)") != std::string::npos,
               r.rounding.c_str());
  }

  // Bytes or words are taken over where they are the labels already: nothing copied.
  void contiguousLabelsAreTakenOver_data()
  {
    QTest::addColumn<pixel_format>("format");
    QTest::addColumn<unsigned>("largest");
    QTest::addColumn<bool>("shared");
    QTest::newRow("bytes") << pixel_format::uint8 << 200u << true;
    QTest::newRow("words above 255") << pixel_format::uint16 << 2035u << true;
    QTest::newRow("words all below 256: narrowed") << pixel_format::uint16 << 200u << false;
  }
  void contiguousLabelsAreTakenOver()
  {
    QFETCH(pixel_format, format);
    QFETCH(unsigned, largest);
    QFETCH(bool, shared);
    visit_pixel_type(format, [&](auto tag) {
      using T = decltype(tag);
      if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>) {
        view3d<T> v(5, 4, 3);
        v(4, 3, 2) = T(largest);
        const label_reading r = read_labels(v);
        QVERIFY(r.labels);
        const bool same = r.labels->visit([&](const auto& l) { return l.memory() == v.memory(); });
        QCOMPARE(same, shared);
        QCOMPARE(unsigned(r.labels->at(4, 3, 2)), largest);
        QCOMPARE(r.labels->wide(), largest > 255);
      }
    });
  }

  // Labels above 255 come back whole from every format that can hold them, at the width written:
  // 16-bit unsigned, or 32-bit signed where the format has no 16-bit unsigned type. Labels that
  // fit in a byte are written as bytes even from 16-bit storage.
  void roundTrips_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<pixel_format>("wide_type");
    for (const char* n : {"l.nii", "l.nii.gz", "l.hdr", "l.nrrd", "l.nhdr", "l.mha", "l.mhd", "l.seg.nrrd", "l.gipl",
                          "l.gipl.gz", "l.vtk", "l.v3i", "l.tif", "l.dcm"})
      QTest::newRow(n) << QString(n) << pixel_format::uint16;
    for (const char* n : {"l.mgh", "l.mgz", "l.v3m"}) QTest::newRow(n) << QString(n) << pixel_format::int32;
  }
  void roundTrips()
  {
    QFETCH(QString, name);
    QFETCH(pixel_format, wide_type);
    QTemporaryDir dir;
    const std::string path = path_in(dir, name);
    volume_geometry g;
    g.widths = {0.5, 1.25, 2};
    g.origin = {-10, 20, 3.5};
    cerr_capture err;
    const label_volume wide = labels_of(7, 5, 3, {0, 1, 255, 256, 300, 1024, 2035, 65535, 0, 0, 2035});
    QVERIFY2(save_volume(wide, g, path), err.str().c_str());
    QCOMPARE(loads_as(path, wide, wide_type), QString());

    // 16-bit storage whose values all fit: bytes in the file.
    label_volume narrow = labels_of(7, 5, 3, {0, 3, 255, 0, 9});
    narrow.widen();
    QVERIFY2(save_volume(narrow, g, path), err.str().c_str());
    QCOMPARE(loads_as(path, narrow, pixel_format::uint8), QString());
  }

  // A DICOM SEG holds a segment for each value, renumbered 1, 2, ...: values above 255 too, as
  // long as there are no more of them than the segments read back here (255).
  void dicomSegOfWideValues()
  {
    QTemporaryDir dir;
    const std::string image_path = path_in(dir, "image.dcm");
    QVERIFY(save_volume(view3d<std::uint8_t>(6, 5, 4), volume_geometry{}, image_path));
    std::optional<loaded_volume> source = load_volume(image_path);
    QVERIFY(source);
    save_options options;
    options.dicom_source = image_path;
    cerr_capture err;
    const label_volume few = labels_of(6, 5, 4, {0, 300, 2035, 0, 65535});
    QVERIFY2(save_volume(few, source->geometry, path_in(dir, "few.seg.dcm"), io_progress{}, options), err.str().c_str());
    std::optional<loaded_volume> back = load_volume(path_in(dir, "few.seg.dcm"));
    QVERIFY(back);
    QCOMPARE(back->labels.size(), std::size_t(3));
    QCOMPARE(back->labels[2].name, std::string("Label 65535"));

    std::vector<unsigned> many;
    for (unsigned v = 1; v <= 256; ++v) many.push_back(v * 10);
    const label_volume too_many = labels_of(16, 16, 1, many);
    const QStringList before = entries(dir);
    QVERIFY(!save_volume(too_many, source->geometry, path_in(dir, "many.seg.dcm"), io_progress{}, options));
    QVERIFY2(err.str().find("many.seg.dcm: cannot save: the labels hold 256 values, and a DICOM SEG read here holds "
                            "at most 255 segments") != std::string::npos,
             err.str().c_str());
    QCOMPARE(entries(dir), before);
  }

  // A Slicer segmentation names every value in its header, which is read from the file's first
  // 64 KB: 200 segments up to 2000 go there and back, 300 are refused before anything is written.
  void segNrrdOfManySegments()
  {
    QTemporaryDir dir;
    std::vector<unsigned> values;
    for (unsigned v = 1; v <= 300; ++v) values.push_back(v * 10 - 1);
    cerr_capture err;
    const std::vector<unsigned> some(values.begin(), values.begin() + 200);
    const label_volume fits = labels_of(20, 10, 1, some);
    QVERIFY2(save_volume(fits, volume_geometry{}, path_in(dir, "fits.seg.nrrd")), err.str().c_str());
    QCOMPARE(loads_as(path_in(dir, "fits.seg.nrrd"), fits, pixel_format::uint16), QString());

    const QStringList before = entries(dir);
    QVERIFY(!save_volume(labels_of(20, 15, 1, values), volume_geometry{}, path_in(dir, "many.seg.nrrd")));
    QVERIFY2(err.str().find("many.seg.nrrd: cannot save: its segments' names and colours take ") != std::string::npos &&
                 err.str().find("more than the 64 KB") != std::string::npos,
             err.str().c_str());
    QCOMPARE(entries(dir), before);
  }

  // A format that cannot hold the values is refused in one line before anything is written: the
  // old file stays, and no scratch folder is made.
  void formatsOfBytesOnlyAreRefusedFirst_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::newRow("jpg") << "l.jpg"
                         << "cannot save: the labels go up to 300, and .jpg files hold values up to 255 only; choose "
                            "NIfTI, NRRD or MetaImage";
    QTest::newRow("bmp") << "l.bmp"
                         << "cannot save: the labels go up to 300, and .bmp files hold values up to 255 only; choose "
                            "NIfTI, NRRD or MetaImage";
  }
  void formatsOfBytesOnlyAreRefusedFirst()
  {
    QFETCH(QString, name);
    QFETCH(QString, line);
    QTemporaryDir dir;
    const std::string path = path_in(dir, name);
    write_bytes(path, "old");
    int written = 0;
    io_detail::set_after_write_hook([&](const std::string&) { ++written; });
    cerr_capture err;
    QVERIFY(!save_volume(labels_of(8, 8, 1, {0, 300, 7}), volume_geometry{}, path));
    QCOMPARE(QString::fromStdString(err.str()), QString::fromStdString(path) + ": " + line + "\n");
    QCOMPARE(written, 0);
    QCOMPARE(entries(dir), QStringList{name});
    QCOMPARE(read_bytes(path), std::string("old"));
  }

  // The read-back compares the whole of each value: a change to a 16-bit value's upper byte
  // alone refuses the save.
  void upperByteDamageIsFound_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("damaged");  // the file holding the voxels
    QTest::addColumn<int>("from_end");     // where the last voxel's upper byte lies, from its end
    QTest::newRow("nii") << "d.nii" << "d.nii" << 1;
    QTest::newRow("hdr") << "d.hdr" << "d.img" << 1;
    QTest::newRow("nhdr") << "d.nhdr" << "d.raw" << 1;
    QTest::newRow("mhd") << "d.mhd" << "d.raw" << 1;
    QTest::newRow("gipl (most significant byte first)") << "d.gipl" << "d.gipl" << 2;
    QTest::newRow("vtk (most significant byte first)") << "d.vtk" << "d.vtk" << 2;
  }
  void upperByteDamageIsFound()
  {
    QFETCH(QString, name);
    QFETCH(QString, damaged);
    QFETCH(int, from_end);
    QTemporaryDir dir;
    const std::string path = path_in(dir, name);
    // The last voxel holds 2035 (0x07f3).
    const label_volume labels = labels_of(4, 4, 4, {2035});
    io_detail::set_after_write_hook([&](const std::string& scratch) {
      const std::string file = scratch + "/" + QFile::encodeName(damaged).toStdString();
      std::string bytes = read_bytes(file);
      bytes[bytes.size() - std::size_t(from_end)] ^= 0x01;
      write_bytes(file, bytes);
    });
    cerr_capture err;
    QVERIFY(!save_volume(labels, volume_geometry{}, path));
    QVERIFY2(err.str().find("differs from the labels") != std::string::npos, err.str().c_str());
    QVERIFY(entries(dir).isEmpty());
  }
};

WELK_TEST_CLASS(test_label_values)
#include "test_label_values.moc"
