#pragma once
// 2D slices of a volume in the six axis orders. A slice shares the volume's memory.

#include "imaging/view2d.h"
#include "imaging/view3d.h"

namespace imaging {

// Columns/rows of the slice: IJ = (i, j) at k, JI = (j, i) at k, IK = (i, k) at j,
// KI = (k, i) at j, JK = (j, k) at i, KJ = (k, j) at i.
enum class slice_format { IJ = 0, JI = 1, IK = 2, KI = 3, JK = 4, KJ = 5 };

// Number of slices along the format's normal axis (0 for an unknown format).
unsigned n_slices(const view3d_base& volume, slice_format f);

// The slice at index along the normal axis; an empty view when index is out of range.
template <class T> view2d<T> slice(const view3d<T>& v, unsigned index, slice_format f)
{
  if (index >= n_slices(v, f)) return view2d<T>();
  const auto& m = v.memory();
  T* o = v.origin_ptr();
  const std::ptrdiff_t ps = v.planestep();
  switch (f) {
    case slice_format::IJ: return view2d<T>(m, o + index * v.kstep(), v.ni(), v.nj(), v.nplanes(), v.istep(), v.jstep(), ps);
    case slice_format::JI: return view2d<T>(m, o + index * v.kstep(), v.nj(), v.ni(), v.nplanes(), v.jstep(), v.istep(), ps);
    case slice_format::IK: return view2d<T>(m, o + index * v.jstep(), v.ni(), v.nk(), v.nplanes(), v.istep(), v.kstep(), ps);
    case slice_format::KI: return view2d<T>(m, o + index * v.jstep(), v.nk(), v.ni(), v.nplanes(), v.kstep(), v.istep(), ps);
    case slice_format::JK: return view2d<T>(m, o + index * v.istep(), v.nj(), v.nk(), v.nplanes(), v.jstep(), v.kstep(), ps);
    case slice_format::KJ: return view2d<T>(m, o + index * v.istep(), v.nk(), v.nj(), v.nplanes(), v.kstep(), v.jstep(), ps);
  }
  return view2d<T>();
}

template <class T> view2d<T> slice_ij(const view3d<T>& v, unsigned k) { return slice(v, k, slice_format::IJ); }
template <class T> view2d<T> slice_jk(const view3d<T>& v, unsigned i) { return slice(v, i, slice_format::JK); }
template <class T> view2d<T> slice_ik(const view3d<T>& v, unsigned j) { return slice(v, j, slice_format::IK); }

}  // namespace imaging
