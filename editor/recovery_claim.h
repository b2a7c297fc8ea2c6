#pragma once
// The recovery files of one image that this window may touch. Each image has numbered slots
// beside each other in the recovery folder, each a recovery file and its lock file
// (recovery_file::name_for, lock_name_for). A window editing the image holds the lock of its own
// slot, the first whose lock is free and which holds no file, for as long as it shows the image;
// a slot whose lock another window holds is never read, written or removed. Files in slots whose
// lock is free were left by a window that ended without a save or a discard (a crash, a kill):
// those kept for this very image are offered, and this window holds their locks until they are
// restored, discarded or let go, so that no other window offers them meanwhile.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "editor/recovery_file.h"
#include "editor/recovery_lock.h"

class recovery_claim {
 public:
  static constexpr int slot_count = 16;

  // Lets go of what an earlier claim held, then claims image's slots in dir. typed_path is the
  // image's path as it was opened, to find a file of the first layout. Each file passed over
  // (another version of the image, damaged, not a regular file, of the first layout) or lock
  // that cannot be had adds one line to notes.
  void claim(const QString& dir, const recovery_file::image_identity& image, const QString& typed_path,
             std::vector<std::string>& notes);
  // Lets go of every lock.
  void release();

  const std::optional<recovery_file::image_identity>& image() const { return image_; }
  // This window's recovery file; empty when no slot was free.
  const QString& own_path() const { return own_path_; }
  // Another window holds a slot of this image.
  bool elsewhere() const { return elsewhere_; }
  // The files offered, newest first.
  QStringList offered() const;
  QDateTime written(const QString& path) const;
  bool holds(const QString& path) const;
  // An offered file is no longer held (it stays where it is).
  void let_go(const QString& path);
  void let_go_of_offered();
  // An offered file becomes this window's own: its labels are being edited here now. The slot
  // held before is let go.
  bool adopt(const QString& path);

 private:
  struct kept_file {
    QString path;
    QDateTime written;
    recovery_lock lock;
  };
  std::optional<recovery_file::image_identity> image_;
  recovery_lock own_;
  QString own_path_;
  std::vector<kept_file> offered_;
  bool elsewhere_ = false;
};
