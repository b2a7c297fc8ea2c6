#pragma once
// Private to volume_io/: what the DICOM reader accepts without complaint and must not. Runs in
// the child process (GDCM aborts on some malformed files).

#include <optional>
#include <string>

namespace imaging::io_detail {

// The reason a DICOM file the reader has opened cannot be right: a Number of Frames that is not
// a positive whole number (the reader would take one frame), or pixel data shorter than rows x
// columns x frames x samples x bytes (the reader would leave the rest at zero).
std::optional<std::string> check_dicom(const std::string& path);

}  // namespace imaging::io_detail
