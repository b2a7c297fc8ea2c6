#pragma once
// A 2D image view: a window with arbitrary steps on a shared, reference-counted buffer.
// Copying a view shares the pixels; deep_copy copies them.

#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace imaging {

namespace detail {
// Zero-filled, suitably aligned bytes owned by the returned handle. Large buffers are placed on
// huge pages where the system offers them, so that walking a volume across its slices does not
// pay a page-table miss for every voxel.
std::shared_ptr<void> allocate_zeroed(std::size_t bytes);

// Zero-filled buffer of n elements, owned by the returned handle.
template <class T> std::shared_ptr<void> allocate(std::size_t n, T*& first)
{
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_default_constructible_v<T>,
                "pixel types are plain values");
  if (n > std::size_t(-1) / sizeof(T)) throw std::bad_alloc();
  std::shared_ptr<void> memory = allocate_zeroed(n * sizeof(T));
  first = static_cast<T*>(memory.get());
  return memory;
}
}  // namespace detail

template <class T> class view2d {
 public:
  using pixel_type = T;

  view2d() = default;
  view2d(unsigned ni, unsigned nj, unsigned nplanes = 1) { set_size(ni, nj, nplanes); }
  view2d(std::shared_ptr<void> memory, T* top_left, unsigned ni, unsigned nj, unsigned nplanes,
         std::ptrdiff_t istep, std::ptrdiff_t jstep, std::ptrdiff_t planestep)
      : memory_(std::move(memory)), top_left_(top_left), ni_(ni), nj_(nj), nplanes_(nplanes),
        istep_(istep), jstep_(jstep), planestep_(planestep)
  {
  }

  unsigned ni() const { return ni_; }
  unsigned nj() const { return nj_; }
  unsigned nplanes() const { return nplanes_; }
  std::size_t size() const { return std::size_t(ni_) * nj_ * nplanes_; }
  bool empty() const { return size() == 0; }
  std::ptrdiff_t istep() const { return istep_; }
  std::ptrdiff_t jstep() const { return jstep_; }
  std::ptrdiff_t planestep() const { return planestep_; }
  T* top_left_ptr() const { return top_left_; }
  const std::shared_ptr<void>& memory() const { return memory_; }

  // True when the pixels of plane 0 lie row after row without gaps (istep 1, jstep ni).
  bool is_contiguous() const { return istep_ == 1 && (nj_ <= 1 || jstep_ == std::ptrdiff_t(ni_)); }

  T& operator()(unsigned i, unsigned j, unsigned p = 0) const
  {
    assert(i < ni_ && j < nj_ && p < nplanes_);
    return top_left_[i * istep_ + j * jstep_ + p * planestep_];
  }

  bool in_range(long i, long j) const { return i >= 0 && j >= 0 && i < long(ni_) && j < long(nj_); }

  // Reallocates only when the size changes, so a view into a larger buffer keeps writing there.
  void set_size(unsigned ni, unsigned nj, unsigned nplanes = 1)
  {
    if (ni == ni_ && nj == nj_ && nplanes == nplanes_ && (top_left_ || size() == 0)) return;
    std::size_t n = std::size_t(ni) * nj * nplanes;
    if (n == 0) {
      *this = view2d();
      ni_ = ni; nj_ = nj; nplanes_ = nplanes;
      return;
    }
    memory_ = detail::allocate<T>(n, top_left_);
    ni_ = ni; nj_ = nj; nplanes_ = nplanes;
    istep_ = 1; jstep_ = ni; planestep_ = std::ptrdiff_t(ni) * nj;
  }

  void fill(T value)
  {
    for (unsigned p = 0; p < nplanes_; ++p)
      for (unsigned j = 0; j < nj_; ++j) {
        T* row = top_left_ + p * planestep_ + j * jstep_;
        if (istep_ == 1)
          for (unsigned i = 0; i < ni_; ++i) row[i] = value;
        else
          for (unsigned i = 0; i < ni_; ++i) row[i * istep_] = value;
      }
  }

  // This view takes src's size and a private copy of its values.
  void deep_copy(const view2d& src)
  {
    view2d out;
    out.set_size(src.ni(), src.nj(), src.nplanes());
    for (unsigned p = 0; p < src.nplanes(); ++p)
      for (unsigned j = 0; j < src.nj(); ++j) {
        const T* s = src.top_left_ + p * src.planestep_ + j * src.jstep_;
        T* d = out.top_left_ + p * out.planestep_ + j * out.jstep_;
        for (unsigned i = 0; i < src.ni(); ++i) d[i] = s[i * src.istep_];
      }
    *this = out;
  }

 private:
  std::shared_ptr<void> memory_;
  T* top_left_ = nullptr;
  unsigned ni_ = 0, nj_ = 0, nplanes_ = 0;
  std::ptrdiff_t istep_ = 0, jstep_ = 0, planestep_ = 0;
};

// The same pixels with the columns in the opposite order: a view, no copy.
template <class T> view2d<T> reversed_columns(const view2d<T>& v)
{
  T* top_left = v.ni() > 0 ? v.top_left_ptr() + std::ptrdiff_t(v.ni() - 1) * v.istep() : v.top_left_ptr();
  return view2d<T>(v.memory(), top_left, v.ni(), v.nj(), v.nplanes(), -v.istep(), v.jstep(), v.planestep());
}

// One plane of a view, sharing its memory.
template <class T> view2d<T> plane(const view2d<T>& v, unsigned p)
{
  assert(p < v.nplanes());
  return view2d<T>(v.memory(), v.top_left_ptr() + p * v.planestep(), v.ni(), v.nj(), 1, v.istep(),
                   v.jstep(), v.planestep());
}

}  // namespace imaging
