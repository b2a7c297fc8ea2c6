#pragma once
// Private to volume_io/: the progress and cancelling of the read or write running on this thread,
// so that the readers deep down need no extra parameters.

#include <cstdint>
#include <stdexcept>

#include "volume_io/volume_io.h"

namespace imaging::io_detail {

// The progress given to the load_volume or save_volume running on this thread; one that reports
// nothing and is never cancelled otherwise.
const io_progress& current_progress();

// Makes p the current progress of this thread while alive.
class progress_scope {
 public:
  explicit progress_scope(const io_progress& p);
  ~progress_scope();
  progress_scope(const progress_scope&) = delete;
  progress_scope& operator=(const progress_scope&) = delete;

 private:
  const io_progress* saved_;
};

// Whether the current work has been cancelled.
bool cancelled();

// An allocation of the current work failed: its failure note says so.
void note_out_of_memory();

// Thrown to unwind a read or write that was cancelled; the entry points catch it.
struct cancelled_error : std::runtime_error {
  cancelled_error() : std::runtime_error("cancelled") {}
};

// Reports done / total to the current progress, only forward and in steps of at least 1/1000,
// so that a thread waiting on the reports is not flooded.
class progress_meter {
 public:
  explicit progress_meter(std::uint64_t total) : total_(total) {}
  void set(std::uint64_t done);

 private:
  std::uint64_t total_;
  std::uint64_t reported_ = 0;  // thousandths
  bool any_ = false;
};

}  // namespace imaging::io_detail
