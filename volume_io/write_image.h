#pragma once
// Writing any image ITK can write, for tests and benchmarks that need files this program does not
// write itself. No ITK types here, so that they need no ITK headers.

#include <string>
#include <vector>

#include "imaging/pixel_format.h"

namespace imaging::io_detail {

// Writes an image with ITK exactly as given: any pixel type, components interleaved, any number
// of dimensions, an origin, a direction (the axes' unit vectors, one after the other; empty for
// the identity), and for DICOM a shared series UID. One line on standard error and false on
// failure.
bool write_image_as_is(const std::string& path, pixel_format format, unsigned components,
                       const std::vector<unsigned>& dims, const std::vector<double>& spacing,
                       const std::vector<double>& origin, const void* data, const std::string& dicom_series_uid = {},
                       const std::vector<double>& direction = {});

}  // namespace imaging::io_detail
