#pragma once
// 3D image views (volumes) and the untyped base that callers dispatch on.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/pixel_format.h"
#include "imaging/view2d.h"

namespace imaging {

// What a volume of any pixel type reports; callers dispatch on format() and downcast.
class view3d_base {
 public:
  virtual ~view3d_base() = default;
  virtual pixel_format format() const = 0;
  unsigned ni() const { return ni_; }
  unsigned nj() const { return nj_; }
  unsigned nk() const { return nk_; }
  unsigned nplanes() const { return nplanes_; }
  std::size_t size() const { return std::size_t(ni_) * nj_ * nk_ * nplanes_; }
  bool empty() const { return size() == 0; }

 protected:
  unsigned ni_ = 0, nj_ = 0, nk_ = 0, nplanes_ = 0;
};

using volume_ptr = std::shared_ptr<view3d_base>;

template <class T> class view3d : public view3d_base {
 public:
  using pixel_type = T;

  view3d() = default;
  view3d(unsigned ni, unsigned nj, unsigned nk, unsigned nplanes = 1) { set_size(ni, nj, nk, nplanes); }
  view3d(std::shared_ptr<void> memory, T* origin, unsigned ni, unsigned nj, unsigned nk, unsigned nplanes,
         std::ptrdiff_t istep, std::ptrdiff_t jstep, std::ptrdiff_t kstep, std::ptrdiff_t planestep)
      : memory_(std::move(memory)), origin_(origin), istep_(istep), jstep_(jstep), kstep_(kstep),
        planestep_(planestep)
  {
    ni_ = ni; nj_ = nj; nk_ = nk; nplanes_ = nplanes;
  }

  pixel_format format() const override { return format_of<T>(); }

  std::ptrdiff_t istep() const { return istep_; }
  std::ptrdiff_t jstep() const { return jstep_; }
  std::ptrdiff_t kstep() const { return kstep_; }
  std::ptrdiff_t planestep() const { return planestep_; }
  T* origin_ptr() const { return origin_; }
  T* top_left_ptr() const { return origin_; }
  const std::shared_ptr<void>& memory() const { return memory_; }

  // True when the elements lie in i, j, k, plane order without gaps.
  bool is_contiguous() const
  {
    return istep_ == 1 && jstep_ == std::ptrdiff_t(ni_) && kstep_ == std::ptrdiff_t(ni_) * nj_ &&
           planestep_ == std::ptrdiff_t(ni_) * nj_ * nk_;
  }

  T& operator()(unsigned i, unsigned j, unsigned k, unsigned p = 0) const
  {
    assert(i < ni_ && j < nj_ && k < nk_ && p < nplanes_);
    return origin_[i * istep_ + j * jstep_ + k * kstep_ + p * planestep_];
  }

  // Reallocates only when the size changes.
  void set_size(unsigned ni, unsigned nj, unsigned nk, unsigned nplanes = 1)
  {
    if (ni == ni_ && nj == nj_ && nk == nk_ && nplanes == nplanes_ && (origin_ || size() == 0)) return;
    std::size_t n = std::size_t(ni) * nj * nk * nplanes;
    // The old buffer goes first, so that the two are never held at once; a failed allocation
    // leaves an empty view.
    memory_.reset();
    origin_ = nullptr;
    ni_ = nj_ = nk_ = nplanes_ = 0;
    if (n) memory_ = detail::allocate<T>(n, origin_);
    ni_ = ni; nj_ = nj; nk_ = nk; nplanes_ = nplanes;
    istep_ = 1; jstep_ = ni; kstep_ = std::ptrdiff_t(ni) * nj; planestep_ = kstep_ * nk;
  }

  void fill(T value)
  {
    if (is_contiguous()) {
      std::size_t n = size();
      for (std::size_t e = 0; e < n; ++e) origin_[e] = value;
      return;
    }
    for (unsigned p = 0; p < nplanes_; ++p)
      for (unsigned k = 0; k < nk_; ++k)
        for (unsigned j = 0; j < nj_; ++j) {
          T* row = origin_ + p * planestep_ + k * kstep_ + j * jstep_;
          for (unsigned i = 0; i < ni_; ++i) row[i * istep_] = value;
        }
  }

  // This view takes src's size and a private, contiguous copy of its values.
  void deep_copy(const view3d& src)
  {
    view3d out(src.ni(), src.nj(), src.nk(), src.nplanes());
    if (src.is_contiguous()) {
      std::size_t n = src.size();
      for (std::size_t e = 0; e < n; ++e) out.origin_[e] = src.origin_[e];
    } else {
      T* d = out.origin_;
      for (unsigned p = 0; p < src.nplanes(); ++p)
        for (unsigned k = 0; k < src.nk(); ++k)
          for (unsigned j = 0; j < src.nj(); ++j) {
            const T* s = src.origin_ + p * src.planestep_ + k * src.kstep_ + j * src.jstep_;
            for (unsigned i = 0; i < src.ni(); ++i) *d++ = s[i * src.istep_];
          }
    }
    *this = out;
  }

 private:
  std::shared_ptr<void> memory_;
  T* origin_ = nullptr;
  std::ptrdiff_t istep_ = 0, jstep_ = 0, kstep_ = 0, planestep_ = 0;
};

// Same sizes and every value equal.
bool equal(const view3d<std::uint8_t>& a, const view3d<std::uint8_t>& b);

}  // namespace imaging
