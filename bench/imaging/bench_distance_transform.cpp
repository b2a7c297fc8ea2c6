// Distance transforms of one 512 x 512 slice holding a few blobs, against a plain copy of the
// slice. Medians: --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <cstdint>

#include "imaging/distance_transform.h"
#include "imaging/view2d.h"

using namespace imaging;

namespace {

constexpr unsigned size = 512;

// Three discs and a ring, so that rows and columns cross the outline many times.
const view2d<bool>& the_shape()
{
  // Built on the first call and kept for the run, so later calls inside the timed loops return the
  // same slice without drawing it again.
  static const view2d<bool> shape = [] {
    view2d<bool> s(size, size);
    // The differences are taken in double because unsigned ones would wrap left of the centre: i =
    // 100 with ci = 150 gives -50, which adds 2500.
    auto r2 = [](unsigned i, unsigned j, int ci, int cj) {
      const double di = double(i) - ci, dj = double(j) - cj;
      return di * di + dj * dj;
    };
    // Row 256 meets only the ring, at i = 17 to 30 and 482 to 495, as both radius tests are
    // strict.
    for (unsigned j = 0; j < size; ++j)
      for (unsigned i = 0; i < size; ++i)
        s(i, j) = r2(i, j, 150, 160) < 90.0 * 90 || r2(i, j, 370, 140) < 40.0 * 40 ||
                  r2(i, j, 260, 380) < 60.0 * 60 ||
                  (r2(i, j, 256, 256) < 240.0 * 240 && r2(i, j, 256, 256) > 225.0 * 225);
    return s;
  }();
  return shape;
}

void copy_of_the_slice(benchmark::State& st)
{
  const view2d<bool>& shape = the_shape();
  view2d<bool> copy(size, size);
  for (auto _ : st) {
    const bool* s = shape.top_left_ptr();
    bool* d = copy.top_left_ptr();
    // One run over 262144 elements, which relies on both slices storing their rows without gaps.
    for (std::size_t e = 0; e < std::size_t(size) * size; ++e) d[e] = s[e];
    benchmark::DoNotOptimize(copy.top_left_ptr());
    // Makes the stores count as observed; otherwise the compiler could drop the copy.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(copy_of_the_slice)->Unit(benchmark::kMicrosecond);

void squared_distance_of_the_slice(benchmark::State& st)
{
  view2d<float> d;
  for (auto _ : st) {
    squared_distance_transform(the_shape(), d, 0.7, 1.3);
    benchmark::DoNotOptimize(d.top_left_ptr());
  }
}
BENCHMARK(squared_distance_of_the_slice)->Unit(benchmark::kMicrosecond);

void signed_distance_of_the_slice(benchmark::State& st)
{
  view2d<float> d;
  for (auto _ : st) {
    // Takes the same shape, 0.7 and 1.3 as the squared transform, so the two times can be
    // compared.
    signed_distance(the_shape(), d, 0.7, 1.3);
    benchmark::DoNotOptimize(d.top_left_ptr());
  }
}
BENCHMARK(signed_distance_of_the_slice)->Unit(benchmark::kMicrosecond);

}  // namespace
