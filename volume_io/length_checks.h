#pragma once
// Private to volume_io/: what the per-format checks (*_checks.cpp) share. Each returns the
// reason a file cannot be right, or nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "volume_io/checked_formats.h"

namespace imaging::io_detail {

// Deflate cannot expand by more than about 1032:1.
constexpr std::uint64_t max_deflate_ratio = 1032;

std::string shorter_than_promised(std::uint64_t present, std::uint64_t promised);

// A count: decimal digits after an optional plus sign. Empty when the text is anything else.
std::optional<std::uint64_t> whole_number(const std::string& s);
std::vector<std::string> words(const std::string& s);
// A header's text in a message: quoted, printable, short.
std::string quoted(const std::string& s);
// The first `rank` words of a header field as sizes of axes, appended to dims; the reason when
// they are not positive whole numbers. Words past `rank` are left to the reader.
std::optional<std::string> sizes_from(const std::string& field, const std::string& text, std::uint64_t rank,
                                      std::vector<std::uint64_t>& dims);
// A count field, when the header has it: a whole number of at least `least` (or the special value
// -1 where allowed).
std::optional<std::string> check_count(const std::map<std::string, std::string>& fields, const std::string& key,
                                       const std::string& name, std::uint64_t least, bool minus_one = false);

// Whether a gzip file unpacks to at least `expected` bytes, counted.
std::optional<std::string> check_gzip(const std::string& path, std::uint64_t expected);
// Whether the zlib or gzip stream at `offset` of a file (at most `limit` bytes of it; 0: to the
// end) unpacks to at least `expected` bytes.
std::optional<std::string> check_deflate(const std::string& file, std::uint64_t offset, std::uint64_t limit,
                                         std::uint64_t expected);
// Whether a file holds at least `expected` numbers written as text from `offset` on: whole
// numbers, or with fractions and exponents too.
std::optional<std::string> check_text_values(const std::string& file, std::uint64_t offset, std::uint64_t expected,
                                             bool fractions);
// Whether a file holds at least `expected` bytes written as pairs of hexadecimal digits.
std::optional<std::string> check_hex_values(const std::string& file, std::uint64_t offset, std::uint64_t expected);
// Whether `bytes` bytes follow `offset` in a file, plain or gzip-compressed.
std::optional<std::string> check_raw_or_gzip(const std::string& data_file, std::uint64_t offset, std::uint64_t bytes);

bool integer_format(pixel_format f);
// Reads up to n bytes, unpacking gzip when the file is compressed.
std::vector<unsigned char> read_unpacked_head(const std::string& path, std::size_t n);
bool exists(const std::string& path);

}  // namespace imaging::io_detail
