#pragma once
// Private to volume_io/: the formats registered by the program (add_volume_format).

#include <vector>

#include "volume_io/volume_io.h"

namespace imaging::io_detail {

// A copy of the registered formats, in registration order.
std::vector<volume_format> registered_formats();

}  // namespace imaging::io_detail
