// MetaImage: a text header, then the data in the same file, one other, a list or a numbered
// series of files.

#include "volume_io/checked_formats.h"

#include <itkMetaImageIO.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/length_checks.h"
#include "volume_io/packed_data.h"

namespace imaging::io_detail {

namespace {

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

// Compressed data in the file or one named file: unpacked whole into the volume. Data in several
// files, or placed by a header size, are read by the reader.
std::optional<new_volume> read_packed_meta(const std::string& path, const volume_plan& plan)
{
  meta_header m = read_meta_header(path);
  auto& keys = m.keys;
  if (!m.ended || lower(keys["compresseddata"]) != "true") return std::nullopt;
  if (keys.count("binarydata") && lower(keys["binarydata"]) != "true") return std::nullopt;
  if (keys.count("headersize") && keys["headersize"] != "0") return std::nullopt;
  const std::string file = keys["elementdatafile"];
  if (file.rfind("LIST", 0) == 0 || file.find('%') != std::string::npos) return std::nullopt;
  const bool local = file == "LOCAL" || file == "Local" || file == "local";
  const std::string data_file = local ? path : beside(path, file);
  const std::uint64_t offset = local ? m.data_start : 0;
  // Either key gives the order; where both are given they must agree.
  auto msb = [&](const char* key) -> int {
    const auto it = keys.find(key);
    return it == keys.end() ? -1 : lower(it->second) == "true" ? 1 : 0;
  };
  const int data_msb = msb("binarydatabyteordermsb"), element_msb = msb("elementbyteordermsb");
  if (data_msb >= 0 && element_msb >= 0 && data_msb != element_msb) return std::nullopt;
  const std::optional<std::uint64_t> length = file_length(data_file);
  if (!length || *length <= offset) return std::nullopt;
  packed_layout layout;
  layout.offset = offset;
  layout.length = *length - offset;
  if (keys.count("compresseddatasize")) {
    const auto size = whole_number(keys["compresseddatasize"]);
    if (!size || *size == 0 || *size > layout.length) return std::nullopt;
    layout.length = *size;
  }
  layout.big_endian = data_msb == 1 || element_msb == 1;
  return unpack_volume(data_file, layout, plan);
}

}  // namespace

const format_checks& meta_format()
{
  static const format_checks format{
      checked_format::meta,
      [] { return itk::ImageIOBase::Pointer(itk::MetaImageIO::New().GetPointer()); },
      [](const std::string& path, stated_header& stated) { return check_meta_header(path, stated.dims); },
      check_meta,
      // The reader reports short or damaged data only on the error stream.
      true,
      read_packed_meta};
  return format;
}

}  // namespace imaging::io_detail
