// FreeSurfer MGH / MGZ. Header fields (big-endian), by offset:
//   0 version (1)   4 width  8 height  12 depth  16 frames  20 type  24 dof  28 goodRASflag (int16)
//   30 widths (3 float32)  42 Mdc: x, y, z axes in RAS (9 float32)  78 c_ras (3 float32)
// then zeros to 284, the values, and optional scan parameters and tags, which are not read.
// vox2ras: the axes times the widths, and the corner P0 = c_ras - axes * widths * (sizes / 2).
// Our world frame is ITK's (LPS): x and y change sign on the way in and out.

#include "volume_io/mgh_format.h"

#include <zlib.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <type_traits>
#include <vector>

#include "volume_io/console.h"
#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/gzip_codec.h"
#include "volume_io/io_progress.h"
#include "volume_io/packed_data.h"
#include "volume_io/volume_plan.h"

namespace imaging {

using namespace io_detail;

namespace {

constexpr std::size_t header_bytes = 284;
constexpr std::size_t chunk = std::size_t(1) << 20;

std::int32_t be_i32(const unsigned char* p) { return std::int32_t(be32(p)); }
float be_f32(const unsigned char* p)
{
  const std::uint32_t u = be32(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}
void put_be32(unsigned char* p, std::uint32_t v)
{
  p[0] = std::uint8_t(v >> 24);
  p[1] = std::uint8_t(v >> 16);
  p[2] = std::uint8_t(v >> 8);
  p[3] = std::uint8_t(v);
}
void put_be_f32(unsigned char* p, float f)
{
  std::uint32_t u;
  std::memcpy(&u, &f, 4);
  put_be32(p, u);
}

// The value types FreeSurfer writes that a volume holds.
int format_of_type(std::int32_t type)
{
  switch (type) {
    case 0: return int(pixel_format::uint8);
    case 1: return int(pixel_format::int32);
    case 3: return int(pixel_format::float32);
    case 4: return int(pixel_format::int16);
    case 10: return int(pixel_format::uint16);
    default: return -1;
  }
}

std::string type_name(std::int32_t type)
{
  switch (type) {
    case 2: return "long (type 2)";
    case 5: return "bitmap (type 5)";
    case 6: return "tensor (type 6)";
    case 7: return "float complex (type 7)";
    case 8: return "double complex (type 8)";
    case 9: return "RGB (type 9)";
    default: return "type " + std::to_string(type);
  }
}

// Whether a (plain) header's fixed fields are those of an MGH file.
bool plain_header(const unsigned char* h, std::size_t n)
{
  if (n < 32 || be_i32(h) != 1) return false;
  const std::int32_t type = be_i32(h + 20);
  if (type < 0 || type > 10) return false;
  const std::int16_t good = std::int16_t((h[28] << 8) | h[29]);
  return good >= -1 && good <= 1;
}

// The first bytes of a gzip stream, unpacked; fewer when the stream is shorter or damaged.
std::vector<unsigned char> unpack_head(const unsigned char* data, std::size_t n, std::size_t want)
{
  std::vector<unsigned char> out(want);
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = uInt(n);
  z.next_out = out.data();
  z.avail_out = uInt(want);
  while (z.avail_out > 0) {
    const int r = inflate(&z, Z_SYNC_FLUSH);
    if (r != Z_OK) break;
  }
  out.resize(want - z.avail_out);
  inflateEnd(&z);
  return out;
}

struct gz_closer {
  void operator()(gzFile_s* f) const
  {
    if (f) gzclose(f);
  }
};
using gz_file = std::unique_ptr<gzFile_s, gz_closer>;

gz_file open_for_reading(const std::string& path)
{
  gz_file f(gzopen(path.c_str(), "rb"));
  if (f) gzbuffer(f.get(), 256 * 1024);
  return f;
}

// Reads up to n bytes (into out, or thrown away when out is null); the count read.
std::uint64_t read_up_to(gzFile f, unsigned char* out, std::uint64_t n, progress_meter* meter)
{
  std::vector<unsigned char> scratch(out ? 0 : std::min<std::uint64_t>(n, chunk));
  std::uint64_t done = 0;
  while (done < n) {
    if (cancelled()) throw cancelled_error();
    const unsigned want = unsigned(std::min<std::uint64_t>(n - done, chunk));
    const int got = gzread(f, out ? out + done : scratch.data(), want);
    if (got <= 0) break;
    done += unsigned(got);
    if (meter) meter->set(done);
  }
  return done;
}

std::string reason_of_gz(gzFile f)
{
  int code = 0;
  const char* text = gzerror(f, &code);
  if (code == Z_ERRNO) return std::strerror(errno ? errno : EIO);
  if (code != Z_OK && text && *text) return std::string("damaged compressed data (") + text + ")";
  return {};
}

struct parsed_header {
  header_info info;
  std::uint64_t frame_values = 0;
  std::vector<std::string> warnings;
};

// The header's sizes, type and geometry; the reason when it cannot be right.
std::optional<std::string> parse_header(const unsigned char* h, parsed_header& out)
{
  if (be_i32(h) != 1) return "not an MGH file of version 1 (it says version " + std::to_string(be_i32(h)) + ")";
  std::int32_t n[4];
  for (int d = 0; d < 4; ++d) n[d] = be_i32(h + 4 + 4 * d);
  for (int d = 0; d < 4; ++d)
    if (n[d] <= 0) return "the header gives a size of " + std::to_string(n[d]);
  const std::int32_t type = be_i32(h + 20);
  header_info& info = out.info;
  info.format = format_of_type(type);
  info.component_name = "MGH " + type_name(type);
  if (info.format < 0) return "values of MGH " + type_name(type) + " are not supported";
  info.dims = {std::uint64_t(n[0]), std::uint64_t(n[1]), std::uint64_t(n[2])};
  if (n[3] > 1) info.dims.push_back(std::uint64_t(n[3]));

  const std::int16_t good = std::int16_t((h[28] << 8) | h[29]);
  double widths[3] = {1, 1, 1};
  // Columns: the x, y, z axes in RAS. FreeSurfer's default is coronal slices (LIA).
  double axes[3][3] = {{-1, 0, 0}, {0, 0, -1}, {0, 1, 0}};
  double centre[3] = {0, 0, 0};
  if (good > 0) {
    for (int d = 0; d < 3; ++d) widths[d] = be_f32(h + 30 + 4 * d);
    for (int a = 0; a < 3; ++a)
      for (int r = 0; r < 3; ++r) axes[a][r] = be_f32(h + 42 + 12 * a + 4 * r);
    for (int r = 0; r < 3; ++r) centre[r] = be_f32(h + 78 + 4 * r);
  } else {
    out.warnings.push_back("the header holds no geometry (goodRASflag " + std::to_string(good) +
                           "); using FreeSurfer's default, 1 mm coronal slices centred on 0");
  }
  double corner[3];
  for (int r = 0; r < 3; ++r) {
    corner[r] = centre[r];
    for (int a = 0; a < 3; ++a) corner[r] -= axes[a][r] * widths[a] * (double(n[a]) / 2.0);
  }
  const double ras_to_lps[3] = {-1, -1, 1};
  info.spacing = {widths[0], widths[1], widths[2]};
  info.origin = {corner[0] * ras_to_lps[0], corner[1] * ras_to_lps[1], corner[2] * ras_to_lps[2]};
  const std::size_t nd = info.dims.size();
  info.direction.assign(nd * nd, 0.0);
  for (std::size_t c = 0; c < nd; ++c)
    for (std::size_t r = 0; r < nd; ++r)
      info.direction[nd * c + r] = c < 3 && r < 3 ? axes[c][r] * ras_to_lps[r] : double(c == r);
  return std::nullopt;
}

template <std::size_t B> void swap_each(unsigned char* p, std::uint64_t n)
{
  for (std::uint64_t e = 0; e < n; ++e, p += B) std::reverse(p, p + B);
}

void to_native(unsigned char* p, std::uint64_t n, unsigned bytes)
{
  if (bytes == 2) swap_each<2>(p, n);
  else if (bytes == 4) swap_each<4>(p, n);
}

}  // namespace

bool is_mgh_header(const unsigned char* head, std::size_t n)
{
  if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
    const std::vector<unsigned char> h = unpack_head(head, n, 32);
    return plain_header(h.data(), h.size());
  }
  return plain_header(head, n);
}

std::optional<loaded_volume> read_mgh(const std::string& path)
{
  auto refuse = [&](const std::string& why) -> std::optional<loaded_volume> {
    report(path, "cannot read: " + why);
    return std::nullopt;
  };
  const std::vector<unsigned char> first = read_head(path, 2);
  const bool packed = first.size() == 2 && first[0] == 0x1f && first[1] == 0x8b;
  errno = 0;
  gz_file f = open_for_reading(path);
  if (!f) return refuse(std::strerror(errno ? errno : EIO));
  unsigned char h[header_bytes] = {};
  const std::uint64_t got = read_up_to(f.get(), h, header_bytes, nullptr);
  if (got < header_bytes) {
    const std::string damage = packed ? reason_of_gz(f.get()) : std::string();
    if (!damage.empty()) return refuse(damage);
    return refuse("the file holds " + std::to_string(got) + " bytes" + (packed ? " unpacked" : "") +
                  ", fewer than an MGH header's 284");
  }
  parsed_header parsed;
  if (auto problem = parse_header(h, parsed)) return refuse(*problem);
  std::string reason;
  std::optional<volume_plan> plan = plan_volume(parsed.info, reason);
  if (!plan) return refuse(reason);

  // The first frame must be there in full before anything is allocated for it.
  const std::uint64_t need = plan->volume_bytes;
  if (!packed) {
    const std::uint64_t length = file_length(path).value_or(0);
    if (length < header_bytes || length - header_bytes < need)
      return refuse("the file holds " + std::to_string(length - std::min<std::uint64_t>(length, header_bytes)) +
                    " bytes of values, fewer than the " + std::to_string(need) + " its header promises");
  } else {
    // One pass where the stream allows: unpacked whole into the volume's memory, which then
    // also holds the header and what follows the first frame (scan parameters, tags), a little.
    packed_layout layout;
    layout.length = file_length(path).value_or(0);
    layout.skip = header_bytes;
    layout.tail_limit = (std::uint64_t(1) << 20) + need / 64;
    layout.big_endian = true;
    // Later frames, if any, are part of what follows.
    volume_plan first_frame = *plan;
    first_frame.file_bytes = first_frame.volume_bytes;
    if (std::optional<new_volume> whole = unpack_volume(path, layout, first_frame)) {
      if (std::memcmp(static_cast<const unsigned char*>(whole->data) - header_bytes, h, header_bytes) != 0)
        return refuse("the file changed while it was read");
      for (const auto& w : parsed.warnings) report(path, w);
      for (const auto& w : plan->warnings) report(path, w);
      return loaded_volume{whole->image, plan->geometry, {}, {}, {}};
    }
    // Otherwise counted first, then read: nothing is allocated for a frame that is not there.
    const std::uint64_t there = read_up_to(f.get(), nullptr, need, nullptr);
    if (there < need) {
      const std::string damage = reason_of_gz(f.get());
      return refuse(damage.empty() ? "the compressed data unpacks to " + std::to_string(there) +
                                         " bytes of values, fewer than the " + std::to_string(need) +
                                         " its header promises"
                                   : damage);
    }
    f = open_for_reading(path);
    if (!f || read_up_to(f.get(), h, header_bytes, nullptr) != header_bytes)
      return refuse("the file changed while it was read");
  }
  new_volume volume = make_volume(*plan);
  progress_meter meter(need);
  if (read_up_to(f.get(), static_cast<unsigned char*>(volume.data), need, &meter) != need) {
    const std::string damage = reason_of_gz(f.get());
    return refuse(damage.empty() ? std::string("the file changed while it was read") : damage);
  }
  const unsigned bytes = bytes_per_pixel(plan->format);
  to_native(static_cast<unsigned char*>(volume.data), need / bytes, bytes);
  for (const auto& w : parsed.warnings) report(path, w);
  for (const auto& w : plan->warnings) report(path, w);
  return loaded_volume{volume.image, plan->geometry, {}, {}, {}};
}

// libdeflate's 7 packs labels a little smaller than zlib's 6.
constexpr int mgz_level = 7;

// Labels as MGH stores them: bytes as they are, wider values as big-endian 32-bit integers.
template <class T> void put_values(const T* from, std::size_t n, unsigned char* to)
{
  if constexpr (sizeof(T) == 1) {
    std::memcpy(to, from, n);
  } else {
    for (std::size_t e = 0; e < n; ++e) put_be32(to + 4 * e, std::uint32_t(from[e]));
  }
}

bool write_mgh(const label_volume& labels, const volume_geometry& g, const std::string& path, bool packed)
{
  auto fail = [&](const std::string& why) {
    // save_volume gives the line its "cannot save: ".
    report(path, why);
    return false;
  };
  const unsigned n[3] = {labels.ni(), labels.nj(), labels.nk()};
  for (unsigned d : n)
    if (d > unsigned(INT32_MAX)) return fail("MGH files hold sizes up to 2147483647");
  unsigned char h[header_bytes] = {};
  put_be32(h, 1);
  for (int d = 0; d < 3; ++d) put_be32(h + 4 + 4 * d, n[d]);
  put_be32(h + 16, 1);  // frames
  // MGH has no 16-bit unsigned type (its "short" is signed): wider labels are 32-bit integers, the
  // type FreeSurfer's own aparc+aseg volumes have.
  const bool wide = labels.wide();
  const unsigned value_bytes = wide ? 4 : 1;
  put_be32(h + 20, wide ? 1 : 0);
  h[28] = 0;
  h[29] = 1;  // the geometry below is good
  const double lps_to_ras[3] = {-1, -1, 1};
  double centre[3];
  for (int r = 0; r < 3; ++r) {
    centre[r] = g.origin[std::size_t(r)];
    for (int a = 0; a < 3; ++a) centre[r] += g.direction_at(r, a) * g.widths[std::size_t(a)] * (double(n[a]) / 2.0);
    centre[r] *= lps_to_ras[r];
  }
  for (int a = 0; a < 3; ++a) {
    put_be_f32(h + 30 + 4 * a, float(g.widths[std::size_t(a)]));
    for (int r = 0; r < 3; ++r) put_be_f32(h + 42 + 12 * a + 4 * r, float(g.direction_at(r, a) * lps_to_ras[r]));
  }
  for (int r = 0; r < 3; ++r) put_be_f32(h + 78 + 4 * r, float(centre[r]));

  // The scan parameters FreeSurfer and nibabel read after the values (TR, flip angle, TE, TI).
  const unsigned char parameters[16] = {};
  const bool contiguous = labels.visit([](const auto& v) { return v.is_contiguous(); });
  if (packed && contiguous) {
    // Gzip members packed in parallel, as the NIfTI labels are; wider labels a slab at a time
    // turned into the file's values, each slab members of its own.
    errno = 0;
    std::FILE* out = std::fopen(path.c_str(), "wbe");
    if (!out) return fail(std::strerror(errno ? errno : EIO));
    bool ok = true;
    progress_meter meter(labels.size());
    try {
      auto write = [&](const unsigned char* p, std::size_t m) { ok = ok && std::fwrite(p, 1, m, out) == m; };
      if (!wide) {
        ok = gzip_in_members(
            h, header_bytes, labels.bytes().origin_ptr(), labels.size(), parameters, sizeof parameters, mgz_level,
            write,
            [&](std::uint64_t done) {
              meter.set(done);
              if (cancelled()) throw cancelled_error();
            }) && ok;
      } else {
        const std::uint16_t* values = labels.words().origin_ptr();
        const std::size_t total = labels.size();
        constexpr std::size_t slab = std::size_t(16) << 20;
        std::vector<unsigned char> converted(std::min(slab, total) * value_bytes);
        for (std::size_t at = 0; ok && at < total;) {
          const std::size_t m = std::min(slab, total - at);
          put_values(values + at, m, converted.data());
          const bool first = at == 0, last = at + m == total;
          ok = gzip_in_members(
              h, first ? header_bytes : 0, converted.data(), m * value_bytes, parameters,
              last ? sizeof parameters : 0, mgz_level, write,
              [&](std::uint64_t done) {
                meter.set(at + done / value_bytes);
                if (cancelled()) throw cancelled_error();
              }) && ok;
          at += m;
        }
      }
    } catch (...) {
      std::fclose(out);
      throw;
    }
    const int err = ok ? 0 : errno;
    if (std::fclose(out) != 0 && ok) return fail(std::strerror(errno ? errno : EIO));
    if (!ok) return fail(err ? std::strerror(err) : std::string("the file could not be written"));
    return true;
  }
  errno = 0;
  gzFile f = gzopen(path.c_str(), packed ? "wb6" : "wbT");
  if (!f) return fail(std::strerror(errno ? errno : EIO));
  bool ok = gzwrite(f, h, header_bytes) == int(header_bytes);
  // The volume row by row (the labels are contiguous, but any steps will do).
  std::vector<unsigned char> row(std::size_t(n[0]) * value_bytes);
  progress_meter meter(std::uint64_t(n[1]) * n[2]);
  labels.visit([&](const auto& v) {
    using T = typename std::decay_t<decltype(v)>::pixel_type;
    std::vector<T> values(n[0]);
    for (unsigned k = 0; ok && k < n[2]; ++k) {
      if (cancelled()) {
        gzclose(f);
        throw cancelled_error();
      }
      for (unsigned j = 0; ok && j < n[1]; ++j) {
        for (unsigned i = 0; i < n[0]; ++i) values[i] = v(i, j, k);
        put_values(values.data(), n[0], row.data());
        ok = gzwrite(f, row.data(), unsigned(row.size())) == int(row.size());
      }
      meter.set(std::uint64_t(k + 1) * n[1]);
    }
  });
  if (ok) ok = gzwrite(f, parameters, sizeof parameters) == int(sizeof parameters);
  std::string why = ok ? std::string() : reason_of_gz(f);
  const int closed = gzclose(f);
  if (ok && closed != Z_OK) {
    ok = false;
    why = std::strerror(errno ? errno : EIO);
  }
  if (!ok) return fail(why.empty() ? std::string("the file could not be written") : why);
  return true;
}

}  // namespace imaging
