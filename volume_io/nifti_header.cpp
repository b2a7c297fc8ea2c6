// NIfTI-1 and NIfTI-2 headers: the fields by their offsets in the published layouts (348 and 540
// bytes), the placements they give, and headers for saved labels.

#include "volume_io/nifti_header.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "volume_io/files.h"

namespace imaging::io_detail {

namespace {

// Reads numbers out of a header in the byte order that parse_nifti_header found. Nothing here
// checks bounds, so the caller must first know that the header is long enough for the largest
// offset it asks for. It holds a reference, so the bytes must outlive it.
struct reader {
  const std::vector<unsigned char>& h;
  bool le;
  std::uint64_t bytes(std::size_t at, int n) const
  {
    std::uint64_t v = 0;
    // The value is put together from its lowest byte up, so the host's own byte order plays no
    // part. Big-endian bytes 01 5C with n = 2: b = 0 takes the second byte, 5C, and b = 1 puts 01
    // above it, giving 0x015C = 348.
    for (int b = 0; b < n; ++b) v |= std::uint64_t(h[at + std::size_t(le ? b : n - 1 - b)]) << (8 * b);
    return v;
  }
  // The narrowing cast brings back the sign: FF FF is read as 65535 and becomes -1.
  std::int16_t i16(std::size_t at) const { return std::int16_t(bytes(at, 2)); }
  std::int32_t i32(std::size_t at) const { return std::int32_t(bytes(at, 4)); }
  std::int64_t i64(std::size_t at) const { return std::int64_t(bytes(at, 8)); }
  double f32(std::size_t at) const
  {
    const std::uint32_t bits = std::uint32_t(bytes(at, 4));
    float f = 0;
    // Copying the bits is the defined way to see them as a float; a pointer cast would break the
    // aliasing rules.
    std::memcpy(&f, &bits, 4);
    return double(f);
  }
  double f64(std::size_t at) const
  {
    const std::uint64_t bits = bytes(at, 8);
    double d = 0;
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

// Little-endian writes into a header being made.
struct writer {
  // Held by reference and never grown: the vector must already have its full size before the first
  // write.
  std::vector<unsigned char>& h;
  void bytes(std::size_t at, std::uint64_t v, int n)
  {
    // Stores the low n bytes and drops the rest without notice. Negative values come out right,
    // since -1 is all ones at every width, but a size above 32767 would not survive i16;
    // nifti_label_header goes to version 2 for those.
    for (int b = 0; b < n; ++b) h[at + std::size_t(b)] = static_cast<unsigned char>(v >> (8 * b));
  }
  void i16(std::size_t at, std::int64_t v) { bytes(at, std::uint64_t(v), 2); }
  void i32(std::size_t at, std::int64_t v) { bytes(at, std::uint64_t(v), 4); }
  void i64(std::size_t at, std::int64_t v) { bytes(at, std::uint64_t(v), 8); }
  void f32(std::size_t at, double v)
  {
    const float f = float(v);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    bytes(at, bits, 4);
  }
  void f64(std::size_t at, double v)
  {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    bytes(at, bits, 8);
  }
  // Copies exactly n bytes, zeros among them, because the magic strings have a zero inside and
  // strlen would stop there.
  void text(std::size_t at, const char* s, std::size_t n) { std::memcpy(h.data() + at, s, n); }
};

// The header's first four bytes as a number in the given byte order; needs at least four bytes.
// 348 is 0x0000015C, and read in the wrong order it becomes 0x5C010000, which is no header size,
// so this word tells the byte order as well as the version.
std::uint32_t first_word(const std::vector<unsigned char>& h, bool le)
{
  // The byte that goes to the top is made unsigned before its shift; as a plain int, a value of
  // 128 or more shifted by 24 would not fit.
  return le ? std::uint32_t(h[0] | h[1] << 8 | h[2] << 16 | std::uint32_t(h[3]) << 24)
            : std::uint32_t(std::uint32_t(h[0]) << 24 | h[1] << 16 | h[2] << 8 | h[3]);
}

// A 3 x 4 RAS matrix: the voxel axes' columns and the offset.
struct affine {
  double m[3][4] = {};
};

// The qform's matrix: a rotation from the quaternion, each column scaled by its voxel width and
// the third also by the sign of qfac. Bad numbers are not refused here but carried into the
// matrix, where geometry_of turns them away.
affine qform_affine(const nifti_placement& p)
{
  double b = p.quatern[0], c = p.quatern[1], d = p.quatern[2];
  // The header keeps only b, c and d; a follows from the unit length. With b = c = 0 and d = 0.6,
  // a2 is 0.64 and a is 0.8, so r[0][0] = 0.64 - 0.36 = 0.28 and r[1][0] = 2 * 0.6 * 0.8 = 0.96.
  double a2 = 1.0 - (b * b + c * c + d * d);
  double a = 0;
  // Rounding can push a2 slightly below 0 for a half turn, and its root would then be NaN.
  if (a2 < 1e-7) {
    // A quaternion of length 1 or more: a is 0 and b, c, d are scaled to unit length.
    const double s = std::sqrt(b * b + c * c + d * d);
    // Without this scaling the matrix would no longer be a pure rotation, and the excess length
    // would end up in the voxel widths.
    if (s > 0) b /= s, c /= s, d /= s;
  } else {
    a = std::sqrt(a2);
  }
  const double r[3][3] = {{a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c)},
                          {2 * (b * c + a * d), a * a + c * c - b * b - d * d, 2 * (c * d - a * b)},
                          {2 * (b * d - a * c), 2 * (c * d + a * b), a * a + d * d - c * c - b * b}};
  double w[3];
  // A width of 0 counts as 1 so that the column keeps a direction, and a negative one loses its
  // sign: only qfac may mirror an axis.
  for (int e = 0; e < 3; ++e) w[e] = p.pixdim[std::size_t(e)] == 0 ? 1.0 : std::fabs(p.pixdim[std::size_t(e)]);
  w[2] *= p.qfac < 0 ? -1.0 : 1.0;
  affine out;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) out.m[row][col] = r[row][col] * w[col];
    out.m[row][3] = p.qoffset[std::size_t(row)];
  }
  return out;
}

affine sform_affine(const nifti_placement& p)
{
  affine out;
  // srow holds the three rows one after another, four values each, the offset last: srow[7] is the
  // y offset.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 4; ++col) out.m[row][col] = p.srow[std::size_t(4 * row + col)];
  return out;
}

// The LPS geometry of a RAS matrix; empty when its axes are not usable.
std::optional<volume_geometry> geometry_of(const affine& a)
{
  // Each column is split into its length, the voxel width, and its unit direction. RAS and LPS
  // differ in the sign of x and y, so the first two rows are negated. A column (-2, 0, 0) gives
  // width 2 and direction (1, 0, 0). For an sform the widths thus come from the matrix, not from
  // pixdim.
  volume_geometry g;
  for (int col = 0; col < 3; ++col) {
    double len = 0;
    for (int row = 0; row < 3; ++row) len += a.m[row][col] * a.m[row][col];
    len = std::sqrt(len);
    // Also keeps a column of zeros from being divided by its length below.
    if (!(std::isfinite(len) && len > 0)) return std::nullopt;
    g.widths[std::size_t(col)] = len;
    for (int row = 0; row < 3; ++row)
      g.direction[std::size_t(3 * row + col)] = (row < 2 ? -1.0 : 1.0) * a.m[row][col] / len;
  }
  for (int row = 0; row < 3; ++row) g.origin[std::size_t(row)] = (row < 2 ? -1.0 : 1.0) * a.m[row][3];
  // Catches what the column lengths cannot show: an offset that is not finite, and sheared axes.
  if (!g.is_finite() || !g.has_orthonormal_direction()) return std::nullopt;
  return g;
}

const char* code_name(int code)
{
  switch (code) {
    case 1: return "scanner";
    case 2: return "aligned";
    case 3: return "Talairach";
    case 4: return "MNI template";
    case 5: return "template";
    default: return "unknown";
  }
}

// Names a form for the warning lines, as in "qform (code 1, scanner)".
std::string described(const char* form, int code)
{
  std::ostringstream s;
  s << form << " (code " << code << ", " << code_name(code) << ")";
  return s.str();
}

// How far apart two placements put the corners of a box of n voxels, in millimetres.
double corner_distance(const volume_geometry& a, const volume_geometry& b, const std::array<std::int64_t, 8>& dim)
{
  // The gap between two placements that are linear in i, j and k is linear too, so its length is
  // greatest at a corner of the box and eight points are enough.
  double most = 0;
  for (int corner = 0; corner < 8; ++corner) {
    // The low three bits of corner choose the first or last voxel on each axis: corner 5 is the
    // last i, the first j and the last k. A size of 0 or less is treated as 1, so the index never
    // goes below 0.
    const double i = (corner & 1) ? double(std::max<std::int64_t>(dim[1], 1) - 1) : 0.0;
    const double j = (corner & 2) ? double(std::max<std::int64_t>(dim[2], 1) - 1) : 0.0;
    const double k = (corner & 4) ? double(std::max<std::int64_t>(dim[3], 1) - 1) : 0.0;
    const point3d p = a.world_of(i, j, k), q = b.world_of(i, j, k);
    most = std::max(most, std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z)));
  }
  return most;
}

// Equal up to what storing as 32-bit floats may change. The tests are written as "not within", so
// that a NaN counts as different.
bool same_geometry(const volume_geometry& a, const volume_geometry& b)
{
  for (std::size_t d = 0; d < 3; ++d) {
    if (!(std::fabs(a.widths[d] - b.widths[d]) <= 1e-5 * std::max(a.widths[d], b.widths[d]))) return false;
    // The allowance is 0.001, or a millionth of a's origin where that is more: 0.005 for an origin
    // of 5000.
    if (!(std::fabs(a.origin[d] - b.origin[d]) <= std::max(1e-3, 1e-6 * std::fabs(a.origin[d])))) return false;
  }
  return direction_difference(a, b) <= 1e-4;
}

}  // namespace

std::vector<unsigned char> read_nifti_head(const std::string& path)
{
  std::vector<unsigned char> head(540);
  // gzopen also reads files that are not gzip, passing their bytes through, so one path serves
  // both.
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return {};
  const int got = gzread(gz, head.data(), unsigned(head.size()));
  gzclose(gz);
  // gzread gives -1 on an error; that leaves an empty head, which parse_nifti_header reports as
  // cut short.
  head.resize(got > 0 ? std::size_t(got) : 0);
  return head;
}

bool is_nifti2_header(const std::vector<unsigned char>& head)
{
  if (head.size() < 540) return false;
  const bool sized = first_word(head, true) == 540 || first_word(head, false) == 540;
  // Four bytes are compared, the closing zero included. The size word alone is not enough here.
  return sized && (std::memcmp(head.data() + 4, "n+2\0", 4) == 0 || std::memcmp(head.data() + 4, "ni2\0", 4) == 0);
}

std::optional<nifti_fields> parse_nifti_header(const std::vector<unsigned char>& head, std::string& reason)
{
  // Version 1 reads nothing past byte 347, so this one check covers all its offsets; version 2
  // needs the longer check below before its own reads.
  if (head.size() < 348) {
    reason = "the header is cut short";
    return std::nullopt;
  }
  nifti_fields f;
  if (first_word(head, true) == 348 || first_word(head, true) == 540) f.little_endian = true;
  else if (first_word(head, false) == 348 || first_word(head, false) == 540) f.little_endian = false;
  else {
    reason = "not a NIfTI header";
    return std::nullopt;
  }
  const reader r{head, f.little_endian};
  f.version = first_word(head, f.little_endian) == 540 ? 2 : 1;
  nifti_placement& p = f.placement;
  p.version = f.version;
  if (f.version == 2) {
    if (head.size() < 540) {
      reason = "the header is cut short";
      return std::nullopt;
    }
    f.datatype = r.i16(12);
    f.bitpix = r.i16(14);
    for (std::size_t e = 0; e < 8; ++e) f.dim[e] = r.i64(16 + 8 * e);
    for (std::size_t e = 0; e < 8; ++e) f.pixdim[e] = r.f64(104 + 8 * e);
    f.vox_offset = double(r.i64(168));
    f.scl_slope = r.f64(176);
    f.scl_inter = r.f64(184);
    p.qform_code = r.i32(344);
    p.sform_code = r.i32(348);
    for (std::size_t e = 0; e < 3; ++e) p.quatern[e] = r.f64(352 + 8 * e);
    for (std::size_t e = 0; e < 3; ++e) p.qoffset[e] = r.f64(376 + 8 * e);
    for (std::size_t e = 0; e < 12; ++e) p.srow[e] = r.f64(400 + 8 * e);
    p.xyzt_units = r.i32(500);
  } else {
    f.datatype = r.i16(70);
    f.bitpix = r.i16(72);
    for (std::size_t e = 0; e < 8; ++e) f.dim[e] = r.i16(40 + 2 * e);
    for (std::size_t e = 0; e < 8; ++e) f.pixdim[e] = r.f32(76 + 4 * e);
    f.vox_offset = r.f32(108);
    f.scl_slope = r.f32(112);
    f.scl_inter = r.f32(116);
    // Read before the magic is known, and set back to 0 below when the header turns out to be
    // Analyze.
    p.xyzt_units = head[123];
    // Analyze headers have no magic, and their bytes there mean other things.
    const bool nifti = std::memcmp(head.data() + 344, "n+1\0", 4) == 0 || std::memcmp(head.data() + 344, "ni1\0", 4) == 0;
    if (nifti) {
      p.qform_code = r.i16(252);
      p.sform_code = r.i16(254);
      for (std::size_t e = 0; e < 3; ++e) p.quatern[e] = r.f32(256 + 4 * e);
      for (std::size_t e = 0; e < 3; ++e) p.qoffset[e] = r.f32(268 + 4 * e);
      for (std::size_t e = 0; e < 12; ++e) p.srow[e] = r.f32(280 + 4 * e);
    } else {
      p.xyzt_units = 0;
    }
  }
  // Only a negative pixdim[0] mirrors; 0 counts as 1.
  p.qfac = f.pixdim[0] < 0 ? -1.0 : 1.0;
  // Shifted by one: pixdim[0] is the qfac slot, so the voxel widths are entries 1 to 3.
  for (std::size_t e = 0; e < 3; ++e) p.pixdim[e] = f.pixdim[e + 1];
  return f;
}

std::string nifti_header_file(const std::string& path)
{
  const std::string ext = extension_of(path);
  // "a.img.gz" looks for "a.hdr", then "a.hdr.gz". When neither exists the path itself comes back,
  // so a result equal to the path does not prove that the file holds its own header.
  if (ext == ".img" || ext == ".img.gz") {
    const std::string stem = path.substr(0, path.size() - ext.size());
    if (file_length(stem + ".hdr")) return stem + ".hdr";
    if (file_length(stem + ".hdr.gz")) return stem + ".hdr.gz";
  }
  return path;
}

std::optional<nifti_reading> read_nifti_placement(const nifti_fields& fields)
{
  const nifti_placement& p = fields.placement;
  // An Analyze header always ends here, as its codes stay 0.
  if (p.qform_code <= 0 && p.sform_code <= 0) return std::nullopt;
  // Each form is empty either because its code is not above 0 or because its axes are unusable;
  // the branches below look at the code again to tell the two apart.
  const std::optional<volume_geometry> q = p.qform_code > 0 ? geometry_of(qform_affine(p)) : std::nullopt;
  const std::optional<volume_geometry> s = p.sform_code > 0 ? geometry_of(sform_affine(p)) : std::nullopt;
  nifti_reading out;
  if (s) {
    out.geometry = *s;
    // The header's own numbers travel with the geometry, so that placement_to_write can later give
    // them back unchanged. follows_sform records which of the two matrices the geometry came from,
    // and must match it.
    out.geometry.nifti = p;
    out.geometry.nifti->follows_sform = true;
    // An unusable qform brings no warning, since the sform is followed anyway.
    if (q && !same_geometry(*q, *s)) {
      std::ostringstream line;
      line.precision(3);
      line << "warning: the " << described("qform", p.qform_code) << " and the " << described("sform", p.sform_code)
           << " place the image up to " << corner_distance(*q, *s, fields.dim)
           << " mm apart; the views follow the sform, as the NIfTI standard reads it (so do nibabel, FSL and"
              " MRtrix; ITK-based tools follow the qform); saved labels keep both";
      out.disagreement = line.str();
    }
  } else if (q) {
    out.geometry = *q;
    out.geometry.nifti = p;
    out.geometry.nifti->follows_sform = false;
    // The sform came out empty, so a code above 0 means that its matrix was refused.
    if (p.sform_code > 0)
      out.disagreement = "warning: the " + described("sform", p.sform_code) +
                         " has no usable axes (not at right angles, or not finite); the views follow the " +
                         described("qform", p.qform_code) + "; saved labels keep both";
  } else {
    return std::nullopt;
  }
  return out;
}

// The reverse of geometry_of: the same sign change on x and y leads from LPS back to RAS. The
// sform takes the matrix as it is, while the qform needs it taken apart into a quaternion, widths
// and qfac.
nifti_placement placement_of(const volume_geometry& g)
{
  nifti_placement p;
  double r[3][3];
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) r[row][col] = (row < 2 ? -1.0 : 1.0) * g.direction_at(row, col);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) p.srow[std::size_t(4 * row + col)] = r[row][col] * g.widths[std::size_t(col)];
    p.srow[std::size_t(4 * row + 3)] = (row < 2 ? -1.0 : 1.0) * g.origin[std::size_t(row)];
    p.qoffset[std::size_t(row)] = p.srow[std::size_t(4 * row + 3)];
  }
  // A quaternion can hold only a rotation. A negative determinant means mirrored axes, so the
  // third column is negated and qfac = -1 remembers it; qform_affine multiplies it back. srow is
  // already filled by then and keeps the mirrored matrix.
  const double det = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) - r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                     r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
  p.qfac = det < 0 ? -1.0 : 1.0;
  if (det < 0)
    for (auto& row : r) row[2] = -row[2];
  double a, b, c, d;
  // Each branch takes the root for a component that is not small and divides the others by it,
  // which avoids dividing by nearly 0. The identity has t = 3, s = 4, a = 1 and b = c = d = 0. A
  // half turn about x, diagonal (1, -1, -1), has t = -1 and goes to the next branch: s = 4, b = 1,
  // a = 0.
  const double t = r[0][0] + r[1][1] + r[2][2];
  if (t > 0) {
    const double s = std::sqrt(t + 1) * 2;
    a = 0.25 * s, b = (r[2][1] - r[1][2]) / s, c = (r[0][2] - r[2][0]) / s, d = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double s = std::sqrt(1 + r[0][0] - r[1][1] - r[2][2]) * 2;
    a = (r[2][1] - r[1][2]) / s, b = 0.25 * s, c = (r[0][1] + r[1][0]) / s, d = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] > r[2][2]) {
    const double s = std::sqrt(1 + r[1][1] - r[0][0] - r[2][2]) * 2;
    a = (r[0][2] - r[2][0]) / s, b = (r[0][1] + r[1][0]) / s, c = 0.25 * s, d = (r[1][2] + r[2][1]) / s;
  } else {
    const double s = std::sqrt(1 + r[2][2] - r[0][0] - r[1][1]) * 2;
    a = (r[1][0] - r[0][1]) / s, b = (r[0][2] + r[2][0]) / s, c = (r[1][2] + r[2][1]) / s, d = 0.25 * s;
  }
  // Only b, c and d are stored, and qform_affine takes a as the positive root. Negating all four
  // gives the same rotation, so the signs are turned here; a itself is not used again.
  if (a < 0) b = -b, c = -c, d = -d;
  p.quatern = {b, c, d};
  p.pixdim = g.widths;
  p.qform_code = 1;
  p.sform_code = 1;
  p.xyzt_units = 2;  // millimetres
  p.follows_sform = true;
  return p;
}

nifti_placement placement_to_write(const volume_geometry& g)
{
  if (g.nifti) {
    const nifti_placement& p = *g.nifti;
    // The stored numbers are worked out again by the matrix that was followed. If the geometry has
    // changed since loading they no longer match it, and writing them would put the labels in the
    // old place.
    const std::optional<volume_geometry> followed =
        p.follows_sform ? geometry_of(sform_affine(p)) : geometry_of(qform_affine(p));
    if (followed && same_geometry(*followed, g)) return p;
  }
  nifti_placement made = placement_of(g);
  // Labels keep the image's NIfTI version even when its placement is made anew.
  if (g.nifti) made.version = g.nifti->version;
  return made;
}

std::vector<unsigned char> nifti_label_header(const unsigned (&n)[3], const nifti_placement& p, bool pair, bool wide)
{
  const int datatype = wide ? 512 : 2, bitpix = wide ? 16 : 8;
  // A size such as 40000 does not fit the signed 16-bit dim of version 1, so it forces version 2
  // whatever the image was.
  const bool two = p.version == 2 || n[0] > 32767 || n[1] > 32767 || n[2] > 32767;
  // All fields start at 0, so those not written below read as unset.
  std::vector<unsigned char> h(two ? 540 : 348, 0);
  writer w{h};
  // The first entry carries qfac, where parse_nifti_header looks for it.
  double pixdim[8] = {p.qfac < 0 ? -1.0 : 1.0, p.pixdim[0], p.pixdim[1], p.pixdim[2], 1, 1, 1, 1};
  const std::int64_t dim[8] = {3, n[0], n[1], n[2], 1, 1, 1, 1};
  if (two) {
    w.i32(0, 540);
    // The string is split nowhere by its inner zero because the length, 8, is passed along.
    w.text(4, pair ? "ni2\0\r\n\032\n" : "n+2\0\r\n\032\n", 8);
    w.i16(12, datatype);
    w.i16(14, bitpix);
    for (std::size_t e = 0; e < 8; ++e) w.i64(16 + 8 * e, dim[e]);
    for (std::size_t e = 0; e < 8; ++e) w.f64(104 + 8 * e, pixdim[e]);
    // 540 bytes of header and the 4 added at the end put the voxels at 544; in a pair they start
    // their own file, at 0.
    w.i64(168, pair ? 0 : 544);
    // Slope 1 and intercept 0 make the stored numbers the label values themselves.
    w.f64(176, 1.0);
    w.f64(184, 0.0);
    w.i32(344, p.qform_code);
    w.i32(348, p.sform_code);
    for (std::size_t e = 0; e < 3; ++e) w.f64(352 + 8 * e, p.quatern[e]);
    for (std::size_t e = 0; e < 3; ++e) w.f64(376 + 8 * e, p.qoffset[e]);
    for (std::size_t e = 0; e < 12; ++e) w.f64(400 + 8 * e, p.srow[e]);
    w.i32(500, p.xyzt_units);
  } else {
    w.i32(0, 348);
    w.text(38, "r", 1);  // regular, as Analyze readers expect
    for (std::size_t e = 0; e < 8; ++e) w.i16(40 + 2 * e, dim[e]);
    w.i16(70, datatype);
    w.i16(72, bitpix);
    for (std::size_t e = 0; e < 8; ++e) w.f32(76 + 4 * e, pixdim[e]);
    // 348 + 4, as for version 2 above.
    w.f32(108, pair ? 0 : 352);
    w.f32(112, 1.0);
    w.f32(116, 0.0);
    h[123] = static_cast<unsigned char>(p.xyzt_units);
    w.i16(252, p.qform_code);
    w.i16(254, p.sform_code);
    for (std::size_t e = 0; e < 3; ++e) w.f32(256 + 4 * e, p.quatern[e]);
    for (std::size_t e = 0; e < 3; ++e) w.f32(268 + 4 * e, p.qoffset[e]);
    for (std::size_t e = 0; e < 12; ++e) w.f32(280 + 4 * e, p.srow[e]);
    w.text(344, pair ? "ni1\0" : "n+1\0", 4);
  }
  // Brings the header to 352 or 544 bytes, exactly the offset written above, so the voxels must
  // follow it directly.
  if (!pair) h.resize(h.size() + 4, 0);  // no extensions
  return h;
}

}  // namespace imaging::io_detail
