// Loading a 256^3 int16 volume and its geometry from GIPL and NIfTI with load_volume, against
// reading the same file with itk::ImageFileReader into an itk::Image<short, 3>; a 512^3 one
// compressed in each format, against the same as .nii. The files are written once, to a
// temporary directory, before the first benchmark runs.

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "itk_baseline.h"
#include "volume_io/label_values.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace imaging;

namespace {

constexpr unsigned n = 256;

struct bench_files {
  std::string dir, gipl, nifti;
  bench_files()
  {
    // DICOM files are read back through the reader program, which sits beside the editor.
    setenv("WELK_VOLUME_READER", WELK_VOLUME_READER_PATH, 0);
    char pattern[] = "/tmp/bench_volume_io-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary directory");
    dir = pattern;
    gipl = dir + "/v.gipl";
    nifti = dir + "/v.nii";
    std::vector<std::int16_t> voxels(std::size_t(n) * n * n);
    for (std::size_t e = 0; e < voxels.size(); ++e) voxels[e] = std::int16_t((e * 2654435761u) >> 20);
    // Placed as a scan usually is: an origin, and axes turned 30 degrees about z (GIPL keeps the
    // origin only).
    const double c = std::cos(0.5235987755982988), sn = std::sin(0.5235987755982988);
    const std::vector<double> direction{c, sn, 0, -sn, c, 0, 0, 0, 1};
    for (const auto& path : {gipl, nifti})
      if (!io_detail::write_image_as_is(path, pixel_format::int16, 1, {n, n, n}, {1.0, 1.0, 1.5}, {-120.5, 96.0, -80.25},
                                        voxels.data(), {}, direction))
        throw std::runtime_error("cannot write " + path);
  }
  ~bench_files()
  {
    unlink(gipl.c_str());
    unlink(nifti.c_str());
    rmdir(dir.c_str());
  }
};

const bench_files& files()
{
  static bench_files f;
  return f;
}

std::uint64_t file_bytes(const std::string& path)
{
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

const std::string& file_for(const benchmark::State& state)
{
  return state.range(0) == 0 ? files().gipl : files().nifti;
}

void BM_load_volume(benchmark::State& state)
{
  const std::string& path = file_for(state);
  for (auto _ : state) {
    auto v = load_volume(path);
    if (!v) state.SkipWithError("load_volume failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetLabel(state.range(0) == 0 ? "gipl" : "nifti");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * n * n * n * 2);
}
BENCHMARK(BM_load_volume)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Saving 256^3 labels under a turned geometry: the write, the header read back to see what the
// format kept, and the rename.
void BM_save_volume(benchmark::State& state)
{
  static const view3d<std::uint8_t> labels = [] {
    view3d<std::uint8_t> v(n, n, n);
    std::uint8_t* p = v.origin_ptr();
    for (std::size_t e = 0; e < v.size(); ++e) p[e] = std::uint8_t((e * 2654435761u) >> 30);
    return v;
  }();
  volume_geometry g;
  g.widths = {1.0, 1.0, 1.5};
  g.origin = {-120.5, 96.0, -80.25};
  const double c = std::cos(0.5235987755982988), sn = std::sin(0.5235987755982988);
  g.direction = {c, -sn, 0, sn, c, 0, 0, 0, 1};
  const char* names[] = {"/saved.nii", "/saved.mha", "/saved.dcm"};
  const std::string path = files().dir + names[state.range(0)];
  for (auto _ : state)
    if (!save_volume(labels, g, path)) state.SkipWithError("save_volume failed");
  state.counters["file_bytes"] = double(file_bytes(path));
  unlink(path.c_str());
  state.SetLabel(names[state.range(0)] + 7);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * n * n * n);
}
BENCHMARK(BM_save_volume)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Saving 256^3 labels as they usually are (a few solid blobs in a mostly empty volume) over a
// NIfTI image's geometry, raw and in the formats written compressed: the write, the header read
// back and the voxels compared after unpacking.
void BM_save_labels(benchmark::State& state)
{
  static const view3d<std::uint8_t> labels = [] {
    view3d<std::uint8_t> v(n, n, n);
    for (unsigned k = 0; k < n; ++k)
      for (unsigned j = 0; j < n; ++j)
        for (unsigned i = 0; i < n; ++i) {
          const double x = i - 100.0, y = j - 128.0, z = k - 140.0, x2 = i - 170.0;
          if (x * x + y * y + z * z < 40.0 * 40.0) v(i, j, k) = 1;
          else if (x2 * x2 + y * y + z * z < 25.0 * 25.0) v(i, j, k) = 2;
        }
    return v;
  }();
  volume_geometry g;
  g.widths = {1.0, 1.0, 1.5};
  g.origin = {-120.5, 96.0, -80.25};
  g.direction = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  const char* names[] = {"/labels.nii", "/labels.nii.gz", "/labels.nrrd", "/labels.mha"};
  const std::string path = files().dir + names[state.range(0)];
  for (auto _ : state)
    if (!save_volume(labels, g, path)) state.SkipWithError("save_volume failed");
  state.counters["file_bytes"] = double(file_bytes(path));
  unlink(path.c_str());
  state.SetLabel(names[state.range(0)] + 8);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * n * n * n);
}
BENCHMARK(BM_save_labels)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Saving 512^3 labels (a few balls in an empty volume, as an outlined scan is) as .nii.gz with and
// without comparing the written voxels with the labels: what the save's check costs.
void BM_save_labels_verified(benchmark::State& state)
{
  constexpr unsigned m = 512;
  static const view3d<std::uint8_t> labels = [] {
    view3d<std::uint8_t> v(m, m, m);
    std::uint8_t* p = v.origin_ptr();
    std::fill(p, p + v.size(), std::uint8_t(0));
    const int balls[][4] = {{180, 200, 220, 90}, {330, 300, 260, 70}, {256, 380, 150, 40}, {120, 330, 360, 55}};
    for (unsigned k = 0; k < m; ++k)
      for (unsigned j = 0; j < m; ++j)
        for (unsigned i = 0; i < m; ++i)
          for (int b = 0; b < 4; ++b) {
            const int di = int(i) - balls[b][0], dj = int(j) - balls[b][1], dk = int(k) - balls[b][2];
            if (di * di + dj * dj + dk * dk <= balls[b][3] * balls[b][3]) p[(std::size_t(k) * m + j) * m + i] = 1 + b;
          }
    return v;
  }();
  const bool verify = state.range(0) != 0;
  const std::string path = files().dir + "/labels.nii.gz";
  io_detail::set_save_verification(verify);
  for (auto _ : state)
    if (!save_volume(labels, volume_geometry{}, path)) state.SkipWithError("save_volume failed");
  io_detail::set_save_verification(true);
  state.counters["file_bytes"] = double(file_bytes(path));
  unlink(path.c_str());
  state.SetLabel(verify ? "verified" : "not verified");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * m * m * m);
}
BENCHMARK(BM_save_labels_verified)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_itk_image_file_reader(benchmark::State& state)
{
  const std::string& path = file_for(state);
  for (auto _ : state) benchmark::DoNotOptimize(read_int16_with_itk_reader(path));
  state.SetLabel(state.range(0) == 0 ? "gipl" : "nifti");
  state.SetBytesProcessed(std::int64_t(state.iterations()) * n * n * n * 2);
}
BENCHMARK(BM_itk_image_file_reader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Both readers alternately on one file, so that a busy machine slows both alike; reports the
// medians and their ratio (load_volume / ITK).
void BM_load_versus_itk(benchmark::State& state)
{
  const std::string& path = file_for(state);
  using clock = std::chrono::steady_clock;
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    auto t0 = clock::now();
    auto v = load_volume(path);
    auto t1 = clock::now();
    benchmark::DoNotOptimize(read_int16_with_itk_reader(path));
    auto t2 = clock::now();
    if (!v) state.SkipWithError("load_volume failed");
    v.reset();
    ours.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    theirs.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  auto median = [](std::vector<double> x) {
    std::nth_element(x.begin(), x.begin() + std::ptrdiff_t(x.size() / 2), x.end());
    return x[x.size() / 2];
  };
  const double a = median(ours), b = median(theirs);
  state.counters["load_volume_ms"] = a;
  state.counters["itk_reader_ms"] = b;
  state.counters["ratio"] = a / b;
  state.SetLabel(state.range(0) == 0 ? "gipl" : "nifti");
}
BENCHMARK(BM_load_versus_itk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(31);

// A 512^3 int16 scan as .nii and as .nii.gz as ITK writes it (one gzip member): a head-sized
// ball of tissue with 8 bits of noise in a background of 4 bits, so that it packs about as an MR
// scan does (to some 45 %). Loaded alternately, so that a busy machine slows both alike: the
// medians of load_volume and their ratio (.nii.gz / .nii).
struct big_scan {
  static constexpr unsigned m = 512;
  std::string raw = files().dir + "/big.nii", packed = files().dir + "/big.nii.gz";
  bool written = false;
  big_scan()
  {
    std::vector<std::int16_t> voxels(std::size_t(m) * m * m);
    std::size_t e = 0;
    for (unsigned k = 0; k < m; ++k)
      for (unsigned j = 0; j < m; ++j)
        for (unsigned i = 0; i < m; ++i, ++e) {
          const double x = i - 256.0, y = j - 256.0, z = k - 256.0;
          const double r = std::sqrt(x * x + y * y + z * z);
          std::uint64_t h = e * 0x9E3779B97F4A7C15ull;
          h ^= h >> 31;
          h *= 0xBF58476D1CE4E5B9ull;
          h ^= h >> 29;
          voxels[e] = std::int16_t(r < 250 ? int(1000 + 300 * std::sin(r / 9.0)) + int(h & 255) : int(h & 15));
        }
    written = true;
    for (const auto& path : {raw, packed})
      written = written && io_detail::write_image_as_is(path, pixel_format::int16, 1, {m, m, m}, {1.0, 1.0, 1.0},
                                                        {0, 0, 0}, voxels.data(), {}, {});
  }
  ~big_scan()
  {
    unlink(raw.c_str());
    unlink(packed.c_str());
  }
};

const big_scan& the_big_scan()
{
  static const big_scan scan;
  return scan;
}

void BM_load_compressed_versus_raw(benchmark::State& state)
{
  const big_scan& scan = the_big_scan();
  const std::string &raw = scan.raw, &packed = scan.packed;
  if (!scan.written) {
    state.SkipWithError("cannot write the files");
    return;
  }
  using clock = std::chrono::steady_clock;
  std::vector<double> gz, plain;
  for (auto _ : state) {
    auto t0 = clock::now();
    auto a = load_volume(packed);
    auto t1 = clock::now();
    const bool ok = a.has_value();
    a.reset();
    auto t2 = clock::now();
    auto b = load_volume(raw);
    auto t3 = clock::now();
    if (!ok || !b) state.SkipWithError("load_volume failed");
    b.reset();
    gz.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  auto median = [](std::vector<double> x) {
    std::nth_element(x.begin(), x.begin() + std::ptrdiff_t(x.size() / 2), x.end());
    return x[x.size() / 2];
  };
  const double a = median(gz), b = median(plain);
  state.counters["nii_gz_ms"] = a;
  state.counters["nii_ms"] = b;
  state.counters["ratio"] = a / b;
  state.counters["nii_gz_bytes"] = double(file_bytes(packed));
}
BENCHMARK(BM_load_compressed_versus_raw)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

// 512^3 labels (four balls in an empty volume) as bytes and as 16-bit values (the same balls
// labelled 2, 300, 1024 and 2035), side by side: saved to NIfTI raw and compressed, and loaded
// back as the editor loads an overlay (the file read, then its values taken as labels).
constexpr unsigned big = 512;

label_volume make_big_labels(bool wide)
{
  label_volume l(big, big, big);
  if (wide) l.widen();
  const int balls[][4] = {{180, 200, 220, 90}, {330, 300, 260, 70}, {256, 380, 150, 40}, {120, 330, 360, 55}};
  const label_value values[2][4] = {{1, 2, 3, 4}, {2, 300, 1024, 2035}};
  for (unsigned k = 0; k < big; ++k)
    for (unsigned j = 0; j < big; ++j)
      for (unsigned i = 0; i < big; ++i)
        for (int ball = 0; ball < 4; ++ball) {
          const int di = int(i) - balls[ball][0], dj = int(j) - balls[ball][1], dk = int(k) - balls[ball][2];
          if (di * di + dj * dj + dk * dk <= balls[ball][3] * balls[ball][3]) l.set(i, j, k, values[wide][ball]);
        }
  return l;
}

const label_volume& big_labels(bool wide)
{
  static const label_volume narrow = make_big_labels(false);
  static const label_volume words = make_big_labels(true);
  return wide ? words : narrow;
}

const char* const big_names[] = {"/big.nii", "/big.nii.gz"};

std::string big_label(const benchmark::State& state)
{
  return std::string(state.range(0) ? "16-bit " : "bytes ") + (big_names[state.range(1)] + 5);
}

void BM_save_big_labels(benchmark::State& state)
{
  const label_volume& labels = big_labels(state.range(0) != 0);
  const std::string path = files().dir + big_names[state.range(1)];
  for (auto _ : state)
    if (!save_volume(labels, volume_geometry{}, path)) state.SkipWithError("save_volume failed");
  state.counters["file_bytes"] = double(file_bytes(path));
  unlink(path.c_str());
  state.SetLabel(big_label(state));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * big * big * big * labels.bytes_per_voxel());
}
BENCHMARK(BM_save_big_labels)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

void BM_load_big_labels(benchmark::State& state)
{
  const label_volume& labels = big_labels(state.range(0) != 0);
  const std::string path = files().dir + big_names[state.range(1)];
  if (!save_volume(labels, volume_geometry{}, path)) {
    state.SkipWithError("save_volume failed");
    return;
  }
  for (auto _ : state) {
    std::optional<loaded_volume> file = load_volume(path);
    if (!file || !file->image) {
      state.SkipWithError("load_volume failed");
      break;
    }
    const label_reading r = read_labels(*file->image);
    file->image.reset();
    if (!r.labels || r.labels->wide() != labels.wide()) state.SkipWithError("not read as the labels");
    benchmark::DoNotOptimize(r);
  }
  unlink(path.c_str());
  state.SetLabel(big_label(state));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * big * big * big * labels.bytes_per_voxel());
}
BENCHMARK(BM_load_big_labels)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();
// The same 512^3 scan compressed as each reader meets it: .nii.gz and .nrrd (gzip) and .mha (zlib)
// as ITK writes them, one stream each; .mgz as FreeSurfer writes it, one gzip member through zlib,
// big-endian, with the scan parameters after the values. Each loaded alternately with the .nii:
// the medians and their ratio (compressed / .nii).
struct packed_scans {
  static constexpr unsigned m = big_scan::m;
  std::string nrrd = files().dir + "/big.nrrd", mha = files().dir + "/big.mha", mgz = files().dir + "/big.mgz";
  bool written = false;
  explicit packed_scans(const big_scan& scan)
  {
    register_volume_formats();  // .mgz among them
    auto v = load_volume(scan.raw);
    const auto* voxels = v ? dynamic_cast<const view3d<std::int16_t>*>(v->image.get()) : nullptr;
    if (!voxels || !voxels->is_contiguous()) return;
    const std::int16_t* p = voxels->origin_ptr();
    written = write_int16_compressed_with_itk(nrrd, p, m) && write_int16_compressed_with_itk(mha, p, m) &&
              write_mgz(p);
  }
  ~packed_scans()
  {
    for (const auto& path : {nrrd, mha, mgz}) unlink(path.c_str());
  }
  bool write_mgz(const std::int16_t* p) const
  {
    std::string h(284, '\0');
    auto put = [&h](std::size_t at, std::uint32_t v) {
      for (int b = 0; b < 4; ++b) h[at + std::size_t(b)] = char(v >> (24 - 8 * b));
    };
    put(0, 1);
    for (int d = 0; d < 3; ++d) put(4 + 4 * std::size_t(d), m);
    put(16, 1);
    put(20, 4);  // int16
    std::string data(std::size_t(m) * m * m * 2, '\0');
    for (std::size_t e = 0; e < std::size_t(m) * m * m; ++e) {
      data[2 * e] = char(std::uint16_t(p[e]) >> 8);
      data[2 * e + 1] = char(std::uint16_t(p[e]) & 0xff);
    }
    gzFile f = gzopen(mgz.c_str(), "wb6");
    if (!f) return false;
    bool ok = gzwrite(f, h.data(), unsigned(h.size())) == int(h.size());
    for (std::size_t at = 0; ok && at < data.size(); at += std::size_t(1) << 26) {
      const unsigned piece = unsigned(std::min<std::size_t>(data.size() - at, std::size_t(1) << 26));
      ok = gzwrite(f, data.data() + at, piece) == int(piece);
    }
    const char parameters[16] = {};
    ok = ok && gzwrite(f, parameters, 16) == 16;
    return gzclose(f) == Z_OK && ok;
  }
};

// Arg: 0 .nii.gz, 1 .nrrd, 2 .mha, 3 .mgz.
void BM_load_packed_versus_raw(benchmark::State& state)
{
  const big_scan& scan = the_big_scan();
  static const packed_scans packed(scan);
  if (!scan.written || !packed.written) {
    state.SkipWithError("cannot write the files");
    return;
  }
  const std::string paths[] = {scan.packed, packed.nrrd, packed.mha, packed.mgz};
  const char* names[] = {"nii.gz", "nrrd", "mha", "mgz"};
  const std::string& path = paths[state.range(0)];
  using clock = std::chrono::steady_clock;
  std::vector<double> gz, plain;
  for (auto _ : state) {
    auto t0 = clock::now();
    auto a = load_volume(path);
    auto t1 = clock::now();
    const bool ok = a.has_value();
    a.reset();
    auto t2 = clock::now();
    auto b = load_volume(scan.raw);
    auto t3 = clock::now();
    if (!ok || !b) state.SkipWithError("load_volume failed");
    b.reset();
    gz.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    plain.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
  }
  auto median = [](std::vector<double> x) {
    std::nth_element(x.begin(), x.begin() + std::ptrdiff_t(x.size() / 2), x.end());
    return x[x.size() / 2];
  };
  const double a = median(gz), b = median(plain);
  state.counters["packed_ms"] = a;
  state.counters["nii_ms"] = b;
  state.counters["ratio"] = a / b;
  state.counters["packed_bytes"] = double(file_bytes(path));
  state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_load_packed_versus_raw)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(7)->UseRealTime();

}  // namespace
