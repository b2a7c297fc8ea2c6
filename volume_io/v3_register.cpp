// Kept apart from v3_formats.cpp so that the formats can be built without the ITK-backed registry.
#include "volume_io/v3_formats.h"
#include "volume_io/volume_io.h"

namespace imaging {

void register_volume_formats()
{
  volume_format v3i;
  v3i.name = "v3i";
  v3i.extensions = {".v3i"};
  v3i.recognises = is_v3i_header;
  v3i.load = [](const std::string& path) { return read_v3_volume(path); };
  v3i.save = [](const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path) {
    return write_v3i(labels, geometry, path);
  };
  add_volume_format(std::move(v3i));

  volume_format v3m;
  v3m.name = "v3m";
  v3m.extensions = {".v3m"};
  v3m.recognises = is_v3m_header;
  v3m.load = [](const std::string& path) { return read_v3_volume(path); };
  v3m.save = [](const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path) {
    return write_v3m(labels, geometry, path);
  };
  add_volume_format(std::move(v3m));
}

}  // namespace imaging
