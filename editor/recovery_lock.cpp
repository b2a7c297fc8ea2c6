#include "editor/recovery_lock.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

recovery_lock::~recovery_lock() { release(); }

recovery_lock::recovery_lock(recovery_lock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_))
{
}

recovery_lock& recovery_lock::operator=(recovery_lock&& other) noexcept
{
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void recovery_lock::release()
{
  if (fd_ < 0) return;
  // Removed while still locked, and only while the name is still this file.
  struct stat mine {}, named {};
  if (::fstat(fd_, &mine) == 0 && ::stat(QFile::encodeName(path_).constData(), &named) == 0 && same_file(mine, named))
    ::unlink(QFile::encodeName(path_).constData());
  ::close(fd_);
  fd_ = -1;
}

recovery_lock recovery_lock::take(const QString& path, outcome* result, std::string* reason)
{
  auto give = [&](outcome o, const std::string& why) {
    if (result) *result = o;
    if (reason) *reason = why;
    return recovery_lock();
  };
  const QByteArray name = QFile::encodeName(path);
  // The holder before may remove the file between our open and our lock; a few turns settle it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // Not inherited by the programs the editor starts (the volume reader), which would keep the
    // lock after the editor ended. O_NONBLOCK: a FIFO here must not hold up the open.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return give(outcome::failed, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return give(outcome::failed, "not a regular file");
    }
    int r;
    do r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
      const int e = errno;
      ::close(fd);
      return e == EWOULDBLOCK ? give(outcome::busy, "held by another window") : give(outcome::failed, std::strerror(e));
    }
    struct stat named {};
    if (::stat(name.constData(), &named) != 0 || !same_file(st, named)) {
      ::close(fd);
      continue;
    }
    recovery_lock lock;
    lock.fd_ = fd;
    lock.path_ = path;
    if (result) *result = outcome::held;
    return lock;
  }
  return give(outcome::failed, "the lock file keeps changing");
}
