#pragma once
// An exclusive lock (flock) on a lock file beside a recovery file, held by the window that edits
// the labels kept there. The recovery file itself is replaced by rename at each write, so it
// cannot carry the lock. flock belongs to the open file: it goes when the lock is released or
// destroyed, and with the process however it ends; a second open in the same process conflicts
// like another process's. The lock file is removed when its lock is released (a killed process
// leaves it, and the next window reuses it); a lock taken on a file that was removed or replaced
// meanwhile is taken again on the file now there, so two windows never hold locks on two
// different files of the same name.

#include <QString>
#include <string>

class recovery_lock {
 public:
  enum class outcome { held, busy, failed };

  recovery_lock() = default;
  ~recovery_lock();
  recovery_lock(recovery_lock&& other) noexcept;
  recovery_lock& operator=(recovery_lock&& other) noexcept;
  recovery_lock(const recovery_lock&) = delete;
  recovery_lock& operator=(const recovery_lock&) = delete;

  // Takes the lock of the file at path, making the file when there is none; never waits. busy:
  // someone else holds it; failed: the file cannot be had, or is not a regular file (a FIFO or a
  // device there is neither waited on nor replaced), with the reason.
  static recovery_lock take(const QString& path, outcome* result, std::string* reason);

  bool held() const { return fd_ >= 0; }
  const QString& path() const { return path_; }
  void release();

 private:
  int fd_ = -1;
  QString path_;
};
