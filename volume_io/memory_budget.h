#pragma once
// Private to volume_io/: how much memory reading one volume may take.

#include <cstdint>
#include <string>

namespace imaging::io_detail {

// Bytes a single volume may take: half the physical memory, less if the address space is limited.
std::uint64_t memory_budget();

// Bytes as whole megabytes, rounded up: "12 MB".
std::string megabytes(std::uint64_t bytes);

}  // namespace imaging::io_detail
