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

#include "common/test_registry.h"
#include "imaging/geometry.h"
#include "imaging/view3d.h"
#include "overlay/label_surface.h"
#include "overlay/mesh_export.h"
#include "surface_checks.h"

using surfaces::triangle_mesh;
using point = std::array<double, 3>;
using triangle = std::array<point, 3>;

Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

std::string read_bytes(const QString& path)
{
  std::ifstream in(QFile::encodeName(path).toStdString(), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A binary STL file: its triangles and their normals; empty with a note when malformed.
struct stl_file {
  std::vector<triangle> triangles;
  std::vector<point> normals;
  std::string fault;
};

stl_file read_stl(const QString& path)
{
  stl_file out;
  const std::string bytes = read_bytes(path);
  if (bytes.size() < 84) {
    out.fault = "shorter than the header";
    return out;
  }
  if (bytes.compare(0, 5, "solid") == 0) out.fault = "the header starts like a text STL";
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 4; ++b) v |= std::uint32_t(std::uint8_t(bytes[at + b])) << (8 * b);
    return v;
  };
  auto f32 = [&](std::size_t at) {
    const std::uint32_t bits = u32(at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return double(f);
  };
  const std::uint32_t n = u32(80);
  if (bytes.size() != 84 + 50 * std::size_t(n)) {
    out.fault = "length does not match the count";
    return out;
  }
  for (std::uint32_t t = 0; t < n; ++t) {
    const std::size_t at = 84 + 50 * std::size_t(t);
    out.normals.push_back({f32(at), f32(at + 4), f32(at + 8)});
    triangle tri;
    for (unsigned c = 0; c < 3; ++c) tri[c] = {f32(at + 12 + 12 * c), f32(at + 16 + 12 * c), f32(at + 20 + 12 * c)};
    out.triangles.push_back(tri);
  }
  return out;
}

// An OBJ file: the triangles of each object in order, and the number of vertices.
struct obj_file {
  std::vector<std::string> names;
  std::map<std::string, std::vector<triangle>> objects;
  std::size_t vertices = 0;
  std::string fault;
};

obj_file read_obj(const QString& path)
{
  obj_file out;
  std::istringstream in(read_bytes(path));
  std::vector<point> vertices;
  std::string line, current = "(none)";
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "o") {
      words >> current;
      out.names.push_back(current);
    } else if (kind == "v") {
      point p;
      words >> p[0] >> p[1] >> p[2];
      if (!words) out.fault = "bad vertex line: " + line;
      vertices.push_back(p);
    } else if (kind == "f") {
      std::size_t a = 0, b = 0, c = 0;
      words >> a >> b >> c;
      if (!words || a < 1 || b < 1 || c < 1 || a > vertices.size() || b > vertices.size() || c > vertices.size()) {
        out.fault = "bad face line: " + line;
        continue;
      }
      out.objects[current].push_back({vertices[a - 1], vertices[b - 1], vertices[c - 1]});
    } else if (!kind.empty() && kind[0] != '#') {
      out.fault = "unexpected line: " + line;
    }
  }
  out.vertices = vertices.size();
  return out;
}

imaging::volume_geometry make_geometry(std::array<double, 3> widths, std::array<double, 3> origin, double turn,
                                       double tilt, bool mirror)
{
  imaging::volume_geometry g;
  g.widths = widths;
  g.origin = origin;
  // Rz(turn) * Rx(tilt), its first column negated when mirroring.
  const double c = std::cos(turn), s = std::sin(turn), ct = std::cos(tilt), st = std::sin(tilt);
  const double m[9] = {c, -s * ct, s * st, s, c * ct, -c * st, 0, st, ct};
  for (unsigned e = 0; e < 9; ++e) g.direction[e] = m[e] * (mirror && e % 3 == 0 ? -1 : 1);
  return g;
}

// The mesh's triangles in world millimetres, corners in the order a file should hold them.
std::vector<triangle> expected_triangles(const triangle_mesh& mesh, const imaging::volume_geometry& g)
{
  const auto& d = g.direction;
  const double det = d[0] * (d[4] * d[8] - d[5] * d[7]) - d[1] * (d[3] * d[8] - d[5] * d[6]) +
                     d[2] * (d[3] * d[7] - d[4] * d[6]);
  std::vector<triangle> out;
  for (const auto& t : mesh.triangles) {
    triangle tri;
    for (unsigned c = 0; c < 3; ++c) {
      const auto& p = mesh.vertices[t[c]];
      const imaging::point3d w = g.world_of(p[0] / g.widths[0], p[1] / g.widths[1], p[2] / g.widths[2]);
      tri[c] = {w.x, w.y, w.z};
    }
    if (det < 0) std::swap(tri[1], tri[2]);
    out.push_back(tri);
  }
  return out;
}

double distance(const point& a, const point& b)
{
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Largest distance between corresponding corners, or infinity when the counts differ.
double largest_difference(const std::vector<triangle>& a, const std::vector<triangle>& b)
{
  if (a.size() != b.size()) return INFINITY;
  double worst = 0;
  for (std::size_t t = 0; t < a.size(); ++t)
    for (unsigned c = 0; c < 3; ++c) worst = std::max(worst, distance(a[t][c], b[t][c]));
  return worst;
}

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
  std::ostringstream text;
  std::streambuf* old;
  captured_errors() : old(std::cerr.rdbuf(text.rdbuf())) {}
  ~captured_errors() { std::cerr.rdbuf(old); }
  QStringList lines() const { return QString::fromStdString(text.str()).split('\n', Qt::SkipEmptyParts); }
};

imaging::view3d<std::uint8_t> two_labels()
{
  imaging::view3d<std::uint8_t> v(20, 18, 16);
  surface_test::paint_ball(v, 7, 8, 8, 5, 1);
  surface_test::paint_ball(v, 14, 9, 7, 4, 2);
  return v;
}

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

class test_mesh_export : public QObject {
  Q_OBJECT

 private slots:
  void files_hold_the_triangles_in_world_millimetres_data()
  {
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
    QVERIFY(largest_difference(stl.triangles, expected) < 1e-4);
    // Unit normals that agree with the corners' order, and the corners run about the outward
    // normal: the enclosed volume is positive and about that of the label's voxels.
    for (std::size_t t = 0; t < stl.triangles.size(); ++t) {
      const auto& [a, b, c] = stl.triangles[t];
      const point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, w{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
      point n{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double length = distance(n, {0, 0, 0});
      for (double& x : n) x /= length;
      QVERIFY(distance(n, stl.normals[t]) < 1e-3);
    }
    const double volume = volume_of(stl.triangles);
    QVERIFY2(std::fabs(volume - voxels * voxel_volume) < 0.1 * voxels * voxel_volume, qPrintable(QString::number(volume)));

    const obj_file obj = read_obj(obj_path);
    QCOMPARE(QString::fromStdString(obj.fault), QString());
    QCOMPARE(obj.vertices, mesh.vertices.size());
    QCOMPARE(obj.objects.size(), std::size_t(1));
    QVERIFY(largest_difference(obj.objects.begin()->second, expected) < 1e-4);
  }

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
      QFile old(path);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write(QByteArray(5000, 'x'));
    }
    QVERIFY(surfaces::write_stl(triangle_mesh{}, imaging::volume_geometry{}, local(path)));
    const stl_file stl = read_stl(path);
    QCOMPARE(QString::fromStdString(stl.fault), QString());
    QVERIFY(stl.triangles.empty());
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
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"taken." + kind});
    // A mesh whose triangle names a vertex it does not have is refused before anything is
    // written.
    triangle_mesh broken = mesh;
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
