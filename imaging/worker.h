#pragma once
// Work on a thread of its own: the one way background work starts here (loads and saves, the
// autosave, the surfaces, making pages resident). A QThread that is checked to have started, so
// that a thread the system cannot give is reported to the caller at once rather than left as
// work that never runs (a thread pool queues such work without a word); what the work throws is
// kept and thrown to whoever waits for it; finished() is signalled on the owner's thread once the
// work has ended. One piece of work at a time per worker.

#include <QObject>
#include <cstddef>
#include <functional>
#include <memory>

class QThread;

namespace imaging {

class worker : public QObject {
  Q_OBJECT

 public:
  explicit worker(QObject* parent = nullptr);
  // Waits for the work under way: what it uses may go with the owner.
  ~worker() override;

  // Starts work on a new thread. Throws, with nothing started, std::bad_alloc when there is no
  // memory for it and std::system_error when the system gives no thread. Not while busy().
  void start(std::function<void()> work);

  // Started and not yet waited for.
  bool busy() const { return thread_ != nullptr; }
  // Started and ended (its thread may still be winding down; wait() returns at once).
  bool done() const;
  // Waits for the work to end and lets go of it, then throws what it threw; nothing when none was
  // started. Another start() may follow.
  void wait();

  // The stack of the threads started from now on, in bytes; 0, the default, for the system's.
  // (A size too small for any thread makes start() fail as a system without threads would.)
  void set_stack_size(std::size_t bytes) { stack_size_ = bytes; }

 signals:
  // On this object's thread, once the work has ended: wait() then takes it without waiting. Not
  // signalled for work that wait() has already taken.
  void finished();

 private:
  struct run;
  std::unique_ptr<QThread> thread_;
  std::shared_ptr<run> run_;
  std::size_t stack_size_ = 0;
};

}  // namespace imaging
