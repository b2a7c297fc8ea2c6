#pragma once
// The file the autosave keeps unsaved labels in, so that a crash or a killed process loses at
// most the last minute. Its name comes from a hash of the image's canonical path (symlinks
// resolved) and a slot number: each running window holds the lock of one slot (recovery_claim).
//
// Layout (little-endian): the magic "WELKREC3"; ni, nj, nk as uint32; the bytes a voxel (1 or
// 2) as uint32; the block size in bytes as uint32; a 64-bit checksum of the voxels' bytes; the
// image's identity: its canonical path (uint32 length, UTF-8), its size in bytes (uint64), its
// modification time (int64 nanoseconds since 1970) and a SHA-256 digest (32 bytes) of its first
// megabyte (of a folder: of its files' names, sizes and times). Then the voxels' bytes in blocks
// of the block size (the last may be shorter), each a uint32 length and its run-length code: per
// run, the value (1 or 2 bytes) and a varint count of voxels (7 bits a byte, low first). Labels
// are long runs, so this packs them small, and it is quick both ways. A file that is cut short,
// corrupt, of another size, for another image or another version of it, or not a regular file is
// refused with a reason. Files of the second layout ("WELKREC2": the same without the bytes a
// voxel, which are one) are read as ever. Files of the first layout ("WELKREC1") recorded only
// the path as typed, so nothing tells whether the image there is still theirs: they are refused.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "imaging/label_volume.h"

class frozen_state;
namespace imaging {
class atomic_save;
}

namespace recovery_file {

// Which image, and which version of it, labels were painted on.
struct image_identity {
  QString path;  // canonical
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  QByteArray digest;  // SHA-256, 32 bytes
  bool operator==(const image_identity& o) const
  {
    return path == o.path && size == o.size && mtime_ns == o.mtime_ns && digest == o.digest;
  }
  bool operator!=(const image_identity& o) const { return !(*this == o); }
};

// The identity of the image file or folder at path as it is now; empty with the reason when it
// cannot be had. A folder (a DICOM series or a list of slices) is identified by the names, sizes
// and times of the files the loader reads from it (those not starting with a dot), its size is
// theirs together and its time the newest of theirs; their contents are not read.
std::optional<image_identity> identify(const QString& image_path, std::string* reason);

// Slot n's recovery file and lock file for image: <dir>/<hash of the canonical path>-<n>.welkrec
// and .lock.
QString name_for(const QString& dir, const image_identity& image, int slot);
QString lock_name_for(const QString& dir, const image_identity& image, int slot);
// Where the first layout kept an image's file: <dir>/<hash of the absolute path>.welkrec.
QString old_name_for(const QString& dir, const QString& image_path);
// The folder for recovery files: "recovery" under the application data folder.
QString default_dir();

// Writes the state as a complete recovery file for path into a scratch folder beside it, flushes
// it to the disk and reads it back (every block against the checksum); null with the reason on
// failure, when nothing of it is left. commit() puts it in place of path in one step (rename), so
// that path always holds a whole file, old or new; dropping it unused removes it.
std::unique_ptr<imaging::atomic_save> prepare(frozen_state& state, const image_identity& image, const QString& path,
                                              std::string* reason);
bool commit(imaging::atomic_save& prepared, std::string* reason);
// prepare, then commit.
bool write(frozen_state& state, const image_identity& image, const QString& path, std::string* reason);

// Whether the file at path is a whole recovery file of ni x nj x nk voxels whose blocks match its
// checksum, read block by block (nothing of its size is allocated); the reason when not.
bool check(const QString& path, unsigned ni, unsigned nj, unsigned nk, std::string* reason);

// What a recovery file's header says; empty with the reason when path is no recovery file of
// this layout (or not a regular file: nothing else is opened, so nothing blocks).
struct header {
  unsigned ni = 0, nj = 0, nk = 0;
  unsigned bytes_per_voxel = 1;
  image_identity image;
};
std::optional<header> read_header(const QString& path, std::string* reason);
// Why a file kept for stored cannot serve image; empty when it can.
std::string mismatch(const image_identity& stored, const image_identity& image);

// The labels kept at path for image, which must be ni x nj x nk, stored as wide as they were
// kept; empty with the reason when the file cannot be used.
std::optional<imaging::label_volume> read(const QString& path, const image_identity& image, unsigned ni, unsigned nj,
                                         unsigned nk, std::string* reason);

// The checksum stored in the header, of n bytes; the voxels may be taken in pieces whose sizes are
// multiples of 8, passing on the previous result as h.
std::uint64_t checksum(const std::uint8_t* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull);

}  // namespace recovery_file
