#pragma once
// Keeps unsaved labels in a recovery file while there are any: at most once per interval (a
// minute), a worker thread writes the history's current state, frozen without copying it (see
// frozen_state), so that the GUI thread only hands the state over and puts the finished file in
// place. The owner says when the state changes and whether it is unsaved, and removes the file
// after a save or a discard. A write that fails (no memory, no thread, a full disk) is reported
// by failed() and never ends the program.

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "editor/recovery_file.h"
#include "imaging/worker.h"

class overlay_history;
class frozen_state;

class overlay_autosave : public QObject {
  Q_OBJECT

 public:
  explicit overlay_autosave(overlay_history* history, QObject* parent = nullptr);
  ~overlay_autosave() override;

  // The image whose labels are kept, and the recovery file for it; no image or an empty path
  // keeps nothing. A change of target drops a pending or running write for the old one.
  void set_target(const std::optional<recovery_file::image_identity>& image, const QString& recovery_path);
  const std::optional<recovery_file::image_identity>& image() const { return image_; }
  const QString& recovery_path() const { return recovery_path_; }

  // Seams for tests: the least time between the starts of two writes, and the clock (in
  // milliseconds) that measures it.
  void set_interval(int ms) { interval_ms_ = ms; }
  int interval() const { return interval_ms_; }
  void set_clock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

  // The history's current state changed; unsaved: whether it differs from what was loaded or
  // saved. An unsaved state not yet written is written when the interval allows.
  void state_changed(bool unsaved);
  // Drops a pending or running write and removes the recovery file; nothing is written again
  // before the next change.
  void remove();
  // Writes the unsaved state at once, without waiting for the interval (after an operation failed
  // for lack of memory, so that the labels are on disk before anything else goes wrong). A write
  // under way is followed at once by one of the state as it is then, if that differs.
  void write_now();

  // A write is waiting for the interval, or running.
  bool pending() const { return timer_.isActive(); }
  bool running() const { return worker_.busy(); }
  // Waits for a running write and finishes it (the file is put in place).
  void wait();

 public slots:
  // Starts the write when one is due; the timer calls it, and tests may.
  void write_due();

 signals:
  // A write finished: the file at path now holds the state with this id; or it failed.
  void written(const QString& path, std::uint64_t state_id);
  void failed(const QString& reason);

 private:
  struct job;
  void schedule(std::int64_t delay_ms);
  void finish();
  std::int64_t now() const;

  overlay_history* history_;
  std::optional<recovery_file::image_identity> image_;
  QString recovery_path_;
  int interval_ms_ = 60000;
  std::function<std::int64_t()> clock_;
  QTimer timer_;
  bool unsaved_ = false;
  std::uint64_t written_id_ = 0;  // state in the file; 0 when there is none
  bool started_once_ = false;
  bool urgent_ = false;  // write_now() was asked for and not yet done
  std::int64_t last_start_ = 0;
  std::shared_ptr<job> job_;  // the running write
  imaging::worker worker_;
};
