// Whether a header can be right and a file holds as much data as its header promises, checked
// before a reader that would read past the end, read garbage without complaint, or put a 1 where
// the header says 0, is given the file.

#include "volume_io/length_checks.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"

namespace imaging::io_detail {

namespace {

// Deflate cannot expand by more than about 1032:1.
constexpr std::uint64_t max_deflate_ratio = 1032;

std::string shorter_than_promised(std::uint64_t present, std::uint64_t promised)
{
  return "the file is shorter than its header says (" + std::to_string(present) + " bytes of image data, " +
         std::to_string(promised) + " expected)";
}

// ---- numbers as headers write them ------------------------------------------------------------

// A count: decimal digits after an optional plus sign. Empty when the text is anything else.
std::optional<std::uint64_t> whole_number(const std::string& s)
{
  std::size_t at = !s.empty() && s[0] == '+' ? 1 : 0;
  if (at == s.size()) return std::nullopt;
  std::uint64_t v = 0;
  for (; at < s.size(); ++at) {
    if (!std::isdigit(static_cast<unsigned char>(s[at]))) return std::nullopt;
    if (__builtin_mul_overflow(v, 10u, &v) || __builtin_add_overflow(v, std::uint64_t(s[at] - '0'), &v))
      return std::nullopt;
  }
  return v;
}

std::vector<std::string> words(const std::string& s)
{
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// A header's text in a message: quoted, printable, short.
std::string quoted(const std::string& s)
{
  std::string q;
  for (char c : s.substr(0, 40)) q += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
  return "\"" + q + (s.size() > 40 ? "...\"" : "\"");
}

// The first `rank` words of a header field as sizes of axes; the reason when they are not
// positive whole numbers. Words past `rank` are left to the reader.
std::optional<std::string> sizes_from(const std::string& field, const std::string& text, std::uint64_t rank,
                                      std::vector<std::uint64_t>& dims)
{
  const auto w = words(text);
  if (w.size() < rank)
    return "the header gives " + std::to_string(w.size()) + " sizes for " + std::to_string(rank) + " axes (" + field +
           " " + quoted(text) + ")";
  for (std::uint64_t d = 0; d < rank; ++d) {
    const auto v = whole_number(w[std::size_t(d)]);
    if (!v || *v == 0)
      return "the header gives sizes that are not positive whole numbers (" + field + " " + quoted(text) + ")";
    dims.push_back(*v);
  }
  return std::nullopt;
}

// A count field, when the header has it: a whole number of at least `least` (or the special value
// -1 where allowed).
std::optional<std::string> check_count(const std::map<std::string, std::string>& fields, const std::string& key,
                                       const std::string& name, std::uint64_t least, bool minus_one = false)
{
  auto it = fields.find(key);
  if (it == fields.end()) return std::nullopt;
  const auto w = words(it->second);
  if (w.size() == 1 && minus_one && w[0] == "-1") return std::nullopt;
  const auto v = w.size() == 1 ? whole_number(w[0]) : std::nullopt;
  if (!v) return "the header gives a count that is not a whole number (" + name + " " + quoted(it->second) + ")";
  if (*v < least) return "the header gives " + name + " " + std::to_string(*v);
  return std::nullopt;
}

// ---- compressed data and text -----------------------------------------------------------------

// Whether a gzip file unpacks to at least `expected` bytes, counted: the length a stream states
// in its last four bytes settles nothing, as any four bytes at the end of a file can say it.
std::optional<std::string> check_gzip(const std::string& path, std::uint64_t expected)
{
  auto length = file_length(path);
  if (!length) return std::string("cannot read the file's length");
  if (expected > *length * max_deflate_ratio + 4096)
    return "the compressed data is far too short for the " + std::to_string(expected) +
           " bytes its header promises";
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return std::string("cannot open the compressed data");
  std::vector<char> scratch(1 << 20);
  std::uint64_t total = 0;
  int n = 0;
  while (total < expected && (n = gzread(gz, scratch.data(), unsigned(scratch.size()))) > 0) total += std::uint64_t(n);
  int err = Z_OK;
  gzerror(gz, &err);
  gzclose(gz);
  if (total < expected) {
    if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) return std::string("the compressed data is cut short or damaged");
    return shorter_than_promised(total, expected);
  }
  return std::nullopt;
}

// Whether the zlib or gzip stream at `offset` of a file (at most `limit` bytes of it; 0: to the
// end) unpacks to at least `expected` bytes. Unpacks into a small buffer, stopping once it has.
std::optional<std::string> check_deflate(const std::string& file, std::uint64_t offset, std::uint64_t limit,
                                         std::uint64_t expected)
{
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the data file " + file_name_of(file);
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) {  // zlib or gzip, told by the stream's first bytes
    close(fd);
    return std::string("not enough memory to check the compressed data");
  }
  std::vector<unsigned char> in(1 << 16), out(1 << 18);
  std::uint64_t at = offset, left = limit ? limit : ~std::uint64_t(0), total = 0;
  bool damaged = false;
  while (total < expected) {
    if (z.avail_in == 0) {
      const std::size_t want = std::size_t(std::min<std::uint64_t>(in.size(), left));
      const ssize_t got = want ? pread(fd, in.data(), want, off_t(at)) : 0;
      if (got <= 0) break;  // the stream ends before it says it does
      at += std::uint64_t(got);
      left -= std::uint64_t(got);
      z.next_in = in.data();
      z.avail_in = uInt(got);
    }
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int r = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
    if (r == Z_STREAM_END) break;
    if (r != Z_OK && !(r == Z_BUF_ERROR && z.avail_in == 0)) {
      damaged = true;
      break;
    }
  }
  inflateEnd(&z);
  close(fd);
  if (total >= expected) return std::nullopt;
  if (damaged) return std::string("the compressed data is damaged");
  return "the compressed data unpacks to " + std::to_string(total) + " bytes, " + std::to_string(expected) +
         " expected";
}

// Whether a word is a number as the readers read text: a whole number with an optional sign, or
// (where fractions are allowed) also with a fraction and an exponent. A reader that meets another
// word stops there and leaves the rest of the image at zero.
bool number_word(const std::string& w, bool fractions)
{
  std::size_t at = w[0] == '+' || w[0] == '-' ? 1 : 0;
  const std::size_t int_start = at;
  while (at < w.size() && std::isdigit(static_cast<unsigned char>(w[at]))) ++at;
  std::size_t digits = at - int_start;
  if (!fractions) return digits > 0 && at == w.size();
  if (at < w.size() && w[at] == '.') {
    const std::size_t frac_start = ++at;
    while (at < w.size() && std::isdigit(static_cast<unsigned char>(w[at]))) ++at;
    digits += at - frac_start;
  }
  if (digits == 0) return false;
  if (at < w.size() && (w[at] == 'e' || w[at] == 'E')) {
    ++at;
    if (at < w.size() && (w[at] == '+' || w[at] == '-')) ++at;
    const std::size_t exp_start = at;
    while (at < w.size() && std::isdigit(static_cast<unsigned char>(w[at]))) ++at;
    if (at == exp_start) return false;
  }
  return at == w.size();
}

// Whether a file holds at least `expected` numbers written as text from `offset` on.
std::optional<std::string> check_text_values(const std::string& file, std::uint64_t offset, std::uint64_t expected,
                                             bool fractions)
{
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the data file " + file_name_of(file);
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t at = offset, count = 0;
  std::string word;
  std::optional<std::string> problem;
  auto end_word = [&] {
    if (word.empty()) return;
    if (!number_word(word, fractions) && !problem) problem = "the image data hold " + quoted(word) + ", not a number";
    ++count;
    word.clear();
  };
  ssize_t got = 0;
  while (count < expected && !problem && (got = pread(fd, buffer.data(), buffer.size(), off_t(at))) > 0) {
    at += std::uint64_t(got);
    for (ssize_t b = 0; b < got && count < expected && !problem; ++b) {
      const unsigned char c = buffer[std::size_t(b)];
      if (std::isspace(c)) end_word();
      else if (word.size() < 64) word += char(c);
    }
  }
  if (count < expected && !problem) end_word();  // the last word, at the file's end
  close(fd);
  if (problem) return problem;
  if (count >= expected) return std::nullopt;
  return "the file holds " + std::to_string(count) + " values where its header says " + std::to_string(expected);
}

// Whether a file holds at least `expected` bytes written as pairs of hexadecimal digits.
std::optional<std::string> check_hex_values(const std::string& file, std::uint64_t offset, std::uint64_t expected)
{
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read the data file " + file_name_of(file);
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t at = offset, digits = 0;
  ssize_t got = 0;
  while (digits < 2 * expected && (got = pread(fd, buffer.data(), buffer.size(), off_t(at))) > 0) {
    at += std::uint64_t(got);
    for (ssize_t b = 0; b < got && digits < 2 * expected; ++b) {
      const unsigned char c = buffer[std::size_t(b)];
      if (std::isxdigit(c)) ++digits;
      else if (!std::isspace(c)) {
        close(fd);
        return "the image data hold " + quoted(std::string(1, char(c))) + ", not a hexadecimal digit";
      }
    }
  }
  close(fd);
  if (digits >= 2 * expected) return std::nullopt;
  return "the file holds " + std::to_string(digits / 2) + " bytes where its header says " + std::to_string(expected);
}

bool integer_format(pixel_format f)
{
  return f != pixel_format::float32 && f != pixel_format::float64;
}

// Reads up to n bytes, unpacking gzip when the file is compressed (zlib reads plain files as they are).
std::vector<unsigned char> read_unpacked_head(const std::string& path, std::size_t n)
{
  std::vector<unsigned char> head(n);
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return {};
  int got = gzread(gz, head.data(), unsigned(n));
  gzclose(gz);
  head.resize(got > 0 ? std::size_t(got) : 0);
  return head;
}

bool exists(const std::string& path)
{
  return file_length(path).has_value();
}

std::optional<std::string> check_raw_or_gzip(const std::string& data_file, std::uint64_t offset, std::uint64_t bytes)
{
  std::uint64_t expected = 0;
  if (__builtin_add_overflow(offset, bytes, &expected)) return std::string("the header's data offset is impossible");
  if (has_gzip_magic(read_head(data_file, 2))) return check_gzip(data_file, expected);
  auto length = file_length(data_file);
  if (!length) return "cannot read the data file " + data_file;
  if (*length < expected) return shorter_than_promised(*length > offset ? *length - offset : 0, bytes);
  return std::nullopt;
}

// ---- GIPL -------------------------------------------------------------------------------------

std::optional<std::string> check_gipl(const std::string& path, const volume_plan& plan)
{
  return check_raw_or_gzip(path, 256, plan.file_bytes);
}

// ---- NIfTI and Analyze ------------------------------------------------------------------------

struct nifti_files {
  std::string header, data;
};

// The header and data files of a NIfTI or Analyze image; the reason when one is missing.
std::optional<std::string> find_nifti_files(const std::string& path, nifti_files& files)
{
  const std::string ext = extension_of(path);
  const std::string stem = path.substr(0, path.size() - ext.size());
  files = {path, path};
  auto first_existing = [](std::initializer_list<std::string> names) -> std::string {
    for (const auto& n : names)
      if (exists(n)) return n;
    return {};
  };
  if (ext == ".hdr" || ext == ".hdr.gz") {
    files.data = first_existing({stem + ".img", stem + ".img.gz"});
    if (files.data.empty()) return "the data file " + file_name_of(stem) + ".img is missing";
  } else if (ext == ".img" || ext == ".img.gz") {
    files.header = first_existing({stem + ".hdr", stem + ".hdr.gz"});
    if (files.header.empty()) return "the header file " + file_name_of(stem) + ".hdr is missing";
  } else if (ext != ".nii" && ext != ".nii.gz" && !has_nifti_magic(read_unpacked_head(path, 540))) {
    // The NIfTI library would go looking for other files named like this one.
    return std::string("not a NIfTI or Analyze file name");
  }
  return std::nullopt;
}

// What a NIfTI-1, NIfTI-2 or Analyze header says about the data.
struct nifti_header {
  std::vector<std::uint64_t> dims;  // dim[1] ... dim[dim[0]]
  unsigned bitpix = 0;
  unsigned datatype = 0;
  double offset = 0;
  double slope = 0, intercept = 0;  // scl_slope, scl_inter
  bool sform_usable = true;         // the sform's matrix, where sform_code says it is used
};

// The reader decomposes the sform in single precision: a value that is not a number aborts the
// program, one near the float range's end overflows on the way and never converges. A million
// kilometres is far beyond any scan, and far below that range.
bool usable_sform_value(double v)
{
  return std::isfinite(v) && std::abs(v) <= 1e12;
}

std::optional<std::string> read_nifti_header(const std::string& header_file, nifti_header& out)
{
  std::vector<unsigned char> h = read_unpacked_head(header_file, 540);
  if (h.size() < 348) return std::string("the header is cut short");
  const bool le = le32(h.data()) == 348 || le32(h.data()) == 540;
  const bool nifti2 = (le ? le32(h.data()) : be32(h.data())) == 540;
  if (nifti2 && h.size() < 540) return std::string("the header is cut short");
  auto u16 = [&](std::size_t at) { return le ? std::uint16_t(h[at] | h[at + 1] << 8) : std::uint16_t(h[at] << 8 | h[at + 1]); };
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= std::uint64_t(h[at + (le ? b : 7 - b)]) << (8 * b);
    return v;
  };
  // Every axis up to dim[0] needs a positive size: the library reads 0 or less as 1.
  auto axis = [&](std::int64_t d, std::int64_t v) -> std::optional<std::string> {
    if (v <= 0) return "the header gives a size of " + std::to_string(v) + " along axis " + std::to_string(d);
    out.dims.push_back(std::uint64_t(v));
    return std::nullopt;
  };
  out.dims.clear();
  if (!nifti2) {
    const unsigned rank = u16(40);
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (unsigned d = 1; d <= rank; ++d)
      if (auto problem = axis(d, std::int16_t(u16(40 + 2 * d)))) return problem;
    out.bitpix = u16(72);
    out.datatype = u16(70);
    auto real32 = [&](std::size_t at) {
      std::uint32_t bits = le ? le32(h.data() + at) : be32(h.data() + at);
      float f = 0;
      std::memcpy(&f, &bits, 4);
      return double(f);
    };
    out.offset = real32(108);
    out.slope = real32(112);
    out.intercept = real32(116);
    if (std::int16_t(u16(254)) > 0)
      for (std::size_t e = 0; e < 12; ++e) out.sform_usable = out.sform_usable && usable_sform_value(real32(280 + 4 * e));
  } else {
    const std::int64_t rank = std::int64_t(u64(16));
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (std::int64_t d = 1; d <= rank; ++d)
      if (auto problem = axis(d, std::int64_t(u64(16 + 8 * std::size_t(d))))) return problem;
    out.bitpix = u16(14);
    out.datatype = u16(12);
    out.offset = double(std::int64_t(u64(168)));
    auto real64 = [&](std::size_t at) {
      const std::uint64_t bits = u64(at);
      double d = 0;
      std::memcpy(&d, &bits, 8);
      return d;
    };
    out.slope = real64(176);
    out.intercept = real64(184);
    const std::uint32_t sform_code = le ? le32(h.data() + 348) : be32(h.data() + 348);
    if (std::int32_t(sform_code) > 0)
      for (std::size_t e = 0; e < 12; ++e) out.sform_usable = out.sform_usable && usable_sform_value(real64(400 + 8 * e));
  }
  return std::nullopt;
}

std::optional<std::string> check_nifti_header(const std::string& path, stated_header& stated)
{
  nifti_files files;
  if (auto problem = find_nifti_files(path, files)) return problem;
  nifti_header h;
  if (auto problem = read_nifti_header(files.header, h)) return problem;
  // The reader's matrix library aborts the program on a matrix that is not all numbers.
  if (!h.sform_usable)
    return std::string("the header's orientation (sform) holds values that are not numbers or far too large");
  stated.dims = h.dims;
  // As the reader decides it: a slope other than 0 and 1, or an intercept.
  const double tiny = std::numeric_limits<double>::epsilon();
  stated.scaled = std::abs(h.slope) > tiny && (std::abs(h.slope - 1) > tiny || std::abs(h.intercept) > tiny);
  return std::nullopt;
}

// Bits a voxel of a NIfTI data type takes, as the reader sizes it (it goes by the type, not by
// bitpix); 0 for a type it does not know, which it refuses itself.
unsigned nifti_type_bits(unsigned datatype)
{
  switch (datatype) {
    case 2: case 256: return 8;                 // unsigned, signed char
    case 4: case 512: return 16;                // signed, unsigned short
    case 8: case 16: case 768: case 2304: return 32;  // int, float, unsigned int, RGBA
    case 128: return 24;                        // RGB
    case 32: case 64: case 1024: case 1280: return 64;  // complex, double, 64-bit integers
    case 1536: case 1792: return 128;           // long double, double complex
    case 2048: return 256;                      // long double complex
    default: return 0;
  }
}

std::optional<std::string> check_nifti(const std::string& path)
{
  nifti_files files;
  if (auto problem = find_nifti_files(path, files)) return problem;
  nifti_header h;
  if (auto problem = read_nifti_header(files.header, h)) return problem;
  std::uint64_t values = 1;
  for (std::uint64_t v : h.dims)
    if (!multiply(values, v, values)) return std::string("the header's sizes overflow");
  if (!(h.offset >= 0) || h.offset > 1e18) return std::string("the header gives an invalid data offset");
  // A bitpix that disagrees with the type (0, say) must not make the data look long enough.
  const unsigned voxel_bits = nifti_type_bits(h.datatype) ? nifti_type_bits(h.datatype) : h.bitpix;
  std::uint64_t bits = 0;
  if (!multiply(values, voxel_bits, bits)) return std::string("the header's sizes overflow");
  return check_raw_or_gzip(files.data, std::uint64_t(h.offset), (bits + 7) / 8);
}

// ---- MetaImage --------------------------------------------------------------------------------

// "Key = Value" lines up to ElementDataFile, which ends the header. Keys in lower case. The
// reader also takes ':' for '=', and takes a line without either for a key whose value is the
// next line.
struct meta_header {
  std::map<std::string, std::string> keys;
  std::vector<std::string> repeated;  // keys given more than once
  std::string stray;                  // the first line that is neither blank nor "key = value"
  std::string long_key;               // the first key too long for the reader
  std::size_t data_start = 0;
  bool ended = false;
};

meta_header read_meta_header(const std::string& path)
{
  meta_header m;
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::size_t at = 0;
  while (at < head.size() && !m.ended) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end));
    at = end + 1;
    auto trim = [](std::string s) {
      std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    std::size_t eq = line.find_first_of("=:");
    if (eq == std::string::npos) {
      if (m.stray.empty() && !trim(line).empty()) m.stray = trim(line);
      continue;
    }
    std::string key = lower(trim(line.substr(0, eq)));
    // The reader copies a key it does not know into 255 bytes.
    if (key.size() >= 255 && m.long_key.empty()) m.long_key = key;
    if (m.keys.count(key)) m.repeated.push_back(key);
    // As the reader takes a value: past blanks and further separators, to the line's end less
    // its trailing white space (a leading carriage return stays: "\rLOCAL" names a file).
    std::string value = line.substr(eq + 1);
    value.erase(0, std::min(value.size(), value.find_first_not_of(" \t=:")));
    while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
    m.keys[key] = value;
    // The reader knows its keys in this spelling only; it reads on past any other.
    if (trim(line.substr(0, eq)) == "ElementDataFile") {
      m.ended = true;
      m.data_start = std::min(at, head.size());
    }
  }
  return m;
}

std::optional<std::string> check_meta_header(const std::string& path, std::vector<std::uint64_t>& dims)
{
  const meta_header m = read_meta_header(path);
  // The reader cuts a name at a NUL and trims other control characters: it would open another file.
  auto file = m.keys.find("elementdatafile");
  if (file != m.keys.end() &&
      std::any_of(file->second.begin(), file->second.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)) && c != '\t'; }))
    return "the header's ElementDataFile " + quoted(file->second) + " is not a file name";
  // The reader drops what is not printable ASCII from the end of a name: it would open another file.
  if (file != m.keys.end() && !file->second.empty() && !std::isprint(static_cast<unsigned char>(file->second.back())))
    return "the header's ElementDataFile " + quoted(file->second) + " ends in a character the reader drops";
  // The reader reads keys until ElementDataFile, past what we have looked at.
  if (!m.ended) return std::string("the header names no ElementDataFile");
  if (!m.long_key.empty())
    return "the header has a key of " + std::to_string(m.long_key.size()) + " characters (" + quoted(m.long_key) + ")";
  // The reader would take the next line for this one's value: it would read another header.
  if (!m.stray.empty()) return "the header has a line that is not \"key = value\" (" + quoted(m.stray) + ")";
  // The reader sizes later fields by the first NDims it meets; we would check the last.
  const std::pair<const char*, const char*> counts[] = {{"ndims", "NDims"},
                                                        {"dimsize", "DimSize"},
                                                        {"elementnumberofchannels", "ElementNumberOfChannels"},
                                                        {"headersize", "HeaderSize"},
                                                        {"compresseddatasize", "CompressedDataSize"}};
  for (const auto& [key, name] : counts)
    if (std::find(m.repeated.begin(), m.repeated.end(), key) != m.repeated.end())
      return "the header gives " + std::string(name) + " more than once";
  if (auto problem = check_count(m.keys, "ndims", "NDims", 1)) return problem;
  if (m.keys.count("ndims") && *whole_number(words(m.keys.at("ndims"))[0]) > 10)
    return "the header gives NDims " + quoted(m.keys.at("ndims")) + ", more than MetaImage allows (10)";
  if (auto problem = check_count(m.keys, "elementnumberofchannels", "ElementNumberOfChannels", 1)) return problem;
  if (auto problem = check_count(m.keys, "headersize", "HeaderSize", 0, true)) return problem;
  if (auto problem = check_count(m.keys, "compresseddatasize", "CompressedDataSize", 0)) return problem;
  auto rank = m.keys.find("ndims"), sizes = m.keys.find("dimsize");
  if (rank != m.keys.end() && sizes != m.keys.end())
    return sizes_from("DimSize", sizes->second, *whole_number(words(rank->second)[0]), dims);
  return std::nullopt;
}

// The sizes of every axis, NDims of them.
std::optional<std::string> meta_sizes(const meta_header& m, std::vector<std::uint64_t>& dims)
{
  auto rank = m.keys.find("ndims"), sizes = m.keys.find("dimsize");
  if (rank == m.keys.end() || sizes == m.keys.end()) return std::string("the header gives no NDims or DimSize");
  const auto r = words(rank->second);
  const auto n = r.size() == 1 ? whole_number(r[0]) : std::nullopt;
  if (!n || *n == 0 || *n > 10) return "the header gives NDims " + quoted(rank->second);
  return sizes_from("DimSize", sizes->second, *n, dims);
}

// A data file named in the header, beside it unless the name is a full path.
std::string beside(const std::string& header, const std::string& name)
{
  return !name.empty() && name[0] == '/' ? name : directory_of(header) + "/" + name;
}

// "ElementDataFile = LIST [n]": the names of the data files follow, one a line, each holding an
// n-dimensional part of the image. The reader stops quietly at the end of the file, leaving what
// it did not read at zero, so every name must be there.
std::optional<std::string> check_meta_list(const std::string& path, const meta_header& m)
{
  std::vector<std::uint64_t> dims;
  if (auto problem = meta_sizes(m, dims)) return problem;
  const std::uint64_t rank = dims.size();
  const auto w = words(m.keys.at("elementdatafile"));
  std::uint64_t file_rank = rank - 1;
  if (w.size() > 1) {
    std::string d = w[1];
    if (d.size() > 1 && (d.back() == 'D' || d.back() == 'd')) d.pop_back();
    const auto v = whole_number(d);
    if (!v) return "the header gives a LIST dimension that is not a whole number (" + quoted(w[1]) + ")";
    // The reader would index its arrays past the image's axes.
    if (*v == rank) return std::string("the header's LIST names files of as many dimensions as the image");
    if (*v != 0 && *v < rank) file_rank = *v;
  }
  std::uint64_t files = 1;
  for (std::uint64_t d = file_rank; d < rank; ++d)
    if (!multiply(files, dims[std::size_t(d)], files)) return std::string("the header's sizes overflow");
  const auto length = file_length(path);
  if (!length || *length > (std::uint64_t(16) << 20)) return std::string("the list of data files is too long");
  const std::vector<unsigned char> text = read_head(path, std::size_t(*length));
  std::uint64_t listed = 0;
  for (std::size_t at = m.data_start; listed < files;) {
    std::size_t end = at;
    while (end < text.size() && text[end] != '\n') ++end;
    if (end >= text.size()) break;  // the reader skips a last line without its end
    std::string name(text.begin() + std::ptrdiff_t(at), text.begin() + std::ptrdiff_t(end));
    while (!name.empty() && (std::isspace(static_cast<unsigned char>(name.back())) ||
                             !std::isprint(static_cast<unsigned char>(name.back()))))
      name.pop_back();
    if (!exists(beside(path, name))) return "the data file " + quoted(name) + " is missing";
    ++listed;
    at = end + 1;
  }
  if (listed < files)
    return "the header lists " + std::to_string(listed) + " data files where its sizes need " + std::to_string(files);
  return std::nullopt;
}

// "ElementDataFile = name%03d.raw [first [last [step]]]": one file per slice along the last axis.
// The reader takes the name as its printf format, divides by a step it works out itself, and
// leaves slices it has no file for at zero, so the pattern must be a plain numbered name and
// cover every slice.
std::optional<std::string> check_meta_pattern(const std::string& path, const meta_header& m)
{
  std::vector<std::uint64_t> dims;
  if (auto problem = meta_sizes(m, dims)) return problem;
  const auto w = words(m.keys.at("elementdatafile"));
  if (w.size() > 4) return std::string("data file patterns with spaces in their names are not supported");
  const std::string& pattern = w[0];
  // One conversion: %d, %i, with a width and zero padding at most.
  const std::size_t percent = pattern.find('%');
  std::size_t at = percent + 1;
  const bool zeros = at < pattern.size() && pattern[at] == '0';
  if (zeros) ++at;
  std::size_t width_at = at;
  while (at < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[at])) && at - width_at < 2) ++at;
  const unsigned width = at > width_at ? unsigned(std::stoul(pattern.substr(width_at, at - width_at))) : 0;
  if (at >= pattern.size() || (pattern[at] != 'd' && pattern[at] != 'i') ||
      pattern.find('%', at) != std::string::npos)
    return "the data file pattern " + quoted(pattern) + " is not a name with one number in it";
  const std::string before = pattern.substr(0, percent), after = pattern.substr(at + 1);

  std::uint64_t number[3] = {0, 0, 0};
  for (std::size_t k = 1; k < w.size(); ++k) {
    const auto v = whole_number(w[k]);
    if (!v || *v > 0x7fffffffu) return "the data file pattern's numbers are not whole numbers (" + quoted(w[k]) + ")";
    number[k - 1] = *v;
  }
  const std::uint64_t slices = dims.back();
  std::uint64_t first = 1, last = slices, step = 1;
  if (w.size() >= 2) {
    first = number[0];
    last = first + slices - 1;
  }
  if (w.size() >= 3) {
    last = number[1];
    if (last < first) return std::string("the data file pattern's numbers run backwards");
    step = (last - first) / slices;
  }
  if (w.size() >= 4) step = number[2];
  if (step == 0) return std::string("the data file pattern's numbers give no step from one file to the next");
  const std::uint64_t files = 1 + (last - first) / step;
  if (files < slices)
    return "the data file pattern names " + std::to_string(files) + " files where the sizes need " +
           std::to_string(slices);
  for (std::uint64_t k = 0; k < slices; ++k) {
    std::string digits = std::to_string(first + k * step);
    if (digits.size() < width) digits.insert(0, width - digits.size(), zeros ? '0' : ' ');
    const std::string name = before + digits + after;
    if (!exists(beside(path, name))) return "the data file " + quoted(name) + " is missing";
  }
  return std::nullopt;
}

std::optional<std::string> check_meta(const std::string& path, const volume_plan& plan)
{
  meta_header m = read_meta_header(path);
  auto& keys = m.keys;
  if (!m.ended) return std::string("the header names no ElementDataFile");
  const std::string file = keys["elementdatafile"];
  // Data in several files: the reader checks each file's length itself.
  if (file.rfind("LIST", 0) == 0) return check_meta_list(path, m);
  if (file.find('%') != std::string::npos) return check_meta_pattern(path, m);

  // The reader knows LOCAL in these three spellings only; any other is a file's name.
  const bool local = file == "LOCAL" || file == "Local" || file == "local";
  std::string data_file = path;
  std::uint64_t offset = m.data_start;
  if (!local) {
    data_file = beside(path, file);
    offset = 0;
  }
  auto length = file_length(data_file);
  if (!length) return "the data file " + file + " is missing";
  long long header_size = 0;
  if (keys.count("headersize")) header_size = std::atoll(keys["headersize"].c_str());
  if (!local && header_size > 0) offset = std::uint64_t(header_size);
  std::uint64_t present = *length > offset ? *length - offset : 0;

  const bool compressed = lower(keys["compresseddata"]) == "true";
  if (compressed) {
    std::uint64_t limit = 0;  // to the end of the file
    if (keys.count("compresseddatasize")) {
      long long size = std::atoll(keys["compresseddatasize"].c_str());
      if (size < 0 || std::uint64_t(size) > present)
        return "the compressed data is shorter than its header says (" + std::to_string(present) + " bytes, " +
               keys["compresseddatasize"] + " expected)";
      present = limit = std::uint64_t(size);
    }
    if (plan.file_bytes > present * max_deflate_ratio + 4096)
      return "the compressed data is far too short for the " + std::to_string(plan.file_bytes) +
             " bytes its header promises";
    // The reader leaves whatever a short stream does not fill at zero.
    return check_deflate(data_file, offset, limit, plan.file_bytes);
  }
  if (keys.count("binarydata") && lower(keys["binarydata"]) == "false")
    return check_text_values(data_file, offset, plan.file_values, true);  // read as doubles, whatever the type
  if (present < plan.file_bytes) return shorter_than_promised(present, plan.file_bytes);
  return std::nullopt;
}

// ---- NRRD -------------------------------------------------------------------------------------

// "field: value" lines up to an empty line; then the data, unless a data file is named. Fields in
// lower case.
struct nrrd_header {
  std::map<std::string, std::string> fields;
  std::vector<std::string> order;  // the fields as they come
  std::size_t data_start = 0;
};

nrrd_header read_nrrd_header(const std::string& path)
{
  nrrd_header n;
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::size_t at = 0;
  n.data_start = head.size();
  bool first = true;
  while (at < head.size()) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      continue;  // the magic
    }
    if (line.empty()) {
      n.data_start = std::min(at, head.size());
      break;
    }
    if (line[0] == '#' || line.find(":=") != std::string::npos) continue;
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    n.fields[lower(line.substr(0, colon))] = line.substr(colon + 2);
    n.order.push_back(lower(line.substr(0, colon)));
    // A detached header's data file line ends the header when it says LIST.
    if (lower(line.substr(0, colon)) == "data file" && lower(line.substr(colon + 2)).rfind("list", 0) == 0) break;
  }
  return n;
}

// Fields the reader can only take once an earlier one has told it how many values they hold; out of
// order, it refuses the file and leaks what it had read.
std::optional<std::string> check_nrrd_order(const nrrd_header& n)
{
  const std::pair<std::vector<const char*>, std::vector<const char*>> rules[] = {
      {{"dimension"},
       {"sizes", "spacings", "thicknesses", "axis mins", "axismins", "axis maxs", "axismaxs", "centers", "centerings",
        "labels", "units", "kinds", "space directions"}},
      {{"space", "space dimension"}, {"space directions", "space origin", "space units", "measurement frame"}},
  };
  for (const auto& [first, later] : rules) {
    std::size_t known = n.order.size();
    for (const char* f : first) known = std::min<std::size_t>(known, std::find(n.order.begin(), n.order.end(), f) - n.order.begin());
    for (std::size_t at = 0; at < known; ++at)
      if (std::find_if(later.begin(), later.end(), [&](const char* l) { return n.order[at] == l; }) != later.end())
        return "the header gives \"" + n.order[at] + "\" before \"" + first[0] + "\"";
  }
  return std::nullopt;
}

std::optional<std::string> check_nrrd_header(const std::string& path, std::vector<std::uint64_t>& dims)
{
  const nrrd_header n = read_nrrd_header(path);
  if (auto problem = check_nrrd_order(n)) return problem;
  if (auto problem = check_count(n.fields, "dimension", "dimension", 1)) return problem;
  if (auto problem = check_count(n.fields, "byte skip", "byte skip", 0, true)) return problem;
  if (auto problem = check_count(n.fields, "line skip", "line skip", 0)) return problem;
  auto rank = n.fields.find("dimension"), sizes = n.fields.find("sizes");
  if (rank == n.fields.end() || sizes == n.fields.end()) return std::nullopt;
  const std::uint64_t axes = *whole_number(words(rank->second)[0]);
  std::vector<std::uint64_t> all;
  if (auto problem = sizes_from("sizes", sizes->second, axes, all)) return problem;
  // An axis of another kind than these becomes the pixel's components.
  auto kinds = n.fields.find("kinds");
  if (kinds == n.fields.end()) {
    dims = all;
    return std::nullopt;
  }
  const auto k = words(kinds->second);
  if (k.size() != all.size()) return std::nullopt;  // the reader refuses that itself
  for (std::size_t d = 0; d < k.size(); ++d) {
    const std::string kind = lower(k[d]);
    if (kind == "domain" || kind == "space" || kind == "time" || kind == "???" || kind == "none") dims.push_back(all[d]);
  }
  return std::nullopt;
}

std::optional<std::string> check_nrrd(const std::string& path, const volume_plan& plan)
{
  nrrd_header n = read_nrrd_header(path);
  auto& fields = n.fields;
  std::string data_file = path;
  std::uint64_t offset = n.data_start;
  std::string named = fields.count("data file") ? fields["data file"] : fields["datafile"];
  if (!named.empty()) {
    // Several files (a list or a pattern) are left to the reader.
    if (lower(named).rfind("list", 0) == 0 || named.find(' ') != std::string::npos ||
        named.find('%') != std::string::npos)
      return std::nullopt;
    data_file = named[0] == '/' ? named : directory_of(path) + "/" + named;
    offset = 0;
  }
  auto length = file_length(data_file);
  if (!length) return "the data file " + named + " is missing";
  long long skip = fields.count("byte skip") ? std::atoll(fields["byte skip"].c_str()) : 0;
  if (skip > 0) offset += std::uint64_t(skip);
  std::uint64_t present = *length > offset ? *length - offset : 0;
  if (skip == -1) present = *length;  // the data are the file's last bytes
  if (fields.count("line skip")) return std::nullopt;  // lines of unknown length come first

  // The reader finds short or unreadable data itself, but leaks what it had read when it does:
  // what can be told here is told here.
  const std::string encoding = lower(fields["encoding"]);
  if (encoding == "ascii" || encoding == "text" || encoding == "txt")
    return check_text_values(data_file, offset, plan.file_values, !integer_format(plan.format));
  if (encoding == "hex") return check_hex_values(data_file, offset, plan.file_bytes);
  if (encoding == "gzip" || encoding == "gz") {
    if (plan.file_bytes > present * max_deflate_ratio + 4096)
      return "the compressed data is far too short for the " + std::to_string(plan.file_bytes) +
             " bytes its header promises";
    // A byte skip may count unpacked bytes: left to the reader.
    return skip != 0 ? std::nullopt : check_deflate(data_file, offset, 0, plan.file_bytes);
  }
  if (encoding == "raw" && present < plan.file_bytes) return shorter_than_promised(present, plan.file_bytes);
  return std::nullopt;
}

// ---- VTK --------------------------------------------------------------------------------------

// Legacy VTK as the reader takes it: lines that are not empty, lower case. Version, title,
// encoding, data set, dimensions; then spacing and origin lines up to the attribute line, after
// which (and after a lookup table line that follows scalars) the data start.
struct vtk_header {
  std::vector<std::string> lines;
  std::string attribute;       // the attribute line
  bool ascii = false;
  bool tensors = false;        // nine values a pixel in the file, six in the image
  std::size_t data_start = 0;  // 0 when not found
};

vtk_header read_vtk_header(const std::string& path)
{
  vtk_header v;
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::size_t at = 0;
  bool after_scalars = false;
  while (at < head.size()) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    if (end == head.size()) break;  // the reader needs the line's end
    std::string line = lower(std::string(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end)));
    at = end + 1;
    if (line.empty()) continue;
    if (after_scalars) {
      if (line.find("lookup_table") != std::string::npos) v.data_start = at;
      break;
    }
    v.lines.push_back(line);
    if (v.lines.size() == 3) v.ascii = line.find("ascii") != std::string::npos;
    if (v.lines.size() <= 5) continue;
    if (line.find("spacing") != std::string::npos || line.find("aspect_ratio") != std::string::npos ||
        line.find("origin") != std::string::npos)
      continue;
    const bool attribute = line.find("vector") != std::string::npos || line.find("scalars") != std::string::npos ||
                           line.find("tensors") != std::string::npos;
    if (!attribute) continue;
    v.attribute = line;
    v.tensors = line.find("vector") == std::string::npos && line.find("scalars") == std::string::npos;
    v.data_start = at;
    // Scalars may be followed by a lookup table line; other attributes are followed by data.
    if (line.find("vector") != std::string::npos || line.find("color_scalars") != std::string::npos ||
        v.tensors)
      break;
    after_scalars = true;
  }
  return v;
}

std::optional<std::string> check_vtk_header(const std::string& path, std::vector<std::uint64_t>& dims)
{
  const vtk_header v = read_vtk_header(path);
  if (v.lines.size() < 5 || v.lines[4].find("dimensions") == std::string::npos) return std::nullopt;
  auto w = words(v.lines[4]);
  w.erase(w.begin());  // the keyword
  std::string sizes;
  for (const auto& s : w) sizes += (sizes.empty() ? "" : " ") + s;
  if (auto problem = sizes_from("DIMENSIONS", sizes, 3, dims)) return problem;
  // The count of components, where the attribute line has one.
  const auto a = words(v.attribute);
  std::size_t at = 0;
  if (!a.empty() && a[0].find("color_scalars") != std::string::npos) at = 2;
  else if (!a.empty() && a[0].find("scalars") != std::string::npos) at = 3;
  if (at && a.size() > at) {
    const auto n = whole_number(a[at]);
    if (!n || *n == 0)
      return "the header gives a count of components that is not a positive whole number (" + quoted(a[at]) + ")";
  }
  return std::nullopt;
}

std::optional<std::string> check_vtk(const std::string& path, const volume_plan& plan)
{
  const vtk_header v = read_vtk_header(path);
  auto length = file_length(path);
  if (!length) return std::string("cannot read the file's length");
  if (v.data_start == 0) return std::string("cannot find where the image data start");
  // Tensors are stored as 3 x 3 matrices of which the image keeps six values.
  const std::uint64_t values = v.tensors ? plan.file_values / 6 * 9 : plan.file_values;
  if (v.ascii) return check_text_values(path, v.data_start, values, !integer_format(plan.format));
  const std::uint64_t needed = values * bytes_per_pixel(plan.format);
  std::uint64_t present = *length > v.data_start ? *length - v.data_start : 0;
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_header(checked_format f, const std::string& path, stated_header& stated)
{
  stated = {};
  switch (f) {
    case checked_format::gipl: return std::nullopt;  // binary sizes: the reader refuses 0 itself
    case checked_format::nifti: return check_nifti_header(path, stated);
    case checked_format::meta: return check_meta_header(path, stated.dims);
    case checked_format::nrrd: return check_nrrd_header(path, stated.dims);
    case checked_format::vtk: return check_vtk_header(path, stated.dims);
  }
  return std::nullopt;
}

std::optional<std::string> check_reader_header(const stated_header& stated, const header_info& info)
{
  if (stated.scaled && info.components > 1)
    return std::string("scaled values in an image of several components are not supported");
  if (stated.dims.empty()) return std::nullopt;
  auto size_of = [](const std::vector<std::uint64_t>& dims) {
    std::uint64_t n[3] = {1, 1, 1};
    for (std::size_t d = 0; d < 3 && d < dims.size(); ++d) n[d] = dims[d];
    return std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " + std::to_string(n[2]);
  };
  if (size_of(stated.dims) == size_of(info.dims)) return std::nullopt;
  return "the reader found a size of " + size_of(info.dims) + " where the header states " + size_of(stated.dims);
}

std::optional<std::string> check_data(checked_format f, const std::string& path, const volume_plan& plan)
{
  switch (f) {
    case checked_format::gipl: return check_gipl(path, plan);
    case checked_format::nifti: return check_nifti(path);
    case checked_format::meta: return check_meta(path, plan);
    case checked_format::nrrd: return check_nrrd(path, plan);
    case checked_format::vtk: return check_vtk(path, plan);
  }
  return std::nullopt;
}

}  // namespace imaging::io_detail
