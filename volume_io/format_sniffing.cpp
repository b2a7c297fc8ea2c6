/*
 * Recognizes formats by fixed marks in bytes the caller has already read. A head too short to hold
 * a mark counts as not having it, and nothing is unpacked here.
 */
#include "volume_io/format_sniffing.h"

#include <cstring>

namespace imaging::io_detail {

bool has_gipl_magic(const std::vector<unsigned char>& head)
{
  if (head.size() < 256) return false;
  // Either byte order: the magic number tells which.
  for (std::uint32_t m : {be32(head.data() + 252), le32(head.data() + 252)})
    if (m == 0xefffe9b0u || m == 0x2ae389b8u) return true;
  return false;
}

bool has_gzip_magic(const std::vector<unsigned char>& head)
{
  return head.size() >= 2 && head[0] == 0x1f && head[1] == 0x8b;
}

bool has_nifti_magic(const std::vector<unsigned char>& head)
{
  // The header's first field is its own size, accepted in either byte order. Four bytes are
  // compared, so the zero after "n+1" must be there too.
  if (head.size() >= 348 && (le32(head.data()) == 348 || be32(head.data()) == 348) &&
      std::memcmp(head.data() + 344, "n+1", 4) == 0)
    return true;
  return head.size() >= 540 && (le32(head.data()) == 540 || be32(head.data()) == 540) &&
         std::memcmp(head.data() + 4, "n+2", 4) == 0;
}

bool has_dicom_magic(const std::vector<unsigned char>& head)
{
  return head.size() >= 132 && std::memcmp(head.data() + 128, "DICM", 4) == 0;
}
}  // namespace imaging::io_detail
