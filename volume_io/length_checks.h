#pragma once
// Private to volume_io/: whether a file holds the data its header promises.

#include <optional>
#include <string>

#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

// Formats read in this process because their headers and data lengths are checked here first.
enum class checked_format { gipl, nifti, meta, nrrd, vtk };

// Whether the file (and its data file) can hold what the plan promises; the reason when not.
// For compressed data, the stream's length is checked as far as that is cheap.
std::optional<std::string> check_data(checked_format f, const std::string& path, const volume_plan& plan);

}  // namespace imaging::io_detail
