#pragma once
// Reading and writing volumes. Widths are millimetres everywhere. Every failure is a result
// (empty / false) plus one line on standard error naming the file and the reason.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/view3d.h"

namespace imaging {

struct loaded_volume {
  volume_ptr image;                   // in the file's own pixel type, planes kept
  std::array<double, 3> widths_mm{1.0, 1.0, 1.0};
};

std::optional<loaded_volume> load_volume(const std::string& path);

// The format comes from the extension (".gpl" is GIPL; no extension gives GIPL after a warning
// line). Written beside the target and renamed, so a failed save leaves an existing file intact.
bool save_volume(const view3d<std::uint8_t>& labels, const std::array<double, 3>& widths_mm,
                 const std::string& path);

// One line, no newline: pixel type, size and planes.
std::string describe(const view3d_base& volume);

// Adds the formats that are not ITK's (v3i, v3m). Call once, first thing in main.
void register_volume_formats();

// A format of our own, recognised by its first bytes whatever the file is called, and written
// for its extensions.
struct volume_format {
  std::string name;
  std::vector<std::string> extensions;  // lower case, with the dot: ".v3i"
  // Whether a file starting with these bytes is of this format.
  std::function<bool(const unsigned char* head, std::size_t n)> recognises;
  // Reads the file; on failure one line on standard error and empty.
  std::function<std::optional<loaded_volume>(const std::string& path)> load;
  // Writes to path exactly (save_volume passes a temporary name beside the target).
  std::function<bool(const view3d<std::uint8_t>& labels, const std::array<double, 3>& widths_mm,
                     const std::string& path)>
      save;
};

// Registers a format; a second registration under the same name replaces the first.
void add_volume_format(volume_format f);

}  // namespace imaging
