/*
 * Reads and writes two VXL binary volume formats: v3i, which stores a memory chunk and a view into
 * it, and v3m, which stores runs of equal values. Reading goes through read_stream, which picks
 * the format by its magic number; the readers below it throw refusal with a reason, and
 * read_stream turns that into a report and an empty result. Fields have no names in the stream, so
 * reads must follow the written order exactly. Sizes, steps and the memory budget are checked
 * before voxels are allocated or addressed where the order of the fields allows. Writing validates
 * the geometry, then streams header, voxels and transform through a byte_sink.
 */
#include "volume_io/v3_formats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <system_error>

#include "volume_io/console.h"
#include "volume_io/io_progress.h"
#include "volume_io/memory_budget.h"
#include "volume_io/v3_stream.h"

namespace imaging {

using namespace v3;
using io_detail::megabytes;

namespace {

constexpr unsigned char stream_header[6] = {0x01, 0x00, 0x4E, 0x2C, 0x2B, 0x47};
// read_stream compares these numbers after decoding, while the header tests compare the encoded
// bytes below; a change to one form needs the same change to the other.
constexpr std::uint32_t v3i_magic = 987123873u;
constexpr std::uint32_t v3m_magic = 987123875u;
// Both magic numbers as written: 5 bytes after the stream header.
constexpr unsigned char v3i_magic_bytes[5] = {0x21, 0x21, 0x59, 0x56, 0x83};
constexpr unsigned char v3m_magic_bytes[5] = {0x23, 0x21, 0x59, 0x56, 0x83};

// ---- pixel types -------------------------------------------------------------------------

struct class_entry {
  const char* name;
  pixel_format format;
};
// The first entry of a format is the name written.
constexpr class_entry image_classes[] = {
    {"vimt3d_image_3d_of<vxl_byte>", pixel_format::uint8},
    {"vimt3d_image_3d_of<vxl_sbyte>", pixel_format::int8},
    {"vimt3d_image_3d_of<vxl_int_16>", pixel_format::int16},
    {"vimt3d_image_3d_of<vxl_uint_16>", pixel_format::uint16},
    {"vimt3d_image_3d_of<int>", pixel_format::int32},
    {"vimt3d_image_3d_of<vxl_int_32>", pixel_format::int32},
    {"vimt3d_image_3d_of<vxl_uint_32>", pixel_format::uint32},
    {"vimt3d_image_3d_of<float>", pixel_format::float32},
    {"vimt3d_image_3d_of<double>", pixel_format::float64},
};

const char* class_name(pixel_format f)
{
  // The order of the table matters for int32, which has two names: the first is written, and both
  // are accepted on reading.
  for (const auto& c : image_classes)
    if (c.format == f) return c.name;
  return "";
}

// The one table of codes for both directions, as format_from_code searches through it. A new
// format needs a case here and a place in that function's list; 0 is no format's code.
int format_code(pixel_format f)
{
  switch (f) {
    case pixel_format::uint32: return 3;
    case pixel_format::int32: return 4;
    case pixel_format::uint16: return 5;
    case pixel_format::int16: return 6;
    case pixel_format::uint8: return 7;
    case pixel_format::int8: return 8;
    case pixel_format::float32: return 9;
    case pixel_format::float64: return 10;
  }
  return 0;
}

pixel_format format_from_code(std::int32_t code)
{
  for (pixel_format f : {pixel_format::uint32, pixel_format::int32, pixel_format::uint16, pixel_format::int16,
                         pixel_format::uint8, pixel_format::int8, pixel_format::float32, pixel_format::float64})
    if (format_code(f) == code) return f;
  refuse("unknown pixel format code " + std::to_string(code));
}

// Asked by the reader and the writer alike, so that write_v3m does not make files read_v3m
// refuses.
bool v3m_allows(pixel_format f)
{
  return f == pixel_format::uint8 || f == pixel_format::int16 || f == pixel_format::int32 ||
         f == pixel_format::float32 || f == pixel_format::float64;
}

// Class names come from the file: show them safely on the console.
std::string printable(const std::string& s)
{
  std::string out;
  for (char c : s.substr(0, 80)) out += (c >= 32 && c < 127) ? c : '?';
  if (s.size() > 80) out += "...";
  return out;
}

// ---- reading ---------------------------------------------------------------------------

template <class T> constexpr bool is_raw() { return sizeof(T) == 1 || std::is_floating_point_v<T>; }

// One value in its type's own encoding: raw bytes for 8-bit and floating types, the
// variable-length integer encoding otherwise.
template <class T> T read_value(byte_source& s, const char* what)
{
  if constexpr (is_raw<T>()) {
    T v;
    s.read(&v, sizeof v, what);
    from_little_endian(&v, 1, sizeof v);
    return v;
  } else {
    return read_int<T>(s, what);
  }
}

// Smallest number of bytes n values can take in a memory chunk.
template <class T> constexpr std::uint64_t min_encoded_size() { return is_raw<T>() ? sizeof(T) : 1; }

constexpr const char* values_field = "the voxel values";

template <class T> void read_each(byte_source& s, T* out, std::uint64_t n)
{
  // Values of fixed size come in one read and are put into the host's byte order in place.
  if constexpr (is_raw<T>()) {
    s.read(out, n * sizeof(T), values_field);
    from_little_endian(out, std::size_t(n), sizeof(T));
  } else {
    // Decode straight from the buffer while a whole value is sure to be there.
    constexpr std::size_t max_bytes = max_varint_bytes<T>();
    std::uint64_t e = 0;
    while (e < n) {
      std::size_t available;
      const unsigned char* p = s.window(available);
      if (available >= max_bytes) {
        const unsigned char* q = p;
        // last is the final position at which the longest encoding still fits in the window. If
        // that took 5 bytes and 100 were available, last would be p + 95.
        const unsigned char* last = p + (available - max_bytes);
        while (e < n && q <= last) q = decode_varint(q, out[e++], values_field);
        s.skip_peeked(std::size_t(q - p));
      }
      // Near the window's end a value may be cut in two, so one goes through read_int, which needs
      // no whole value in the window. It also guarantees progress when the window is too small for
      // the loop above.
      if (e < n) out[e++] = read_int<T>(s, values_field);
    }
  }
}

template <class T> void read_chunk_values(byte_source& s, T* out, std::uint64_t n, int chunk_version)
{
  // The order of the tests matters: version 1 has no flag to read, while later versions have one
  // that must be consumed even for raw types, where its value makes no difference.
  if (chunk_version == 1 || !read_bool(s, "the voxel block's flag") || is_raw<T>()) {
    read_each(s, out, n);
    return;
  }
  // Packed integers: a byte count, then exactly that many bytes of values.
  std::uint64_t bytes = read_size(s, "the voxel block's byte count");
  if (bytes > s.left()) byte_source::ends_inside(values_field);
  // A packed value takes at least one byte, so 8 bytes for 10 values is refused before any
  // decoding.
  if (bytes < n) refuse("a voxel block of " + std::to_string(bytes) + " bytes cannot hold " + std::to_string(n) + " values");
  std::uint64_t start = s.position();
  read_each(s, out, n);
  std::uint64_t used = s.position() - start;
  // A different count would mean that the values were decoded wrongly or that the fields after
  // them start elsewhere.
  if (used != bytes)
    refuse("the voxel block says " + std::to_string(bytes) + " bytes but its values take " + std::to_string(used));
}

std::uint64_t checked_size(const std::uint32_t dims[4])
{
  // Four 32-bit sizes can exceed 64 bits: 65536 in each direction is already 2^64. A size of 0
  // gives 0, which the callers refuse.
  std::uint64_t n = 1;
  for (int d = 0; d < 4; ++d)
    if (__builtin_mul_overflow(n, std::uint64_t(dims[d]), &n)) refuse("the volume's size overflows");
  return n;
}

std::string size_text(const std::uint32_t dims[4])
{
  return std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x " + std::to_string(dims[2]) + " x " +
         std::to_string(dims[3]);
}

// Every address offset + i istep + j jstep + k kstep + p planestep must lie in [0, chunk).
void check_addresses(std::uint64_t chunk, const std::uint32_t dims[4], const std::int64_t steps[4], std::int64_t offset)
{
  // Negative steps lower lo and positive ones raise hi. Sizes 4 x 3 x 1 x 1 with steps 1 and -4
  // and offset 8 reach from 0 to 11, which fits a chunk of 12. 128 bits hold a 64-bit step times a
  // 32-bit size. No size may be 0 here, as dims[d] - 1 would wrap.
  int128 lo = offset, hi = offset;
  for (int d = 0; d < 4; ++d) {
    int128 reach = int128(steps[d]) * int128(dims[d] - 1);
    (reach < 0 ? lo : hi) += reach;
  }
  if (lo < 0 || hi >= int128(chunk))
    refuse("the steps and offset reach outside the memory chunk of " + std::to_string(chunk) + " elements");
}

// Tells whether the voxels lie in the order i, j, k, plane without gaps. Sizes 4 x 3 x 2 x 1 need
// steps 1, 4 and 12, and the last may be anything, since an axis of size 1 is not stepped along.
// Callers use the answer to budget for a second copy.
bool standard_steps(const std::uint32_t dims[4], const std::int64_t steps[4])
{
  std::int64_t expect = 1;
  for (int d = 0; d < 4; ++d) {
    if (dims[d] > 1 && steps[d] != expect) return false;
    expect *= std::int64_t(dims[d]);
  }
  return true;
}

// The volume's elements, `copies` times, beside the bytes per voxel the caller adds.
void check_budget(std::uint64_t elements, std::uint64_t copies, std::size_t width, const std::uint32_t dims[4])
{
  const std::uint64_t saturated = ~std::uint64_t(0);
  // Products are formed in 128 bits and cut to the largest 64-bit number; a wrapped product could
  // look small and pass the budget.
  const std::uint64_t bytes = std::uint64_t(std::min<uint128>(uint128(elements) * copies * width, saturated));
  const std::uint64_t voxels = std::uint64_t(std::min<uint128>(uint128(dims[0]) * dims[1] * dims[2], saturated));
  io_detail::memory_shortfall s;
  if (io_detail::read_fits(bytes, voxels, &s)) return;
  std::string need = megabytes(bytes);
  // The budget can ask for more than the voxels themselves, and the message then shows both
  // figures.
  if (s.needed > bytes) need += " (" + megabytes(s.needed) + " with what working on it takes)";
  refuse("the volume needs " + need + ", more than the memory budget: " + s.more_than());
}

// Wraps loaded memory in a view and gives it to the caller as a volume. The caller must have
// passed the steps and offset through check_addresses, because nothing is checked here.
template <class T>
volume_ptr make_volume(std::shared_ptr<void> memory, T* origin, const std::uint32_t dims[4], const std::int64_t steps[4])
{
  // A step along an axis of size 1 is never used: give it its usual value.
  std::int64_t s[4], expect = 1;
  for (int d = 0; d < 4; ++d) {
    s[d] = dims[d] > 1 ? steps[d] : expect;
    expect *= std::int64_t(dims[d]);
  }
  view3d<T> v(std::move(memory), origin, dims[0], dims[1], dims[2], dims[3], s[0], s[1], s[2], s[3]);
  // Callers get independent, contiguous voxels even when the file's steps overlap.
  if (!v.is_contiguous()) {
    // Chunk and copy are alive together during deep_copy, which is why the readers count two
    // copies for steps out of the usual order.
    view3d<T> copy;
    copy.deep_copy(v);
    v = copy;
  }
  return std::make_shared<view3d<T>>(v);
}

using matrix4 = std::array<double, 16>;

// Reads the world-to-voxel matrix row by row. The form decides how much follows: in version 1,
// form 1 is the identity and has no numbers after it, so reading 16 there would run into the next
// fields. In the other accepted cases the 16 numbers are there, and the form itself is not needed
// further.
matrix4 read_transform(byte_source& s)
{
  std::int16_t version = read_short(s, "the world transform's version");
  if (version != 1 && version != 2) refuse("unknown world transform version " + std::to_string(version));
  std::int32_t form = read_int32(s, "the world transform's form");
  if (version == 1) {
    if (form < 1 || form > 6) refuse("unknown world transform form " + std::to_string(form) + " (version 1)");
    if (form == 1) return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  } else if (form < 0 || form > 5) {
    refuse("unknown world transform form " + std::to_string(form));
  }
  matrix4 m;
  for (double& d : m) d = read_double(s, "the world transform's matrix");
  return m;
}

// The inverse of a 3 x 3 matrix through its cofactors, each row scaled to its largest entry first
// so that rows of very different sizes (widths of very different sizes) neither overflow nor
// underflow; not finite when a is singular.
void invert(const double a[3][3], double out[3][3])
{
  // A row of zeros has scale 0, and 0 / 0 puts NaN into the result, which geometry_from then
  // finds.
  double b[3][3], scale[3];
  for (int r = 0; r < 3; ++r) {
    scale[r] = std::fmax(std::fabs(a[r][0]), std::fmax(std::fabs(a[r][1]), std::fabs(a[r][2])));
    for (int c = 0; c < 3; ++c) b[r][c] = a[r][c] / scale[r];
  }
  double cof[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // Taking the next two rows and columns in a cycle gives each cofactor its sign already: for
      // r = 0, c = 1 this is b12 * b20 - b10 * b22.
      int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      cof[r][c] = b[r1][c1] * b[r2][c2] - b[r1][c2] * b[r2][c1];
    }
  double det = b[0][0] * cof[0][0] + b[0][1] * cof[0][1] + b[0][2] * cof[0][2];
  // a = S b, so a's inverse is b's inverse with column c divided by scale c.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] = cof[c][r] / det / scale[c];
}

// The comparison is exact: a tiny entry off the diagonal sends the matrix through the general
// inverse.
bool is_diagonal(const double a[3][3])
{
  return a[0][1] == 0 && a[0][2] == 0 && a[1][0] == 0 && a[1][2] == 0 && a[2][0] == 0 && a[2][1] == 0;
}

// The world-to-voxel matrix maps metres to voxels; its inverse maps voxels to metres. Column c of
// the inverse's 3 x 3 part is a step along axis c: its length the width, its direction the
// axis's. Voxel 0 lies at minus the inverse times the translation.
volume_geometry geometry_from(const matrix4& m, const std::string& name)
{
  // The matrix is stored by rows, so entries 3, 7 and 11 are the translation. The fourth row is
  // not used.
  const double a[3][3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
  const double t[3] = {m[3], m[7], m[11]};
  double inv[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  volume_geometry g;
  if (is_diagonal(a)) {
    // Kept apart so that widths written as 1000 / w read back exactly.
    for (int c = 0; c < 3; ++c) {
      inv[c][c] = 1.0 / a[c][c];
      // A diagonal entry of 500 voxels per metre gives 1000 / 500 = 2 mm. A negative entry gives
      // the same width, and its sign goes into the direction.
      g.widths[std::size_t(c)] = 1000.0 / std::fabs(a[c][c]);
    }
  } else {
    invert(a, inv);
    for (int c = 0; c < 3; ++c)
      // hypot: the squares of steps far from 1 mm would underflow or overflow on their own.
      g.widths[std::size_t(c)] = 1000.0 * std::hypot(inv[0][c], inv[1][c], inv[2][c]);
  }
  for (int r = 0; r < 3; ++r) {
    // With a diagonal entry of 500 and a translation of -5, the inverse is 0.002 and the origin
    // -1000 * 0.002 * -5 = 10 mm.
    g.origin[std::size_t(r)] = -1000.0 * (inv[r][0] * t[0] + inv[r][1] * t[1] + inv[r][2] * t[2]);
    for (int c = 0; c < 3; ++c)
      g.direction[std::size_t(3 * r + c)] = is_diagonal(a) ? (r != c ? 0.0 : a[r][r] < 0 ? -1.0 : 1.0)
                                                           : 1000.0 * inv[r][c] / g.widths[std::size_t(c)];
  }

  // A width that is zero, infinite or NaN becomes 1 mm on its own; the widths of the other axes
  // are kept.
  bool usable_widths = true;
  for (double& x : g.widths)
    if (!std::isfinite(x) || !(x > 0)) {
      x = 1.0;
      usable_widths = false;
    }
  // Origin and direction are given up together, since both come from the same inverse. The volume
  // is still read, with a warning that names the first test that failed.
  if (!usable_widths || !g.is_finite() || !g.has_orthonormal_direction()) {
    const volume_geometry defaults;
    g.origin = defaults.origin;
    g.direction = defaults.direction;
    std::cerr << name << ": warning: "
              << (!usable_widths ? "the world transform gives no usable voxel width; using 1 mm for it"
                  : !g.is_finite() ? "the world transform's origin is not a finite number"
                                   : "the world transform's axes are not at right angles to each other")
              << "; using origin 0 and the identity direction" << std::endl;
  }
  return g;
}

// Reads the chunk, then the offset and the transform, which follow the voxels in the stream. The
// addresses can therefore be checked only after the chunk is in memory, but before first + offset
// is used.
template <class T>
loaded_volume read_v3i_voxels(byte_source& s, const std::string& name, const std::uint32_t dims[4],
                              const std::int64_t steps[4], std::uint32_t chunk_elements, int chunk_version)
{
  check_budget(chunk_elements, standard_steps(dims, steps) ? 1 : 2, sizeof(T), dims);
  // Stops a short file from causing a large allocation: a million int16 elements need at least
  // 1000000 bytes, a million floats 4000000.
  if (std::uint64_t(chunk_elements) * min_encoded_size<T>() > s.left())
    refuse("the memory chunk says " + std::to_string(chunk_elements) + " elements, more than the " +
           std::to_string(s.left()) + " bytes left in the file can hold");
  T* first = nullptr;
  std::shared_ptr<void> memory = imaging::detail::allocate<T>(chunk_elements, first);
  read_chunk_values(s, first, chunk_elements, chunk_version);
  std::int64_t offset = read_ptrdiff(s, "the offset of the first voxel");
  check_addresses(chunk_elements, dims, steps, offset);
  matrix4 m = read_transform(s);
  return {make_volume<T>(std::move(memory), first + offset, dims, steps), geometry_from(m, name)};
}

// Reads the fields in the order put_v3i writes them, checking each version as it comes, because an
// unknown version could lay out what follows differently. The voxels are left to read_v3i_voxels
// once the type is known.
loaded_volume read_v3i(byte_source& s, const std::string& name)
{
  std::int16_t version = read_short(s, "the file version");
  if (version != 1) refuse("unknown file version " + std::to_string(version));
  std::string cls = read_string(s, "the image's class name");
  if (cls == "VSL_NULL_PTR") refuse("the file holds no image");
  const class_entry* entry = nullptr;
  for (const auto& c : image_classes)
    if (cls == c.name) entry = &c;
  if (!entry) refuse("unknown image class \"" + printable(cls) + "\"");
  std::int16_t image_version = read_short(s, "the image's version");
  if (image_version != 1) refuse("unknown image version " + std::to_string(image_version));
  std::int16_t view_version = read_short(s, "the voxel view's version");
  if (view_version != 1) refuse("unknown voxel view version " + std::to_string(view_version));
  std::uint32_t dims[4];
  for (auto& d : dims) d = read_unsigned(s, "the voxel view's size");
  std::int64_t steps[4];
  for (auto& st : steps) st = read_ptrdiff(s, "the voxel view's steps");
  std::uint64_t voxels = checked_size(dims);
  // Refused here because check_addresses relies on sizes of at least 1.
  if (voxels == 0) refuse("the image has no voxels (" + size_text(dims) + ")");

  // The pointer record is a version, a flag that the object follows here, its id and a flag that
  // it is not null. A single chunk is expected, so the id is read just to move past it.
  std::int16_t record = read_short(s, "the memory chunk's pointer record");
  if (record != 1 && record != 2) refuse("unknown pointer record version " + std::to_string(record));
  if (!read_bool(s, "the memory chunk's pointer record")) refuse("the memory chunk refers to an object the file does not hold");
  read_size(s, "the memory chunk's pointer record");
  if (!read_bool(s, "the memory chunk's pointer record")) refuse("the image has voxels but no memory chunk");

  std::int16_t chunk_version = read_short(s, "the memory chunk's version");
  if (chunk_version < 1 || chunk_version > 3) refuse("unknown memory chunk version " + std::to_string(chunk_version));
  pixel_format f = format_from_code(read_int32(s, "the pixel format"));
  // The type is stated twice, by class name and by code. The code picks the template that decodes
  // the voxels, so a disagreement would give wrong values or a wrong length.
  if (f != entry->format)
    refuse(std::string("the memory chunk holds ") + imaging::name(f) + " voxels but the image class is \"" + cls + "\"");
  std::uint32_t elements = read_unsigned(s, "the memory chunk's element count");
  // The chunk may be larger than the view: its elements are all read, and the steps and offset
  // select from them.
  if (elements < voxels)
    refuse("the view has " + std::to_string(voxels) + " voxels but its memory chunk only " + std::to_string(elements) +
           " elements");
  return visit_pixel_type(f, [&](auto tag) {
    return read_v3i_voxels<decltype(tag)>(s, name, dims, steps, elements, chunk_version);
  });
}

// Runs of (value, length) covering n elements; values are stored when out is given.
template <class T> void read_runs(byte_source& s, std::uint64_t n, T* out)
{
  // The longest a value and its run length can be together; with this much in the window, both can
  // be decoded without further checks for its end.
  constexpr std::size_t pair_bytes =
      (is_raw<T>() ? sizeof(T) : max_varint_bytes<T>()) + max_varint_bytes<std::uint64_t>();
  std::uint64_t done = 0;
  while (done < n) {
    T v;
    std::uint64_t length;
    std::size_t available;
    const unsigned char* p = s.window(available);
    if (available >= pair_bytes) {  // the whole pair is in the buffer
      const unsigned char* q = p;
      if constexpr (is_raw<T>()) {
        // Copied because the value may lie at an unaligned address in the buffer.
        std::memcpy(&v, q, sizeof v);
        from_little_endian(&v, 1, sizeof v);
        q += sizeof v;
      } else {
        q = decode_varint(q, v, "a run's value");
      }
      q = decode_varint(q, length, "a run's length");
      s.skip_peeked(std::size_t(q - p));
    } else {
      v = read_value<T>(s, "a run's value");
      length = read_size(s, "a run's length");
    }
    // Such a run would bring the loop no nearer to its end.
    if (length == 0) refuse("a run of length 0");
    // Compared with what is left, since done + length could wrap for a huge length. With n = 100
    // and done = 90, a run of 20 is refused.
    if (length > n - done)
      refuse("the runs add up to more than the volume's " + std::to_string(n) + " elements");
    // Without out the runs are decoded and counted only, which is the first of the two passes
    // read_v3m_voxels makes.
    if (out) std::fill_n(out + done, std::size_t(length), v);
    done += length;
  }
}

// Goes over the runs twice: once to check them and reach the steps and offset behind them, then
// again to fill the memory.
template <class T>
loaded_volume read_v3m_voxels(byte_source& s, const std::string& name, const std::uint32_t dims[4],
                              std::uint64_t voxels, const matrix4& m)
{
  check_budget(voxels, 1, sizeof(T), dims);
  // Check every run and the layout before allocating, so that a short file cannot make us
  // allocate (and fill) a large buffer only to refuse it afterwards.
  std::uint64_t runs_start = s.position();
  read_runs<T>(s, voxels, nullptr);
  std::int64_t steps[4];
  for (auto& st : steps) st = read_ptrdiff(s, "the voxel steps");
  std::int64_t offset = read_ptrdiff(s, "the offset of the first voxel");
  check_addresses(voxels, dims, steps, offset);
  // The first budget check assumed one copy, as the steps were not known yet; steps out of the
  // usual order need room for a second.
  check_budget(voxels, standard_steps(dims, steps) ? 1 : 2, sizeof(T), dims);
  volume_geometry geometry = geometry_from(m, name);

  T* first = nullptr;
  std::shared_ptr<void> memory = imaging::detail::allocate<T>(voxels, first);
  // Back to the first run. The steps and offset after the runs have been read, so nothing more is
  // taken from the stream afterwards.
  s.seek(runs_start);
  read_runs<T>(s, voxels, first);
  return {make_volume<T>(std::move(memory), first + offset, dims, steps), geometry};
}

// In v3m the transform comes before the voxels, unlike in v3i, so the matrix is read here and
// passed on. It is turned into a geometry, with any warning, after the runs have proved sound.
loaded_volume read_v3m(byte_source& s, const std::string& name)
{
  std::int16_t version = read_short(s, "the file version");
  if (version != 1) refuse("unknown file version " + std::to_string(version));
  std::uint32_t dims[4];
  for (auto& d : dims) d = read_unsigned(s, "the volume's size");
  pixel_format f = format_from_code(read_int32(s, "the pixel format"));
  if (!v3m_allows(f)) refuse(std::string("pixel format ") + imaging::name(f) + " is not one that v3m files hold");
  matrix4 m = read_transform(s);
  std::uint64_t voxels = checked_size(dims);
  if (voxels == 0) refuse("the volume has no voxels (" + size_text(dims) + ")");
  std::int16_t runs_version = read_short(s, "the voxel runs' version");
  if (runs_version != 1) refuse("unknown voxel runs version " + std::to_string(runs_version));
  return visit_pixel_type(f, [&](auto tag) { return read_v3m_voxels<decltype(tag)>(s, name, dims, voxels, m); });
}

std::optional<loaded_volume> read_stream(byte_source& s, const std::string& name)
{
  // Used in the messages: until the magic number is known, a failure names both formats.
  const char* kind = "v3i or v3m";
  try {
    unsigned char head[sizeof stream_header];
    s.read(head, sizeof head, "the stream header");
    if (std::memcmp(head, stream_header, sizeof head) != 0) refuse("no VXL binary stream header");
    std::uint32_t magic = read_unsigned(s, "the magic number");
    if (magic == v3i_magic) {
      kind = "v3i";
      return read_v3i(s, name);
    }
    if (magic == v3m_magic) {
      kind = "v3m";
      return read_v3m(s, name);
    }
    refuse("unknown magic number " + std::to_string(magic));
  } catch (const refusal& r) {
    // The place where refusals from the readers end. Voxel memory they had allocated is released
    // as the exception passes through them.
    io_detail::report(name, std::string("cannot read ") + kind + " file: " + r.reason);
  } catch (const std::bad_alloc&) {
    io_detail::note_out_of_memory();
    io_detail::report(name, std::string("cannot read ") + kind + " file: not enough memory");
  }
  return std::nullopt;
}

// ---- writing ---------------------------------------------------------------------------

template <class T, class F> void for_each_voxel(const view3d<T>& v, F&& fn)
{
  // A contiguous view is walked by pointer, which gives the same order as the loops below: i
  // fastest, then j, k and plane. The writers depend on that order, because put_contiguous_steps
  // describes it whatever the steps of the view in memory are.
  if (v.is_contiguous()) {
    const T* p = v.origin_ptr();
    for (std::size_t e = 0, n = v.size(); e < n; ++e) fn(p[e]);
    return;
  }
  for (unsigned p = 0; p < v.nplanes(); ++p)
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) fn(v(i, j, k, p));
}

// The counterpart of read_value; both must choose between raw bytes and the integer encoding by
// is_raw.
template <class T> void put_value(byte_sink& o, T v)
{
  if constexpr (is_raw<T>()) {
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    from_little_endian(b, 1, sizeof v);  // the same swap either way
    o.write(b, sizeof b);
  } else {
    put_signed(o, std::int64_t(v));
  }
}

void put_header(byte_sink& o, std::uint32_t magic)
{
  o.write(stream_header, sizeof stream_header);
  put_unsigned(o, magic);
}

// World (metres) to voxel: the inverse of voxel to world in millimetres, times 1000. Voxel to
// world is D W (direction times the widths on the diagonal), so its inverse is W^-1 D^-1.
void put_transform(byte_sink& o, const volume_geometry& g)
{
  // Decides the form code alone; the 16 numbers are written in either case.
  const bool zoom_only = g.has_identity_direction();
  double d[3][3], inv[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) d[r][c] = g.direction_at(r, c);
  invert(d, inv);
  put_signed(o, 2);                  // version
  put_signed(o, zoom_only ? 2 : 5);  // zoom only (with a translation), or affine
  for (int r = 0; r < 3; ++r) {
    // The inverse widths stand on the left of the product, so row r is divided by width r. A width
    // of 2 mm with identity direction gives 500, which geometry_from turns back into 2.
    const double w = g.widths[std::size_t(r)];
    // 1000 / w rather than 1000 * (1 / w): widths written so read back exactly.
    for (int c = 0; c < 3; ++c) put_double(o, inv[r][c] == 0 ? 0.0 : inv[r][c] * 1000.0 / w);
    // Origin and width are both in millimetres, so the result is in voxels and needs no factor of
    // 1000: origin 10 and width 2 give -5.
    const double t = -(inv[r][0] * g.origin[0] + inv[r][1] * g.origin[1] + inv[r][2] * g.origin[2]) / w;
    put_double(o, t == 0 ? 0.0 : t);  // no negative zero
  }
  // The last row of a 4 x 4 matrix for a transform without perspective.
  for (int c = 0; c < 4; ++c) put_double(o, c < 3 ? 0.0 : 1.0);
}

void put_contiguous_steps(byte_sink& o, const view3d_base& v)
{
  std::int64_t step = 1;
  for (std::uint64_t d : {v.ni(), v.nj(), v.nk(), v.nplanes()}) {
    put_signed(o, step);
    step *= std::int64_t(d);
  }
}

// Writes the voxels of the view, not its underlying memory, so the element count is v.size() and
// the offset 0 even for a view into a larger block.
template <class T> void put_v3i_chunk(byte_sink& o, const view3d<T>& v)
{
  put_signed(o, 2);  // pointer record version
  put_bool(o, true);  // first time this chunk is written
  put_unsigned(o, 1);  // its id
  put_bool(o, true);  // not null
  put_signed(o, 2);  // chunk version
  put_signed(o, format_code(format_of<T>()));
  put_unsigned(o, v.size());
  if constexpr (sizeof(T) == 1) {
    // No packed integers follow. read_chunk_values consumes this flag for single bytes too, so it
    // cannot be left out.
    put_bool(o, false);
    for_each_voxel(v, [&](T x) { o.put(static_cast<unsigned char>(x)); });
  } else if constexpr (std::is_floating_point_v<T>) {
    // Floating values follow raw, without a byte count, which the reader does not look for in
    // these types.
    put_bool(o, true);
    for_each_voxel(v, [&](T x) { put_value(o, x); });
  } else {
    put_bool(o, true);
    // The byte count comes before the values, so a first pass adds up their encoded lengths. It
    // must match what put_signed writes in the second pass, or the reader refuses the file.
    std::uint64_t bytes = 0;
    for_each_voxel(v, [&](T x) { bytes += signed_length(std::int64_t(x)); });
    put_unsigned(o, bytes);
    for_each_voxel(v, [&](T x) { put_signed(o, std::int64_t(x)); });
  }
  put_signed(o, 0);  // offset of the first voxel
}

template <class T> void put_v3i(byte_sink& o, const view3d<T>& v, const volume_geometry& geometry)
{
  put_header(o, v3i_magic);
  put_signed(o, 1);  // file version
  put_string(o, class_name(format_of<T>()));
  put_signed(o, 1);  // image version
  put_signed(o, 1);  // view version
  for (std::uint64_t d : {v.ni(), v.nj(), v.nk(), v.nplanes()}) put_unsigned(o, d);
  put_contiguous_steps(o, v);
  // A volume without voxels has neither chunk nor offset; the transform follows the steps
  // directly.
  if (v.size()) put_v3i_chunk(o, v);
  put_transform(o, geometry);
}

// The values of v written as type W (the same values, W wide enough).
template <class W, class T> void put_v3m(byte_sink& o, const view3d<T>& v, const volume_geometry& geometry)
{
  put_header(o, v3m_magic);
  put_signed(o, 1);  // file version
  for (std::uint64_t d : {v.ni(), v.nj(), v.nk(), v.nplanes()}) put_unsigned(o, d);
  put_signed(o, format_code(format_of<W>()));
  put_transform(o, geometry);
  if (!v.size()) return;
  put_signed(o, 1);  // runs version
  // open is false until the first voxel has started a run. The values 5 5 5 0 are written as (5,
  // 3) and (0, 1), the second after the loop.
  bool open = false;
  T value{};
  std::uint64_t length = 0;
  for_each_voxel(v, [&](T x) {
    // Bitwise comparison keeps NaNs and signed zeros as they were.
    if (open && std::memcmp(&x, &value, sizeof x) == 0) {
      ++length;
      return;
    }
    if (open) {
      put_value(o, W(value));
      put_unsigned(o, length);
    }
    open = true;
    value = x;
    length = 1;
  });
  // The last run is still pending when the voxels end. There is one, since a volume without voxels
  // has returned above.
  put_value(o, W(value));
  put_unsigned(o, length);
  put_contiguous_steps(o, v);
  put_signed(o, 0);  // offset of the first voxel
}

// Runs put between opening and closing the file, and reports failures for both formats. The
// geometry and size are tested before fopen, so a refused volume leaves an existing file at path
// untouched.
template <class Put>
bool write_file(const std::string& path, const char* kind, const view3d_base& volume,
                const volume_geometry& geometry, Put&& put)
{
  auto fail = [&](const std::string& why) {
    std::cerr << path << ": cannot write " << kind << " file: " << why << std::endl;
    return false;
  };
  for (double w : geometry.widths)
    if (!std::isfinite(w) || !(w > 0)) return fail("voxel widths must be finite and positive");
  if (!geometry.is_finite()) return fail("the origin and direction must be finite numbers");
  if (!geometry.has_orthonormal_direction()) return fail("the direction's axes are not unit vectors at right angles");
  // v3i counts its elements in 32 bits: 2048 x 2048 x 2048 voxels are already twice as many as
  // fit.
  if (volume.size() > std::numeric_limits<std::uint32_t>::max()) return fail("too many voxels for the format");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  bool ok = true;
  std::string why;
  try {
    byte_sink o(f);
    put(o);
    // The result of the writing is known here, once the sink has passed on what it still holds.
    ok = o.flush();
    if (!ok) why = std::strerror(errno);
  } catch (const std::bad_alloc&) {
    ok = false;
    why = "not enough memory";
  }
  // Closing can fail on the last buffered bytes. An earlier failure keeps its own reason.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    why = std::strerror(errno);
  }
  if (!ok) {
    // Removes the partial file, so that it is not taken for a volume later. What stood at path
    // before was already lost when it was opened for writing.
    std::remove(path.c_str());
    return fail(why);
  }
  return true;
}

}  // namespace

// ---- public ------------------------------------------------------------------------------

bool is_v3i_header(const unsigned char* head, std::size_t n)
{
  // 11 bytes are the 6 of the stream header and the 5 of the magic number; a shorter head is not
  // looked at.
  return n >= 11 && std::memcmp(head, stream_header, 6) == 0 && std::memcmp(head + 6, v3i_magic_bytes, 5) == 0;
}

bool is_v3m_header(const unsigned char* head, std::size_t n)
{
  return n >= 11 && std::memcmp(head, stream_header, 6) == 0 && std::memcmp(head + 6, v3m_magic_bytes, 5) == 0;
}

std::optional<loaded_volume> read_v3_volume(const unsigned char* data, std::size_t size, const std::string& name)
{
  byte_source s(data, size);
  return read_stream(s, name);
}

std::optional<loaded_volume> read_v3_volume(const std::string& path)
{
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec) {
    std::cerr << path << ": cannot open: " << ec.message() << std::endl;
    return std::nullopt;
  }
  // Directories, pipes and devices are turned away, as the reader needs a length known from the
  // start for its checks of what is left.
  if (!std::filesystem::is_regular_file(status)) {
    std::cerr << path << ": cannot read v3i or v3m file: not a regular file" << std::endl;
    return std::nullopt;
  }
  std::uintmax_t length = std::filesystem::file_size(path, ec);
  // When the size cannot be had, the file is not opened, so both failures meet in one message
  // below.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(ec ? nullptr : std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    std::cerr << path << ": cannot open: " << (ec ? ec.message() : std::strerror(errno)) << std::endl;
    return std::nullopt;
  }
  // read_stream handles its own failures; this covers an allocation failing while s is being set
  // up, before read_stream runs.
  try {
    byte_source s(f.get(), length);
    return read_stream(s, path);
  } catch (const std::bad_alloc&) {
    io_detail::note_out_of_memory();
    io_detail::report(path, "cannot read v3i or v3m file: not enough memory");
    return std::nullopt;
  }
}

bool write_v3i(const view3d_base& volume, const volume_geometry& geometry, const std::string& path)
{
  return visit_pixel_type(volume.format(), [&](auto tag) {
    using T = decltype(tag);
    // The cast holds because T was chosen by the volume's own format.
    const auto& v = static_cast<const view3d<T>&>(volume);
    return write_file(path, "v3i", volume, geometry, [&](byte_sink& o) { put_v3i(o, v, geometry); });
  });
}

bool write_v3m(const view3d_base& volume, const volume_geometry& geometry, const std::string& path)
{
  if (!v3m_allows(volume.format())) {
    std::cerr << path << ": cannot write v3m file: it holds bytes, 16- and 32-bit signed integers, float and double, not "
              << imaging::name(volume.format()) << std::endl;
    return false;
  }
  return visit_pixel_type(volume.format(), [&](auto tag) {
    using T = decltype(tag);
    const auto& v = static_cast<const view3d<T>&>(volume);
    return write_file(path, "v3m", volume, geometry, [&](byte_sink& o) { put_v3m<T>(o, v, geometry); });
  });
}

// v3m has no unsigned 16-bit type, so wide labels are written as int32, which holds each value up
// to 65535. They go to write_file directly, since the format test in the overload above would
// refuse the view's own type.
bool write_v3m(const label_volume& labels, const volume_geometry& geometry, const std::string& path)
{
  if (!labels.wide()) return write_v3m(labels.bytes(), geometry, path);
  const view3d<std::uint16_t>& v = labels.words();
  return write_file(path, "v3m", v, geometry, [&](byte_sink& o) { put_v3m<std::int32_t>(o, v, geometry); });
}

}  // namespace imaging
