#include "imaging/slice.h"

namespace imaging {

unsigned n_slices(const view3d_base& v, slice_format f)
{
  switch (f) {
    case slice_format::IJ:
    case slice_format::JI: return v.nk();
    case slice_format::IK:
    case slice_format::KI: return v.nj();
    case slice_format::JK:
    case slice_format::KJ: return v.ni();
  }
  return 0;
}

}  // namespace imaging
