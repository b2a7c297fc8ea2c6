// Surfaces in the 3D view: triangle meshes through the slices' depth buffer, Lambert shading,
// back faces, depth ties and steep triangles.

#include <QtTest>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/test_registry.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "projection/projection_render.h"

using imaging::view2d;
using projection::rgb;

namespace {

constexpr float far_depth = -999.9f;

struct frame {
  view2d<std::uint8_t> canvas{250, 250, 3};
  view2d<float> depth{250, 250, 1};
  frame()
  {
    canvas.fill(63);
    depth.fill(far_depth);
  }
  QVector<int> rgb_at(int x, int y) const { return {canvas(x, y, 0), canvas(x, y, 1), canvas(x, y, 2)}; }
};

// A box from lo to hi (voxel-scaled coordinates), its twelve triangles facing outwards.
struct box_mesh {
  std::vector<float> positions;
  std::vector<std::uint32_t> corners;
  box_mesh(std::array<float, 3> lo, std::array<float, 3> hi)
  {
    for (unsigned n = 0; n < 8; ++n)
      for (unsigned a = 0; a < 3; ++a) positions.push_back((n >> a) & 1u ? hi[a] : lo[a]);
    // Each face as a quad a, b, c, d running counter-clockwise seen from outside.
    const unsigned faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    for (const auto& f : faces) corners.insert(corners.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
  }
  void draw(const vnl_matrix<double>& E, const imaging::point3d& h, rgb colour, frame& f) const
  {
    projection::draw_mesh(positions.data(), positions.size() / 3, corners.data(), corners.size() / 3, E, h,
                          projection::view_offset(), colour, f.canvas, f.depth);
  }
};

std::uint8_t shaded(std::uint8_t c, double cosine)
{
  return std::uint8_t(c * (projection::ambient_light + (1 - projection::ambient_light) * cosine) + 0.5);
}

}  // namespace

class test_surface_render : public QObject {
  Q_OBJECT

 private slots:
  // From the front (both angles 0) greater k is nearer. A box in front of the ij slice at k = 20
  // shows its colour; one behind it is hidden, whichever is drawn first.
  void boxes_and_slices_hide_each_other_data()
  {
    QTest::addColumn<bool>("boxes_first");
    QTest::newRow("slices first") << false;
    QTest::newRow("boxes first") << true;
  }
  void boxes_and_slices_hide_each_other()
  {
    QFETCH(bool, boxes_first);
    const unsigned n = 41;
    imaging::view3d<std::int16_t> image(n, n, n);
    image.fill(90);
    const vnl_matrix<double> E = projection::view_matrix(n, n, n, 1, 1, 1, 0, 0);
    const imaging::point3d h(20, 20, 20);
    const box_mesh near_box({4.5, 4.5, 25.5}, {12.5, 12.5, 31.5}), far_box({25.5, 25.5, 7.5}, {34.5, 34.5, 14.5});
    frame f;
    auto draw_slices = [&] {
      projection::draw_orthogonal_slices(image, 1.0, 0.0, 1, 1, 1, 20, 20, 20, E, projection::view_offset(), f.canvas,
                                         f.depth);
    };
    if (!boxes_first) draw_slices();
    near_box.draw(E, h, {220, 30, 30}, f);
    far_box.draw(E, h, {30, 30, 220}, f);
    if (boxes_first) draw_slices();

    const double s = E(0, 0);
    auto pixel = [&](double i, double j) { return QPoint(int(std::lround((i - 20) * s + 124.5)), int(std::lround((j - 20) * s + 124.5))); };
    const QPoint in_near = pixel(8.5, 8.5), in_far = pixel(30, 30);
    QCOMPARE(f.rgb_at(in_near.x(), in_near.y()), (QVector<int>{220, 30, 30}));
    QCOMPARE(f.depth(in_near.x(), in_near.y()), float(s * (31.5 - 20)));
    QCOMPARE(f.rgb_at(in_far.x(), in_far.y()), (QVector<int>{90, 90, 90}));
    QCOMPARE(f.depth(in_far.x(), in_far.y()), float(0.0));
  }

  void shading_follows_the_angle_to_the_viewer_data()
  {
    QTest::addColumn<double>("degrees");
    QTest::newRow("facing") << 0.0;
    QTest::newRow("60 degrees") << 60.0;
    QTest::newRow("85 degrees") << 85.0;
  }
  void shading_follows_the_angle_to_the_viewer()
  {
    QFETCH(double, degrees);
    // A square tilted about the y axis: z = tan(angle) * (x - 125).
    const double t = std::tan(degrees * 3.14159265358979 / 180);
    const float z0 = float(-t * 25), z1 = float(t * 25);
    const float display[] = {100, 100, z0, 150, 100, z1, 150, 150, z1, 100, 150, z0};
    // Counter-clockwise about a normal towards the viewer: (b - a) x (c - a) has z > 0.
    const std::uint32_t corners[] = {0, 1, 2, 0, 2, 3};
    frame f;
    projection::draw_triangles(display, 4, corners, 2, rgb{200, 100, 40}, false, f.canvas, f.depth);
    const double cosine = std::cos(degrees * 3.14159265358979 / 180);
    QCOMPARE(f.rgb_at(125, 125), (QVector<int>{shaded(200, cosine), shaded(100, cosine), shaded(40, cosine)}));
    QVERIFY(std::fabs(f.depth(125, 125)) < 1e-3);
  }

  void back_faces_are_not_drawn_data()
  {
    QTest::addColumn<bool>("clockwise");
    QTest::addColumn<bool>("reversed");
    QTest::addColumn<bool>("drawn");
    QTest::newRow("counter-clockwise") << false << false << true;
    QTest::newRow("clockwise") << true << false << false;
    QTest::newRow("clockwise, reversed") << true << true << true;
    QTest::newRow("counter-clockwise, reversed") << false << true << false;
  }
  void back_faces_are_not_drawn()
  {
    QFETCH(bool, clockwise);
    QFETCH(bool, reversed);
    QFETCH(bool, drawn);
    const float display[] = {10, 10, 1, 60, 10, 1, 10, 60, 1};
    const std::uint32_t ccw[] = {0, 1, 2}, cw[] = {0, 2, 1};
    frame f;
    projection::draw_triangles(display, 3, clockwise ? cw : ccw, 1, rgb{255, 255, 255}, reversed, f.canvas, f.depth);
    QCOMPARE(f.depth(20, 20) != far_depth, drawn);
  }

  // A mirroring view turns every triangle's winding around; draw_mesh still shows the near side.
  void a_mirroring_view_still_shows_the_near_side()
  {
    const double s = 5;
    vnl_matrix<double> E(3, 3, 0.0);
    E(0, 0) = -s;
    E(1, 1) = s;
    E(2, 2) = s;
    const box_mesh box({-4, -4, -4}, {4, 6, 8});
    frame f;
    box.draw(E, imaging::point3d(0, 0, 0), {255, 0, 0}, f);
    QCOMPARE(f.depth(124, 124), float(s * 8));
    QCOMPARE(f.rgb_at(124, 124), (QVector<int>{255, 0, 0}));
  }

  void a_tie_keeps_what_was_drawn_first()
  {
    const float display[] = {10, 10, 5, 60, 10, 5, 10, 60, 5};
    const std::uint32_t corners[] = {0, 1, 2};
    frame f;
    f.depth.fill(5.0f);
    projection::draw_triangles(display, 3, corners, 1, rgb{255, 0, 0}, false, f.canvas, f.depth);
    QCOMPARE(f.rgb_at(20, 20), (QVector<int>{63, 63, 63}));
    f.depth.fill(4.99f);
    projection::draw_triangles(display, 3, corners, 1, rgb{255, 0, 0}, false, f.canvas, f.depth);
    QCOMPARE(f.rgb_at(20, 20), (QVector<int>{255, 0, 0}));
    QCOMPARE(f.depth(20, 20), 5.0f);
  }

  // A sliver whose corners all lie within half a row of row 20 is drawn from its leftmost to its
  // rightmost corner there; the pixels beyond the sliver take depths within its corners', not
  // the far-off values of its steep plane.
  void steep_slivers_keep_their_depths_within_their_corners()
  {
    const float display[] = {10, 19.8f, 0, 200, 20.3f, 500, 20, 20.1f, 0};
    const std::uint32_t ccw[] = {0, 2, 1}, cw[] = {0, 1, 2};
    frame f;
    projection::draw_triangles(display, 3, ccw, 1, rgb{255, 255, 255}, false, f.canvas, f.depth);
    projection::draw_triangles(display, 3, cw, 1, rgb{255, 255, 255}, false, f.canvas, f.depth);
    unsigned drawn = 0;
    for (unsigned y = 0; y < 250; ++y)
      for (unsigned x = 0; x < 250; ++x) {
        if (f.depth(x, y) == far_depth) continue;
        ++drawn;
        QCOMPARE(y, 20u);
        QVERIFY2(f.depth(x, y) >= 0 && f.depth(x, y) <= 500, qPrintable(QString("x %1: %2").arg(x).arg(f.depth(x, y))));
      }
    QCOMPARE(drawn, 191u);
  }

  void bad_triangles_and_targets_are_skipped()
  {
    const float display[] = {10, 10, 1, 60, 10, 1, 10, 60, 1, NAN, 20, 1, 1e30f, -1e30f, 1};
    // A corner that is not a number, and one beyond the vertices.
    const std::uint32_t bad[] = {0, 1, 3, 0, 1, 9, 3, 3, 3};
    frame f;
    projection::draw_triangles(display, 5, bad, 3, rgb{255, 255, 255}, false, f.canvas, f.depth);
    for (unsigned y = 0; y < 250; ++y)
      for (unsigned x = 0; x < 250; ++x) QCOMPARE(f.depth(x, y), far_depth);
    // A corner far off the canvas: only the canvas is visited.
    const std::uint32_t huge[] = {0, 4, 1, 0, 1, 4};
    projection::draw_triangles(display, 5, huge, 2, rgb{255, 255, 255}, false, f.canvas, f.depth);
    // Empty targets, and a canvas of one plane, which takes the red channel.
    const std::uint32_t good[] = {0, 1, 2};
    view2d<std::uint8_t> empty_canvas;
    view2d<float> empty_depth;
    projection::draw_triangles(display, 3, good, 1, rgb{255, 255, 255}, false, empty_canvas, empty_depth);
    view2d<std::uint8_t> one_plane(250, 250, 1);
    one_plane.fill(0);
    frame g;
    projection::draw_triangles(display, 3, good, 1, rgb{200, 100, 50}, false, one_plane, g.depth);
    QCOMPARE(int(one_plane(20, 20)), 200);
    projection::draw_mesh(nullptr, 0, nullptr, 0, vnl_matrix<double>(3, 3, 0.0), imaging::point3d(),
                          projection::view_offset(), rgb{}, f.canvas, f.depth);
  }
};

WELK_TEST_CLASS(test_surface_render)

#include "test_surface_render.moc"
