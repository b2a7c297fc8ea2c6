// File → Export label surfaces…: the dialog's formats, the files a name and format give, what
// they hold when read back (the full-grid surfaces in world millimetres with the overlay's
// geometry), replacing existing files, failures and an overlay without labels.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <array>
#include <string>
#include <vector>

#include "app/surface_export.h"
#include "app_test_support.h"
#include "common/mesh_files.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "overlay/label_surface.h"
#include "overlay/surface_checks.h"

using namespace editor_test;
using namespace mesh_files;
using app_test::scripted_tool;

namespace {

// Two balls, labels 1 and 4, in an overlay turned, shifted and mirrored in the world.
void two_labels(welk_overlay& o, const imaging::volume_geometry& g)
{
  volume v(20, 18, 16);
  v.fill(0);
  surface_test::paint_ball(v, 7, 8, 8, 5, 1);
  surface_test::paint_ball(v, 14, 9, 7, 4, 4);
  o.set_voxels(v, g);
}

imaging::volume_geometry turned() { return make_geometry({0.8, 1.2, 2.5}, {-90, 126, -72}, 0.4, -0.3, true); }

std::vector<triangle> expected(const welk_overlay& o, byte label)
{
  return expected_triangles(surfaces::label_surface(o.voxels().bytes(), label, o.geometry().widths, 1), o.geometry());
}

QString text_of(const QString& path)
{
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
}

}  // namespace

class test_label_surface_export : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;

 private slots:
  void init() { QSettings().clear(); }

  // Each format and choice of files, read back: the same triangles in world millimetres.
  void files_read_back_data()
  {
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("obj");
    QTest::newRow("STL per label") << 0 << "head.stl" << QStringList{"head_label1.stl", "head_label4.stl"} << false;
    QTest::newRow("OBJ per label, no extension")
        << 1 << "head" << QStringList{"head_label1.obj", "head_label4.obj"} << true;
    QTest::newRow("STL in one") << 2 << "all.stl" << QStringList{"all.stl"} << false;
    QTest::newRow("OBJ in one") << 3 << "all" << QStringList{"all.obj"} << true;
    QTest::newRow("typed .obj under an STL filter") << 2 << "mesh.obj" << QStringList{"mesh.obj"} << true;
    QTest::newRow("STL per label, RAS") << 4 << "head.stl" << QStringList{"head_label1.stl", "head_label4.stl"} << false;
    QTest::newRow("OBJ per label, RAS") << 5 << "head" << QStringList{"head_label1.obj", "head_label4.obj"} << true;
    QTest::newRow("STL in one, RAS") << 6 << "all.stl" << QStringList{"all.stl"} << false;
    QTest::newRow("OBJ in one, RAS") << 7 << "all" << QStringList{"all.obj"} << true;
  }
  void files_read_back()
  {
    QFETCH(int, filter);
    QFETCH(QString, typed);
    QFETCH(QStringList, files);
    QFETCH(bool, obj);
    QTemporaryDir out;
    scripted_tool w;
    two_labels(w.editor()->overlay(), turned());
    w.answers << out.filePath(typed);
    w.chosen_filters << surface_export_filters().at(filter);
    w.export_surfaces_action()->trigger();
    QCOMPARE(w.asked.size(), std::size_t(1));
    QCOMPARE(w.asked[0].caption, QString("Export label surfaces"));
    QCOMPARE(w.asked[0].filters, surface_export_filters());
    QVERIFY(w.asked[0].save);

    QStringList written = QDir(out.path()).entryList(QDir::Files, QDir::Name);
    QCOMPARE(written, files);
    const welk_overlay& o = w.editor()->overlay();
    std::vector<triangle> one = expected(o, 1), four = expected(o, 4);
    QVERIFY(one.size() > 100 && four.size() > 100);
    // RAS is LPS turned half way about z; each file names its frame as 3D Slicer reads it.
    const bool ras = filter >= 4;
    if (ras)
      for (std::vector<triangle>* list : {&one, &four})
        for (triangle& t : *list)
          for (point& p : t) p[0] = -p[0], p[1] = -p[1];
    for (const QString& name : files) {
      const QString head = text_of(out.filePath(name)).left(80);
      QVERIFY2(head.contains(ras ? "SPACE=RAS" : "SPACE=LPS"), qPrintable(head));
    }
    if (files.size() == 2) {
      const std::vector<triangle>* want[2] = {&one, &four};
      for (int n = 0; n < 2; ++n) {
        const QString path = out.filePath(files[n]);
        if (obj) {
          const obj_file f = read_obj(path);
          QCOMPARE(QString::fromStdString(f.fault), QString());
          QCOMPARE(f.names, std::vector<std::string>{n == 0 ? "label1" : "label4"});
          QVERIFY(largest_difference(f.objects.at(f.names[0]), *want[n]) < 1e-3);
        } else {
          const stl_file f = read_stl(path);
          QCOMPARE(QString::fromStdString(f.fault), QString());
          QVERIFY(largest_difference(f.triangles, *want[n]) < 1e-3);
        }
      }
    } else if (obj) {
      const obj_file f = read_obj(out.filePath(files[0]));
      QCOMPARE(QString::fromStdString(f.fault), QString());
      QCOMPARE(f.names, (std::vector<std::string>{"label1", "label4"}));
      QVERIFY(largest_difference(f.objects.at("label1"), one) < 1e-3);
      QVERIFY(largest_difference(f.objects.at("label4"), four) < 1e-3);
    } else {
      const stl_file f = read_stl(out.filePath(files[0]));
      QCOMPARE(QString::fromStdString(f.fault), QString());
      std::vector<triangle> both = one;
      both.insert(both.end(), four.begin(), four.end());
      QVERIFY(largest_difference(f.triangles, both) < 1e-3);
    }
    QVERIFY(w.statusBar()->currentMessage().startsWith("Exported the surfaces of 2 labels to "));
  }

  // The dialog proposes a name beside the image; a cancel writes nothing.
  void proposal_and_cancel()
  {
    scripted_tool w;
    two_labels(w.editor()->overlay(), {});
    w.export_surfaces_action()->trigger();
    QCOMPARE(w.asked.size(), std::size_t(1));
    QCOMPARE(QFileInfo(w.asked[0].proposal).fileName(), QString("surfaces.stl"));
    QCOMPARE(proposed_surface_name("/data/ch2.nii.gz", "/tmp"), QString("/data/ch2_surfaces.stl"));
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
  }

  // Files that exist already, other than the one the dialog asked about, are asked about
  // together; a no leaves every file as it was.
  void replacing_files()
  {
    QTemporaryDir out;
    const QString old = out.filePath("head_label4.stl");
    {
      QFile f(old);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("old");
    }
    scripted_tool w;
    two_labels(w.editor()->overlay(), {});
    w.answers << out.filePath("head.stl");
    w.replace_answers << false;
    w.export_surfaces_action()->trigger();
    QCOMPARE(w.replace_files_asked, QList<QStringList>{QStringList{old}});
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), QStringList{"head_label4.stl"});
    QCOMPARE(text_of(old), QString("old"));

    w.answers << out.filePath("head.stl");
    w.replace_answers << true;
    w.export_surfaces_action()->trigger();
    QCOMPARE(w.replace_files_asked.size(), 2);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files, QDir::Name), (QStringList{"head_label1.stl", "head_label4.stl"}));
    QVERIFY(read_stl(old).fault.empty());

    // The name the dialog itself asked about is not asked again.
    w.answers << out.filePath("all.stl");
    w.chosen_filters << surface_export_filters().at(2);
    w.export_surfaces_action()->trigger();
    w.answers << out.filePath("all.stl");
    w.chosen_filters << surface_export_filters().at(2);
    w.export_surfaces_action()->trigger();
    QCOMPARE(w.replace_files_asked.size(), 2);
  }

  // A file that cannot be written: a warning box naming it, no success reported.
  void failure_warns()
  {
    scripted_tool w;
    two_labels(w.editor()->overlay(), {});
    const QString bad = dir_.filePath("missing/folder/head.stl");
    w.answers << bad;
    box_closer box;
    {
      console_capture quiet;
      w.export_surfaces_action()->trigger();
    }
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QString("Export label surfaces"));
    QCOMPARE(box.text, "Failed to export label surfaces to\n" + dir_.filePath("missing/folder/head_label1.stl"));
    QVERIFY(w.statusBar()->currentMessage().isEmpty());
  }

  // Without labels there is nothing to export: no dialog, a line in the status bar.
  void no_labels()
  {
    scripted_tool w;
    w.export_surfaces_action()->trigger();
    QVERIFY(w.asked.empty());
    QCOMPARE(w.statusBar()->currentMessage(), QString("No labels to export"));
  }
};

WELK_TEST_CLASS(test_label_surface_export)
#include "test_label_surface_export.moc"
