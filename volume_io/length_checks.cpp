// Whether a file holds as much data as its header promises, checked before a reader that would
// read past the end (or read garbage without complaint) is given the file.

#include "volume_io/length_checks.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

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

// Whether a gzip file unpacks to at least `expected` bytes. The stream's last four bytes hold its
// length modulo 2^32, which settles a whole file cheaply; anything else is counted in full.
std::optional<std::string> check_gzip(const std::string& path, std::uint64_t expected)
{
  auto length = file_length(path);
  if (!length) return std::string("cannot read the file's length");
  if (expected > *length * max_deflate_ratio + 4096)
    return "the compressed data is far too short for the " + std::to_string(expected) +
           " bytes its header promises";
  if (*length >= 18) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      unsigned char tail[4];
      bool got = pread(fd, tail, 4, off_t(*length - 4)) == 4;
      close(fd);
      if (got && le32(tail) == std::uint32_t(expected & 0xffffffffu)) return std::nullopt;
    }
  }
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return std::string("cannot open the compressed data");
  std::vector<char> scratch(1 << 20);
  std::uint64_t total = 0;
  int n = 0;
  while ((n = gzread(gz, scratch.data(), unsigned(scratch.size()))) > 0) total += std::uint64_t(n);
  int err = Z_OK;
  gzerror(gz, &err);
  gzclose(gz);
  if (total < expected) {
    if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) return std::string("the compressed data is cut short or damaged");
    return shorter_than_promised(total, expected);
  }
  return std::nullopt;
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

std::optional<std::string> check_gipl(const std::string& path, const volume_plan& plan)
{
  // The reader swaps bytes with a 32-bit count.
  if (plan.file_values > 0xffffffffu) return std::string("the GIPL reader cannot read more than 2^32 values");
  return check_raw_or_gzip(path, 256, plan.file_bytes);
}

std::optional<std::string> check_nifti(const std::string& path)
{
  const std::string ext = extension_of(path);
  const std::string stem = path.substr(0, path.size() - ext.size());
  std::string header = path, data = path;
  auto first_existing = [](std::initializer_list<std::string> names) -> std::string {
    for (const auto& n : names)
      if (exists(n)) return n;
    return {};
  };
  if (ext == ".hdr" || ext == ".hdr.gz") {
    data = first_existing({stem + ".img", stem + ".img.gz"});
    if (data.empty()) return "the data file " + file_name_of(stem) + ".img is missing";
  } else if (ext == ".img" || ext == ".img.gz") {
    header = first_existing({stem + ".hdr", stem + ".hdr.gz"});
    if (header.empty()) return "the header file " + file_name_of(stem) + ".hdr is missing";
  } else if (ext != ".nii" && ext != ".nii.gz" && !has_nifti_magic(read_unpacked_head(path, 540))) {
    // The NIfTI library would go looking for other files named like this one.
    return std::string("not a NIfTI or Analyze file name");
  }

  std::vector<unsigned char> h = read_unpacked_head(header, 540);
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
  std::uint64_t values = 1;
  double offset = 0;
  unsigned bitpix = 0;
  if (!nifti2) {
    unsigned rank = u16(40);
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (unsigned d = 1; d <= rank; ++d) {
      std::int16_t v = std::int16_t(u16(40 + 2 * d));
      if (v > 1 && !multiply(values, std::uint64_t(v), values)) return std::string("the header's sizes overflow");
    }
    bitpix = u16(72);
    std::uint32_t bits = le ? le32(h.data() + 108) : be32(h.data() + 108);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    offset = f;
  } else {
    std::int64_t rank = std::int64_t(u64(16));
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (int d = 1; d <= rank; ++d) {
      std::int64_t v = std::int64_t(u64(16 + 8 * std::size_t(d)));
      if (v > 1 && !multiply(values, std::uint64_t(v), values)) return std::string("the header's sizes overflow");
    }
    bitpix = u16(14);
    offset = double(std::int64_t(u64(168)));
  }
  if (!(offset >= 0) || offset > 1e18) return std::string("the header gives an invalid data offset");
  std::uint64_t bits = 0;
  if (!multiply(values, bitpix, bits)) return std::string("the header's sizes overflow");
  return check_raw_or_gzip(data, std::uint64_t(offset), (bits + 7) / 8);
}

// "Key = Value" lines of a MetaImage header, up to ElementDataFile, which ends it.
std::optional<std::string> check_meta(const std::string& path, const volume_plan& plan)
{
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::map<std::string, std::string> keys;
  std::size_t at = 0, data_start = 0;
  bool ended = false;
  while (at < head.size() && !ended) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end));
    at = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    std::string key = lower(trim(line.substr(0, eq)));
    keys[key] = trim(line.substr(eq + 1));
    if (key == "elementdatafile") {
      ended = true;
      data_start = std::min(at, head.size());
    }
  }
  if (!ended) return std::string("the header names no ElementDataFile");
  const std::string file = keys["elementdatafile"];
  const std::string lfile = lower(file);
  if (lfile.rfind("list", 0) == 0 || file.find('%') != std::string::npos) return std::nullopt;  // several files

  std::string data_file = path;
  std::uint64_t offset = data_start;
  if (lfile != "local") {
    data_file = file.size() && file[0] == '/' ? file : directory_of(path) + "/" + file;
    offset = 0;
  }
  auto length = file_length(data_file);
  if (!length) return "the data file " + file + " is missing";
  long long header_size = 0;
  if (keys.count("headersize")) header_size = std::atoll(keys["headersize"].c_str());
  if (lfile != "local" && header_size > 0) offset = std::uint64_t(header_size);
  std::uint64_t present = *length > offset ? *length - offset : 0;

  const bool compressed = lower(keys["compresseddata"]) == "true";
  if (compressed) {
    if (keys.count("compresseddatasize")) {
      long long size = std::atoll(keys["compresseddatasize"].c_str());
      if (size < 0 || std::uint64_t(size) > present)
        return "the compressed data is shorter than its header says (" + std::to_string(present) + " bytes, " +
               keys["compresseddatasize"] + " expected)";
      present = std::uint64_t(size);
    }
    if (plan.file_bytes > present * max_deflate_ratio + 4096)
      return "the compressed data is far too short for the " + std::to_string(plan.file_bytes) +
             " bytes its header promises";
    return std::nullopt;
  }
  const bool ascii = keys.count("binarydata") && lower(keys["binarydata"]) == "false";
  std::uint64_t needed = ascii ? plan.file_values : plan.file_bytes;
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

// NRRD: "field: value" lines up to an empty line; then the data, unless a data file is named.
std::optional<std::string> check_nrrd(const std::string& path, const volume_plan& plan)
{
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::map<std::string, std::string> fields;
  std::size_t at = 0, data_start = head.size();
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
      data_start = std::min(at, head.size());
      break;
    }
    if (line[0] == '#' || line.find(":=") != std::string::npos) continue;
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    fields[lower(line.substr(0, colon))] = line.substr(colon + 2);
    // A detached header's data file line ends the header when it says LIST.
    if (lower(line.substr(0, colon)) == "data file" && lower(line.substr(colon + 2)).rfind("list", 0) == 0) break;
  }
  std::string data_file = path;
  std::uint64_t offset = data_start;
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

  const std::string encoding = lower(fields["encoding"]);
  std::uint64_t needed = 0;
  if (encoding == "raw") needed = plan.file_bytes;
  else if (encoding == "ascii" || encoding == "text" || encoding == "txt") needed = plan.file_values;
  else if (encoding == "hex") needed = plan.file_bytes * 2;
  else if (encoding == "gzip" || encoding == "gz") {
    if (plan.file_bytes > present * max_deflate_ratio + 4096)
      return "the compressed data is far too short for the " + std::to_string(plan.file_bytes) +
             " bytes its header promises";
    return std::nullopt;
  }
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

// Legacy VTK: the data follow the line that introduces them.
std::optional<std::string> check_vtk(const std::string& path, const volume_plan& plan)
{
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  auto length = file_length(path);
  if (!length) return std::string("cannot read the file's length");
  std::size_t at = 0, line_no = 0, data_start = 0;
  bool ascii = false;
  while (at < head.size()) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line = lower(std::string(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end)));
    at = end + 1;
    std::size_t b = line.find_first_not_of(" \t\r");
    line = b == std::string::npos ? std::string() : line.substr(b);
    if (line_no++ == 2) ascii = line.rfind("ascii", 0) == 0;
    for (const char* intro : {"lookup_table", "color_scalars", "vectors", "normals", "tensors"})
      if (line.rfind(intro, 0) == 0) data_start = std::min(at, head.size());
    if (data_start) break;
  }
  std::uint64_t present = *length > data_start ? *length - data_start : 0;
  std::uint64_t needed = ascii ? plan.file_values : plan.file_bytes;
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

}  // namespace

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
