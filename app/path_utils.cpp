/*
 * Both functions cut at the last separator and drop it: "a/b.nii" gives "a" and "b.nii".
 */
#include "app/path_utils.h"

std::string path_dirname(const std::string& path)
{
  std::string::size_type at = path.find_last_of("/\\");
  if (at == std::string::npos) return ".";
  return path.substr(0, at);
}

std::string path_strip_directory(const std::string& path)
{
  std::string::size_type at = path.find_last_of("/\\");
  if (at == std::string::npos) return path;
  return path.substr(at + 1);
}
