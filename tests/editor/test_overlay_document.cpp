// The document driven without a window: load, a brush stroke, undo and save, and no widget made
// on the way.

#include <QApplication>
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
};

WELK_TEST_CLASS(test_overlay_document)
#include "test_overlay_document.moc"
