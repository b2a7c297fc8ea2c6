/*
 * Turns a volume into labels in two passes. The first checks every voxel, counts the rounded ones
 * and finds the largest value; the first value that is no label ends it with a refusal. That
 * largest value then chooses between bytes and 16 bits, and the second pass converts, unless the
 * buffer already has the right width and can be shared. Conversion checks nothing itself, so it
 * may only follow a scan that passed.
 */
#include "volume_io/label_values.h"

#include <charconv>
#include <cmath>
#include <sstream>
#include <type_traits>

namespace imaging {

namespace {

// The value as the file holds it, shortest form that reads back the same.
template <class T> std::string text_of(T x)
{
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-infinity" : "infinity";
    char buffer[64];
    // to_chars writes no terminating zero, so the text ends at r.ptr.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
    return std::string(buffer, r.ptr);
  } else {
    // Byte types are promoted to int here and so print as numbers, not characters.
    return std::to_string(x);
  }
}

std::string voxel_text(unsigned i, unsigned j, unsigned k)
{
  return "voxel (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ")";
}

// The label a value stands for, or -1 when it stands for none; `near` set when it was rounded.
template <class T> long label_of(T x, bool& near)
{
  near = false;
  if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(x)) return -1;
    const double whole = std::nearbyint(double(x));
    // The range is tested after rounding: 2.9999998 gives 3 and 2.9 is refused, while -0.0004
    // rounds to negative zero, which is not below 0, and becomes label 0.
    if (!(std::fabs(double(x) - whole) <= label_rounding) || whole < 0 || whole > max_label) return -1;
    near = whole != double(x);
    return long(whole);
  } else {
    if constexpr (std::is_signed_v<T>)
      if (x < 0) return -1;
    if (std::uint64_t(x) > max_label) return -1;
    return long(x);
  }
}

// Meant for values label_of refused: it repeats those tests in the same order, and what passes
// them all can only be too large. So -0.5 is called not a whole number rather than below 0.
template <class T> std::string why_not(T x)
{
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(x)) return "not a number";
    if (std::isinf(x)) return "not finite";
    const double whole = std::nearbyint(double(x));
    if (!(std::fabs(double(x) - whole) <= label_rounding)) return "not a whole number";
  }
  if constexpr (std::is_signed_v<T>)
    if (x < 0) return "below 0";
  return "above 65535";
}

// When ok is false the scan stopped early, so only refusal is meaningful.
struct scan {
  bool ok = true;
  label_value max = 0;
  std::uint64_t rounded = 0;
  std::string first_rounded;  // "voxel (i, j, k): 2.9999998 to 3"
  std::string refusal;
};

template <class T> scan scan_values(const view3d<T>& v)
{
  scan s;
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j) {
      // Stepping by istep lets views whose neighbours in i are not adjacent in memory be read too.
      const T* row = &v(0, j, k);
      const std::ptrdiff_t step = v.istep();
      for (unsigned i = 0; i < v.ni(); ++i) {
        const T x = row[std::ptrdiff_t(i) * step];
        bool near = false;
        const long label = label_of(x, near);
        if (label < 0) {
          s.ok = false;
          s.refusal = voxel_text(i, j, k) + " holds " + text_of(x) + ", " + why_not(x) +
                      ": labels are whole numbers from 0 to 65535";
          return s;
        }
        if (near) {
          // The text is built for the first rounded voxel only; the rest are just counted, which
          // keeps a volume full of them cheap.
          if (s.rounded == 0)
            s.first_rounded = voxel_text(i, j, k) + ": " + text_of(x) + " to " + std::to_string(label);
          ++s.rounded;
        }
        if (label_value(label) > s.max) s.max = label_value(label);
      }
    }
  return s;
}

template <class D, class T> void convert(const view3d<T>& v, view3d<D>& out)
{
  // Filled by a plain running pointer, so out must be contiguous, of one plane, with i varying
  // fastest and v's sizes.
  D* d = out.origin_ptr();
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j) {
      const T* row = &v(0, j, k);
      const std::ptrdiff_t step = v.istep();
      for (unsigned i = 0; i < v.ni(); ++i) {
        const T x = row[std::ptrdiff_t(i) * step];
        // Must round as label_of does: a bare cast would turn 2.9999998 into 2, not the 3 that was
        // reported.
        if constexpr (std::is_floating_point_v<T>) *d++ = D(std::nearbyint(x));
        else *d++ = D(x);
      }
    }
}

template <class T> label_reading read_typed(const view3d<T>& v)
{
  label_reading r;
  const scan s = scan_values(v);
  if (!s.ok) {
    r.refusal = s.refusal;
    return r;
  }
  r.rounded = s.rounded;
  if (s.rounded)
    r.rounding = std::to_string(s.rounded) + (s.rounded == 1 ? " voxel holds a value" : " voxels hold values") +
                 " within 0.001 of a whole number, taken as that number (the first, " + s.first_rounded + ")";
  // A largest value of 255 still gives bytes, 256 gives 16 bits.
  const bool wide = s.max > max_byte_label;
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    if (v.is_contiguous()) {
      r.labels.emplace(v);
      return r;
    }
  }
  if constexpr (std::is_same_v<T, std::uint16_t>) {
    // Without a value above 255 the volume is narrowed to bytes below instead of shared.
    if (wide && v.is_contiguous()) {
      r.labels.emplace(v);
      return r;
    }
  }
  if (wide) {
    view3d<std::uint16_t> out(v.ni(), v.nj(), v.nk());
    convert(v, out);
    r.labels.emplace(std::move(out));
  } else {
    view3d<std::uint8_t> out(v.ni(), v.nj(), v.nk());
    convert(v, out);
    r.labels.emplace(std::move(out));
  }
  return r;
}

}  // namespace

label_reading read_labels(const view3d_base& volume)
{
  // Has to come first, as the refusal for several planes reads voxel (0, 0, 0).
  if (volume.empty()) {
    label_reading r;
    r.refusal = "the file holds no voxels";
    return r;
  }
  return visit_pixel_type(volume.format(), [&](auto tag) {
    using T = decltype(tag);
    // The reference cast throws std::bad_cast if the volume's class does not match its stated
    // format.
    const auto& typed = dynamic_cast<const view3d<T>&>(volume);
    if (typed.nplanes() != 1) {
      // An RGB or vector image is no label volume: which of its values would be the label?
      std::ostringstream line;
      line << "voxel (0, 0, 0) holds (";
      for (unsigned p = 0; p < typed.nplanes() && p < 4; ++p) line << (p ? ", " : "") << text_of(typed(0, 0, 0, p));
      if (typed.nplanes() > 4) line << ", ...";
      line << "): the file holds " << typed.nplanes() << " values a voxel (" << (typed.nplanes() == 3 ? "RGB" : "planes")
           << "), labels are one";
      label_reading r;
      r.refusal = line.str();
      return r;
    }
    return read_typed(typed);
  });
}

}  // namespace imaging
