/*
 * Finds out what a path names before its contents are used, by name with stat() or on an open
 * descriptor with fstat(), which still holds if the name is replaced in between.
 * open_regular_file() goes through open_regular_descriptor() and hands the checked descriptor to
 * the QFile.
 */
#include "editor/regular_file.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

file_kind kind_of_file(const QString& path, qint64* size)
{
  struct stat st {};
  // Any stat() failure counts as missing, not only an absent name; size is then left untouched.
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return file_kind::missing;
  if (!S_ISREG(st.st_mode)) return file_kind::other;
  if (size) *size = qint64(st.st_size);
  return file_kind::regular;
}

int open_regular_descriptor(const QString& path, struct stat* st_out, std::string* reason)
{
  auto fail = [reason](const std::string& why) {
    if (reason) *reason = why;
    return -1;
  };
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  const bool checked = ::fstat(fd, &st) == 0;
  // The reason is fixed before close(), which may overwrite errno.
  const std::string why = checked ? "not a regular file" : std::strerror(errno);
  if (!checked || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(why);
  }
  // Reads of a regular file never wait; the flag goes so that no reader meets EAGAIN.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  if (st_out) *st_out = st;
  return fd;
}

bool open_regular_file(QFile& file, std::string* reason)
{
  const int fd = open_regular_descriptor(file.fileName(), nullptr, reason);
  if (fd < 0) return false;
  // From a successful open on, the QFile closes fd; until then it is closed here.
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    if (reason) *reason = file.errorString().toStdString();
    return false;
  }
  return true;
}
