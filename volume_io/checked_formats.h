#pragma once
// Private to volume_io/: the formats read in this process, because their headers and data lengths
// are checked here before their reader is given the file. One file per format (gipl_checks.cpp,
// nifti_checks.cpp, meta_checks.cpp, nrrd_checks.cpp, vtk_checks.cpp) makes its reader and
// checks; checked_formats() lists them in the order they are asked whether they claim a file.

#include <itkImageIOBase.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

// What a header states, read by us; compared with what the reader makes of it.
struct stated_header {
  std::vector<std::uint64_t> dims;  // sizes of the image axes; empty where we do not read them
  bool scaled = false;              // NIfTI: values to be scaled on reading (scl_slope, scl_inter)
};

enum class checked_format { gipl, nifti, meta, nrrd, vtk };

// One format read in this process: its reader and the checks run before the reader is given a
// file.
struct format_checks {
  checked_format kind;
  // A new reader of the format.
  itk::ImageIOBase::Pointer (*new_reader)();
  // Reads the header before the reader does: its counts must be whole numbers and its sizes
  // positive; fills in what it states. The reason when the header cannot be right.
  std::optional<std::string> (*check_header)(const std::string& path, stated_header& stated);
  // Whether the file (and its data files) can hold what the plan promises; the reason when not.
  // Compressed data is unpacked (and thrown away) as far as the plan needs; text is counted.
  std::optional<std::string> (*check_data)(const std::string& path, const volume_plan& plan);
  // The reader reports short or damaged data only on the error stream: anything it writes there
  // while reading refuses the file.
  bool complaints_refuse = false;
  // Reads the volume in one pass where the file allows (compressed data unpacked whole, which
  // proves their length); empty to have the data checked and then read by the reader. Null for
  // formats that have no such pass.
  std::optional<new_volume> (*read_whole)(const std::string& path, const volume_plan& plan) = nullptr;
};

const format_checks& gipl_format();
const format_checks& meta_format();
const format_checks& nifti_format();
const format_checks& nrrd_format();
const format_checks& vtk_format();

// Every checked format, in the order they are asked whether they claim a file.
const std::vector<const format_checks*>& checked_formats();

// Whether the reader made of the header what it states: the sizes of the first three axes, and
// nothing it would read wrongly (the NIfTI reader overruns its buffer when it scales the values
// of an image of several components). The reason when not.
std::optional<std::string> check_reader_header(const stated_header& stated, const header_info& info);

}  // namespace imaging::io_detail
