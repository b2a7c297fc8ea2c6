#pragma once
// How much memory reading one volume may take: one budget for every reader, checked against what
// a header asks for before anything is allocated.

#include <cstdint>
#include <string>

namespace imaging {

// Bytes one read may hold at once: the volume and any scratch buffer or second copy the reader
// needs on the way. Half the physical memory, and at most half of an address-space or data-size
// limit, so that the overlay and the program keep room beside the image.
std::uint64_t volume_memory_budget();

// Puts a fixed budget in place of that one (for tests and fuzzing); 0 goes back to it.
void set_volume_memory_budget(std::uint64_t bytes);

namespace io_detail {

// Bytes as whole megabytes, rounded up: "12 MB".
std::string megabytes(std::uint64_t bytes);

}  // namespace io_detail

}  // namespace imaging
