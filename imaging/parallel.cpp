/*
 * Runs a callable on several threads: parallel_ranges cuts a range into pieces, parallel_for hands
 * out indices through one shared atomic counter, and on_threads starts the threads, takes part
 * itself and joins them.
 */
#include "imaging/parallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace imaging {

void on_threads(unsigned threads, const std::function<void()>& body)
{
  std::vector<std::thread> pool;
  try {
    // Counts from 1 because the calling thread is one of them; with 0 or 1 no thread is started.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(body);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one share the work.
  }
  body();
  for (std::thread& t : pool) t.join();
}

void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& f)
{
  std::atomic<std::size_t> next{0};
  on_threads(unsigned(std::min<std::size_t>(threads, n)), [&] {
    for (std::size_t i; (i = next++) < n;) f(i);
  });
}

void parallel_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& f)
{
  const std::size_t threads = std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, n});
  if (threads <= 1) {
    if (n) f(0, n);
    return;
  }
  // Rounding up can leave fewer pieces than threads: n = 10 on 8 threads gives pieces of 2, so 5
  // of them.
  const std::size_t piece = (n + threads - 1) / threads;
  parallel_for((n + piece - 1) / piece, unsigned(threads), [&](std::size_t p) { f(p * piece, std::min(n, (p + 1) * piece)); });
}

}  // namespace imaging
