// NRRD: a text header, then the data (raw, text, hex or gzip) in the same file or a named one.

#include "volume_io/checked_formats.h"

#include <itkNrrdImageIO.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/length_checks.h"
#include "volume_io/packed_data.h"

namespace imaging::io_detail {

namespace {

// "field: value" lines up to an empty line; then the data, unless a data file is named. Fields in
// lower case.
struct nrrd_header {
  std::map<std::string, std::string> fields;
  std::vector<std::string> order;  // the fields as they come
  std::size_t data_start = 0;
  bool ended = false;  // by the empty line, within the bytes read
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
      n.ended = true;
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

// Gzip data in one stream of their own, in the file or a named one, without skips: unpacked whole
// into the volume. Anything else is read by the reader.
std::optional<new_volume> read_packed_nrrd(const std::string& path, const volume_plan& plan)
{
  nrrd_header n = read_nrrd_header(path);
  auto& fields = n.fields;
  const std::string encoding = lower(fields["encoding"]);
  if (encoding != "gzip" && encoding != "gz") return std::nullopt;
  if (fields.count("byte skip") || fields.count("line skip")) return std::nullopt;
  std::string data_file = path;
  std::uint64_t offset = n.data_start;
  const std::string named = fields.count("data file") ? fields["data file"] : fields["datafile"];
  if (!named.empty()) {
    if (lower(named).rfind("list", 0) == 0 || named.find(' ') != std::string::npos ||
        named.find('%') != std::string::npos)
      return std::nullopt;
    data_file = named[0] == '/' ? named : directory_of(path) + "/" + named;
    offset = 0;
  } else if (!n.ended) {
    return std::nullopt;
  }
  // The reader swaps values of more than a byte by the stated order, and refuses them without one.
  const std::string endian = lower(fields["endian"]);
  if (bytes_per_pixel(plan.format) > 1 && endian != "big" && endian != "little") return std::nullopt;
  const std::optional<std::uint64_t> length = file_length(data_file);
  if (!length || *length <= offset) return std::nullopt;
  packed_layout layout;
  layout.offset = offset;
  layout.length = *length - offset;
  layout.big_endian = endian == "big";
  return unpack_volume(data_file, layout, plan);
}

}  // namespace

const format_checks& nrrd_format()
{
  static const format_checks format{
      checked_format::nrrd,
      [] { return itk::ImageIOBase::Pointer(itk::NrrdImageIO::New().GetPointer()); },
      [](const std::string& path, stated_header& stated) { return check_nrrd_header(path, stated.dims); },
      check_nrrd,
      false,
      read_packed_nrrd};
  return format;
}

}  // namespace imaging::io_detail
