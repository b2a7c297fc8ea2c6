#pragma once
// Saving a file so that a failure never leaves a broken one in its place: everything is written
// into a scratch folder beside the target, checked, and only then renamed over what was there.
// Every file the program writes (labels, label descriptions, statistics, meshes, recovery files)
// goes through here. No Qt, no ITK.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

// A file being written into a scratch folder: every write, the flush and the close checked. The
// first error is kept; later writes do nothing.
class checked_output {
 public:
  checked_output(const checked_output&) = delete;
  checked_output& operator=(const checked_output&) = delete;
  ~checked_output();

  bool write(const void* data, std::size_t n);
  bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
  // Over bytes written already (a header completed at the end).
  bool write_at(std::uint64_t offset, const void* data, std::size_t n);
  // Flushes to the disk and closes; false with the reason when anything failed.
  bool finish(std::string& reason);
  bool ok() const { return error_ == 0; }
  std::uint64_t written() const { return written_; }
  // The CRC-32 of the bytes written, in order; unknown once write_at was used.
  std::uint32_t crc() const { return crc_; }
  bool in_order() const { return in_order_; }

 private:
  friend class atomic_save;
  explicit checked_output(int fd) : fd_(fd) {}
  bool failed(int error);
  bool put(const void* data, std::size_t n);
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t written_ = 0;
  std::uint32_t crc_ = 0;
  bool in_order_ = true;
};

class atomic_save {
 public:
  // Checks the target (a regular file or none; a symbolic link is followed to the file it
  // names, which is the one replaced) and makes a scratch folder beside it, clearing folders
  // that earlier saves, killed before they finished, left there. Null with the reason when the
  // target cannot be written: a directory, a FIFO or device, a read-only file, a folder that
  // cannot be written in.
  static std::unique_ptr<atomic_save> begin(const std::string& path, std::string& reason);
  // Removes the scratch folder and whatever is still in it.
  ~atomic_save();
  atomic_save(const atomic_save&) = delete;
  atomic_save& operator=(const atomic_save&) = delete;

  // The file replaced, links resolved, and its folder and name.
  const std::string& target() const { return target_; }
  const std::string& directory() const { return directory_; }
  const std::string& name() const { return name_; }
  // A file of this name in the scratch folder (which may be handed to a library's writer).
  std::string scratch_path(const std::string& name) const;
  const std::string& scratch_directory() const { return scratch_; }

  // A new file in the scratch folder; null with the reason when it cannot be made.
  std::unique_ptr<checked_output> create(const std::string& name, std::string& reason);
  // A whole file from memory.
  bool write(const std::string& name, std::string_view bytes, std::string& reason);

  // Reads the finished file `name` back and compares its length and CRC with what out wrote;
  // false with the reason when they differ.
  bool verify(const std::string& name, const checked_output& out, std::string& reason) const;

  // The names of the files now in the scratch folder.
  std::vector<std::string> files() const;

  // Moves every file of the scratch folder into the target's folder under its name: each
  // flushed to the disk first and given the permissions and owner of the file it replaces (a
  // new file gets the target's, or the usual ones when the target is new), the target's own
  // name last, then the folder synced. false with the reason when a step fails; files already
  // moved stay (they were complete), the target is then untouched.
  bool commit(std::string& reason);

 private:
  atomic_save() = default;
  std::string target_, directory_, name_, scratch_;
  bool target_existed_ = false;
  unsigned target_mode_ = 0;
  unsigned target_uid_ = 0, target_gid_ = 0;
};

// The common case: bytes held in memory, written, read back and compared, then put in place at
// path. false with the reason otherwise, the file at path as it was.
bool save_file(const std::string& path, std::string_view bytes, std::string& reason);

// Whether a regular file can be opened for reading without blocking (not a FIFO, device or
// folder); the reason when not. Opening itself never waits.
bool is_regular_file(const std::string& path, std::string* reason = nullptr);

namespace io_detail {

// A test seam: the checked writes of this process fail with error after `bytes` more bytes have
// been written; error 0 with bytes 0 turns it off.
void set_write_fault(std::uint64_t bytes, int error);

// A test seam: called with the scratch folder once a save's writer has finished, before what it
// wrote is checked and put in place (to damage the files, or to kill the process there).
void set_after_write_hook(std::function<void(const std::string& scratch_dir)> hook);
void run_after_write_hook(const std::string& scratch_dir);

// The prefix of scratch folders: ".welk-save-<pid>-XXXXXX".
inline constexpr const char* scratch_prefix = ".welk-save-";

// Removes scratch folders in dir whose process has ended (or of the old unnumbered kind, an hour
// after they were made). Only files are removed, only inside such folders.
void clear_stale_scratch(const std::string& dir);

}  // namespace io_detail

}  // namespace imaging
