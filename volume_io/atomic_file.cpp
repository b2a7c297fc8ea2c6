/*
 * Carries a save from bytes to a finished file. atomic_save::begin records the target's mode and
 * owner and makes a scratch folder beside it; create hands out checked_output objects that write
 * there, and commit syncs the results and renames them into place. A checked_output must be
 * finished before its file is verified or committed, since finish is what syncs it and reports the
 * first error. save_file runs the whole sequence for bytes in memory. The fault counter and the
 * after-write hook are process-wide state shared by all saves.
 */
#include "volume_io/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>

#include "volume_io/files.h"

namespace imaging {

using namespace io_detail;

namespace {

// One more than the bytes the seam still lets through; 0: no fault armed.
std::atomic<std::uint64_t> fault_after{0};
// Read only when the armed count in fault_after has run out.
std::atomic<int> fault_error{0};

std::string error_text(int error)
{
  if (error == ENOSPC) return "no space left on the device (the disk is full)";
  if (error == EFBIG) return "the file is larger than this system allows (file size limit)";
  if (error == EDQUOT) return "the disk quota is exceeded";
  return std::strerror(error);
}

// A file size limit sends SIGXFSZ, whose default ends the process with the unsaved labels: an
// error from write() is what a save can handle.
void ignore_file_size_signal()
{
  // exchange lets one caller through, so the signal's disposition is looked at once per process.
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  struct sigaction current {};
  // Only the default action is replaced; a handler installed elsewhere in the program stays. With
  // the signal ignored, write() fails with EFBIG, which error_text words for the user.
  if (sigaction(SIGXFSZ, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGXFSZ, SIG_IGN);
}

void remove_scratch_folder(const std::string& dir)
{
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string file = dir + "/" + name;
      struct stat st {};
      // Scratch folders hold files only; anything else is not ours to remove.
      if (lstat(file.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) unlink(file.c_str());
    }
    closedir(d);
  }
  // rmdir refuses a folder that is not empty, so one holding a subfolder stays where it is.
  rmdir(dir.c_str());
}

bool sync_path(const std::string& path, int flags)
{
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  // errno is looked at only when fsync failed, so a stale EINVAL cannot matter.
  const bool ok = fsync(fd) == 0 || errno == EINVAL;  // some file systems cannot sync folders
  close(fd);
  return ok;
}

}  // namespace

// ---- checked_output ---------------------------------------------------------------------------

checked_output::~checked_output()
{
  if (fd_ >= 0) close(fd_);
}

// Keeps the first error, the one that explains the rest, and turns 0 into EIO so that ok() is
// false after any failure. It returns false so callers can write "return failed(errno)".
bool checked_output::failed(int error)
{
  if (error_ == 0) error_ = error ? error : EIO;
  return false;
}

bool checked_output::write(const void* data, std::size_t n)
{
  if (error_ != 0 || fd_ < 0) return false;
  // Extends the running CRC before the bytes go out. put does not touch it, which is why write_at,
  // calling put directly, has to clear in_order_.
  crc_ = std::uint32_t(crc32_z(crc_, static_cast<const Bytef*>(data), n));
  return put(data, n);
}

// Loops until all n bytes are out, since write() may take fewer than asked or be interrupted by a
// signal. written_ grows by what was really accepted, so it is right even after a failure halfway.
bool checked_output::put(const void* data, std::size_t n)
{
  if (error_ != 0 || fd_ < 0) return false;
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    std::size_t chunk = std::min<std::size_t>(n, std::size_t(1) << 30);
    const std::uint64_t armed = fault_after.load();
    // With 10 bytes allowed, armed is 11. A put of 16 is cut to 10, the counter drops to 1, and
    // the put then fails with 10 bytes in the file. A put of exactly 10 succeeds, and the next
    // byte fails with chunk 0, without calling write().
    const bool fault = armed != 0 && chunk > armed - 1;
    if (fault) chunk = std::size_t(armed - 1);
    if (chunk > 0) {
      const ssize_t w = ::write(fd_, p, chunk);
      if (w < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      if (w == 0) return failed(EIO);
      if (armed != 0) fault_after.store(armed - std::uint64_t(w));
      p += w;
      n -= std::size_t(w);
      written_ += std::uint64_t(w);
      // After a short write the limit is worked out again from the updated counter, so a fault is
      // reported only once all the bytes it allows are out.
      if (std::size_t(w) < chunk) continue;
    }
    if (fault) return failed(fault_error.load());
  }
  return true;
}

bool checked_output::write_at(std::uint64_t offset, const void* data, std::size_t n)
{
  if (error_ != 0 || fd_ < 0) return false;
  if (lseek(fd_, off_t(offset), SEEK_SET) < 0) return failed(errno);
  in_order_ = false;
  // put counts these bytes again although they replace earlier ones, so the length is restored;
  // verify compares it with the file's size. This holds only while the range lies within what was
  // already written.
  const std::uint64_t before = written_;
  const bool ok = put(data, n);
  written_ = before;
  // Back to the end, so that the next write appends instead of overwriting what follows the patch.
  if (lseek(fd_, 0, SEEK_END) < 0) return failed(errno);
  return ok;
}

bool checked_output::finish(std::string& reason)
{
  if (fd_ >= 0) {
    if (error_ == 0 && fsync(fd_) != 0 && errno != EINVAL) error_ = errno;
    if (close(fd_) != 0 && error_ == 0) error_ = errno;
    // Stops the destructor from closing the descriptor a second time, and makes later writes
    // return false.
    fd_ = -1;
  }
  if (error_ == 0) return true;
  reason = error_text(error_);
  return false;
}

// ---- atomic_save ------------------------------------------------------------------------------

std::unique_ptr<atomic_save> atomic_save::begin(const std::string& path, std::string& reason)
{
  if (path.empty() || file_name_of(path).empty()) {
    reason = "no file name given";
    return nullptr;
  }
  ignore_file_size_signal();
  std::unique_ptr<atomic_save> s(new atomic_save);
  s->target_ = resolve_links(path);
  struct stat st {};
  if (stat(s->target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      reason = "it is a directory";
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      reason = "it is not a regular file (a FIFO, device or socket)";
      return nullptr;
    }
    // rename needs permission on the folder only, so without this check a read-only file would be
    // replaced.
    if (access(s->target_.c_str(), W_OK) != 0) {
      reason = std::strerror(errno);
      return nullptr;
    }
    s->target_existed_ = true;
    s->target_mode_ = unsigned(st.st_mode & 07777);
    s->target_uid_ = unsigned(st.st_uid);
    s->target_gid_ = unsigned(st.st_gid);
  } else if (errno != ENOENT) {
    reason = std::strerror(errno);
    return nullptr;
  }
  s->directory_ = directory_of(s->target_);
  s->name_ = file_name_of(s->target_);
  clear_stale_scratch(s->directory_);

  // Being in the target's folder keeps the scratch folder on the same file system, which rename
  // needs. The process id lets clear_stale_scratch tell a live save from a dead one.
  std::string pattern = s->directory_ + "/" + scratch_prefix + std::to_string(getpid()) + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  // mkdtemp writes the final name over the X's, so it needs a writable, terminated buffer.
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    reason = "cannot write in " + s->directory_ + ": " + error_text(errno);
    return nullptr;
  }
  // Set only once the folder exists: the destructor takes an empty scratch_ to mean there is
  // nothing to remove.
  s->scratch_ = buffer.data();
  return s;
}

atomic_save::~atomic_save()
{
  if (!scratch_.empty()) remove_scratch_folder(scratch_);
}

std::string atomic_save::scratch_path(const std::string& name) const { return scratch_ + "/" + name; }

std::unique_ptr<checked_output> atomic_save::create(const std::string& name, std::string& reason)
{
  // O_EXCL makes a second create of the same name fail rather than truncate the first file. Mode
  // 0666 is narrowed by the umask, and a new target keeps the result.
  const int fd = open(scratch_path(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    reason = error_text(errno);
    return nullptr;
  }
  return std::unique_ptr<checked_output>(new checked_output(fd));
}

bool atomic_save::write(const std::string& name, std::string_view bytes, std::string& reason)
{
  std::unique_ptr<checked_output> out = create(name, reason);
  if (!out) return false;
  // The result can be ignored because the error is kept in out and finish reports it.
  out->write(bytes);
  return out->finish(reason);
}

bool atomic_save::verify(const std::string& name, const checked_output& out, std::string& reason) const
{
  const int fd = open(scratch_path(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = error_text(errno);
    return false;
  }
  std::vector<unsigned char> chunk(std::size_t(1) << 20);
  std::uint64_t length = 0;
  uLong crc = 0;
  bool ok = true;
  for (;;) {
    const ssize_t r = read(fd, chunk.data(), chunk.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    crc = crc32_z(crc, chunk.data(), std::size_t(r));
    length += std::uint64_t(r);
  }
  close(fd);
  // After write_at the CRC no longer describes the file, so only the length is compared.
  if (ok && length == out.written() && (!out.in_order() || std::uint32_t(crc) == out.crc())) return true;
  reason = "the file read back differs from what was written (is the disk full?)";
  return false;
}

std::vector<std::string> atomic_save::files() const
{
  std::vector<std::string> names;
  if (DIR* d = opendir(scratch_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

bool atomic_save::commit(std::string& reason)
{
  std::vector<std::string> names = files();
  bool has_target = false;
  for (const auto& n : names) has_target = has_target || n == name_;
  if (!has_target) {
    reason = "the writer produced no file";
    return false;
  }
  // The named file goes last: until it is in place, an existing one names its old data.
  std::stable_partition(names.begin(), names.end(), [&](const std::string& n) { return n != name_; });

  // Every destination checked before anything moves.
  for (const auto& n : names) {
    struct stat st {};
    const std::string dest = directory_ + "/" + n;
    // Nothing readable at the destination counts as free.
    if (lstat(dest.c_str(), &st) != 0) continue;
    // The target's own links were resolved in begin; a companion's were not, and rename would
    // replace the link itself.
    if (S_ISLNK(st.st_mode) && n != name_) {
      reason = dest + " is a symbolic link; not replaced";
      return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      reason = dest + " is not a regular file; not replaced";
      return false;
    }
  }
  // Syncs every file before the first rename, so a failure here leaves the target's folder
  // unchanged.
  for (const auto& n : names) {
    const std::string file = scratch_path(n);
    const std::string dest = directory_ + "/" + n;
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      reason = error_text(errno);
      return false;
    }
    // What is replaced keeps its permissions and owner; a new companion file takes the target's.
    struct stat st {};
    bool have = false;
    unsigned mode = 0, uid = 0, gid = 0;
    if (n != name_ && stat(dest.c_str(), &st) == 0) {
      have = true;
      mode = unsigned(st.st_mode & 07777);
      uid = unsigned(st.st_uid);
      gid = unsigned(st.st_gid);
    } else if (target_existed_) {
      have = true;
      mode = target_mode_;
      uid = target_uid_;
      gid = target_gid_;
    }
    bool ok = true;
    if (have) {
      // Only the owner or root can give a file away; the group is kept where we belong to it.
      if (fchown(fd, uid_t(uid), gid_t(gid)) != 0) (void)!fchown(fd, uid_t(-1), gid_t(gid));
      // Set after the owner, because changing the owner can clear the set-user-ID and set-group-ID
      // bits.
      ok = fchmod(fd, mode_t(mode)) == 0;
    }
    // fsync stands first so that it runs even when fchmod failed.
    ok = (fsync(fd) == 0 || errno == EINVAL) && ok;
    // Saved because close may change errno.
    const int error = errno;
    close(fd);
    if (!ok) {
      reason = "the file could not be written to disk: " + error_text(error);
      return false;
    }
  }
  for (const auto& n : names)
    if (rename(scratch_path(n).c_str(), (directory_ + "/" + n).c_str()) != 0) {
      reason = error_text(errno);
      return false;
    }
  // Makes the renames themselves durable. The result is not used: the files are already in place.
  sync_path(directory_, O_RDONLY | O_DIRECTORY);
  return true;
}

// ---- free functions ---------------------------------------------------------------------------

bool save_file(const std::string& path, std::string_view bytes, std::string& reason)
{
  // Each early return below destroys s, which removes the scratch folder and leaves the target as
  // it was.
  std::unique_ptr<atomic_save> s = atomic_save::begin(path, reason);
  if (!s || !s->write(s->name(), bytes, reason)) return false;
  run_after_write_hook(s->scratch_directory());
  // What reached the file, read back.
  const int fd = open(s->scratch_path(s->name()).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = error_text(errno);
    return false;
  }
  std::vector<char> chunk(1 << 20);
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    const ssize_t r = read(fd, chunk.data(), chunk.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      same = false;
      break;
    }
    if (r == 0) break;
    // The length test comes first, so memcmp never reads past the end of bytes when the file has
    // grown.
    if (at + std::size_t(r) > bytes.size() || std::memcmp(chunk.data(), bytes.data() + at, std::size_t(r)) != 0) {
      same = false;
      break;
    }
    at += std::size_t(r);
  }
  close(fd);
  // Catches a file that matches as far as it goes but ends early.
  if (!same || at != bytes.size()) {
    reason = "the file read back differs from what was written";
    return false;
  }
  return s->commit(reason);
}

bool is_regular_file(const std::string& path, std::string* reason)
{
  // stat follows links and opens nothing, so a FIFO cannot make it wait.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (reason) *reason = std::strerror(errno);
    return false;
  }
  if (S_ISREG(st.st_mode)) return true;
  if (reason) *reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file (a FIFO, device or socket)";
  return false;
}

void io_detail::set_write_fault(std::uint64_t bytes, int error)
{
  // Stored before the count, so a writer that sees the fault armed finds its error in place.
  fault_error.store(error);
  // One more than the bytes let through: 0 stays "off".
  fault_after.store(bytes == 0 && error == 0 ? 0 : bytes + 1);
}

namespace {
std::mutex hook_mutex;
std::function<void(const std::string&)> after_write_hook;
}  // namespace

void io_detail::set_after_write_hook(std::function<void(const std::string& scratch_dir)> hook)
{
  std::lock_guard<std::mutex> lock(hook_mutex);
  after_write_hook = std::move(hook);
}

void io_detail::run_after_write_hook(const std::string& scratch_dir)
{
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    // Copied under the lock and called outside it, so a hook may call set_after_write_hook without
    // deadlock.
    hook = after_write_hook;
  }
  if (hook) hook(scratch_dir);
}

void io_detail::clear_stale_scratch(const std::string& dir)
{
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const std::string prefix = scratch_prefix;
  // Gathered first and removed after closedir, so the folder is not changed while it is being
  // read.
  std::vector<std::string> stale;
  const pid_t self = getpid();
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::string folder = dir + "/" + name;
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::size_t dash = rest.find('-');
    bool is_stale = false;
    // Digits must run right up to the first dash: in "1234-Ab3dEf" both searches give 4, and the
    // process id is 1234.
    if (dash != std::string::npos && dash > 0 && rest.find_first_not_of("0123456789") == dash) {
      const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
      // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH counts as
      // ended; EPERM means it runs under another user. Our own id is skipped because another save
      // of this process may be using that folder.
      is_stale = pid > 0 && pid != long(self) && kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    } else if (rest.size() == 6) {
      // Made before folders carried their process: an hour is far longer than any save.
      is_stale = std::time(nullptr) - st.st_mtime > 3600;
    }
    if (is_stale) stale.push_back(folder);
  }
  closedir(d);
  for (const auto& folder : stale) remove_scratch_folder(folder);
}

}  // namespace imaging
