// What the per-format checks (*_checks.cpp) share: numbers as headers write them, data that
// must be at least as long as a header promises (raw, compressed or written as text), and the
// comparison of what a header states with what the reader made of it.

#include "volume_io/length_checks.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"

namespace imaging::io_detail {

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
                                       const std::string& name, std::uint64_t least, bool minus_one)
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

namespace {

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

}  // namespace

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

}  // namespace imaging::io_detail
