#pragma once
// Private to volume_io/: reading where a crash costs a child process, not the program.

#include <optional>
#include <string>

#include "volume_io/volume_io.h"

namespace imaging::io_detail {

// Reads a file or directory in a child process, so that a reader that aborts on a malformed file
// costs the child, not the program. Prints the one failure line itself.
std::optional<loaded_volume> load_in_child(const std::string& path, bool directory);

}  // namespace imaging::io_detail
