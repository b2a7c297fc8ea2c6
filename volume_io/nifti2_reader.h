#pragma once
// Private to volume_io/: reading NIfTI-2 files, which ITK's NIfTI reader does not know.

#include <optional>
#include <string>

#include "volume_io/volume_io.h"

namespace imaging::io_detail {

// Whether the file (gzip or not) starts with a NIfTI-2 header.
bool is_nifti2_file(const std::string& path);

// Reads the first volume, planes kept (RGB, RGBA), scaled values as floats; one line and empty on
// failure.
std::optional<loaded_volume> read_nifti2(const std::string& path);

}  // namespace imaging::io_detail
