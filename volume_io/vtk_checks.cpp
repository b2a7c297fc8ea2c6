// Legacy VTK structured points: text header lines, then the data, binary or text.

#include "volume_io/checked_formats.h"

#include <itkVTKImageIO.h>

#include <cstdint>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/length_checks.h"

namespace imaging::io_detail {

namespace {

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

const format_checks& vtk_format()
{
  static const format_checks format{
      checked_format::vtk,
      [] { return itk::ImageIOBase::Pointer(itk::VTKImageIO::New().GetPointer()); },
      [](const std::string& path, stated_header& stated) { return check_vtk_header(path, stated.dims); },
      check_vtk};
  return format;
}

}  // namespace imaging::io_detail
