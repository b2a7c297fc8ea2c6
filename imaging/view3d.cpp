/*
 * Compares two byte volumes by sizes and values, whatever their steps in memory.
 */
#include "imaging/view3d.h"

#include <cstring>

namespace imaging {

bool equal(const view3d<std::uint8_t>& a, const view3d<std::uint8_t>& b)
{
  if (a.ni() != b.ni() || a.nj() != b.nj() || a.nk() != b.nk() || a.nplanes() != b.nplanes()) return false;
  if (a.empty()) return true;
  // memcmp counts bytes and size() counts elements; they agree here because a pixel is one byte.
  if (a.is_contiguous() && b.is_contiguous())
    return std::memcmp(a.origin_ptr(), b.origin_ptr(), a.size()) == 0;
  for (unsigned p = 0; p < a.nplanes(); ++p)
    for (unsigned k = 0; k < a.nk(); ++k)
      for (unsigned j = 0; j < a.nj(); ++j)
        for (unsigned i = 0; i < a.ni(); ++i)
          if (a(i, j, k, p) != b(i, j, k, p)) return false;
  return true;
}

}  // namespace imaging
