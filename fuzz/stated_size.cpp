/*
 * Reads image headers straight from a byte buffer and reports the size of the first volume they
 * state. The caller names the format family, and stated_size_of hands the bytes to that family's
 * parser. Binary formats pick numbers from fixed offsets with rd16, rd32 and rd64, while text
 * formats are cut into lines and words whose counts are judged by size_token and of_tokens. A bare
 * `return {}` means `unknown`, the default kind, and is the way out for whatever a parser does not
 * follow; `invalid` is kept for counts or data lengths that contradict themselves. Nothing is kept
 * between calls.
 */
#include "fuzz/stated_size.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

namespace welk_fuzz {

namespace {

using u8 = unsigned char;

// Assembles the value byte by byte, so neither alignment nor the host's byte order matters. The
// caller must have checked that four bytes are there. Bytes 5c 01 00 00 give 348 when le is true.
std::uint32_t rd32(const u8* p, bool le)
{
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24
            : std::uint32_t(p[3]) | std::uint32_t(p[2]) << 8 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[0]) << 24;
}

std::uint16_t rd16(const u8* p, bool le) { return le ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[1] | p[0] << 8); }

std::uint64_t rd64(const u8* p, bool le)
{
  std::uint64_t v = 0;
  // b counts from the least significant byte, which is p[0] in little-endian data and p[7] in
  // big-endian data.
  for (int b = 0; b < 8; ++b) v |= std::uint64_t(p[le ? b : 7 - b]) << (8 * b);
  return v;
}

stated_size of_size(std::uint64_t ni, std::uint64_t nj, std::uint64_t nk)
{
  stated_size s;
  s.kind = stated_size::size;
  s.n = {ni, nj, nk};
  return s;
}

// For the kinds without a size; n stays at 1, 1, 1 and carries no meaning.
stated_size of_kind(stated_size::kind_t k)
{
  stated_size s;
  s.kind = k;
  return s;
}

std::string trim(const std::string& s)
{
  // Both searches give npos for a blank string, so b has to be tested before e is used. Stripping
  // the carriage return lets CRLF files parse like LF ones.
  std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string lower(std::string s)
{
  // std::tolower is undefined for negative values, which a plain char above 0x7f may be, hence the
  // cast.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> words(const std::string& s)
{
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Splits the whole buffer, including any pixel data behind the header. Empty lines are kept, since
// nrrd ends its header at one, but a final newline adds no extra line: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines_of(const u8* data, std::size_t size)
{
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && data[end] != '\n') ++end;
    lines.emplace_back(reinterpret_cast<const char*>(data + at), end - at);
    at = end + 1;
  }
  return lines;
}

// One size of an axis as text: a whole positive number, or else what the token says about the header.
enum class token_kind { number, other_number, not_a_size };
// Sets value only for a run of digits, with an optional plus sign. "64" is a number, "0", "-3",
// "4x" and "nan" are not sizes, and "4.0" is left open.
token_kind size_token(const std::string& t, std::uint64_t& value)
{
  std::size_t at = t[0] == '+' ? 1 : 0;
  // Eighteen digits always fit in 64 bits. Longer runs fall through to strtod and end up as
  // other_number.
  if (at < t.size() && t.size() - at <= 18 && std::all_of(t.begin() + std::ptrdiff_t(at), t.end(), ::isdigit)) {
    value = std::strtoull(t.c_str() + at, nullptr, 10);
    return value > 0 ? token_kind::number : token_kind::not_a_size;
  }
  // Has to come before strtod, which would read "-3" in full and class it as left open.
  if (t[0] == '-' && t.size() > 1 && std::all_of(t.begin() + 1, t.end(), ::isdigit)) return token_kind::not_a_size;
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (end && *end == '\0' && std::isfinite(d)) return token_kind::other_number;  // 4.0, 1e2: left open
  return token_kind::not_a_size;
}

// The sizes given by `tokens` for `rank` axes.
stated_size of_tokens(const std::vector<std::string>& tokens, std::size_t rank)
{
  // Too few sizes contradict the rank, while surplus ones are left open because readers may differ
  // on them.
  if (tokens.size() < rank) return of_kind(stated_size::invalid);
  if (tokens.size() > rank) return {};
  stated_size s = of_size(1, 1, 1);
  for (std::size_t d = 0; d < rank; ++d) {
    std::uint64_t v = 0;
    switch (size_token(tokens[d], v)) {
      case token_kind::number:
        // Axes past the third are checked but not stored: "64 64 30 5" with rank 4 gives 64, 64,
        // 30. With rank 2, nk keeps its 1.
        if (d < 3) s.n[d] = v;
        break;
      case token_kind::other_number: return {};
      case token_kind::not_a_size: return of_kind(stated_size::invalid);
    }
  }
  return s;
}

// The leading header length, 348 for NIfTI-1 and Analyze or 540 for NIfTI-2, also reveals the byte
// order: the order in which it reads correctly is used for the other fields.
stated_size nifti(const u8* d, std::size_t size)
{
  if (size < 348) return {};
  for (bool le : {true, false}) {
    if (rd32(d, le) == 348) {
      // The count of axes comes first and the sizes follow it, as signed 16-bit numbers. The cast
      // restores the sign, so 0xffff becomes -1 and is turned down instead of passing as 65535.
      const int rank = std::int16_t(rd16(d + 40, le));
      if (rank < 1 || rank > 7) return {};
      stated_size s = of_size(1, 1, 1);
      for (int a = 1; a <= rank; ++a) {
        const int v = std::int16_t(rd16(d + 40 + 2 * a, le));
        if (v <= 0) return of_kind(stated_size::invalid);
        if (a <= 3) s.n[std::size_t(a - 1)] = std::uint64_t(v);
      }
      return s;
    }
    if (size >= 540 && rd32(d, le) == 540) {
      // The same layout with 64-bit fields, starting at byte 16.
      const std::int64_t rank = std::int64_t(rd64(d + 16, le));
      if (rank < 1 || rank > 7) return {};
      stated_size s = of_size(1, 1, 1);
      for (int a = 1; a <= rank; ++a) {
        const std::int64_t v = std::int64_t(rd64(d + 16 + 8 * std::size_t(a), le));
        if (v <= 0) return of_kind(stated_size::invalid);
        if (a <= 3) s.n[std::size_t(a - 1)] = std::uint64_t(v);
      }
      return s;
    }
  }
  return {};
}

// The word at byte 252 must match one of two values; the byte order in which it does is then used
// for the three unsigned 16-bit sizes at the start.
stated_size gipl(const u8* d, std::size_t size)
{
  if (size < 256) return {};
  for (bool le : {false, true}) {
    const std::uint32_t m = rd32(d + 252, le);
    if (m != 0xefffe9b0u && m != 0x2ae389b8u) continue;
    std::uint64_t n[3];
    for (int a = 0; a < 3; ++a) {
      n[a] = rd16(d + 2 * a, le);
      if (n[a] == 0) return of_kind(stated_size::invalid);
    }
    return of_size(n[0], n[1], n[2]);
  }
  return {};
}

stated_size meta(const u8* d, std::size_t size)
{
  std::map<std::string, std::string> keys;
  bool ended = false;
  for (const std::string& raw : lines_of(d, size)) {
    const std::string line = trim(raw);
    if (line.empty()) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return {};
    const std::string key = trim(line.substr(0, eq));
    // A known key in another letter case gives `unknown`, because whether a reader would honour it
    // is not settled here. The same goes for a repeated key below.
    for (const char* known : {"NDims", "DimSize", "ElementDataFile", "ObjectType"})
      if (lower(key) == lower(known) && key != known) return {};
    if (keys.count(key)) return {};
    // The reader skips every separator and blank before a value: "NDims ==3" states 3.
    std::string value = line.substr(eq + 1);
    value.erase(0, std::min(value.size(), value.find_first_not_of(" \t=:")));
    keys[key] = trim(value);
    // This key closes the header; lines after it may be pixel data and must not be parsed as keys.
    if (key == "ElementDataFile") {
      ended = true;
      break;
    }
  }
  if (!ended || !keys.count("NDims") || !keys.count("DimSize")) return {};
  std::uint64_t rank = 0;
  const auto r = words(keys["NDims"]);
  // An empty or many-worded NDims is left open, whereas a single word such as "0" makes the header
  // invalid.
  if (r.size() != 1) return {};
  switch (size_token(r[0], rank)) {
    case token_kind::number: break;
    case token_kind::other_number: return {};
    case token_kind::not_a_size: return of_kind(stated_size::invalid);
  }
  if (rank > 10) return {};
  return of_tokens(words(keys["DimSize"]), std::size_t(rank));
}

stated_size nrrd(const u8* d, std::size_t size)
{
  const auto lines = lines_of(d, size);
  if (lines.empty() || lines[0].rfind("NRRD", 0) != 0) return {};
  std::map<std::string, std::string> fields;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    std::string line = lines[l];
    // Done before the empty test, so that a CRLF blank line also ends the header.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;
    // Comments and key/value pairs say nothing about the size. They must be skipped before the
    // search for ": ", as a line without that separator makes the result unknown.
    if (line[0] == '#' || line.find(":=") != std::string::npos) continue;
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return {};
    const std::string key = line.substr(0, colon);
    if (key != lower(key) || fields.count(key)) return {};
    fields[key] = line.substr(colon + 2);
  }
  if (!fields.count("dimension") || !fields.count("sizes")) return {};
  // Axes of other kinds than these may become a pixel's components.
  if (fields.count("kinds"))
    for (const std::string& k : words(fields["kinds"]))
      if (k != "domain" && k != "space" && k != "time") return {};
  std::uint64_t rank = 0;
  const auto r = words(fields["dimension"]);
  if (r.size() != 1) return {};
  switch (size_token(r[0], rank)) {
    case token_kind::number: break;
    case token_kind::other_number: return {};
    case token_kind::not_a_size: return of_kind(stated_size::invalid);
  }
  if (rank > 16) return {};
  return of_tokens(words(fields["sizes"]), std::size_t(rank));
}

stated_size vtk(const u8* d, std::size_t size)
{
  // The reader takes the first five lines that are not empty: version, title, encoding, data
  // set, dimensions.
  std::vector<std::string> lines;
  for (const std::string& line : lines_of(d, size)) {
    if (line.empty()) continue;
    // Lowercased so that the keywords below match in any letter case.
    lines.push_back(lower(line));
    if (lines.size() == 5) break;
  }
  if (lines.size() < 5 || lines[3].find("structured_points") == std::string::npos ||
      lines[4].find("dimensions") == std::string::npos)
    return {};
  if (lines[2].find("ascii") == std::string::npos && lines[2].find("binary") == std::string::npos) return {};
  auto w = words(lines[4]);
  // Stricter than the substring test above: the keyword must be the first word, so that exactly
  // the words after it are sizes.
  if (w.empty() || w[0] != "dimensions") return {};
  w.erase(w.begin());
  return of_tokens(w, 3);
}

// DICOM elements of explicit or implicit little-endian VR.
class dicom_reader {
 public:
  // Keeps only the pointer, so the bytes must outlive the reader.
  dicom_reader(const u8* d, std::size_t size) : d_(d), size_(size) {}
  struct element {
    std::uint32_t tag = 0;
    std::uint64_t length = 0;
    std::size_t value = 0;  // where the value starts
  };
  static constexpr std::uint64_t undefined = 0xffffffffu;

  // The element header at `at`; false when cut off.
  bool header(std::size_t at, bool explicit_vr, element& e) const
  {
    // Checks only that the element's header fits. Whether the value does is left to the callers.
    if (at + 8 > size_) return false;
    const std::uint16_t group = rd16(d_ + at, true);
    // The group fills the upper half, so group 0x0028 with element 0x0010 gives 0x00280010.
    e.tag = std::uint32_t(group) << 16 | rd16(d_ + at + 2, true);
    if (group == 0xfffe || !explicit_vr) {  // items and delimiters carry no VR
      e.length = rd32(d_ + at + 4, true);
      e.value = at + 8;
      return true;
    }
    const std::string vr(reinterpret_cast<const char*>(d_ + at + 4), 2);
    static const char* long_vrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
    if (std::find_if(std::begin(long_vrs), std::end(long_vrs), [&](const char* v) { return vr == v; }) !=
        std::end(long_vrs)) {
      // These VRs have two reserved bytes and then a 32-bit length, so their value starts at byte
      // 12; the others have a 16-bit length and start at byte 8.
      if (at + 12 > size_) return false;
      e.length = rd32(d_ + at + 8, true);
      e.value = at + 12;
    } else {
      e.length = rd16(d_ + at + 6, true);
      e.value = at + 8;
    }
    return true;
  }

  // Moves past a sequence of undefined length (its items, up to its delimiter); false when malformed.
  bool skip_sequence(std::size_t& at, bool explicit_vr, int depth) const
  {
    // Bounds the recursion, as nested sequences in the input could otherwise exhaust the stack.
    if (depth > 8) return false;
    for (;;) {
      element item;
      if (!header(at, explicit_vr, item)) return false;
      at = item.value;
      if (item.tag == 0xfffee0ddu) return true;
      if (item.tag != 0xfffee000u) return false;
      // An item of known length is jumped over unopened; one of undefined length must be walked
      // element by element to find its delimiter.
      if (item.length != undefined) {
        at += std::size_t(item.length);
        if (at > size_) return false;
        continue;
      }
      for (;;) {
        element e;
        if (!header(at, explicit_vr, e)) return false;
        at = e.value;
        if (e.tag == 0xfffee00du) break;
        if (e.length == undefined) {
          // The nested call advances the same `at`, so the walk resumes right behind the inner
          // sequence.
          if (!skip_sequence(at, explicit_vr, depth + 1)) return false;
        } else {
          at += std::size_t(e.length);
          if (at > size_) return false;
        }
      }
    }
  }

 private:
  const u8* d_;
  std::size_t size_;
};

// A DICOM file of explicit or implicit little-endian VR, up to its pixel data.
stated_size dicom(const u8* d, std::size_t size)
{
  if (size < 132 || std::memcmp(d + 128, "DICM", 4) != 0) return {};
  const dicom_reader reader(d, size);
  std::size_t at = 132;
  std::string syntax;
  bool explicit_vr = true;
  bool in_meta = true;
  std::uint32_t last_tag = 0;
  std::optional<std::uint64_t> rows, columns, samples, bits, pixel_bytes;
  std::optional<std::string> frames;
  while (at + 8 <= size) {
    // Group 2 is always in explicit VR, whatever the rest uses. The first element outside it
    // switches to the encoding named by the transfer syntax, which must therefore have been read
    // by then.
    if (in_meta && rd16(d + at, true) != 2) {
      in_meta = false;
      if (syntax == "1.2.840.10008.1.2") explicit_vr = false;
      else if (syntax != "1.2.840.10008.1.2.1") return {};  // big-endian, deflated or compressed
    }
    dicom_reader::element e;
    if (!reader.header(at, in_meta || explicit_vr, e)) return {};
    // Tags must rise strictly, which also rules out a repeated rows or columns element.
    if (e.tag <= last_tag) return {};
    last_tag = e.tag;
    at = e.value;
    if (e.tag == 0x7fe00010u) {
      if (e.length == dicom_reader::undefined) return {};  // fragments
      // The stated length may run past the end of the file, so only bytes really present are
      // counted.
      pixel_bytes = std::min<std::uint64_t>(e.length, size - at);
      break;
    }
    if (e.length == dicom_reader::undefined) {
      if (!reader.skip_sequence(at, explicit_vr, 0)) return {};
      continue;
    }
    if (at + e.length > size) return {};
    const u8* v = d + at;
    const std::uint64_t length = e.length;
    auto us = [&]() -> std::optional<std::uint64_t> {
      if (length != 2) return std::nullopt;
      return rd16(v, true);
    };
    const std::string text(reinterpret_cast<const char*>(v), std::size_t(length));
    // Strips the space or NUL padding that makes the length even. The explicit 2 is needed, as the
    // literal would otherwise end at its NUL. If all is padding, npos + 1 wraps to 0 and gives an
    // empty string.
    if (e.tag == 0x00020010u) syntax = text.substr(0, text.find_last_not_of(std::string(" \0", 2)) + 1);
    if (e.tag == 0x00280002u) samples = us();
    if (e.tag == 0x00280008u) frames = text;
    if (e.tag == 0x00280010u) rows = us();
    if (e.tag == 0x00280011u) columns = us();
    if (e.tag == 0x00280100u) bits = us();
    at += std::size_t(length);
  }
  if (!rows || !columns || !bits || !pixel_bytes) return {};
  if (*rows == 0 || *columns == 0) return of_kind(stated_size::invalid);
  std::uint64_t n_frames = 1;
  if (frames) {
    std::string f = *frames;
    while (!f.empty() && (f.back() == ' ' || f.back() == '\0')) f.pop_back();
    while (!f.empty() && f.front() == ' ') f.erase(f.begin());
    // A backslash separates multiple values in DICOM, so such a frame count is left open.
    if (f.empty() || f.find('\\') != std::string::npos) return {};
    const auto w = words(f);
    if (w.size() != 1 || size_token(w[0], n_frames) != token_kind::number) return of_kind(stated_size::invalid);
  }
  const std::uint64_t s = samples.value_or(1);
  if (s == 0 || (*bits != 8 && *bits != 16 && *bits != 32)) return {};
  // For 512 rows, 512 columns, 10 frames, 1 sample and 16 bits this is 5242880 bytes; fewer in the
  // file make the header invalid.
  const std::uint64_t needed = *rows * *columns * n_frames * s * (*bits / 8);
  if (*pixel_bytes < needed) return of_kind(stated_size::invalid);
  // Columns run along i and rows along j, the reverse of their tag order.
  return of_size(*columns, *rows, n_frames);
}

// FreeSurfer MGH, unpacked: big-endian, values from byte 284.
stated_size mgh(const u8* d, std::size_t size)
{
  if (size < 32 || rd32(d, false) != 1) return {};
  const std::int32_t type = std::int32_t(rd32(d + 20, false));
  const std::int16_t good = std::int16_t(rd16(d + 28, false));
  // Values outside these ranges suggest another kind of file, so the result is unknown. Once they
  // fit, later shortfalls count as invalid.
  if (type < 0 || type > 10 || good < -1 || good > 1) return {};
  if (size < 284) return of_kind(stated_size::invalid);
  std::int32_t n[4];
  // The fourth number must be positive too, but stays out of the byte count below, which covers
  // just the first volume.
  for (int a = 0; a < 4; ++a) n[a] = std::int32_t(rd32(d + 4 + 4 * a, false));
  for (std::int32_t v : n)
    if (v <= 0) return of_kind(stated_size::invalid);
  // Bytes per voxel for each type code; 0 marks a code with no known width.
  const unsigned bytes = type == 0 ? 1 : type == 4 || type == 10 ? 2 : type == 1 || type == 3 ? 4 : 0;
  if (!bytes) return of_kind(stated_size::invalid);
  // A 256 x 256 x 256 volume of type 0 needs 16777216 bytes, so the file must have at least
  // 16777500.
  const std::uint64_t needed = std::uint64_t(n[0]) * std::uint64_t(n[1]) * std::uint64_t(n[2]) * bytes;
  if (size - 284 < needed) return of_kind(stated_size::invalid);
  return of_size(std::uint64_t(n[0]), std::uint64_t(n[1]), std::uint64_t(n[2]));
}

}  // namespace

// Names must match exactly, and an unlisted one gives `unknown`. Empty input returns before data
// is touched.
stated_size stated_size_of(const std::string& family, const unsigned char* data, std::size_t size)
{
  if (size == 0) return {};
  if (family == "nifti") return nifti(data, size);
  if (family == "gipl") return gipl(data, size);
  if (family == "meta") return meta(data, size);
  if (family == "nrrd") return nrrd(data, size);
  if (family == "vtk") return vtk(data, size);
  if (family == "dicom") return dicom(data, size);
  if (family == "mgh") return mgh(data, size);
  return {};
}

}  // namespace welk_fuzz
