#pragma once
// Path pieces for labels and remembered directories; both "/" and "\" separate.

#include <string>

// The part before the last separator, or "." when there is none.
std::string path_dirname(const std::string& path);
// The part after the last separator, or the whole path when there is none.
std::string path_strip_directory(const std::string& path);
