// Label surfaces: closed and outward, the right volume, one surface per label, coarse grids,
// rebuilding a changed region, views with any steps, and drawing into the 3D view's canvas.

#include <QtTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/test_registry.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/label_surface.h"
#include "projection/projection_render.h"
#include "label_widths.h"
#include "surface_checks.h"

using imaging::view3d;
using surface_test::closure_fault;
using surface_test::enclosed_volume;
using surfaces::label_surfaces;
using surfaces::triangle_mesh;
using surfaces::voxel_region;
using byte = std::uint8_t;
using widths3 = std::array<double, 3>;

Q_DECLARE_METATYPE(widths3)
Q_DECLARE_METATYPE(voxel_region)

namespace {

constexpr double pi = 3.14159265358979323846;

// Random labels 1 ... n_labels at the given share of the voxels, 0 elsewhere.
view3d<byte> speckled(unsigned ni, unsigned nj, unsigned nk, unsigned n_labels, double share, std::uint64_t seed)
{
  view3d<byte> v(ni, nj, nk);
  surface_test::lcg random(seed);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i)
        if (random.next() % 1000 < share * 1000) v(i, j, k) = byte(1 + random.next() % n_labels);
  return v;
}

// Random balls of labels 1 ... n_labels: lumpy regions that touch each other and the border.
view3d<byte> lumpy(unsigned ni, unsigned nj, unsigned nk, unsigned n_labels, unsigned n_balls, std::uint64_t seed)
{
  view3d<byte> v(ni, nj, nk);
  surface_test::lcg random(seed);
  for (unsigned b = 0; b < n_balls; ++b)
    surface_test::paint_ball(v, random.next() % ni, random.next() % nj, random.next() % nk, 1 + random.next() % 7,
                             byte(1 + b % n_labels));
  return v;
}

std::string describe(const std::string& fault, unsigned label) { return fault + " (label " + std::to_string(label) + ")"; }

bool same_mesh(const triangle_mesh& a, const triangle_mesh& b)
{
  return a.vertices == b.vertices && a.triangles == b.triangles;
}

}  // namespace

class test_label_surface : public QObject {
  Q_OBJECT

 private slots:
  void ball_is_closed_and_holds_its_volume_data()
  {
    QTest::addColumn<double>("radius");
    QTest::addColumn<widths3>("widths");
    QTest::newRow("r 6, cubic voxels") << 6.0 << widths3{1, 1, 1};
    QTest::newRow("r 10, 0.5 x 1.5 x 2 mm") << 10.0 << widths3{0.5, 1.5, 2};
    QTest::newRow("r 20 across bricks") << 20.0 << widths3{1, 1, 1};
  }
  void ball_is_closed_and_holds_its_volume()
  {
    QFETCH(double, radius);
    QFETCH(widths3, widths);
    const unsigned n = unsigned(2 * radius + 6);
    view3d<byte> v(n, n, n);
    surface_test::paint_ball(v, n / 2.0, n / 2.0 - 0.3, n / 2.0 + 0.2, radius, 1);

    const triangle_mesh mesh = surfaces::label_surface(v, 1, widths);
    QCOMPARE(QString::fromStdString(closure_fault(mesh)), QString());
    const double ball = 4.0 / 3.0 * pi * radius * radius * radius * widths[0] * widths[1] * widths[2];
    const double volume = enclosed_volume(mesh);
    QVERIFY2(std::fabs(volume - ball) < 0.05 * ball, qPrintable(QString("%1 vs %2").arg(volume).arg(ball)));
    // Every vertex lies in the volume's box, at most half a voxel beyond the voxel centres.
    for (const auto& p : mesh.vertices)
      for (unsigned a = 0; a < 3; ++a) QVERIFY(p[a] >= -0.5 * widths[a] && p[a] <= (n - 0.5) * widths[a]);
  }

  void single_voxel_gives_a_small_closed_surface_data()
  {
    QTest::addColumn<unsigned>("n");
    QTest::addColumn<unsigned>("i");
    QTest::addColumn<unsigned>("j");
    QTest::addColumn<unsigned>("k");
    QTest::newRow("inside") << 5u << 2u << 3u << 1u;
    QTest::newRow("at a corner of the volume") << 5u << 4u << 0u << 4u;
    QTest::newRow("the whole 1 x 1 x 1 volume") << 1u << 0u << 0u << 0u;
    QTest::newRow("at the far corner of a volume of three bricks") << 40u << 39u << 39u << 39u;
  }
  void single_voxel_gives_a_small_closed_surface()
  {
    QFETCH(unsigned, n);
    QFETCH(unsigned, i);
    QFETCH(unsigned, j);
    QFETCH(unsigned, k);
    view3d<byte> v(n, n, n);
    v(i, j, k) = 9;
    const widths3 w{0.5, 2, 3};
    const triangle_mesh mesh = surfaces::label_surface(v, 9, w);
    // An octahedron with its corners halfway to the six neighbours.
    QCOMPARE(mesh.triangles.size(), std::size_t(8));
    QCOMPARE(mesh.vertices.size(), std::size_t(6));
    QCOMPARE(QString::fromStdString(closure_fault(mesh)), QString());
    QVERIFY(std::fabs(enclosed_volume(mesh) - w[0] * w[1] * w[2] / 6) < 1e-6);
    const double centre[3] = {i * w[0], j * w[1], k * w[2]};
    for (const auto& p : mesh.vertices) {
      double off = 0;
      for (unsigned a = 0; a < 3; ++a) off += std::fabs(p[a] - centre[a]) / w[a];
      QCOMPARE(off, 0.5);
    }
  }

  void empty_and_other_labels_give_no_surface()
  {
    view3d<byte> v(6, 5, 4);
    QVERIFY(label_surfaces(v, {1, 1, 1}).labels().empty());
    v(1, 1, 1) = 2;
    QVERIFY(surfaces::label_surface(v, 3, {1, 1, 1}).triangles.empty());
    QVERIFY(surfaces::label_surface(v, 0, {1, 1, 1}).triangles.empty());
    QVERIFY(label_surfaces(view3d<byte>(), {1, 1, 1}).labels().empty());
    QVERIFY(label_surfaces(view3d<byte>(0, 4, 4), {1, 1, 1}).labels().empty());
    QVERIFY(label_surfaces(view3d<byte>(4, 4, 4, 0), {1, 1, 1}).labels().empty());
    QVERIFY(surfaces::labels_present(view3d<byte>(4, 4, 4, 0)).empty());
  }

  void two_labels_give_two_surfaces()
  {
    // Two balls that touch, so that many vertices lie between the two labels.
    view3d<byte> v(30, 24, 24);
    surface_test::paint_ball(v, 9, 12, 12, 7, 1);
    surface_test::paint_ball(v, 20, 12, 12, 6, 2);
    const label_surfaces s(v, {1, 1, 1});
    QCOMPARE(s.labels(), (std::vector<imaging::label_value>{1, 2}));
    QCOMPARE(surfaces::labels_present(v), (std::vector<imaging::label_value>{1, 2}));
    double volume[3] = {};
    for (byte label : {1, 2}) {
      const triangle_mesh mesh = s.mesh(label);
      QCOMPARE(mesh.triangles.size(), s.triangle_count(label));
      QCOMPARE(QString::fromStdString(closure_fault(mesh)), QString());
      volume[label] = enclosed_volume(mesh);
      // Each surface lies around its own ball.
      const double ci = label == 1 ? 9 : 20, r = label == 1 ? 7 : 6;
      for (const auto& p : mesh.vertices) QVERIFY(std::fabs(p[0] - ci) <= r + 1);
      QCOMPARE(same_mesh(mesh, surfaces::label_surface(v, label, {1, 1, 1})), true);
    }
    // Voxels of label 2 that the second ball painted over the first are no longer label 1.
    unsigned count[3] = {};
    for (unsigned k = 0; k < 24; ++k)
      for (unsigned j = 0; j < 24; ++j)
        for (unsigned i = 0; i < 30; ++i) ++count[v(i, j, k)];
    for (unsigned label : {1u, 2u})
      QVERIFY2(std::fabs(volume[label] - count[label]) < 0.1 * count[label],
               qPrintable(QString("label %1: %2 vs %3 voxels").arg(label).arg(volume[label]).arg(count[label])));
  }

  void a_label_filling_the_volume_is_closed_at_the_border()
  {
    view3d<byte> v(6, 5, 4);
    v.fill(1);
    const triangle_mesh mesh = surfaces::label_surface(v, 1, {1, 1, 1});
    QCOMPARE(QString::fromStdString(closure_fault(mesh)), QString());
    // The box from -0.5 to n - 0.5, its edges and corners cut off by the half-voxel chamfer.
    const double volume = enclosed_volume(mesh);
    QVERIFY2(volume < 120 && volume > 110, qPrintable(QString::number(volume)));
  }

  // Where a face holds the label at two opposite corners, they stay apart: a 3D checkerboard is
  // as many octahedra as it has voxels of the label.
  void diagonal_neighbours_stay_apart()
  {
    view3d<byte> v(7, 6, 5);
    unsigned voxels = 0;
    for (unsigned k = 0; k < 5; ++k)
      for (unsigned j = 0; j < 6; ++j)
        for (unsigned i = 0; i < 7; ++i)
          if ((i + j + k) % 2) {
            v(i, j, k) = 1;
            ++voxels;
          }
    const triangle_mesh mesh = surfaces::label_surface(v, 1, {1, 1, 1});
    QCOMPARE(mesh.triangles.size(), std::size_t(8 * voxels));
    QCOMPARE(QString::fromStdString(closure_fault(mesh)), QString());
    QVERIFY(std::fabs(enclosed_volume(mesh) - voxels / 6.0) < 1e-6);
  }

  // Random labels meet every corner pattern of the cubes; each surface must stay closed, face
  // outwards, and, on the full grid, hold about one voxel's volume per voxel of its label.
  void every_surface_is_closed_data()
  {
    QTest::addColumn<int>("kind");  // 0 speckled, 1 lumpy
    QTest::addColumn<unsigned>("factor");
    QTest::addColumn<unsigned>("seed");
    for (unsigned factor : {1u, 2u, 4u})
      for (unsigned seed : {1u, 2u}) {
        QTest::newRow(qPrintable(QString("speckled, grid %1, seed %2").arg(factor).arg(seed))) << 0 << factor << seed;
        QTest::newRow(qPrintable(QString("lumpy, grid %1, seed %2").arg(factor).arg(seed))) << 1 << factor << seed;
      }
  }
  void every_surface_is_closed()
  {
    QFETCH(int, kind);
    QFETCH(unsigned, factor);
    QFETCH(unsigned, seed);
    const view3d<byte> v = kind == 0 ? speckled(23, 19, 37, 3, 0.5, seed) : lumpy(45, 38, 35, 3, 40, seed);
    const label_surfaces s(v, {0.7, 1.1, 1.3}, factor);
    QCOMPARE(s.factor(), factor);
    QVERIFY(!s.labels().empty());
    for (imaging::label_value label : s.labels()) {
      const triangle_mesh mesh = s.mesh(label);
      const std::string fault = closure_fault(mesh);
      QVERIFY2(fault.empty(), describe(fault, label).c_str());
      QVERIFY(enclosed_volume(mesh) > 0);
    }
  }

  void coarse_ball_is_closed_and_near_its_volume_data()
  {
    QTest::addColumn<unsigned>("factor");
    QTest::newRow("2") << 2u;
    QTest::newRow("4") << 4u;
  }
  void coarse_ball_is_closed_and_near_its_volume()
  {
    QFETCH(unsigned, factor);
    view3d<byte> v(70, 66, 61);
    surface_test::paint_ball(v, 35, 33, 30, 26, 5);
    const label_surfaces fine(v, {1, 1, 1}, 1), coarse(v, {1, 1, 1}, factor);
    const triangle_mesh mesh = coarse.mesh(5);
    QCOMPARE(QString::fromStdString(closure_fault(mesh)), QString());
    const double ball = 4.0 / 3.0 * pi * 26 * 26 * 26;
    QVERIFY2(std::fabs(enclosed_volume(mesh) - ball) < 0.05 * ball, qPrintable(QString::number(enclosed_volume(mesh))));
    // About factor^2 times fewer triangles.
    QVERIFY(coarse.triangle_count(5) * factor * factor < 2 * fine.triangle_count(5));
    QVERIFY(coarse.triangle_count(5) * factor * factor > fine.triangle_count(5) / 2);
  }

  void coarse_cells_take_their_most_frequent_value()
  {
    // One 2 x 2 x 2 cell: three voxels of label 1 and four of 2 → 2; four of 1 and four empty → 1.
    view3d<byte> v(2, 2, 2);
    v(0, 0, 0) = 1;
    v(1, 0, 0) = 1;
    v(0, 1, 0) = 1;
    v(0, 0, 1) = 2;
    v(1, 0, 1) = 2;
    v(0, 1, 1) = 2;
    v(1, 1, 1) = 2;
    QCOMPARE(label_surfaces(v, {1, 1, 1}, 2).labels(), std::vector<imaging::label_value>{2});
    view3d<byte> w(2, 2, 2);
    w(0, 0, 0) = w(1, 0, 0) = w(0, 1, 0) = w(1, 1, 0) = 1;
    const label_surfaces s(w, {1, 2, 3}, 2);
    QCOMPARE(s.labels(), std::vector<imaging::label_value>{1});
    // Its surface is an octahedron about the cell's centre, (0.5, 0.5, 0.5) voxels.
    const triangle_mesh mesh = s.mesh(1);
    QCOMPARE(mesh.triangles.size(), std::size_t(8));
    double sum[3] = {};
    for (const auto& p : mesh.vertices)
      for (unsigned a = 0; a < 3; ++a) sum[a] += p[a] / mesh.vertices.size();
    QVERIFY(std::fabs(sum[0] - 0.5) < 1e-6);
    QVERIFY(std::fabs(sum[1] - 1.0) < 1e-6);
    QVERIFY(std::fabs(sum[2] - 1.5) < 1e-6);
  }

  void grid_factor_follows_the_size_data()
  {
    QTest::addColumn<unsigned>("n");
    QTest::addColumn<unsigned>("factor");
    QTest::newRow("181 x 217 x 181") << 0u << 1u;
    QTest::newRow("256^3") << 256u << 2u;
    QTest::newRow("320^3") << 320u << 2u;
    QTest::newRow("512^3") << 512u << 4u;
    QTest::newRow("4096^3") << 4096u << 4u;
  }
  void grid_factor_follows_the_size()
  {
    QFETCH(unsigned, n);
    QFETCH(unsigned, factor);
    if (n == 0)
      QCOMPARE(surfaces::grid_factor_for(181, 217, 181), factor);
    else
      QCOMPARE(surfaces::grid_factor_for(n, n, n), factor);
  }

  // ---- rebuilding a changed region ----

  void region_rebuild_equals_full_build_data()
  {
    QTest::addColumn<unsigned>("factor");
    QTest::addColumn<voxel_region>("changed");
    QTest::addColumn<int>("value");  // -1: random labels, else every changed voxel
    const voxel_region middle{20, 27, 14, 18, 30, 30};
    const voxel_region corner{0, 3, 0, 0, 0, 5};
    const voxel_region far_corner{49, 49, 40, 44, 33, 36};
    const voxel_region on_brick_face{15, 16, 10, 30, 15, 17};
    const voxel_region beyond{40, 400, 0, 2, 30, 1000};
    // Cell 15 is a corner of cubes 15 (first brick) and 16 (second brick).
    const voxel_region before_brick_face{15, 15, 31, 31, 5, 20};
    for (unsigned factor : {1u, 2u, 4u}) {
      const QString g = QString(", grid %1").arg(factor);
      QTest::newRow(qPrintable("random in the middle" + g)) << factor << middle << -1;
      QTest::newRow(qPrintable("new label at a corner" + g)) << factor << corner << 7;
      QTest::newRow(qPrintable("erased at the far corner" + g)) << factor << far_corner << 0;
      QTest::newRow(qPrintable("random on a brick face" + g)) << factor << on_brick_face << -1;
      QTest::newRow(qPrintable("partly beyond the volume" + g)) << factor << beyond << 2;
      QTest::newRow(qPrintable("just before a brick face" + g)) << factor << before_brick_face << 3;
    }
  }
  void region_rebuild_equals_full_build()
  {
    QFETCH(unsigned, factor);
    QFETCH(voxel_region, changed);
    QFETCH(int, value);
    view3d<byte> v = lumpy(50, 45, 37, 3, 50, 11);
    const widths3 w{0.9, 1, 1.7};
    label_surfaces s(v, w, factor);
    const label_surfaces before = s;

    surface_test::lcg random(5);
    for (unsigned k = changed.k0; k <= std::min(changed.k1, v.nk() - 1); ++k)
      for (unsigned j = changed.j0; j <= std::min(changed.j1, v.nj() - 1); ++j)
        for (unsigned i = changed.i0; i <= std::min(changed.i1, v.ni() - 1); ++i)
          v(i, j, k) = value < 0 ? byte(random.next() % 4) : byte(value);
    QVERIFY(s.rebuild(v, changed));

    const label_surfaces full(v, w, factor);
    QCOMPARE(s.labels(), full.labels());
    for (imaging::label_value label : full.labels()) {
      QCOMPARE(s.triangle_count(label), full.triangle_count(label));
      QVERIFY(same_mesh(s.mesh(label), full.mesh(label)));
    }
    // The copy taken before keeps the old surfaces.
    const label_surfaces old(lumpy(50, 45, 37, 3, 50, 11), w, factor);
    for (imaging::label_value label : old.labels()) QVERIFY(same_mesh(before.mesh(label), old.mesh(label)));

    // The same from a copy of just the voxels the rebuild reads.
    const voxel_region reads = before.rebuild_reads(changed);
    QVERIFY(!reads.empty());
    view3d<byte> part(reads.i1 - reads.i0 + 1, reads.j1 - reads.j0 + 1, reads.k1 - reads.k0 + 1);
    for (unsigned k = 0; k < part.nk(); ++k)
      for (unsigned j = 0; j < part.nj(); ++j)
        for (unsigned i = 0; i < part.ni(); ++i) part(i, j, k) = v(i + reads.i0, j + reads.j0, k + reads.k0);
    label_surfaces from_part = before;
    QVERIFY(from_part.rebuild(part, reads.i0, reads.j0, reads.k0, changed));
    for (imaging::label_value label : full.labels()) QVERIFY(same_mesh(from_part.mesh(label), full.mesh(label)));
  }

  void rebuild_refuses_what_it_cannot_read()
  {
    view3d<byte> v = lumpy(40, 30, 20, 2, 20, 3);
    label_surfaces s(v, {1, 1, 1});
    const label_surfaces before = s;
    const voxel_region changed{10, 12, 10, 12, 10, 12};
    // Another size.
    QVERIFY(!s.rebuild(view3d<byte>(40, 30, 21), changed));
    // A part that misses a voxel the rebuild reads.
    const voxel_region reads = s.rebuild_reads(changed);
    view3d<byte> part(reads.i1 - reads.i0 + 1, reads.j1 - reads.j0 + 1, reads.k1 - reads.k0);
    QVERIFY(!s.rebuild(part, reads.i0, reads.j0, reads.k0, changed));
    QVERIFY(!s.rebuild(part, reads.i0 + 1, reads.j0, reads.k0, changed));
    for (imaging::label_value label : before.labels()) QVERIFY(same_mesh(s.mesh(label), before.mesh(label)));
    // Nothing changed within the volume: nothing to read, nothing to do.
    QVERIFY(s.rebuild_reads({50, 60, 0, 1, 0, 1}).empty());
    QVERIFY(s.rebuild_reads({5, 4, 0, 1, 0, 1}).empty());
    QVERIFY(s.rebuild(view3d<byte>(1, 1, 1), 0, 0, 0, {50, 60, 0, 1, 0, 1}));
  }

  // ---- views ----

  void views_with_any_steps_give_the_same_surfaces_data()
  {
    QTest::addColumn<unsigned>("factor");
    QTest::newRow("full grid") << 1u;
    QTest::newRow("grid 2") << 2u;
    QTest::newRow("grid 4") << 4u;
  }
  void views_with_any_steps_give_the_same_surfaces()
  {
    QFETCH(unsigned, factor);
    const view3d<byte> v = lumpy(37, 29, 23, 3, 30, 8);
    // The volume mirrored along i and with j and k swapped, inside a larger buffer with two planes.
    view3d<byte> buffer(23, 29, 37, 2);
    for (unsigned k = 0; k < 23; ++k)
      for (unsigned j = 0; j < 29; ++j)
        for (unsigned i = 0; i < 37; ++i) buffer(k, j, 36 - i, 0) = v(i, j, k);
    const std::ptrdiff_t si = buffer.kstep(), sj = buffer.jstep(), sk = buffer.istep();
    const view3d<byte> odd(buffer.memory(), &buffer(0, 0, 36), 37, 29, 23, 1, -si, sj, sk, buffer.planestep());
    QCOMPARE(int(odd(5, 6, 7)), int(v(5, 6, 7)));
    view3d<byte> copy;
    copy.deep_copy(odd);
    const label_surfaces a(odd, {1, 1, 1}, factor), b(copy, {1, 1, 1}, factor);
    QCOMPARE(a.labels(), b.labels());
    for (imaging::label_value label : a.labels()) QVERIFY(same_mesh(a.mesh(label), b.mesh(label)));
    QCOMPARE(surfaces::labels_present(odd), surfaces::labels_present(copy));
  }

  // ---- drawing into the 3D view ----

  // The view from the front (both angles 0): greater k is nearer. A label cube in front of the
  // ij slice shows its colour there; one behind the slice is hidden by it, and shows where the
  // slice does not reach (the slices cross at the volume's centre; the cube sits in a quarter
  // the jk and ik slices do not cover).
  void label_cube_and_slices_hide_each_other()
  {
    const unsigned n = 40;
    view3d<byte> labels(n, n, n);
    for (unsigned k = 26; k <= 32; ++k)
      for (unsigned j = 4; j <= 12; ++j)
        for (unsigned i = 4; i <= 12; ++i) labels(i, j, k) = 1;  // in front of the slice at k = 20
    for (unsigned k = 8; k <= 14; ++k)
      for (unsigned j = 26; j <= 34; ++j)
        for (unsigned i = 26; i <= 34; ++i) labels(i, j, k) = 2;  // behind it
    view3d<std::int16_t> image(n, n, n);
    image.fill(100);
    const label_surfaces s(labels, {1, 1, 1});

    imaging::view2d<byte> canvas(250, 250, 3);
    imaging::view2d<float> depth(250, 250, 1);
    canvas.fill(63);
    depth.fill(-999.9f);
    const vnl_matrix<double> E = projection::view_matrix(n, n, n, 1, 1, 1, 0, 0);
    const vnl_vector<double> F = projection::view_offset();
    projection::draw_orthogonal_slices(image, 1.0, 0.0, 1, 1, 1, 20, 20, 20, E, F, canvas, depth);
    const imaging::point3d h((n - 1) * 0.5, (n - 1) * 0.5, (n - 1) * 0.5);
    s.draw(1, E, h, F, {200, 40, 10}, canvas, depth);
    s.draw(2, E, h, F, {10, 40, 200}, canvas, depth);

    auto pixel_of = [&](double i, double j) {
      const double scale = E(0, 0);
      return QPoint(int(std::lround((i - h.x) * scale + 124.5)), int(std::lround((j - h.y) * scale + 124.5)));
    };
    auto rgb = [&](QPoint p) { return QVector<int>{canvas(p.x(), p.y(), 0), canvas(p.x(), p.y(), 1), canvas(p.x(), p.y(), 2)}; };
    // The front face of the near cube faces the viewer: full colour.
    QCOMPARE(rgb(pixel_of(8, 8)), (QVector<int>{200, 40, 10}));
    // The far cube lies behind the slice.
    QCOMPARE(rgb(pixel_of(30, 30)), (QVector<int>{100, 100, 100}));
    // Without the slice it shows.
    canvas.fill(63);
    depth.fill(-999.9f);
    s.draw(2, E, h, F, {10, 40, 200}, canvas, depth);
    QCOMPARE(rgb(pixel_of(30, 30)), (QVector<int>{10, 40, 200}));
  }

  void drawing_an_absent_label_or_a_bad_matrix_draws_nothing()
  {
    view3d<byte> labels(10, 10, 10);
    surface_test::paint_ball(labels, 5, 5, 5, 3, 1);
    const label_surfaces s(labels, {1, 1, 1});
    imaging::view2d<byte> canvas(250, 250, 3);
    imaging::view2d<float> depth(250, 250, 1);
    canvas.fill(63);
    depth.fill(-999.9f);
    const imaging::point3d h(4.5, 4.5, 4.5);
    s.draw(2, projection::view_matrix(10, 10, 10, 1, 1, 1, 0.3, 0.2), h, projection::view_offset(), {255, 0, 0},
           canvas, depth);
    s.draw(1, vnl_matrix<double>(2, 3, 1.0), h, projection::view_offset(), {255, 0, 0}, canvas, depth);
    for (unsigned y = 0; y < 250; ++y)
      for (unsigned x = 0; x < 250; ++x) QCOMPARE(depth(x, y), -999.9f);
    s.draw(1, projection::view_matrix(10, 10, 10, 1, 1, 1, 0.3, 0.2), h, projection::view_offset(), {255, 0, 0},
           canvas, depth);
    QVERIFY(depth(125, 125) > -999.9f);
  }
  // ---- both widths --------------------------------------------------------------------------

  // Two touching lumpy labels a < b (the value and the one above it, or 65534 and 65535) give on
  // every grid the surfaces that labels 1 and 2 of a byte volume of the same shape give: the
  // coarse cells' ties fall alike. A rebuild after an edit in the 16-bit volume, and one from a
  // widened copy of a byte volume, equal fresh builds.
  void surfaces_of_any_value_data() { label_widths::add_rows(); }
  void surfaces_of_any_value()
  {
    QFETCH(int, width);
    QFETCH(int, value);
    label_widths::on_width(width, [&](auto zero) { surfaces_of<decltype(zero)>(label_widths::label_value(value)); });
  }

 private:
  template <class T> void surfaces_of(label_widths::label_value value)
  {
    if (!label_widths::fits<T>(value)) {
      // Nothing of it can be in a byte volume, and asking for it builds nothing.
      QVERIFY(surfaces::label_surface(lumpy(9, 8, 7, 2, 4, 5), value, {1, 1, 1}).triangles.empty());
      return;
    }
    const imaging::label_value top = std::numeric_limits<T>::max();
    const imaging::label_value a = value == top ? imaging::label_value(top - 1) : value, b = imaging::label_value(a + 1);
    const view3d<byte> reference = lumpy(40, 36, 33, 2, 30, 11);
    view3d<T> v(40, 36, 33);
    for (unsigned k = 0; k < 33; ++k)
      for (unsigned j = 0; j < 36; ++j)
        for (unsigned i = 0; i < 40; ++i) {
          const byte r = reference(i, j, k);
          v(i, j, k) = r == 1 ? T(a) : r == 2 ? T(b) : T(0);
        }
    QCOMPARE(surfaces::labels_present(v), (std::vector<imaging::label_value>{a, b}));
    for (const unsigned factor : {1u, 2u, 4u}) {
      const label_surfaces want(reference, {0.7, 1, 1.3}, factor), got(v, {0.7, 1, 1.3}, factor);
      QCOMPARE(got.labels(), (std::vector<imaging::label_value>{a, b}));
      QVERIFY(want.triangle_count(1) > 0 && want.triangle_count(2) > 0);
      QCOMPARE(got.triangle_count(a), want.triangle_count(1));
      QCOMPARE(got.triangle_count(b), want.triangle_count(2));
      QVERIFY(same_mesh(got.mesh(a), want.mesh(1)));
      QVERIFY(same_mesh(got.mesh(b), want.mesh(2)));
      QVERIFY(same_mesh(surfaces::label_surface(v, b, {0.7, 1, 1.3}, factor), want.mesh(2)));
      QCOMPARE(got.triangle_count(3), std::size_t(0));
    }

    // An edit: a slab of b through everything, then a rebuild of it.
    label_surfaces s(v, {1, 1, 1}, 2);
    const voxel_region slab{5, 30, 3, 20, 14, 16};
    for (unsigned k = slab.k0; k <= slab.k1; ++k)
      for (unsigned j = slab.j0; j <= slab.j1; ++j)
        for (unsigned i = slab.i0; i <= slab.i1; ++i) v(i, j, k) = T(b);
    QVERIFY(s.rebuild(v, slab));
    const label_surfaces fresh(v, {1, 1, 1}, 2);
    QCOMPARE(s.labels(), fresh.labels());
    for (const imaging::label_value label : fresh.labels()) QVERIFY(same_mesh(s.mesh(label), fresh.mesh(label)));
    if constexpr (sizeof(T) == 1) {
      // Built from bytes, rebuilt from the storage widened for a value past 255.
      imaging::label_volume labels(v);
      label_surfaces from_bytes(labels, {1, 1, 1}, 1);
      labels.widen();
      labels.words()(20, 18, 16) = 2035;
      QVERIFY(from_bytes.rebuild(labels, {20, 20, 18, 18, 16, 16}));
      QCOMPARE(QString::fromStdString(surface_test::fresh_difference(from_bytes, labels, {1, 1, 1})), QString());
      QVERIFY(from_bytes.triangle_count(2035) > 0);
    }
  }
};

WELK_TEST_CLASS(test_label_surface)

#include "test_label_surface.moc"
