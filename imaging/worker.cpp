#include "imaging/worker.h"

#include <QThread>
#include <atomic>
#include <cassert>
#include <chrono>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace imaging {

// One piece of work, shared by the owner and its thread.
struct worker::run {
  std::function<void()> work;
  std::exception_ptr thrown;
  std::atomic<bool> ended{false};
};

worker::worker(QObject* parent) : QObject(parent) {}

worker::~worker()
{
  if (thread_) thread_->wait();
}

bool worker::done() const { return run_ && run_->ended.load(std::memory_order_acquire); }

void worker::start(std::function<void()> work)
{
  assert(!thread_);
  auto r = std::make_shared<run>();
  r->work = std::move(work);
  std::unique_ptr<QThread> thread(QThread::create([this, r] {
    // Nothing may leave the thread (that would end the program): what the work throws waits for
    // the owner.
    try {
      r->work();
    } catch (...) {
      r->thrown = std::current_exception();
    }
    try {
      r->work = nullptr;
    } catch (...) {
      r->thrown = std::current_exception();
    }
    r->ended.store(true, std::memory_order_release);
    // Posting the notice allocates too, and may fail for a while when memory runs out. The owner
    // waits for this thread before it goes, so `this` outlives the posting.
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        QMetaObject::invokeMethod(
            this,
            [this, r] {
              if (run_ == r) emit finished();
            },
            Qt::QueuedConnection);
        break;
      } catch (const std::bad_alloc&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }));
  if (stack_size_) thread->setStackSize(uint(stack_size_));
  thread->start();
  // A thread the system could not make is neither running nor finished; QThread only warns.
  if (!thread->isRunning() && !thread->isFinished())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "cannot start a thread");
  thread_ = std::move(thread);
  run_ = std::move(r);
}

void worker::wait()
{
  if (!thread_) return;
  thread_->wait();
  thread_.reset();
  const std::shared_ptr<run> r = std::move(run_);
  run_.reset();
  if (r->thrown) std::rethrow_exception(r->thrown);
}

}  // namespace imaging
