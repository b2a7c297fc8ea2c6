// Writes a few small, valid v3i and v3m files as the fuzzer's starting corpus.

#include <cstdint>
#include <string>

#include "volume_io/v3_formats.h"

using namespace imaging;

// Fills every voxel from its running number e, which continues across planes. The remainder of e *
// 37 by 11 repeats after 11 voxels: voxel 1 gets 4 - 3 = 1 and voxel 2 gets 8 - 3 = 5.
template <class T> view3d<T> sample(unsigned ni, unsigned nj, unsigned nk, unsigned np)
{
  view3d<T> v(ni, nj, nk, np);
  unsigned e = 0;
  for (unsigned p = 0; p < np; ++p)
    for (unsigned k = 0; k < nk; ++k)
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i, ++e) v(i, j, k, p) = T((e * 37 % 11) - 3);
  return v;
}

int main(int argc, char** argv)
{
  // Exit code 2 means a wrong argument count, 1 a failed write.
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  const volume_geometry w{{0.5, 1, 2.5}};
  // The chain stops at the first failed write and leaves earlier files in place. All eight voxel
  // types are written as v3i, but only uint8, int16, int32, float and double as v3m, the same five
  // that fuzz_v3.cpp writes back in that format.
  bool ok = write_v3i(sample<std::uint8_t>(2, 3, 4, 1), w, dir + "/byte.v3i") &&
            write_v3i(sample<std::int8_t>(3, 2, 1, 2), w, dir + "/sbyte.v3i") &&
            write_v3i(sample<std::int16_t>(4, 2, 2, 1), w, dir + "/int16.v3i") &&
            write_v3i(sample<std::uint16_t>(2, 2, 2, 1), w, dir + "/uint16.v3i") &&
            write_v3i(sample<std::int32_t>(3, 1, 2, 1), w, dir + "/int32.v3i") &&
            write_v3i(sample<std::uint32_t>(1, 2, 3, 1), w, dir + "/uint32.v3i") &&
            write_v3i(sample<float>(2, 2, 1, 1), w, dir + "/float.v3i") &&
            write_v3i(sample<double>(1, 1, 2, 2), w, dir + "/double.v3i") &&
            write_v3m(sample<std::uint8_t>(4, 3, 2, 1), w, dir + "/byte.v3m") &&
            write_v3m(sample<std::int16_t>(3, 3, 1, 1), w, dir + "/int16.v3m") &&
            write_v3m(sample<std::int32_t>(2, 1, 1, 3), w, dir + "/int32.v3m") &&
            write_v3m(sample<float>(2, 2, 2, 1), w, dir + "/float.v3m") &&
            write_v3m(sample<double>(1, 3, 1, 1), w, dir + "/double.v3m");
  return ok ? 0 : 1;
}
