// An overlay's values loaded as they are: 16-bit labels kept whole, float labels a hair off a
// whole number taken as it (said in one line), and any other value refusing the overlay in one
// line, in the window and on the console, with the labels shown before left as they were.

#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <limits>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace editor_test;

// Puts each data row through one overlay load in the editor. The row's values are written to an
// NRRD file in its pixel type, then loaded over an image of the same size that already has one
// label set. An empty expected list sends the test down the refusal branch, which checks the
// messages and the old label and stops there. Other rows go on to compare the voxels and then a
// save read back from disk.
Q_DECLARE_METATYPE(imaging::pixel_format)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

constexpr unsigned ni = 5, nj = 4, nk = 3;

// Voxel (e % ni, ...) holds values[e]; the rest 0.
bool write_overlay(const QString& path, imaging::pixel_format format, const std::vector<double>& values)
{
  // The tag only carries the C++ type that matches format. Each value has to fit that type, since
  // nothing is checked before the cast.
  return imaging::visit_pixel_type(format, [&](auto tag) {
    using T = decltype(tag);
    std::vector<T> data(std::size_t(ni) * nj * nk, T(0));
    // The index runs along i first, so values[2] lands in voxel (2, 0, 0). A row may list at most
    // 60 values, the size of the volume.
    for (std::size_t e = 0; e < values.size(); ++e) data[e] = T(values[e]);
    return imaging::io_detail::write_image_as_is(local(path), format, 1, {ni, nj, nk}, {1, 1, 1}, {0, 0, 0},
                                                 data.data());
  });
}

}  // namespace

// The rows share one folder: image.nii and saved.nii.gz are written over from row to row, while
// each overlay gets a name of its own.
class test_overlay_values : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase()
  {
    imaging::register_volume_formats();
    QVERIFY(dir_.isValid());
  }

  void loadedOrRefused_data()
  {
    QTest::addColumn<imaging::pixel_format>("format");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<std::vector<double>>("loaded");  // empty: refused
    QTest::addColumn<QString>("line");                // the refusal or the rounding line
    using v = std::vector<double>;
    // The float next below 3 is 3 - 2^-22, about 2.9999998. A double holds it exactly, so the cast
    // back to float in write_overlay gives the same value.
    const double below_three = double(std::nextafter(3.0f, 0.0f));
    QTest::newRow("uint8") << imaging::pixel_format::uint8 << v{0, 1, 255} << v{0, 1, 255} << "";
    // Cut to 8 bits, 256 and 1024 would become 0 and 300 would become 44.
    QTest::newRow("uint16 up to 2035") << imaging::pixel_format::uint16 << v{2, 256, 300, 1024, 2035}
                                       << v{2, 256, 300, 1024, 2035} << "";
    QTest::newRow("uint16 65535") << imaging::pixel_format::uint16 << v{0, 65535} << v{0, 65535} << "";
    QTest::newRow("float 2.9999998") << imaging::pixel_format::float32 << v{0, below_three} << v{0, 3}
                                     << "1 voxel holds a value within 0.001 of a whole number, taken as that number "
                                        "(the first, voxel (1, 0, 0): 2.9999998 to 3)";
    // The bad value comes third, after two good ones, so the message has to name voxel (2, 0, 0).
    QTest::newRow("int16 -1") << imaging::pixel_format::int16 << v{3, 2, -1} << v{}
                              << "voxel (2, 0, 0) holds -1, below 0: labels are whole numbers from 0 to 65535";
    // Cut to 16 bits, 70000 would pass for label 4464.
    QTest::newRow("int32 70000") << imaging::pixel_format::int32 << v{70000} << v{}
                                 << "voxel (0, 0, 0) holds 70000, above 65535: labels are whole numbers from 0 to 65535";
    QTest::newRow("float 0.5") << imaging::pixel_format::float32 << v{1, 0.5} << v{}
                               << "voxel (1, 0, 0) holds 0.5, not a whole number: labels are whole numbers from 0 to 65535";
    // NaN compares false with both limits, so a plain check for below 0 or above 65535 would let
    // it through.
    QTest::newRow("float NaN") << imaging::pixel_format::float32 << v{std::numeric_limits<double>::quiet_NaN()} << v{}
                               << "voxel (0, 0, 0) holds NaN, not a number: labels are whole numbers from 0 to 65535";
  }
  void loadedOrRefused()
  {
    QFETCH(imaging::pixel_format, format);
    QFETCH(std::vector<double>, values);
    QFETCH(std::vector<double>, loaded);
    QFETCH(QString, line);
    const QString image = dir_.filePath("image.nii");
    QVERIFY(imaging::save_volume(volume(ni, nj, nk), imaging::volume_geometry{}, local(image)));
    const QString overlay = dir_.filePath(QString("o%1.nrrd").arg(QTest::currentDataTag()).remove(' '));
    QVERIFY(write_overlay(overlay, format, values));

    welk_overlay_editor e;
    QVERIFY(e.load_image(image));
    // Labels shown before, which a refusal leaves.
    e.overlay().voxels().set(4, 3, 2, 9);
    // Spy and console capture start after the image is loaded, so the counts and texts below
    // belong to the overlay load alone.
    QSignalSpy notices(&e, &welk_overlay_editor::notice);
    console_capture console;
    const bool done = e.load_overlay(overlay);
    QCOMPARE(done, !loaded.empty());
    // The console line of every overlay load stays as it was.
    QVERIFY(console.out().find("Attempting to cast to image of byte.") != std::string::npos);
    if (loaded.empty()) {
      QCOMPARE(notices.count(), 1);
      // The notice gives the bare file name, the console the full path.
      QCOMPARE(notices.first().first().toString(), QFileInfo(overlay).fileName() + ": " + line);
      QCOMPARE(QString::fromStdString(console.err()), overlay + ": " + line + "; overlay not loaded\n");
      QCOMPARE(e.overlay().voxels().at(4, 3, 2), imaging::label_value(9));
      QCOMPARE(e.overlay().voxels().max_value(), imaging::label_value(9));
      return;
    }
    if (line.isEmpty()) {
      QCOMPARE(notices.count(), 0);
    } else {
      QCOMPARE(notices.count(), 1);
      // Unlike a refusal, the rounding notice carries the full path.
      QCOMPARE(notices.first().first().toString(), overlay + ": " + line);
    }
    const imaging::label_volume& v = e.overlay().voxels();
    double largest = 0;
    for (std::size_t n = 0; n < std::size_t(ni) * nj * nk; ++n) {
      // Voxels past the listed values must be 0, including (4, 3, 2), where the earlier 9 has to
      // be gone.
      const double want = n < loaded.size() ? loaded[n] : 0.0;
      largest = std::max(largest, want);
      // For example, n = 27 is voxel (2, 1, 1): 2 + 1 * 5 + 1 * 20.
      QCOMPARE(double(v.at(unsigned(n % ni), unsigned(n / ni % nj), unsigned(n / (ni * nj)))), want);
    }
    QCOMPARE(v.wide(), largest > 255);

    // Saved and read back, every value is there at the width that holds it.
    const QString saved = dir_.filePath("saved.nii.gz");
    QVERIFY2(e.save_overlay(saved), console.err().c_str());
    std::optional<imaging::loaded_volume> back = imaging::load_volume(local(saved));
    QVERIFY(back && back->image);
    // The saved width follows the largest label, not the overlay's own format: the float row
    // holding 0 and 3 is saved as uint8.
    QCOMPARE(back->image->format(), largest > 255 ? imaging::pixel_format::uint16 : imaging::pixel_format::uint8);
    imaging::visit_pixel_type(back->image->format(), [&](auto tag) {
      using T = decltype(tag);
      const auto& b = dynamic_cast<const imaging::view3d<T>&>(*back->image);
      for (std::size_t n = 0; n < std::size_t(ni) * nj * nk; ++n) {
        const unsigned i = unsigned(n % ni), j = unsigned(n / ni % nj), k = unsigned(n / (ni * nj));
        QCOMPARE(unsigned(b(i, j, k)), unsigned(v.at(i, j, k)));
      }
    });
  }
};

WELK_TEST_CLASS(test_overlay_values)
#include "test_overlay_values.moc"
