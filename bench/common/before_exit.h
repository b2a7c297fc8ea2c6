#pragma once
// Work to do after the benchmarks have run and before the application object goes: benchmarks
// that keep widgets in statics let go of them here, since statics outlive the application.

#include <functional>
#include <vector>

namespace bench {

inline std::vector<std::function<void()>>& before_exit_list()
{
  static std::vector<std::function<void()>> list;
  return list;
}

inline void before_exit(std::function<void()> fn) { before_exit_list().push_back(std::move(fn)); }

}  // namespace bench
