#include <cstdlib>
#include <cstring>

#include "imaging/view2d.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace imaging::detail {

std::shared_ptr<void> allocate_zeroed(std::size_t bytes)
{
  if (bytes == 0) bytes = 1;
#if defined(__linux__)
  // Large buffers come straight from the kernel: its pages are zero already (no fill pass), and
  // they can be huge pages, so that walking a volume across its slices does not pay a
  // page-table miss for every voxel.
  constexpr std::size_t huge_page = std::size_t(2) << 20;
  if (bytes >= 2 * huge_page) {
    const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
    void* p = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    madvise(p, rounded, MADV_HUGEPAGE);
#endif
    return std::shared_ptr<void>(p, [rounded](void* q) { munmap(q, rounded); });
  }
#endif
  // calloc keeps malloc's alignment, enough for every pixel type.
  void* p = std::calloc(bytes, 1);
  if (!p) throw std::bad_alloc();
  return std::shared_ptr<void>(p, [](void* q) { std::free(q); });
}

}  // namespace imaging::detail
