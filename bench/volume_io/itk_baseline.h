#pragma once
// The plain ITK way of reading a volume, the yardstick the loader's benchmark measures against.

#include <cstddef>
#include <cstdint>
#include <string>

// Reads a file with itk::ImageFileReader into an itk::Image<short, 3>, as a program using ITK
// directly would; the number of voxels. Throws on failure.
std::size_t read_int16_with_itk_reader(const std::string& path);

// Writes n^3 int16 voxels compressed as ITK's writer does for the file's format (.nrrd: gzip,
// .mha: zlib); false on failure.
bool write_int16_compressed_with_itk(const std::string& path, const std::int16_t* voxels, unsigned n);
