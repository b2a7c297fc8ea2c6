#pragma once
// Pixel types a volume can hold, and the names the console uses for them.

#include <cstdint>
#include <stdexcept>

namespace imaging {

enum class pixel_format { uint8, int8, uint16, int16, uint32, int32, float32, float64 };

// "vxl_byte", "vxl_sbyte", "vxl_uint_16", "vxl_int_16", "vxl_uint_32", "vxl_int_32",
// "float", "double"
const char* name(pixel_format f);

// Bytes per element of a format.
unsigned bytes_per_pixel(pixel_format f);

template <class T> struct format_traits;
template <> struct format_traits<std::uint8_t>  { static constexpr pixel_format value = pixel_format::uint8; };
template <> struct format_traits<std::int8_t>   { static constexpr pixel_format value = pixel_format::int8; };
template <> struct format_traits<std::uint16_t> { static constexpr pixel_format value = pixel_format::uint16; };
template <> struct format_traits<std::int16_t>  { static constexpr pixel_format value = pixel_format::int16; };
template <> struct format_traits<std::uint32_t> { static constexpr pixel_format value = pixel_format::uint32; };
template <> struct format_traits<std::int32_t>  { static constexpr pixel_format value = pixel_format::int32; };
template <> struct format_traits<float>         { static constexpr pixel_format value = pixel_format::float32; };
template <> struct format_traits<double>        { static constexpr pixel_format value = pixel_format::float64; };

template <class T> constexpr pixel_format format_of() { return format_traits<T>::value; }

// Calls fn with a value-initialised element of the type format f names, so that one generic
// lambda stands for a switch over every pixel type: fn(T{}), use decltype for T.
template <class F> decltype(auto) visit_pixel_type(pixel_format f, F&& fn)
{
  switch (f) {
    case pixel_format::uint8: return fn(std::uint8_t{});
    case pixel_format::int8: return fn(std::int8_t{});
    case pixel_format::uint16: return fn(std::uint16_t{});
    case pixel_format::int16: return fn(std::int16_t{});
    case pixel_format::uint32: return fn(std::uint32_t{});
    case pixel_format::int32: return fn(std::int32_t{});
    case pixel_format::float32: return fn(float{});
    case pixel_format::float64: return fn(double{});
  }
  throw std::invalid_argument("unknown pixel format");
}

}  // namespace imaging
