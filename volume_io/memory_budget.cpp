#include "volume_io/memory_budget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace imaging {

namespace {

std::atomic<std::uint64_t> budget_override{0};

}  // namespace

std::uint64_t volume_memory_budget()
{
  if (std::uint64_t b = budget_override.load()) return b;
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t physical = pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size)
                                                      : (std::uint64_t(4) << 30);
  std::uint64_t budget = physical / 2;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      budget = std::min<std::uint64_t>(budget, limit.rlim_cur / 2);
  }
  return budget;
}

void set_volume_memory_budget(std::uint64_t bytes) { budget_override.store(bytes); }

std::string io_detail::megabytes(std::uint64_t bytes)
{
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

}  // namespace imaging
