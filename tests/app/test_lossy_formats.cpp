// Saving labels in a format that drops the direction (GIPL, VTK) asks first, in the window, when
// the image has a direction to lose; the default format stays NIfTI.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include "app/app_test_support.h"
#include "app/file_filters.h"
#include "common/test_registry.h"

using namespace app_test;
using editor_test::console_capture;
using lossy_answer = welk_overlay_editor_tool::lossy_answer;

class test_lossy_formats : public QObject {
  Q_OBJECT

 private slots:
  void init() { QSettings().clear(); }

  void asks_before_dropping_the_direction_data()
  {
    QTest::addColumn<bool>("turned");        // the image's direction is not the identity
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("answer");         // -1: none expected
    QTest::addColumn<QStringList>("written");
    QTest::newRow("vtk, saved anyway") << true << "l.vtk" << int(lossy_answer::save) << QStringList{"l.vtk"};
    QTest::newRow("gipl, cancelled") << true << "l.gipl" << int(lossy_answer::cancel) << QStringList{};
    QTest::newRow("no extension (GIPL), another format")
        << true << "l" << int(lossy_answer::other_format) << QStringList{"l.nii.gz"};
    QTest::newRow("nifti: nothing asked") << true << "l.nii.gz" << -1 << QStringList{"l.nii.gz"};
    QTest::newRow("nrrd: nothing asked") << true << "l.nrrd" << -1 << QStringList{"l.nrrd"};
    QTest::newRow("vtk, no direction to lose") << false << "l.vtk" << -1 << QStringList{"l.vtk"};
  }
  void asks_before_dropping_the_direction()
  {
    QFETCH(bool, turned);
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(QStringList, written);
    QTemporaryDir in, out;
    imaging::volume_geometry g;
    if (turned) g.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};  // a NIfTI image's identity, in LPS
    const QString image = in.filePath("image.nii.gz");
    {
      console_capture quiet;
      QVERIFY(imaging::save_volume(imaging::view3d<std::uint8_t>(6, 5, 4), g, QFile::encodeName(image).toStdString()));
    }
    scripted_tool w;
    {
      console_capture quiet;
      w.load_image(image);
    }
    QCOMPARE(w.image_path(), image);
    w.answers << out.filePath(typed);
    // A name without extension under "All files" is written as GIPL.
    w.chosen_filters << save_name_filters().last();
    if (answer >= 0) w.lossy_answers << lossy_answer(answer);
    if (answer == int(lossy_answer::other_format)) {
      w.answers << out.filePath("l.nii.gz");
      w.chosen_filters << save_name_filters().first();
    }
    {
      console_capture quiet;
      w.save_overlay();
    }
    QCOMPARE(w.lossy_asked.size(), answer >= 0 ? 1 : 0);
    if (answer >= 0) QCOMPARE(w.lossy_asked.front(), out.filePath(typed));
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), written);
    QCOMPARE(w.asked.size(), std::size_t(answer == int(lossy_answer::other_format) ? 2 : 1));
    // NIfTI stays the default.
    QVERIFY(save_name_filters().first().startsWith("NIfTI"));
    QCOMPARE(QFileInfo(w.asked.front().proposal).fileName(), QString("image_labels.nii.gz"));
  }
};

WELK_TEST_CLASS(test_lossy_formats)
#include "test_lossy_formats.moc"
