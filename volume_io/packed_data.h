#pragma once
// Private to volume_io/: a volume whose data are one compressed stream, unpacked in one pass
// straight into the volume's memory (libdeflate, several members at once where they state their
// lengths), for the readers of .mgz, of compressed NRRD and MetaImage, and of .nii.gz.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

// Reads [offset, offset + n) of a file into out with pread on a few threads, each a stretch of
// it: copying out of the page cache is the slow part. (Not mapped: a file cut short while mapped
// would crash the program.) False when the file holds less.
bool read_file_range(const std::string& path, std::uint64_t offset, unsigned char* out, std::size_t n);

struct packed_layout {
  std::uint64_t offset = 0;  // where the stream starts in the file
  std::uint64_t length = 0;  // its bytes
  // Unpacked bytes before the volume's (a header), a multiple of the value's size.
  std::size_t skip = 0;
  // Unpacked bytes the stream may hold after the volume's (gzip only): kept with the volume's
  // memory, so they must be few.
  std::uint64_t tail_limit = 0;
  bool big_endian = false;  // values stored most significant byte first
};

// The plan's volume (one plane, no later volumes) from a gzip or zlib stream laid out so,
// when the stream unpacks to exactly skip + the volume's bytes (+ up to tail_limit for gzip).
// Empty otherwise, with nothing reported and nothing left allocated: the reader's own checks
// then give the reason, or read the file the slow way. Throws std::bad_alloc and
// cancelled_error.
std::optional<new_volume> unpack_volume(const std::string& path, const packed_layout& layout, const volume_plan& plan);

}  // namespace imaging::io_detail
