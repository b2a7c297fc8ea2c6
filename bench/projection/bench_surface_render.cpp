// Drawing a closed triangle mesh into the 3D view's 250 x 250 canvas: a sphere 200 voxels across
// in a 512^3 volume, as finely cut as a label surface on the full grid (about 360,000
// triangles, mostly smaller than a pixel) and on the coarser grids. The view turns a step each
// frame; the canvas and depth buffer are cleared each time but no slices are drawn.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/point3d.h"
#include "imaging/view2d.h"
#include "projection/projection_render.h"

namespace {

struct sphere {
  std::vector<float> positions;
  std::vector<std::uint32_t> corners;

  // Rings of latitude between two poles, counter-clockwise seen from outside.
  sphere(unsigned rings, unsigned segments, double radius, double centre)
  {
    const double pi = 3.14159265358979323846;
    auto add = [&](double x, double y, double z) {
      positions.insert(positions.end(), {float(centre + radius * x), float(centre + radius * y),
                                         float(centre + radius * z)});
    };
    add(0, 0, -1);
    for (unsigned r = 1; r < rings; ++r) {
      const double lat = -pi / 2 + pi * r / rings;
      for (unsigned s = 0; s < segments; ++s) {
        const double lon = 2 * pi * s / segments;
        add(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
      }
    }
    add(0, 0, 1);
    const std::uint32_t top = std::uint32_t(positions.size() / 3 - 1);
    auto at = [&](unsigned r, unsigned s) { return std::uint32_t(1 + (r - 1) * segments + s % segments); };
    for (unsigned s = 0; s < segments; ++s) corners.insert(corners.end(), {0, at(1, s + 1), at(1, s)});
    for (unsigned r = 1; r + 1 < rings; ++r)
      for (unsigned s = 0; s < segments; ++s)
        corners.insert(corners.end(), {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s)});
    for (unsigned s = 0; s < segments; ++s) corners.insert(corners.end(), {top, at(rings - 1, s), at(rings - 1, s + 1)});
  }
};

// Arg: rings; segments are twice as many. 300 rings: about 360,000 triangles.
void BM_draw_mesh(benchmark::State& state)
{
  const unsigned rings = unsigned(state.range(0));
  const sphere mesh(rings, 2 * rings, 100, 255.5);
  imaging::view2d<std::uint8_t> canvas(250, 250, 3);
  imaging::view2d<float> depth(250, 250, 1);
  const imaging::point3d h(255.5, 255.5, 255.5);
  const vnl_vector<double> F = projection::view_offset();
  double theta = 0.25;
  for (auto _ : state) {
    depth.fill(-999.9f);
    canvas.fill(63);
    const vnl_matrix<double> E = projection::view_matrix(512, 512, 512, 1, 1, 1, theta, 0.25 + 0.5 * std::sin(theta));
    projection::draw_mesh(mesh.positions.data(), mesh.positions.size() / 3, mesh.corners.data(),
                          mesh.corners.size() / 3, E, h, F, {0, 200, 0}, canvas, depth);
    theta += 0.0628;
    benchmark::DoNotOptimize(canvas.top_left_ptr());
    benchmark::ClobberMemory();
  }
  state.counters["triangles"] = double(mesh.corners.size() / 3);
  // Pixels the sphere covers in the last frame, so that a mesh drawn inside out shows.
  unsigned covered = 0;
  for (unsigned y = 0; y < 250; ++y)
    for (unsigned x = 0; x < 250; ++x) covered += depth(x, y) > -999.0f;
  state.counters["pixels"] = covered;
}
BENCHMARK(BM_draw_mesh)->Arg(40)->Arg(80)->Arg(150)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace
