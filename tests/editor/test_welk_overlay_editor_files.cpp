#include <QDir>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <array>
#include <cmath>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_graphic.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

using namespace editor_test;

namespace {

const QString templates = "/usr/share/mricron/templates/";

using widths = std::array<double, 3>;

// A byte volume whose voxels all differ from their neighbours, labels 0..3 and 255 among them.
volume pattern(unsigned ni, unsigned nj, unsigned nk)
{
  volume v(ni, nj, nk);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = byte((i + 2 * j + 3 * k) % 4);
  v(0, 0, 0) = 255;
  v(ni - 1, nj - 1, nk - 1) = 200;
  return v;
}

QString write_volume(const QTemporaryDir& dir, const QString& name, const volume& v, const widths& w)
{
  const QString path = dir.filePath(name);
  console_capture quiet;
  if (!imaging::save_volume(v, w, QFile::encodeName(path).toStdString())) return QString();
  return path;
}

bool load_image_quietly(welk_overlay_editor& e, const QString& path)
{
  console_capture quiet;
  return e.load_image(path);
}

bool close(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

bool same_widths(const widths& a, const widths& b) { return close(a[0], b[0]) && close(a[1], b[1]) && close(a[2], b[2]); }

}  // namespace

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
    QCOMPARE(e.image()->format(), imaging::pixel_format::uint8);
    QCOMPARE(e.image()->ni(), 181u);
    QCOMPARE(e.image()->nj(), 217u);
    QCOMPARE(e.image()->nk(), 181u);
    // Figures of the file's voxels, whatever order the reader keeps.
    const volume_summary image = summarise(*dynamic_cast<const volume*>(e.image().get()));
    QCOMPARE(image.nonzero, std::size_t(4151607));
    QCOMPARE(image.sum, std::uint64_t(317151210));
    for (int n = 1; n <= 3; ++n) {
      QCOMPARE(e.display()->display(n)->image(), e.image().get());
      QCOMPARE(e.display()->display(n)->wi(), 1.0);
      QCOMPARE(e.display()->display(n)->wk(), 1.0);
    }
    const volume& v = e.overlay().voxels();
    QCOMPARE(v.ni(), 181u);
    QCOMPARE(v.nj(), 217u);
    QCOMPARE(v.nk(), 181u);
    QCOMPARE(summarise(v).nonzero, std::size_t(0));
    QCOMPARE(e.overlay().voxel_width(), (widths{1.0, 1.0, 1.0}));
    // The states of the old size are gone: undo cannot bring back a 128 x 128 x 32 overlay.
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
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
    const volume_summary labels = summarise(e.overlay().voxels());
    QCOMPARE(labels.distinct, 117);
    QCOMPARE(labels.max, 116);
    QCOMPARE(labels.nonzero, std::size_t(1479969));
    QCOMPARE(labels.sum, std::uint64_t(76656511));
    // Loading records nothing.
    QVERIFY(!e.undo_button()->isEnabled());
  }

  void sixteen_bit_overlay()
  {
    welk_overlay_editor e;
    QVERIFY(load_image_quietly(e, odd_widths_));
    std::vector<std::uint16_t> values;
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 5; ++j)
        for (unsigned i = 0; i < 6; ++i) values.push_back(std::uint16_t((i + j + 2 * k) % 4));
    const QString path = dir_.filePath("labels16.mha");
    QVERIFY(write_uint16_mha(path, 6, 5, 4, values, 0.5, 0.75, 3.3));

    console_capture console;
    QVERIFY(e.load_overlay(path));
    const volume& v = e.overlay().voxels();
    QCOMPARE(v.ni(), 6u);
    QCOMPARE(v.nj(), 5u);
    QCOMPARE(v.nk(), 4u);
    QCOMPARE(v.nplanes(), 1u);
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
    e.overlay().set_voxels(drawn, 1.5, 1.5, 1.5);
    const QString path = write_volume(dir_, QString("other%1%2%3.gipl").arg(ni).arg(nj).arg(nk), pattern(ni, nj, nk),
                                      {2.0, 2.0, 2.0});
    QVERIFY(!path.isEmpty());

    QSignalSpy changed(&e.overlay(), &welk_geometric_object::object_changed);
    console_capture console;
    QVERIFY(!e.load_overlay(path));
    QCOMPARE(console_capture::lines(console.err()).size(), 1);
    QVERIFY(!QString::fromStdString(console.out()).contains("Overlay: "));
    QVERIFY(imaging::equal(e.overlay().voxels(), drawn));
    QCOMPARE(e.overlay().voxel_width(), (widths{1.5, 1.5, 1.5}));
    QCOMPARE(changed.count(), 0);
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
    QCOMPARE(out[2], QString("Voxel widths: 3 x 3 x 3"));
    QCOMPARE(console_capture::lines(console.err()).size(), 1);

    // A click lands on the voxel the image shows there.
    e.set_delete_blob_mode();
    const imaging::point3d p(2 * 0.5, 3 * 0.75, 1 * 3.3);
    QVERIFY(e.overlay().voxels()(2, 3, 1) != 0);
    e.do_action_at(p, e.display()->graphics(1).front());
    QCOMPARE(int(e.overlay().voxels()(2, 3, 1)), 0);
  }

  void overlay_file_missing()
  {
    welk_overlay_editor e;
    e.overlay().voxels()(1, 1, 1) = 2;
    console_capture console;
    QVERIFY(!e.load_overlay(dir_.filePath("no such file.gipl")));
    QVERIFY(console.out().empty());
    QCOMPARE(int(e.overlay().voxels()(1, 1, 1)), 2);
    QCOMPARE(e.overlay().voxels().ni(), 128u);
  }

  // Before any image is loaded the overlay goes over the start-up test volume.
  void overlay_over_test_volume()
  {
    welk_overlay_editor e;
    volume labels(128, 128, 32);
    labels.fill(0);
    labels(100, 20, 30) = 3;
    const QString path = write_volume(dir_, "startup_overlay.gipl", labels, {2.0, 2.0, 8.0});
    QVERIFY(!path.isEmpty());
    console_capture console;
    QVERIFY(e.load_overlay(path));
    QCOMPARE(int(e.overlay().voxels()(100, 20, 30)), 3);
    QCOMPARE(summarise(e.overlay().voxels()).nonzero, std::size_t(1));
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
    QFile::remove(path);

    box_closer box;
    {
      console_capture console;
      QVERIFY(e.save_overlay(path));
      QCOMPARE(!console.err().empty(), warns);
    }
    QVERIFY(!box.seen);
    QVERIFY(QFile::exists(path));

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
    e.overlay().voxels()(1, 2, 3) = 1;
    const QString path = dir_.filePath("missing folder/seg.gipl");
    box_closer box;
    console_capture console;
    QVERIFY(!e.save_overlay(path));
    QVERIFY(box.seen);
    QCOMPARE(box.title, QString("Save overlay"));
    QCOMPARE(box.text, "Failed to save overlay to\n" + path);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(!QFile::exists(path));
    QCOMPARE(int(e.overlay().voxels()(1, 2, 3)), 1);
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
    QVERIFY(summarise(e.overlay().voxels()).nonzero > 0);
    e.record_state();
    e.overlay().voxels()(1, 1, 1) = 3;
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
    QCOMPARE(summarise(e.overlay().voxels()).nonzero, std::size_t(0));
    QCOMPARE(e.overlay().voxel_width(), (widths{1.0, 1.0, 2.5}));
    QCOMPARE(e.display()->display(1)->wk(), 2.5);

    // Another size: the overlay follows, and no undo can restore one of the old size.
    const QString bigger = write_volume(dir_, "bigger.gipl", pattern(7, 5, 4), {1.0, 1.0, 1.0});
    {
      console_capture console;
      QVERIFY(e.load_image(bigger));
    }
    QCOMPARE(e.overlay().voxels().ni(), 7u);
    QCOMPARE(e.overlay().voxels().nj(), 5u);
    QCOMPARE(e.overlay().voxels().nk(), 4u);
    QCOMPARE(summarise(e.overlay().voxels()).nonzero, std::size_t(0));
    QVERIFY(!e.undo_button()->isEnabled());
    QVERIFY(!e.redo_button()->isEnabled());
    // A first stroke on the new image starts the history afresh.
    e.overlay().voxels()(6, 4, 3) = 1;
    e.record_state();
    e.overlay().voxels()(5, 4, 3) = 1;
    e.record_state();
    e.undo();
    QCOMPARE(int(e.overlay().voxels()(5, 4, 3)), 0);
    QCOMPARE(int(e.overlay().voxels()(6, 4, 3)), 1);
    QCOMPARE(e.overlay().voxels().ni(), 7u);
  }

  void failed_image_load_keeps_everything_data()
  {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("contents");  // not written when empty
    QTest::newRow("missing file") << "missing.gipl" << QByteArray();
    QTest::newRow("text file") << "notes.gipl" << QByteArray("not an image at all\n");
    QTest::newRow("truncated MetaImage") << "short.mha"
                                         << QByteArray("ObjectType = Image\nNDims = 3\nDimSize = 40 40 40\n"
                                                       "ElementType = MET_UCHAR\nElementDataFile = LOCAL\nabc");
  }

  void failed_image_load_keeps_everything()
  {
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    const QString path = dir_.filePath(name);
    if (!contents.isEmpty()) {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(contents);
    }
    welk_overlay_editor e;
    e.overlay().voxels()(5, 6, 7) = 2;
    e.record_state();
    const volume drawn = copy_of(e.overlay().voxels());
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
    QVERIFY(!e.history().snapshot().empty());

    // An overlay can still be loaded over the image kept.
    volume labels(128, 128, 32);
    labels.fill(1);
    const QString overlay = write_volume(dir_, "ones.gipl", labels, {2.0, 2.0, 8.0});
    console_capture console;
    QVERIFY(e.load_overlay(overlay));
  }

 private:
  static volume copy_of(const volume& v)
  {
    volume c;
    c.deep_copy(v);
    return c;
  }

  static void stroke_twice(welk_overlay_editor& e)
  {
    e.overlay().voxels()(3, 3, 3) = 1;
    emit e.overlay().big_change_made();
    e.overlay().voxels()(4, 4, 4) = 1;
    emit e.overlay().big_change_made();
  }
};

WELK_TEST_CLASS(test_welk_overlay_editor_files)
#include "test_welk_overlay_editor_files.moc"
