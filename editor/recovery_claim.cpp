/*
 * Searches an image's numbered recovery slots, keeping the lock of one slot without a file as its
 * own and offering the matching files found in slots it could lock. Each offered file carries its
 * slot's lock until it is let go or adopted, and adopting makes that slot the own one. The other
 * methods look files up by path in the list that the last claim built.
 */
#include "editor/recovery_claim.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

#include "editor/file_names.h"

namespace {

// Anything at path, a dangling symlink included; stat alone opens nothing.
bool present(const QString& path)
{
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

void recovery_claim::release()
{
  own_.release();
  own_path_.clear();
  offered_.clear();
  elsewhere_ = false;
  image_.reset();
}

void recovery_claim::claim(const QString& dir, const recovery_file::image_identity& image, const QString& typed_path,
                           std::vector<std::string>& notes)
{
  // Must come first: a lock still held from an earlier image would make the loop below pass over
  // free slots for this one.
  release();
  image_ = image;
  if (!QDir().mkpath(dir)) {
    notes.push_back("cannot make the folder " + local_path(dir) + " for recovery files");
    return;
  }
  // With slot 0 busy, a matching file in slot 1 and slot 2 empty, elsewhere_ becomes true, slot 1
  // is offered and slot 2 becomes the own slot.
  for (int n = 0; n < slot_count; ++n) {
    const QString file = recovery_file::name_for(dir, image, n);
    const QString lock_file = recovery_file::lock_name_for(dir, image, n);
    const bool file_there = present(file);
    // A slot never used has nothing to offer and no window in it.
    if (!file_there && own_.held() && !present(lock_file)) continue;
    recovery_lock::outcome outcome;
    std::string why;
    recovery_lock lock = recovery_lock::take(lock_file, &outcome, &why);
    if (outcome == recovery_lock::outcome::busy) {
      elsewhere_ = true;
      continue;
    }
    if (outcome == recovery_lock::outcome::failed) {
      notes.push_back(local_path(lock_file) + ": recovery slot passed over: " + why);
      continue;
    }
    if (!file_there) {
      if (!own_.held()) {
        own_ = std::move(lock);
        own_path_ = file;
      }
      continue;
    }
    const std::optional<recovery_file::header> h = recovery_file::read_header(file, &why);
    // After a failed read, why keeps the reader's reason; otherwise the comparison replaces it,
    // and empty means the file belongs to this image.
    if (h) why = recovery_file::mismatch(h->image, image);
    if (!why.empty()) {
      notes.push_back(local_path(file) + ": recovery file ignored: " + why);
      continue;
    }
    offered_.push_back({file, QFileInfo(file).lastModified(), std::move(lock)});
  }
  // Newest first; files with equal times stay in slot order.
  std::stable_sort(offered_.begin(), offered_.end(),
                   [](const kept_file& a, const kept_file& b) { return a.written > b.written; });
  if (!typed_path.isEmpty()) {
    const QString old = recovery_file::old_name_for(dir, typed_path);
    std::string why;
    if (present(old) && !recovery_file::read_header(old, &why))
      notes.push_back(local_path(old) + ": recovery file ignored: " + why);
  }
}

QStringList recovery_claim::offered() const
{
  QStringList paths;
  for (const kept_file& f : offered_) paths << f.path;
  return paths;
}

QDateTime recovery_claim::written(const QString& path) const
{
  for (const kept_file& f : offered_)
    if (f.path == path) return f.written;
  return QDateTime();
}

bool recovery_claim::holds(const QString& path) const
{
  return std::any_of(offered_.begin(), offered_.end(), [&](const kept_file& f) { return f.path == path; });
}

void recovery_claim::let_go(const QString& path)
{
  // Drops the entry together with its lock; the file stays on disk.
  offered_.erase(std::remove_if(offered_.begin(), offered_.end(), [&](const kept_file& f) { return f.path == path; }),
                 offered_.end());
}

void recovery_claim::let_go_of_offered() { offered_.clear(); }

bool recovery_claim::adopt(const QString& path)
{
  for (auto it = offered_.begin(); it != offered_.end(); ++it)
    if (it->path == path) {
      // The lock moves out before the erase destroys its entry, so the slot stays held throughout.
      own_ = std::move(it->lock);
      own_path_ = path;
      offered_.erase(it);
      return true;
    }
  return false;
}
