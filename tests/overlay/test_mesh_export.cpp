// Exported label surfaces read back in world millimetres: binary STL and Wavefront OBJ, under
// geometries that turn, shift and mirror; and failed writes.

#include <QtTest>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/console_tee.h"
#include "common/mesh_files.h"
#include "common/test_registry.h"
#include "imaging/geometry.h"
#include "imaging/view3d.h"
#include "overlay/label_surface.h"
#include "overlay/mesh_export.h"
#include "surface_checks.h"

using surfaces::triangle_mesh;
using namespace mesh_files;

// Builds small label meshes, writes them with the surface writers and reads the files back with
// separate readers, so that a writer is judged by its bytes and not by its own helpers. The
// expected triangles come from the same mesh and geometry that the writer gets, and corners are
// compared within a tolerance. Volume and normals are checked on top, since matching corners alone
// would not tie the stored normals to them. The failure tests look at three things together: the
// return value, the lines on standard error and what is left in a temporary directory.
Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

// Sums a · (b × c) / 6, the signed volume of the tetrahedron from the origin to each triangle. On
// a closed surface the parts outside cancel, so the origin may lie anywhere. Corners (1,0,0),
// (0,1,0), (0,0,1) give +1/6; exchanging two of them gives -1/6, which is how a surface turned
// inside out shows.
double volume_of(const std::vector<triangle>& triangles)
{
  double sum = 0;
  for (const auto& t : triangles) {
    const point &a = t[0], &b = t[1], &c = t[2];
    sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
  }
  return sum / 6;
}

// Standard error while an instance lives.
struct captured_errors {
  welk_test::stream_capture text{welk_test::err_tee()};
  // Empty parts are skipped, so the newline ending a message does not count as a second line.
  QStringList lines() const { return QString::fromStdString(text.str()).split('\n', Qt::SkipEmptyParts); }
};

imaging::view3d<std::uint8_t> two_labels()
{
  imaging::view3d<std::uint8_t> v(20, 18, 16);
  surface_test::paint_ball(v, 7, 8, 8, 5, 1);
  surface_test::paint_ball(v, 14, 9, 7, 4, 2);
  return v;
}

// The writers take a byte string while the readers take a QString; this gives the bytes QFile
// itself would use for the same path.
std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

class test_mesh_export : public QObject {
  Q_OBJECT

 private slots:
  void files_hold_the_triangles_in_world_millimetres_data()
  {
    // QFETCH can only take this type back out of the table because it is declared to Qt's metatype
    // system above.
    QTest::addColumn<imaging::volume_geometry>("geometry");
    QTest::newRow("identity") << make_geometry({1, 1, 1}, {0, 0, 0}, 0, 0, false);
    QTest::newRow("turned and shifted") << make_geometry({0.5, 0.8, 1.2}, {10, -20, 30}, 0.5, 0.3, false);
    QTest::newRow("mirrored") << make_geometry({0.7, 0.7, 2.5}, {-90, 126, -72}, -0.4, 0.1, true);
  }
  void files_hold_the_triangles_in_world_millimetres()
  {
    QFETCH(imaging::volume_geometry, geometry);
    const auto v = two_labels();
    const triangle_mesh mesh = surfaces::label_surface(v, 1, geometry.widths);
    QVERIFY(mesh.triangles.size() > 100);
    const std::vector<triangle> expected = expected_triangles(mesh, geometry);
    unsigned voxels = 0;
    // The comparison adds 0 or 1, so this counts the voxels of label 1 alone.
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) voxels += v(i, j, k) == 1;
    const double voxel_volume = geometry.widths[0] * geometry.widths[1] * geometry.widths[2];

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString stl_path = dir.filePath("label 1.stl"), obj_path = dir.filePath("label 1.obj");
    QVERIFY(surfaces::write_stl(mesh, geometry, local(stl_path)));
    QVERIFY(surfaces::write_obj(mesh, geometry, local(obj_path)));

    const stl_file stl = read_stl(stl_path);
    QCOMPARE(QString::fromStdString(stl.fault), QString());
    // Binary STL holds 32-bit floats, whose spacing near 126 mm is about 0.000008 mm, so rounding
    // stays well under the tolerance.
    QVERIFY(largest_difference(stl.triangles, expected) < 1e-4);
    // Unit normals that agree with the corners' order, and the corners run about the outward
    // normal: the enclosed volume is positive and about that of the label's voxels.
    for (std::size_t t = 0; t < stl.triangles.size(); ++t) {
      const auto& [a, b, c] = stl.triangles[t];
      const point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      point n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double length = distance(n, {0, 0, 0});
      // A triangle without area has length 0 here; its normal becomes NaN and the check below
      // fails.
      for (double& x : n) x /= length;
      QVERIFY(distance(n, stl.normals[t]) < 1e-3);
    }
    const double volume = volume_of(stl.triangles);
    // The difference is taken with the sign, so an inward surface fails by far more than the tenth
    // allowed. With voxels of 0.5 x 0.8 x 1.2 mm, 500 voxels make 240 mm³ and 216 to 264 would
    // pass. Turning and shifting keep the volume, so the widths are enough for every row.
    QVERIFY2(std::fabs(volume - voxels * voxel_volume) < 0.1 * voxels * voxel_volume, qPrintable(QString::number(volume)));

    const obj_file obj = read_obj(obj_path);
    QCOMPARE(QString::fromStdString(obj.fault), QString());
    // Corners are shared between triangles, not written out three to a triangle.
    QCOMPARE(obj.vertices, mesh.vertices.size());
    QCOMPARE(obj.objects.size(), std::size_t(1));
    QVERIFY(largest_difference(obj.objects.begin()->second, expected) < 1e-4);
  }

  // OBJ numbers vertices through the whole file, from 1. After a first surface of 300 vertices the
  // second one's start at 301, and faces without that offset would pick up corners of the first.
  void one_obj_file_holds_several_surfaces()
  {
    const auto v = two_labels();
    const imaging::volume_geometry g = make_geometry({1, 2, 3}, {5, 6, 7}, 1.0, -0.2, false);
    const surfaces::label_surfaces s(v, g.widths);
    const triangle_mesh one = s.mesh(1), two = s.mesh(2);
    QTemporaryDir dir;
    const QString path = dir.filePath("labels.obj");
    QVERIFY(surfaces::write_obj({{"label_1", &one}, {"label 2", &two}}, g, local(path)));
    const obj_file obj = read_obj(path);
    QCOMPARE(QString::fromStdString(obj.fault), QString());
    // The space in the second name comes back as an underscore; in OBJ a space separates names.
    QCOMPARE(obj.names, (std::vector<std::string>{"label_1", "label_2"}));
    QCOMPARE(obj.vertices, one.vertices.size() + two.vertices.size());
    QVERIFY(largest_difference(obj.objects.at("label_1"), expected_triangles(one, g)) < 1e-4);
    QVERIFY(largest_difference(obj.objects.at("label_2"), expected_triangles(two, g)) < 1e-4);
  }

  void a_written_file_replaces_the_old_one()
  {
    QTemporaryDir dir;
    const QString path = dir.filePath("surface.stl");
    {
      // The inner scope closes the old file before the writer runs. Its 5000 bytes are far more
      // than the 84 of an STL without triangles, so writing over it without truncating would leave
      // a tail.
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write(QByteArray(5000, 'x'));
    }
    // A mesh without triangles is no failure: the file is written and holds none.
    QVERIFY(surfaces::write_stl(triangle_mesh{}, imaging::volume_geometry{}, local(path)));
    const stl_file stl = read_stl(path);
    QCOMPARE(QString::fromStdString(stl.fault), QString());
    QVERIFY(stl.triangles.empty());
    // Hidden entries are listed too, so a leftover temporary file with a leading dot would be
    // seen.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"surface.stl"});
  }

  void failures_say_so_and_leave_nothing_behind_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::newRow("stl") << "stl";
    QTest::newRow("obj") << "obj";
  }
  void failures_say_so_and_leave_nothing_behind()
  {
    QFETCH(QString, kind);
    auto write = [&](const triangle_mesh& m, const QString& path) {
      return kind == "stl" ? surfaces::write_stl(m, imaging::volume_geometry{}, local(path))
                           : surfaces::write_obj(m, imaging::volume_geometry{}, local(path));
    };
    const triangle_mesh mesh = surfaces::label_surface(two_labels(), 2, {1, 1, 1});
    QTemporaryDir dir;

    // A directory that does not exist.
    const QString missing = dir.filePath("no such dir/surface." + kind);
    {
      // Each attempt has its own capture, so the count of lines starts from zero.
      captured_errors errors;
      QVERIFY(!write(mesh, missing));
      QCOMPARE(errors.lines().size(), 1);
      QVERIFY(errors.lines()[0].startsWith(missing + ": "));
    }
    // The target is a directory: the rename fails, and the temporary file goes.
    const QString taken = dir.filePath("taken." + kind);
    QVERIFY(QDir().mkdir(taken));
    {
      captured_errors errors;
      QVERIFY(!write(mesh, taken));
      QCOMPARE(errors.lines().size(), 1);
      QVERIFY(errors.lines()[0].startsWith(taken + ": "));
    }
    // This also shows that the first attempt did not create its missing directory.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"taken." + kind});
    // A mesh whose triangle names a vertex it does not have is refused before anything is
    // written.
    triangle_mesh broken = mesh;
    // Vertices count from 0, so the size is the first index past the end.
    broken.triangles.push_back({0, 1, std::uint32_t(mesh.vertices.size())});
    const QString target = dir.filePath("broken." + kind);
    {
      captured_errors errors;
      QVERIFY(!write(broken, target));
      QCOMPARE(errors.lines().size(), 1);
    }
    QVERIFY(!QFile::exists(target));
    // No file name.
    {
      captured_errors errors;
      QVERIFY(!write(mesh, QString()));
      QCOMPARE(errors.lines().size(), 1);
    }
  }
};

WELK_TEST_CLASS(test_mesh_export)

#include "test_mesh_export.moc"
