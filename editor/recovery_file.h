#pragma once
// The file the autosave keeps unsaved labels in, so that a crash or a killed process loses at
// most the last minute. One file per image, named from a hash of the image's absolute path.
//
// Layout (little-endian): the magic "WELKREC1"; ni, nj, nk as uint32; the block size as uint32;
// a 64-bit checksum of the voxels; the image's path (uint32 length, UTF-8). Then the voxels in
// blocks of the block size (the last may be shorter), each a uint32 length and its run-length
// code: a value byte and a varint count (7 bits a byte, low first) per run. Labels are long runs,
// so this packs them small, and it is quick both ways. A file that is cut short, corrupt, of
// another size or for another image is refused with a reason.

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "imaging/view3d.h"

class frozen_state;

namespace recovery_file {

// <dir>/<hash of the absolute path>.welkrec
QString name_for(const QString& dir, const QString& image_path);
// The folder for recovery files: "recovery" under the application data folder.
QString default_dir();

// Writes the state as a complete recovery file at temp_path and flushes it to the disk; on
// failure returns false with the reason and removes what it wrote.
bool write_temp(frozen_state& state, const QString& image_path, const QString& temp_path, std::string* reason);
// Puts a file written by write_temp in place of path in one step (rename), so that path always
// holds a whole file, old or new.
bool commit(const QString& temp_path, const QString& path, std::string* reason);
// The temporary name beside path that this process writes to.
QString temp_name_for(const QString& path);
// write_temp, then commit.
bool write(frozen_state& state, const QString& image_path, const QString& path, std::string* reason);

// The labels kept at path for image_path, which must be ni x nj x nk; empty with the reason
// when the file cannot be used.
std::optional<imaging::view3d<std::uint8_t>> read(const QString& path, const QString& image_path, unsigned ni,
                                                  unsigned nj, unsigned nk, std::string* reason);

// The checksum stored in the header, of n bytes; the voxels may be taken in pieces whose sizes are
// multiples of 8, passing on the previous result as h.
std::uint64_t checksum(const std::uint8_t* data, std::size_t n, std::uint64_t h = 0xcbf29ce484222325ull);

}  // namespace recovery_file
