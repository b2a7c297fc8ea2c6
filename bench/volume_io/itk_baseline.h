#pragma once
// The plain ITK way of reading a volume, the yardstick the loader's benchmark measures against.

#include <cstddef>
#include <string>

// Reads a file with itk::ImageFileReader into an itk::Image<short, 3>, as a program using ITK
// directly would; the number of voxels. Throws on failure.
std::size_t read_int16_with_itk_reader(const std::string& path);
