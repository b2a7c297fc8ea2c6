// The document driven without a window: load, a brush stroke, undo and save, and no widget made
// on the way.

#include <QApplication>
#include <QFile>
#include <QObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdint>

#include "common/test_registry.h"
#include "editor/overlay_document.h"
#include "imaging/view3d.h"
#include "overlay/overlay_editing.h"
#include "volume_io/volume_io.h"

class test_overlay_document : public QObject {
  Q_OBJECT

  static std::size_t count(const imaging::view3d<std::uint8_t>& v, std::uint8_t value)
  {
    std::size_t n = 0;
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) n += v(i, j, k) == value;
    return n;
  }

 private slots:
  void load_stroke_undo_save()
  {
    const int widgets_before = QApplication::allWidgets().size();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image_file = dir.filePath("image.nii");
    imaging::view3d<std::uint8_t> image(40, 30, 20, 1);
    image.fill(7);
    imaging::volume_geometry geometry;
    geometry.widths = {1.0, 1.5, 2.0};
    QVERIFY(imaging::save_volume(image, geometry, image_file.toStdString()));

    overlay_document doc;
    doc.set_recovery_dir(dir.filePath("recovery"));
    QSignalSpy modified(&doc, &overlay_document::modified_changed);
    QVERIFY(doc.load_image(image_file));
    QCOMPARE(doc.image()->ni(), 40u);
    QCOMPARE(doc.overlay().voxels().nk(), 20u);
    QVERIFY(!doc.modified());

    // A stroke as a slice graphic makes one: press, moves, release, end of the gesture.
    doc.set_editable(true);
    welk_overlay& overlay = doc.overlay();
    overlay.set_mouse_action(overlay_action::brush);
    overlay.set_paint_value(2);
    overlay_editing editing(&overlay);
    const overlay_slice slice{imaging::slice_format::IJ, 10};
    const brush_shape brush{3.0, false};
    editing.press(overlay_action::brush, slice, {5, 5}, 0, 0, 2, brush);
    for (int x = 6; x <= 30; ++x) editing.move(overlay_action::brush, slice, {double(x), 12.0}, x, 0, 2, brush);
    QVERIFY(editing.release(overlay_action::brush, slice, {30, 12}, 30, 0));
    overlay.end_gesture();
    const std::size_t painted = count(overlay.voxels().bytes(), 2);
    QVERIFY(painted > 0);
    QVERIFY(doc.modified());
    QVERIFY(doc.history().can_undo());
    QCOMPARE(doc.label_statistics()[2], painted);

    doc.undo();
    QCOMPARE(count(overlay.voxels().bytes(), 2), std::size_t(0));
    QVERIFY(!doc.modified());
    QCOMPARE(doc.label_statistics()[2], std::size_t(0));
    doc.redo();
    QCOMPARE(count(overlay.voxels().bytes(), 2), painted);

    const QString labels_file = dir.filePath("labels.nii");
    QVERIFY(doc.save_overlay(labels_file));
    QVERIFY(!doc.modified());
    QCOMPARE(modified.count(), 4);  // stroke, undo, redo, save
    const std::optional<imaging::loaded_volume> saved = imaging::load_volume(labels_file.toStdString());
    QVERIFY(saved && saved->image);
    const auto* bytes = dynamic_cast<const imaging::view3d<std::uint8_t>*>(saved->image.get());
    QVERIFY(bytes);
    QCOMPARE(count(*bytes, 2), painted);

    // Nothing of the document is a widget, not even for the background work.
    QCOMPARE(QApplication::allWidgets().size(), widgets_before);
  }

  // Values above a byte through the history and the recovery file: undo past the widening brings
  // back the byte labels and leaves the overlay wide; an overlay narrowed since widens again
  // before a redo brings the values back; the unsaved labels come back from the recovery file
  // with their values.
  void values_above_a_byte_undone_redone_and_recovered_data()
  {
    QTest::addColumn<int>("value");
    for (int value : {256, 300, 1024, 2035, 65535}) QTest::addRow("%d", value) << value;
  }
  void values_above_a_byte_undone_redone_and_recovered()
  {
    QFETCH(int, value);
    const auto label = imaging::label_value(value);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString image_file = dir.filePath("image.nii");
    imaging::view3d<std::uint8_t> image(40, 30, 20, 1);
    image.fill(7);
    QVERIFY(imaging::save_volume(image, imaging::volume_geometry{}, image_file.toStdString()));
    {
      overlay_document doc;
      doc.set_recovery_dir(dir.filePath("recovery"));
      QVERIFY(doc.load_image(image_file));
      welk_overlay& overlay = doc.overlay();
      overlay.voxels().set(1, 1, 1, 2);
      doc.record_state();
      overlay.make_room_for(label);
      for (unsigned i = 3; i < 30; ++i) overlay.voxels().set(i, 5, 5, label);
      doc.record_state();
      QVERIFY(doc.history().snapshot().wide());

      doc.undo();
      QVERIFY(overlay.voxels().wide());
      QCOMPARE(int(overlay.voxels().at(3, 5, 5)), 0);
      QCOMPARE(int(overlay.voxels().at(1, 1, 1)), 2);
      doc.undo();
      QCOMPARE(int(overlay.voxels().at(1, 1, 1)), 0);
      QVERIFY(overlay.voxels().narrow_if_fits());
      doc.redo();
      doc.redo();
      QVERIFY(overlay.voxels().wide());
      QCOMPARE(int(overlay.voxels().at(29, 5, 5)), value);
      QCOMPARE(int(overlay.voxels().at(1, 1, 1)), 2);

      doc.autosave().write_due();
      doc.autosave().wait();
      QVERIFY(QFile::exists(doc.autosave().recovery_path()));
    }
    // The window ended without a save: the next one on the image finds the labels.
    overlay_document doc;
    doc.set_recovery_dir(dir.filePath("recovery"));
    QVERIFY(doc.load_image(image_file));
    const std::optional<overlay_document::recovered_labels> found = doc.find_recovery();
    QVERIFY(found);
    QVERIFY(found->voxels.wide());
    QVERIFY(doc.restore_labels(*found));
    QCOMPARE(int(doc.overlay().voxels().at(3, 5, 5)), value);
    QCOMPARE(int(doc.overlay().voxels().at(1, 1, 1)), 2);
    QCOMPARE(int(doc.overlay().voxels().at(2, 5, 5)), 0);
    QVERIFY(doc.history().can_undo());
  }
};

WELK_TEST_CLASS(test_overlay_document)
#include "test_overlay_document.moc"
