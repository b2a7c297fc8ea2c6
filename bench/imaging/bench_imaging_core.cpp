// Flood fill and Gaussian smoothing on 512 x 512, and slice reads of a 512^3 byte volume.

#include <benchmark/benchmark.h>
#include <cstdint>

#include "imaging/filters.h"
#include "imaging/flood_fill.h"
#include "imaging/slice.h"

using namespace imaging;

namespace {

// A disk of radius 200 with a comb of holes, so the fill meets many runs per row.
view2d<std::uint8_t> fill_pattern()
{
  view2d<std::uint8_t> im(512, 512);
  for (unsigned j = 0; j < 512; ++j)
    for (unsigned i = 0; i < 512; ++i) {
      int di = int(i) - 256, dj = int(j) - 256;
      bool inside = di * di + dj * dj < 200 * 200;
      // Cuts rows with j % 16 below 12 into runs of at most 7 pixels; the other 4 rows of each 16
      // have no holes and join the runs.
      bool hole = (i % 8 == 0) && (j % 16 < 12);
      im(i, j) = inside && !hole ? 1 : 0;
    }
  return im;
}

void BM_flood_fill4(benchmark::State& state)
{
  const view2d<std::uint8_t> pattern = fill_pattern();
  view2d<std::uint8_t> im;
  std::vector<chord> chords;
  for (auto _ : state) {
    state.PauseTiming();
    // The fill overwrites the pattern, so each pass needs a fresh copy, made while the timer is
    // paused.
    im.deep_copy(pattern);
    state.ResumeTiming();
    // The start is i = 257 because (256, 256) is a hole: 256 % 8 and 256 % 16 are both 0.
    flood_fill4(im, 257, 256, std::uint8_t(1), std::uint8_t(255), chords);
    benchmark::DoNotOptimize(chords.data());
  }
  state.counters["chords"] = double(chords.size());
}
BENCHMARK(BM_flood_fill4)->Unit(benchmark::kMillisecond);

void BM_gauss_filter_2d(benchmark::State& state)
{
  view2d<float> src(512, 512), dst;
  for (unsigned j = 0; j < 512; ++j)
    for (unsigned i = 0; i < 512; ++i) src(i, j) = float((i * 7 + j * 13) % 251);
  for (auto _ : state) {
    gauss_filter_2d(src, dst, 1.0, 2);
    benchmark::DoNotOptimize(dst.top_left_ptr());
  }
}
BENCHMARK(BM_gauss_filter_2d)->Unit(benchmark::kMillisecond);

const view3d<std::uint8_t>& big_volume()
{
  static view3d<std::uint8_t> v = [] {
    view3d<std::uint8_t> x(512, 512, 512);
    std::uint8_t* p = x.origin_ptr();
    // The product is taken before the shift, and the cast keeps bits 24 to 31 of it: e = 1 gives
    // 158, e = 2 gives 316, cut to 60.
    for (std::size_t e = 0; e < x.size(); ++e) p[e] = std::uint8_t(e * 2654435761u >> 24);
    return x;
  }();
  return v;
}

// Taking the slice and reading every pixel of it.
void BM_slice_read(benchmark::State& state)
{
  const auto format = slice_format(state.range(0));
  const view3d<std::uint8_t>& v = big_volume();
  unsigned index = 255;
  for (auto _ : state) {
    view2d<std::uint8_t> s = slice(v, index, format);
    unsigned sum = 0;
    for (unsigned j = 0; j < s.nj(); ++j) {
      // Pixel (i, j) lies j * jstep() + i * istep() from the top left, so the loop works for
      // formats whose neighbouring pixels are not adjacent in memory.
      const std::uint8_t* row = s.top_left_ptr() + j * s.jstep();
      const std::ptrdiff_t is = s.istep();
      for (unsigned i = 0; i < s.ni(); ++i) sum += row[i * is];
    }
    benchmark::DoNotOptimize(sum);
    // Alternates between the two middle slices, so that no pass reads the slice just read.
    index = index == 255 ? 256 : 255;
  }
}
// DenseRange includes both ends, so formats 0 to 5 give six runs over the one shared volume.
BENCHMARK(BM_slice_read)->DenseRange(0, 5)->ArgName("format")->Unit(benchmark::kMicrosecond);

}  // namespace
