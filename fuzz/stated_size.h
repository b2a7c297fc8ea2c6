#pragma once
// What a file's header states about the size of its first volume, read here independently of the
// loader, so that the fuzz targets can tell a wrong load from a right one. Deliberately narrow:
// whatever is unusual gives `unknown` rather than a guess.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace welk_fuzz {

struct stated_size {
  enum kind_t {
    unknown,  // this parser cannot tell; any outcome is accepted
    invalid,  // the header states something no reader may accept (a size of 0, a count that is not a number)
    size,     // the header states this ni, nj, nk
  } kind = unknown;
  std::array<std::uint64_t, 3> n{1, 1, 1};
};

// family: "nifti" (NIfTI-1, NIfTI-2 and Analyze headers), "gipl", "meta", "nrrd", "vtk", "dicom", "mgh"
// (unpacked).
stated_size stated_size_of(const std::string& family, const unsigned char* data, std::size_t size);

}  // namespace welk_fuzz
