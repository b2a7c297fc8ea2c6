// Segmentations of other tools loaded over an image: Slicer's cropped to their extent go where
// they lie on the image's grid, with their names and colours; a DICOM SEG saved over one DICOM
// series is refused over another, with one line.

#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <sstream>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

// Checks how labels written by another tool, or over another image, land in an editor that already
// holds an image. The tests write their own inputs into one temporary directory, load an image
// first and a segmentation over it, then compare voxels, label names and captured console text.
// One follows a small cropped NRRD onto the image's larger grid and out again through a save. The
// other saves a DICOM segmentation over one series and tries it over a second, then over its own.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

// Uneven widths and a non-zero origin, so that swapped axes or an ignored origin would put labels
// in the wrong voxel.
imaging::volume_geometry image_geometry()
{
  imaging::volume_geometry g;
  g.widths = {1.0, 1.5, 2.0};
  g.origin = {10.0, 20.0, 30.0};
  return g;
}

}  // namespace

class test_foreign_segmentations : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void initTestCase()
  {
    // Qt runs this once before the tests; a failed check here keeps them from running.
    imaging::register_volume_formats();
    imaging::set_volume_reader(WELK_VOLUME_READER_PATH);
    QVERIFY(dir_.isValid());
  }

  void croppedSlicerSegmentationIsPlacedWithItsNames()
  {
    const QString image = dir_.filePath("image.nrrd");
    QVERIFY(imaging::save_volume(volume(8, 6, 4), image_geometry(), local(image)));
    // Two by two voxels at voxel (3, 2, 1) of the image, as Slicer crops a segmentation.
    const imaging::point3d at = image_geometry().world_of(3, 2, 1);
    std::ostringstream h;
    // The directions repeat the image's voxel widths, so the two grids differ by a whole-voxel
    // shift. The empty line after the last field ends the header.
    h << "NRRD0004\ntype: unsigned char\ndimension: 3\nspace: left-posterior-superior\nsizes: 2 2 1\n"
      << "space directions: (1,0,0) (0,1.5,0) (0,0,2)\nkinds: domain domain domain\nencoding: raw\n"
      << "space origin: (" << at.x << "," << at.y << "," << at.z << ")\n"
      << "Segment0_Color:=1 0 0\nSegment0_ID:=Segment_1\nSegment0_LabelValue:=6\nSegment0_Layer:=0\n"
      << "Segment0_Name:=tumour\n\n";
    const QString seg = dir_.filePath("cropped.seg.nrrd");
    {
      std::ofstream out(local(seg), std::ios::binary);
      // The length is given because the text starts with a zero byte, which would otherwise end it
      // at once. The first axis runs fastest, so the 6 is at (1, 0, 0) of the crop.
      out << h.str() << std::string("\0\6\0\0", 4);
    }
    welk_overlay_editor e;
    QVERIFY(e.load_image(image));
    console_capture console;
    QVERIFY2(e.load_overlay(seg), console.err().c_str());
    QVERIFY2(console.err().empty(), console.err().c_str());
    QVERIFY(console.out().find("placed at voxel (3, 2, 1) of the image") != std::string::npos);
    const volume& v = e.overlay().voxels().bytes();
    // The overlay keeps the image's width of 8, not the crop's 2. Crop voxel (1, 0, 0) placed at
    // (3, 2, 1) gives (4, 2, 1).
    QCOMPARE(v.ni(), 8u);
    QCOMPARE(v(4, 2, 1), byte(6));
    QCOMPARE(summarise(v).nonzero, std::size_t(1));
    QCOMPARE(e.overlay().labels().name(6), std::string("tumour"));
    // Colour parts from 0 to 1 in the header become bytes: 1 gives 255.
    QCOMPARE(e.overlay().labels().colour(6).r, std::uint8_t(255));
    QCOMPARE(e.overlay().labels().colour(6).g, std::uint8_t(0));

    // Saved as .seg.nrrd, the name goes with it.
    const QString saved = dir_.filePath("saved.seg.nrrd");
    QVERIFY(e.save_overlay(saved));
    std::ifstream in(local(saved), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY(text.find("Segment0_Name:=tumour\n") != std::string::npos);
    QVERIFY(text.find("Segment0_Color:=1 0 0\n") != std::string::npos);
  }

  void dicomSegOverAnotherSeriesIsRefused()
  {
    const QString a = dir_.filePath("a.dcm"), b = dir_.filePath("b.dcm");
    // Both images have the same size and geometry, so a mismatch of grids cannot be what causes
    // the refusal.
    QVERIFY(imaging::save_volume(volume(6, 5, 3), image_geometry(), local(a)));
    QVERIFY(imaging::save_volume(volume(6, 5, 3), image_geometry(), local(b)));
    const QString seg = dir_.filePath("labels.seg.dcm");
    {
      welk_overlay_editor e;
      QVERIFY(e.load_image(a));
      e.overlay().voxels().bytes()(2, 3, 1) = 5;
      emit e.overlay().big_change_made();
      // A copy of the table: the new name reaches the overlay with set_labels, which must come
      // before the save.
      label_table t = e.overlay().labels();
      label_entry entry = t.entry(5);
      entry.name = "lesion";
      t.set_entry(5, entry);
      e.overlay().set_labels(t);
      QVERIFY(e.save_overlay(seg));
    }
    welk_overlay_editor e;
    QVERIFY(e.load_image(b));
    {
      console_capture console;
      QVERIFY(!e.load_overlay(seg));
      QCOMPARE(console_capture::lines(console.err()).size(), 1);
      QVERIFY2(console.err().find("the segmentation labels the DICOM series") != std::string::npos, console.err().c_str());
      QVERIFY(console.err().find("not the image's series") != std::string::npos);
    }
    // The refused load has left no labels behind.
    QCOMPARE(summarise(e.overlay().voxels().bytes()).nonzero, std::size_t(0));
    // Over its own series the same file loads, so the refusal came from the image beneath it.
    QVERIFY(e.load_image(a));
    console_capture console;
    QVERIFY2(e.load_overlay(seg), console.err().c_str());
    // The one segment is 1 in the file; its name comes with it.
    QCOMPARE(e.overlay().voxels().bytes()(2, 3, 1), byte(1));
    QCOMPARE(e.overlay().labels().name(1), std::string("lesion"));
  }
};

WELK_TEST_CLASS(test_foreign_segmentations)
#include "test_foreign_segmentations.moc"
