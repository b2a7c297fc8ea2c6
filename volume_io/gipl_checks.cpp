// GIPL: a binary header of 256 bytes, then the data, plain or gzip-compressed.

#include "volume_io/checked_formats.h"

#include "volume_io/gipl_reader.h"

#include <optional>
#include <string>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/length_checks.h"

namespace imaging::io_detail {

namespace {

std::optional<std::string> check_gipl(const std::string& path, const volume_plan& plan)
{
  return check_raw_or_gzip(path, 256, plan.file_bytes);
}

}  // namespace

const format_checks& gipl_format()
{
  static const format_checks format{
      checked_format::gipl,
      [] { return itk::ImageIOBase::Pointer(gipl_reader::New().GetPointer()); },
      // Binary sizes: the reader refuses 0 itself.
      [](const std::string&, stated_header&) -> std::optional<std::string> { return std::nullopt; },
      check_gipl};
  return format;
}

}  // namespace imaging::io_detail
