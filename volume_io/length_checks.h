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

// What a header states, read by us; compared with what the reader makes of it.
struct stated_header {
  std::vector<std::uint64_t> dims;  // sizes of the image axes; empty where we do not read them
  bool scaled = false;              // NIfTI: values to be scaled on reading (scl_slope, scl_inter)
};

// Reads the header before the reader does: its counts must be whole numbers and its sizes
// positive. The reason when the header cannot be right.
std::optional<std::string> check_header(checked_format f, const std::string& path, stated_header& stated);

// Whether the reader made of the header what it states: the sizes of the first three axes, and
// nothing it would read wrongly (the NIfTI reader overruns its buffer when it scales the values
// of an image of several components). The reason when not.
std::optional<std::string> check_reader_header(const stated_header& stated, const header_info& info);

// Whether the file (and its data file) can hold what the plan promises; the reason when not.
// Compressed data is unpacked (and thrown away) as far as the plan needs; text is counted.
std::optional<std::string> check_data(checked_format f, const std::string& path, const volume_plan& plan);

}  // namespace imaging::io_detail
