#include "editor/overlay_autosave.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>

#include "editor/frozen_state.h"
#include "editor/overlay_history.h"
#include "editor/recovery_file.h"
#include "volume_io/atomic_file.h"

#ifdef __linux__
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

// The worker gives way to the GUI thread whenever both want the processor.
void lower_this_threads_priority()
{
#ifdef __linux__
  setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 19);
#endif
}

}  // namespace

// One write, shared by the GUI thread and the worker.
struct overlay_autosave::job {
  std::shared_ptr<frozen_state> state;
  std::uint64_t state_id = 0;
  recovery_file::image_identity image;
  QString path;
  // Held while the file is put in place or removed, so that a write the GUI thread has dropped
  // never lands after it removed the file.
  std::mutex gate;
  bool dropped = false;  // under gate
  bool ok = false;
  std::string reason;
};

overlay_autosave::overlay_autosave(overlay_history* history, QObject* parent) : QObject(parent), history_(history)
{
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &overlay_autosave::write_due);
  connect(&worker_, &imaging::worker::finished, this, &overlay_autosave::finish);
}

// The worker only reads the frozen state and writes its own file; its end is waited for.
overlay_autosave::~overlay_autosave() = default;

std::int64_t overlay_autosave::now() const
{
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void overlay_autosave::set_target(const std::optional<recovery_file::image_identity>& image,
                                  const QString& recovery_path)
{
  if (job_) {
    std::lock_guard<std::mutex> lock(job_->gate);
    job_->dropped = true;
  }
  timer_.stop();
  image_ = image;
  recovery_path_ = image ? recovery_path : QString();
  unsaved_ = false;
  urgent_ = false;
  written_id_ = 0;
}

void overlay_autosave::state_changed(bool unsaved)
{
  unsaved_ = unsaved;
  if (!unsaved) {
    // Back at what is on disk: what this session kept is not needed. A file left by an earlier
    // session stays until a save or a discard; it still holds labels that were never saved.
    if (written_id_ != 0 || job_) remove();
    timer_.stop();
    return;
  }
  if (recovery_path_.isEmpty() || history_->state_id() == written_id_ || job_ || timer_.isActive()) return;
  // The first write waits a whole interval after the first unsaved change; later ones wait only
  // for what is left of the interval since the last write started.
  schedule(started_once_ ? last_start_ + interval_ms_ - now() : interval_ms_);
}

void overlay_autosave::schedule(std::int64_t delay_ms)
{
  timer_.start(int(std::clamp<std::int64_t>(delay_ms, 0, std::int64_t(interval_ms_))));
}

void overlay_autosave::write_now()
{
  urgent_ = true;
  if (!job_) write_due();
}

void overlay_autosave::write_due()
{
  if (!unsaved_ || recovery_path_.isEmpty() || job_) return;
  const std::uint64_t id = history_->state_id();
  if (id == 0 || id == written_id_) {
    urgent_ = false;
    return;
  }
  const std::int64_t t = now();
  if (!urgent_ && started_once_ && t - last_start_ < interval_ms_) {
    schedule(last_start_ + interval_ms_ - t);
    return;
  }
  try {
    std::shared_ptr<frozen_state> state = history_->freeze();
    if (!state) return;
    auto j = std::make_shared<job>();
    j->state_id = state->id();
    j->state = std::move(state);
    j->image = *image_;
    j->path = recovery_path_;
    worker_.start([j] {
      lower_this_threads_priority();
      std::unique_ptr<imaging::atomic_save> prepared;
      try {
        prepared = recovery_file::prepare(*j->state, j->image, j->path, &j->reason);
        j->ok = prepared != nullptr;
        std::lock_guard<std::mutex> lock(j->gate);
        if (j->ok && !j->dropped) j->ok = recovery_file::commit(*prepared, &j->reason);
      } catch (const std::exception& e) {
        j->ok = false;
        j->reason = dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what();
      }
      // A dropped or failed write goes with its scratch folder.
      prepared.reset();
      // Let go of the frozen voxels now: the history stops saving pages for them.
      j->state.reset();
    });
    job_ = std::move(j);
  } catch (const std::exception& e) {
    // No memory or no thread for the write: the next change tries again.
    urgent_ = false;
    emit failed(QString::fromStdString(std::string("cannot start writing the recovery file: ") +
                                       (dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what())));
    return;
  }
  started_once_ = true;
  last_start_ = t;
  urgent_ = false;
  timer_.stop();
}

void overlay_autosave::wait()
{
  if (worker_.busy()) finish();
}

void overlay_autosave::finish()
{
  if (!worker_.busy()) return;
  std::shared_ptr<job> done = std::move(job_);
  job_.reset();
  try {
    worker_.wait();
  } catch (const std::exception& e) {
    done->ok = false;
    done->reason = dynamic_cast<const std::bad_alloc*>(&e) ? "not enough memory" : e.what();
  }
  if (done->dropped) {
    // Dropped before it landed; nothing of it is on disk.
  } else if (done->ok) {
    written_id_ = done->state_id;
    emit written(done->path, done->state_id);
  } else {
    emit failed(QString::fromStdString(done->reason));
  }
  if (unsaved_ && urgent_) write_due();
  else if (unsaved_) state_changed(true);
}

void overlay_autosave::remove()
{
  // Until the next change: the labels as they are were saved or given up.
  unsaved_ = false;
  urgent_ = false;
  timer_.stop();
  const QString path = recovery_path_;
  if (job_) {
    std::lock_guard<std::mutex> lock(job_->gate);
    job_->dropped = true;
    if (!path.isEmpty()) QFile::remove(path);
  } else if (!path.isEmpty()) {
    QFile::remove(path);
  }
  written_id_ = 0;
}
