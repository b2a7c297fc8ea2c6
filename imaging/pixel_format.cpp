/*
 * Looks up a pixel format's console name and its element size by switch, with no default case in
 * either.
 */
#include "imaging/pixel_format.h"

namespace imaging {

const char* name(pixel_format f)
{
  switch (f) {
    case pixel_format::uint8: return "vxl_byte";
    case pixel_format::int8: return "vxl_sbyte";
    case pixel_format::uint16: return "vxl_uint_16";
    case pixel_format::int16: return "vxl_int_16";
    case pixel_format::uint32: return "vxl_uint_32";
    case pixel_format::int32: return "vxl_int_32";
    case pixel_format::float32: return "float";
    case pixel_format::float64: return "double";
  }
  // Reached by a value cast from outside the enumerators.
  return "unknown";
}

unsigned bytes_per_pixel(pixel_format f)
{
  switch (f) {
    case pixel_format::uint8:
    case pixel_format::int8: return 1;
    case pixel_format::uint16:
    case pixel_format::int16: return 2;
    case pixel_format::uint32:
    case pixel_format::int32:
    case pixel_format::float32: return 4;
    case pixel_format::float64: return 8;
  }
  // No enumerator has size 0, so a caller can tell an unknown format by it.
  return 0;
}

}  // namespace imaging
