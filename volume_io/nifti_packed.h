#pragma once
// Private to volume_io/: a single-file .nii.gz read without ITK, its whole stream unpacked by
// libdeflate straight into the volume's memory.

#include <optional>
#include <string>

#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

// The plan's volume, when the file is one ITK would read byte for byte into it (one volume, no
// scaling, the plan's type) and its data unpacks to at least what the header promises. Empty
// otherwise, with nothing reported: the checked reader then reads it and gives the reason.
// Throws std::bad_alloc and cancelled_error.
std::optional<new_volume> read_packed_nifti(const std::string& path, const volume_plan& plan);

}  // namespace imaging::io_detail
