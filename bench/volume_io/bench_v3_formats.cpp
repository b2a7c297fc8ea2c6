// Loading a 256 x 256 x 256 int16 volume stored as v3i, as v3m and as GIPL, in one run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "volume_io/v3_formats.h"
#include "volume_io/volume_io.h"

using namespace imaging;

namespace {

// Builds one synthetic volume, writes it in three encodings to a temporary directory, and times
// reading each back. Every benchmark gets its path from test_files(), whose first call makes the
// files before the timing loop starts. A shared loop then loads the path repeatedly through the
// callable it is given, so the cases differ only in file and reader.
constexpr unsigned n = 256;

// A head-like phantom: zero outside an ellipsoid, smooth values with noise inside, so that v3m
// has long runs outside and short ones inside.
view3d<std::int16_t> phantom()
{
  view3d<std::int16_t> v(n, n, n);
  // The fixed seed gives every run with the same standard library the same voxels, and so the same
  // compressed size.
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, 12);
  for (unsigned k = 0; k < n; ++k)
    for (unsigned j = 0; j < n; ++j)
      for (unsigned i = 0; i < n; ++i) {
        double x = (i - 128.0) / 110, y = (j - 128.0) / 120, z = (k - 128.0) / 100;
        double r2 = x * x + y * y + z * z;
        // Before noise the inside stays between 100 and 1200, well within int16. At the centre r2
        // is 0 and the value is 300 + 700 + 200 * sin(12.8), about 1046.
        v(i, j, k) = r2 > 1 ? 0 : std::int16_t(300 + 700 * (1 - r2) + 200 * std::sin(i * 0.1) + noise(rng));
      }
  return v;
}

// GIPL: a 256-byte big-endian header, then big-endian voxels.
bool write_gipl(const view3d<std::int16_t>& v, const std::string& path)
{
  unsigned char h[256] = {};
  // High byte first: 256 is stored as 01 00.
  auto be16 = [&](int at, unsigned x) { h[at] = std::uint8_t(x >> 8); h[at + 1] = std::uint8_t(x); };
  auto be32 = [&](int at, std::uint32_t x) {
    for (int b = 0; b < 4; ++b) h[at + b] = std::uint8_t(x >> (24 - 8 * b));
  };
  be16(0, v.ni());
  be16(2, v.nj());
  be16(4, v.nk());
  be16(6, 1);
  be16(8, 15);  // signed 16-bit
  // The float's bits are copied into an integer so that be32 can order them: 1.0f is 0x3F800000,
  // written 3F 80 00 00.
  const float one = 1.0f;
  std::uint32_t one_bits;
  std::memcpy(&one_bits, &one, 4);
  for (int a = 0; a < 4; ++a) be32(10 + 4 * a, one_bits);
  be32(252, 0xEFFFE9B0u);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(h), sizeof h);
  std::vector<unsigned char> data(v.size() * 2);
  // Walks size() elements straight from the origin, so the view must be contiguous.
  const std::int16_t* p = v.origin_ptr();
  for (std::size_t e = 0; e < v.size(); ++e) {
    data[2 * e] = std::uint8_t(std::uint16_t(p[e]) >> 8);
    data[2 * e + 1] = std::uint8_t(p[e]);
  }
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
  return bool(out);
}

struct files {
  std::filesystem::path dir;
  std::string v3i, v3m, gipl;
  files()
  {
    register_volume_formats();
    // The process id keeps simultaneous runs out of each other's directory, which the destructor
    // deletes whole.
    dir = std::filesystem::temp_directory_path() / ("bench_v3_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    v3i = (dir / "phantom.v3i").string();
    v3m = (dir / "phantom.v3m").string();
    gipl = (dir / "phantom.gipl").string();
    view3d<std::int16_t> v = phantom();
    if (!write_v3i(v, {1, 1, 1}, v3i) || !write_v3m(v, {1, 1, 1}, v3m) || !write_gipl(v, gipl))
      std::cerr << "bench_v3_formats: cannot write the test files in " << dir << std::endl;
    for (const std::string* f : {&v3i, &v3m, &gipl})
      std::cerr << *f << ": " << (std::filesystem::file_size(*f) >> 10) << " KiB" << std::endl;
  }
  ~files() { std::filesystem::remove_all(dir); }
};

const files& test_files()
{
  // Built on the first call and destroyed at normal program exit, so all benchmarks and
  // repetitions share one set of files.
  static files f;
  return f;
}

template <class Load> void run(benchmark::State& state, const std::string& path, Load load)
{
  for (auto _ : state) {
    // The volume is released at the end of each pass, so freeing it is timed along with the load.
    auto v = load(path);
    if (!v || v->image->size() != std::size_t(n) * n * n) {
      state.SkipWithError("the volume did not load");
      break;
    }
    benchmark::DoNotOptimize(v->image.get());
  }
  // Counts voxel bytes, 32 MiB a pass, rather than file size, so compressed and raw formats
  // compare directly.
  state.SetBytesProcessed(std::int64_t(state.iterations()) * n * n * n * 2);
}

void BM_load_v3i(benchmark::State& state) { run(state, test_files().v3i, [](const std::string& p) { return read_v3_volume(p); }); }
void BM_load_v3m(benchmark::State& state) { run(state, test_files().v3m, [](const std::string& p) { return read_v3_volume(p); }); }
// Goes through the general loader, whereas the two benchmarks above call the v3 reader directly;
// the two v3i timings show the difference.
std::optional<loaded_volume> load_plainly(const std::string& path) { return load_volume(path); }
void BM_load_volume_v3i(benchmark::State& state) { run(state, test_files().v3i, load_plainly); }
void BM_load_volume_gipl(benchmark::State& state) { run(state, test_files().gipl, load_plainly); }

}  // namespace

BENCHMARK(BM_load_v3i)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_load_v3m)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_load_volume_v3i)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_load_volume_gipl)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
