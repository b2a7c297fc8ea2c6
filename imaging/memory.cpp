#include <cstdlib>
#include <cstring>

#include "imaging/view2d.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace imaging::detail {

std::shared_ptr<void> allocate_zeroed(std::size_t bytes)
{
  constexpr std::size_t huge_page = std::size_t(2) << 20;
  if (bytes == 0) bytes = 1;
  void* p = nullptr;
  if (bytes >= 2 * huge_page) {
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    p = std::aligned_alloc(huge_page, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
#endif
  } else {
    p = std::aligned_alloc(alignof(std::max_align_t), (bytes + alignof(std::max_align_t) - 1) /
                                                          alignof(std::max_align_t) * alignof(std::max_align_t));
  }
  if (!p) throw std::bad_alloc();
  std::memset(p, 0, bytes);
  return std::shared_ptr<void>(p, [](void* q) { std::free(q); });
}

}  // namespace imaging::detail
