#pragma once
// Private to volume_io/: formats told by their first bytes, whatever the file is called.

#include <cstdint>
#include <vector>

namespace imaging::io_detail {

bool has_gipl_magic(const std::vector<unsigned char>& head);
bool has_gzip_magic(const std::vector<unsigned char>& head);
// A single-file NIfTI header ("n+1" or "n+2").
bool has_nifti_magic(const std::vector<unsigned char>& head);
bool has_dicom_magic(const std::vector<unsigned char>& head);

// Unsigned 32-bit numbers as headers store them.
inline std::uint32_t be32(const unsigned char* p)
{
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

inline std::uint32_t le32(const unsigned char* p)
{
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

}  // namespace imaging::io_detail
