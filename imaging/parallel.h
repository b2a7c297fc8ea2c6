#pragma once
// Work of one computation shared out over a few threads, the calling one among them, for the
// parts of a job that are many alike (members of a gzip stream, bands of a picture, lines of a
// distance map). Background jobs themselves start through worker.h. A thread that cannot be
// started is left out: the others, the caller at least, do its share, so nothing is lost.

#include <cstddef>
#include <functional>

namespace imaging {

// Runs body on up to `threads` threads at once (this one too) and returns when each has returned.
// body shares the work out itself (an atomic counter, say), so that fewer threads still do all of it.
void on_threads(unsigned threads, const std::function<void()>& body);
// f(i) for every i below n, each index taken by the next thread free, on up to `threads` threads.
void parallel_for(std::size_t n, unsigned threads, const std::function<void(std::size_t)>& f);
// f(first, last) over [0, n) cut into one piece per thread (at most the hardware's, and 8).
void parallel_ranges(std::size_t n, const std::function<void(std::size_t, std::size_t)>& f);

}  // namespace imaging
