/*
 * Stores labels in one of two buffers, 8-bit or 16-bit, with wide_ telling which one is in use.
 * Changing width builds the other buffer, copies the values, then replaces the old buffer with an
 * empty one and flips the flag. Equality goes by label values, whichever width holds them.
 */
#include "imaging/label_volume.h"

#include <algorithm>
#include <cstring>

namespace imaging {

namespace {

template <class T> label_value max_of(const view3d<T>& v)
{
  // Starting from zero makes an empty volume report 0.
  T m = 0;
  if (v.is_contiguous()) {
    const T* p = v.origin_ptr();
    const std::size_t n = v.size();
    for (std::size_t e = 0; e < n; ++e) m = std::max(m, p[e]);
    return m;
  }
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) m = std::max(m, v(i, j, k));
  return m;
}

// Only the source's layout is tested before the linear copy, so d must be contiguous whenever s
// is, and already have its size. The cast drops high bits when D is narrower, so the caller checks
// the range first.
template <class D, class S> void copy_values(const view3d<S>& s, view3d<D>& d)
{
  if (s.is_contiguous()) {
    const S* p = s.origin_ptr();
    D* q = d.origin_ptr();
    const std::size_t n = s.size();
    for (std::size_t e = 0; e < n; ++e) q[e] = D(p[e]);
    return;
  }
  for (unsigned k = 0; k < s.nk(); ++k)
    for (unsigned j = 0; j < s.nj(); ++j)
      for (unsigned i = 0; i < s.ni(); ++i) d(i, j, k) = D(s(i, j, k));
}

}  // namespace

// A fresh buffer comes zeroed: filling it would only make the system hand out every page at once.
label_volume::label_volume(unsigned ni, unsigned nj, unsigned nk) : bytes_(ni, nj, nk) {}

void label_volume::widen()
{
  if (wide_) return;
  view3d<std::uint16_t> words(bytes_.ni(), bytes_.nj(), bytes_.nk());
  copy_values(bytes_, words);
  // The flag changes only after the new buffer is filled and moved in; until then the old one
  // stays complete, so both take up memory for a while.
  words_ = std::move(words);
  bytes_ = view3d<std::uint8_t>();
  wide_ = true;
}

bool label_volume::narrow_if_fits()
{
  if (!wide_) return true;
  // Reads every label before anything is allocated, and a single one too large leaves the volume
  // as it was.
  if (max_of(words_) > max_byte_label) return false;
  view3d<std::uint8_t> bytes(words_.ni(), words_.nj(), words_.nk());
  copy_values(words_, bytes);
  bytes_ = std::move(bytes);
  words_ = view3d<std::uint16_t>();
  wide_ = false;
  return true;
}

label_value label_volume::max_value() const
{
  return visit([](const auto& v) { return max_of(v); });
}

label_volume label_volume::deep_copy() const
{
  label_volume out;
  out.wide_ = wide_;
  // Only the buffer in use is copied; the other stays empty in the result.
  if (wide_) out.words_.deep_copy(words_);
  else out.bytes_.deep_copy(bytes_);
  return out;
}

bool equal(const label_volume& a, const label_volume& b)
{
  if (a.ni() != b.ni() || a.nj() != b.nj() || a.nk() != b.nk()) return false;
  if (!a.wide() && !b.wide()) return equal(a.bytes(), b.bytes());
  // The size is doubled because memcmp counts bytes and each label takes two; an empty pair is
  // equal without touching the pointers.
  if (a.wide() && b.wide() && a.words().is_contiguous() && b.words().is_contiguous())
    return a.empty() || std::memcmp(a.words().origin_ptr(), b.words().origin_ptr(), a.size() * 2) == 0;
  // Reached for mixed widths or non-contiguous words, comparing label by label.
  for (unsigned k = 0; k < a.nk(); ++k)
    for (unsigned j = 0; j < a.nj(); ++j)
      for (unsigned i = 0; i < a.ni(); ++i)
        if (a.at(i, j, k) != b.at(i, j, k)) return false;
  return true;
}

}  // namespace imaging
