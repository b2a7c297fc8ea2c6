// Display conversion of 512 x 512 byte views against a plain memcpy of the same number of bytes.
// Run with --benchmark_repetitions and compare the medians of one run.

#include <benchmark/benchmark.h>

#include <QImage>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "widgets/zarn_convert_image.h"

namespace {

using byte = std::uint8_t;
using imaging::view2d;

constexpr unsigned side = 512;

// Writes a pattern through the view and hands it back, so a benchmark can build its source in one
// expression.
view2d<byte> filled(view2d<byte> v)
{
  // The sum is cut to its low 8 bits: i = 100, j = 10, p = 1 gives 700 + 30 + 50 = 780, stored as
  // 12.
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) v(i, j, p) = byte(i * 7 + j * 3 + p * 50);
  return v;
}

view2d<byte> interleaved_colour()
{
  // One row holds side * 3 bytes. The returned view steps 3 bytes per pixel and 1 per plane, so
  // pixel 2 of plane 1 is byte 7 of its row.
  view2d<byte> store(side * 3, side);
  return filled(view2d<byte>(store.memory(), store.top_left_ptr(), side, side, 3, 3, store.jstep(), 1));
}

void run_memcpy(benchmark::State& state, std::size_t bytes)
{
  // Both vectors are written on construction, so the first timed copy does not pay for touching
  // fresh pages.
  std::vector<byte> src(bytes, 1), dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    // Together with ClobberMemory this makes the copied bytes count as used; otherwise the
    // compiler could drop the memcpy.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

void run_convert(benchmark::State& state, const view2d<byte>& v)
{
  // Declared outside the loop, so each pass hands the conversion the image the previous pass left.
  QImage image;
  for (auto _ : state) {
    zarn_convert_image(v, image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v.size()));
}

// The same bytes as the source view: 1 or 3 bytes per pixel.
void BM_memcpy_grey_bytes(benchmark::State& state) { run_memcpy(state, std::size_t(side) * side); }
void BM_memcpy_colour_bytes(benchmark::State& state) { run_memcpy(state, std::size_t(side) * side * 3); }
// What the colour image holds: 4 bytes per pixel.
void BM_memcpy_rgb32_bytes(benchmark::State& state) { run_memcpy(state, std::size_t(side) * side * 4); }

void BM_convert_grey(benchmark::State& state) { run_convert(state, filled(view2d<byte>(side, side))); }

void BM_convert_grey_jk_slice(benchmark::State& state)
{
  // The slice fixes i = 3 of 8 and spans j and k, so it is side x side like the other grey view.
  imaging::view3d<byte> volume(8, side, side);
  run_convert(state, filled(imaging::slice(volume, 3, imaging::slice_format::JK)));
}

void BM_convert_colour_planar(benchmark::State& state) { run_convert(state, filled(view2d<byte>(side, side, 3))); }

void BM_convert_colour_interleaved(benchmark::State& state) { run_convert(state, interleaved_colour()); }

void BM_convert_colour_table(benchmark::State& state)
{
  const view2d<byte> v = filled(view2d<byte>(side, side));
  // 256 entries, one for each value a byte can hold, so no pixel indexes past the end.
  const std::vector<QRgb> table(256, qRgba(0, 255, 0, 128));
  QImage image;
  for (auto _ : state) {
    zarn_convert_image(v, table, image);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(v.size()));
}

}  // namespace

BENCHMARK(BM_memcpy_grey_bytes);
BENCHMARK(BM_convert_grey);
BENCHMARK(BM_convert_grey_jk_slice);
BENCHMARK(BM_convert_colour_table);
BENCHMARK(BM_memcpy_colour_bytes);
BENCHMARK(BM_memcpy_rgb32_bytes);
BENCHMARK(BM_convert_colour_planar);
BENCHMARK(BM_convert_colour_interleaved);

namespace {
// What the conversion cannot avoid: a new image of the view's size.
void BM_new_rgb32_image(benchmark::State& state)
{
  QImage image;
  for (auto _ : state) {
    // The assignment also releases the previous pass's image, so freeing is timed along with
    // allocating.
    image = QImage(int(side), int(side), QImage::Format_RGB32);
    benchmark::DoNotOptimize(image.bits());
  }
}
}  // namespace
BENCHMARK(BM_new_rgb32_image);
