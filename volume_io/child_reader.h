#pragma once
// Private to volume_io/: reading where a crash costs a child process, not the program.

#include <optional>
#include <string>

#include "volume_io/volume_io.h"

namespace imaging::io_detail {

// Reads a file or directory in a child process (the reader program, welk_volume_reader), so that
// a reader that aborts on a malformed file costs the child, not the program. Prints the one
// failure line itself. Follows the current progress (io_progress.h): bytes received, cancel.
std::optional<loaded_volume> load_in_child(const std::string& path, bool directory);

// The reader program's main: "file PATH" or "directory PATH", the parent's socket as standard
// input.
int reader_program(int argc, char** argv);

}  // namespace imaging::io_detail
