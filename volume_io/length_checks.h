#pragma once
// Private to volume_io/: whether a header can be right, and whether a file holds the data its
// header promises.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

// Formats read in this process because their headers and data lengths are checked here first.
enum class checked_format { gipl, nifti, meta, nrrd, vtk };

// Reads the header before the reader does: its counts must be whole numbers and its sizes
// positive. `dims` receives the sizes of the image axes the header states (empty where we do not
// read them), for comparing with what the reader finds. The reason when the header cannot be right.
std::optional<std::string> check_header(checked_format f, const std::string& path, std::vector<std::uint64_t>& dims);

// Whether the reader found the sizes the header states (the first three axes); the reason when not.
std::optional<std::string> check_reader_sizes(const std::vector<std::uint64_t>& stated, const header_info& info);

// Whether the file (and its data file) can hold what the plan promises; the reason when not.
// Compressed data is unpacked (and thrown away) as far as the plan needs; text is counted.
std::optional<std::string> check_data(checked_format f, const std::string& path, const volume_plan& plan);

}  // namespace imaging::io_detail
