// Refreshing one 512 x 512 slice of a 512^3 16-bit volume, along the contiguous axes (IJ) and
// across them (KJ), against a plain copy of the slice's bytes; signed (CT) and unsigned (MR)
// voxels, and the other pixel types along IJ.

#include <QImage>
#include <QPixmap>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "imaging/convert.h"
#include "imaging/orientation.h"
#include "imaging/slice.h"
#include "slices/slice_mapping.h"
#include "slices/welk_slice_display.h"
#include "widgets/zarn_convert_image.h"

namespace {

constexpr unsigned n = 512;

// CT-like values: a smooth ramp with some texture, in -1000 … 2000.
const imaging::view3d<std::int16_t>& volume()
{
  static imaging::view3d<std::int16_t> v = [] {
    imaging::view3d<std::int16_t> x(n, n, n);
    std::int16_t* p = x.origin_ptr();
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) *p++ = std::int16_t(int((i * 3 + j * 5 + k * 7) % 3001) - 1000);
    return x;
  }();
  return v;
}

// The same ramp in another pixel type: MR-like values 0 … 3000 for unsigned 16 bit (and the
// types that hold them), folded into -100 … 100 for signed bytes. Sixteen IJ slices are enough
// for IJ refreshes, and keep the doubles to 32 MB.
constexpr unsigned typed_nk = 16;
template <class T> const imaging::view3d<T>& typed_volume()
{
  static imaging::view3d<T> v = [] {
    imaging::view3d<T> x(n, n, typed_nk);
    T* p = x.origin_ptr();
    for (unsigned k = 0; k < typed_nk; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          const int value = int((i * 3 + j * 5 + k * 7) % 3001);
          *p++ = std::is_same_v<T, std::int8_t> ? T(value % 201 - 100) : T(value);
        }
    return x;
  }();
  return v;
}

template <class T> void copy_slice_bytes(benchmark::State& state, const imaging::view3d<T>& v)
{
  std::vector<T> out(std::size_t(n) * n);
  const T* src = v.origin_ptr() + std::size_t(v.nk() / 2) * v.kstep();
  for (auto _ : state) {
    std::memcpy(out.data(), src, out.size() * sizeof(T));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(out.size() * sizeof(T)));
}
void BM_copy_slice_bytes(benchmark::State& state) { copy_slice_bytes(state, volume()); }
void BM_copy_slice_bytes_uint16(benchmark::State& state) { copy_slice_bytes(state, typed_volume<std::uint16_t>()); }
BENCHMARK(BM_copy_slice_bytes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_copy_slice_bytes_uint16)->Unit(benchmark::kMicrosecond);

void refresh(benchmark::State& state, const imaging::view3d_base& v, imaging::slice_format f)
{
  welk_slice_display d;
  d.set_image(v, 1, 1, 1, f);
  for (auto _ : state) {
    d.refresh();
    benchmark::DoNotOptimize(d.byte_slice().top_left_ptr());
  }
}
void BM_refresh_IJ(benchmark::State& state) { refresh(state, volume(), imaging::slice_format::IJ); }
void BM_refresh_KJ(benchmark::State& state) { refresh(state, volume(), imaging::slice_format::KJ); }
BENCHMARK(BM_refresh_IJ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_refresh_KJ)->Unit(benchmark::kMicrosecond);
template <class T> void BM_refresh_IJ_of(benchmark::State& state)
{
  refresh(state, typed_volume<T>(), imaging::slice_format::IJ);
}
BENCHMARK_TEMPLATE(BM_refresh_IJ_of, std::uint16_t)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_refresh_IJ_of, std::int8_t)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_refresh_IJ_of, std::uint32_t)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_refresh_IJ_of, float)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_refresh_IJ_of, double)->Unit(benchmark::kMicrosecond);

// A refresh of each plane in the grid's own format against the anatomical one of an image whose
// direction reverses every axis (NIfTI's identity, as ch2), timed alternately in one run:
// reversed columns and rows are views with negative steps, read without a copy of their own.
// Counters: off_us and on_us (medians) and ratio = on / off.
void refresh_turned(benchmark::State& state, imaging::slice_format off, imaging::anatomical_plane plane,
                    imaging::side_convention convention)
{
  imaging::volume_geometry ras;
  ras.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  welk_slice_display d_off, d_on;
  d_off.set_image(volume(), 1, 1, 1, off);
  d_on.set_image(volume(), 1, 1, 1, imaging::anatomical_format(ras, plane, convention));
  std::vector<double> t_off, t_on;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    d_off.refresh();
    t_off.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    t0 = std::chrono::steady_clock::now();
    d_on.refresh();
    t_on.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double a = median(t_off), b = median(t_on);
  state.counters["off_us"] = a * 1e6;
  state.counters["on_us"] = b * 1e6;
  state.counters["ratio"] = b / a;
}
void BM_refresh_turned_axial(benchmark::State& state)
{
  refresh_turned(state, imaging::slice_format::IJ, imaging::anatomical_plane::axial, imaging::side_convention::radiological);
}
void BM_refresh_turned_axial_neurological(benchmark::State& state)
{
  refresh_turned(state, imaging::slice_format::IJ, imaging::anatomical_plane::axial, imaging::side_convention::neurological);
}
void BM_refresh_turned_sagittal(benchmark::State& state)
{
  refresh_turned(state, imaging::slice_format::KJ, imaging::anatomical_plane::sagittal, imaging::side_convention::radiological);
}
void BM_refresh_turned_coronal(benchmark::State& state)
{
  refresh_turned(state, imaging::slice_format::IK, imaging::anatomical_plane::coronal, imaging::side_convention::radiological);
}
BENCHMARK(BM_refresh_turned_axial)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_refresh_turned_axial_neurological)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_refresh_turned_sagittal)->Iterations(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_refresh_turned_coronal)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The window alone, without the conversion to a pixmap.
void map(benchmark::State& state, imaging::slice_format f, bool auto_window)
{
  const auto s = imaging::slice(volume(), n / 2, f);
  imaging::view2d<std::uint8_t> out;
  for (auto _ : state) {
    slices::map_to_byte(s, 0.0, 1.0, out, auto_window);
    benchmark::DoNotOptimize(out.top_left_ptr());
  }
}
void BM_map_to_byte_IJ(benchmark::State& state) { map(state, imaging::slice_format::IJ, false); }
void BM_map_to_byte_KJ(benchmark::State& state) { map(state, imaging::slice_format::KJ, false); }
void BM_map_to_byte_IJ_auto(benchmark::State& state) { map(state, imaging::slice_format::IJ, true); }
BENCHMARK(BM_map_to_byte_IJ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_map_to_byte_KJ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_map_to_byte_IJ_auto)->Unit(benchmark::kMicrosecond);

// For comparison: a KJ slice walked row by row, as a plain loop over the view would.
void BM_map_KJ_row_order(benchmark::State& state)
{
  const auto s = imaging::slice(volume(), n / 2, imaging::slice_format::KJ);
  imaging::view2d<std::uint8_t> out(s.ni(), s.nj());
  for (auto _ : state) {
    std::int16_t lo, hi;
    imaging::value_range(s, lo, hi);
    const double scale = 255.0 / (double(hi) - lo);
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) out(i, j) = slices::detail::window_byte((s(i, j) - double(lo)) * scale);
    benchmark::DoNotOptimize(out.top_left_ptr());
  }
}
BENCHMARK(BM_map_KJ_row_order)->Unit(benchmark::kMicrosecond);

// The parts of a refresh after the window: the byte slice to a QImage, and that to a pixmap.
void BM_convert_image(benchmark::State& state)
{
  imaging::view2d<std::uint8_t> bytes;
  slices::map_to_byte(imaging::slice(volume(), n / 2, imaging::slice_format::IJ), 0.0, 1.0, bytes, false);
  QImage picture;
  for (auto _ : state) {
    zarn_convert_image(bytes, picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}
BENCHMARK(BM_convert_image)->Unit(benchmark::kMicrosecond);

// The same bytes shown right to left: the copy into the picture turns each row round.
void BM_convert_image_reversed(benchmark::State& state)
{
  imaging::view2d<std::uint8_t> bytes;
  slices::map_to_byte(imaging::slice(volume(), n / 2, imaging::slice_format::IJ), 0.0, 1.0, bytes, false);
  const imaging::view2d<std::uint8_t> reversed = imaging::reversed_columns(bytes);
  QImage picture;
  for (auto _ : state) {
    zarn_convert_image(reversed, picture);
    benchmark::DoNotOptimize(picture.constBits());
  }
}
BENCHMARK(BM_convert_image_reversed)->Unit(benchmark::kMicrosecond);

void BM_pixmap_from_image(benchmark::State& state)
{
  imaging::view2d<std::uint8_t> bytes;
  slices::map_to_byte(imaging::slice(volume(), n / 2, imaging::slice_format::IJ), 0.0, 1.0, bytes, false);
  QImage picture;
  zarn_convert_image(bytes, picture);
  for (auto _ : state) {
    QPixmap pixmap = QPixmap::fromImage(picture);
    benchmark::DoNotOptimize(pixmap.cacheKey());
  }
}
BENCHMARK(BM_pixmap_from_image)->Unit(benchmark::kMicrosecond);

// The first of the window's two passes.
void BM_range_IJ(benchmark::State& state)
{
  const auto s = imaging::slice(volume(), n / 2, imaging::slice_format::IJ);
  for (auto _ : state) {
    std::int16_t lo, hi;
    slices::detail::row_range(s, lo, hi);
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
}
BENCHMARK(BM_range_IJ)->Unit(benchmark::kMicrosecond);

}  // namespace
