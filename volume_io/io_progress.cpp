/*
 * Keeps one pointer per thread to the progress in force; scopes swap it in and restore it, and the
 * cancel check, the out-of-memory note and the meter read it.
 */
#include "volume_io/io_progress.h"

namespace imaging::io_detail {

namespace {

const io_progress& no_progress()
{
  static const io_progress none;
  return none;
}

thread_local const io_progress* current = nullptr;

}  // namespace

const io_progress& current_progress() { return current ? *current : no_progress(); }

progress_scope::progress_scope(const io_progress& p) : saved_(current) { current = &p; }

progress_scope::~progress_scope() { current = saved_; }

bool cancelled()
{
  const io_progress& p = current_progress();
  return p.cancel && p.cancel->load(std::memory_order_relaxed);
}

void note_out_of_memory()
{
  if (io_progress::failure_note* note = current_progress().failure) note->out_of_memory = true;
}

void progress_meter::set(std::uint64_t done)
{
  const io_progress& p = current_progress();
  if (!p.report || total_ == 0) return;
  const std::uint64_t thousandths = done >= total_ ? 1000 : done * 1000 / total_;
  // The first report passes even at 0; with a total of 3000, done = 5 gives 1, after which 4 or 5
  // stays silent.
  if (any_ && thousandths <= reported_) return;
  any_ = true;
  reported_ = thousandths;
  p.report(done >= total_ ? 1.0 : double(done) / double(total_));
}

}  // namespace imaging::io_detail
