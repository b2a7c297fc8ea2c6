// Placeholder until the file formats land.
#include "imaging/volume_io.h"
#include <iostream>
namespace imaging {
// Never opens the file: whatever the path, the result is a message on stderr and nullopt.
std::optional<loaded_volume> load_volume(const std::string& path) { std::cerr << path << ": not readable" << std::endl; return std::nullopt; }
bool save_volume(const view3d<std::uint8_t>&, const std::array<double, 3>&, const std::string&) { return false; }
std::string describe(const view3d_base&) { return {}; }
void register_volume_formats() {}
// The format is dropped, so load_volume still refuses every path afterwards.
void add_volume_format(volume_format) {}
}
