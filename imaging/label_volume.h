#pragma once
// Label volumes: every voxel a value 0 to 65535 (0 empty). Stored a byte a voxel while every
// value fits in one, two bytes once one does not, so that a mask or a 116-region atlas costs what
// it always cost and a FreeSurfer or ITK-SNAP segmentation keeps its values. Code that works on
// the voxels is written once as a template over the pixel type and called through visit().

#include <cassert>
#include <cstdint>
#include <utility>

#include "imaging/view3d.h"

namespace imaging {

using label_value = std::uint16_t;
constexpr unsigned max_label = 65535;
// The largest value byte storage holds.
constexpr unsigned max_byte_label = 255;

class label_volume {
 public:
  label_volume() = default;
  // Takes over (shares) the view's buffer, as a view3d copy does.
  label_volume(view3d<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  explicit label_volume(view3d<std::uint16_t> words) : words_(std::move(words)), wide_(true) {}
  // A zeroed volume of this size, a byte a voxel. Throws std::bad_alloc.
  label_volume(unsigned ni, unsigned nj, unsigned nk);

  // Two bytes a voxel.
  bool wide() const { return wide_; }
  unsigned bytes_per_voxel() const { return wide_ ? 2u : 1u; }
  unsigned ni() const { return base().ni(); }
  unsigned nj() const { return base().nj(); }
  unsigned nk() const { return base().nk(); }
  std::size_t size() const { return base().size(); }
  bool empty() const { return base().empty(); }
  const view3d_base& base() const
  {
    if (wide_) return words_;
    return bytes_;
  }

  // The storage of either width; the other is empty.
  view3d<std::uint8_t>& bytes() { assert(!wide_); return bytes_; }
  const view3d<std::uint8_t>& bytes() const { assert(!wide_); return bytes_; }
  view3d<std::uint16_t>& words() { assert(wide_); return words_; }
  const view3d<std::uint16_t>& words() const { assert(wide_); return words_; }

  // f(view3d<T>&) with T the storage's pixel type.
  template <class F> decltype(auto) visit(F&& f)
  {
    if (wide_) return std::forward<F>(f)(words_);
    return std::forward<F>(f)(bytes_);
  }
  template <class F> decltype(auto) visit(F&& f) const
  {
    if (wide_) return std::forward<F>(f)(words_);
    return std::forward<F>(f)(bytes_);
  }

  label_value at(unsigned i, unsigned j, unsigned k) const { return wide_ ? words_(i, j, k) : bytes_(i, j, k); }
  // value must fit the storage (holds(value)); widen() first otherwise.
  void set(unsigned i, unsigned j, unsigned k, label_value value)
  {
    assert(holds(value));
    if (wide_) words_(i, j, k) = value;
    else bytes_(i, j, k) = std::uint8_t(value);
  }
  bool holds(unsigned value) const { return value <= (wide_ ? max_label : max_byte_label); }

  // Two bytes a voxel from now on, values kept. Throws std::bad_alloc, leaving this as it was.
  void widen();
  // One byte a voxel again when every value fits; whether it is narrow now. Throws
  // std::bad_alloc, leaving this as it was.
  bool narrow_if_fits();
  // The largest value (0 for an empty volume).
  label_value max_value() const;

  // A private contiguous copy of the same width.
  label_volume deep_copy() const;

 private:
  view3d<std::uint8_t> bytes_;
  view3d<std::uint16_t> words_;
  bool wide_ = false;
};

// Same sizes and every value equal, whatever either's width.
bool equal(const label_volume& a, const label_volume& b);

}  // namespace imaging
