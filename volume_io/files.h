#pragma once
// Private to volume_io/: file names and the first bytes of files.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace imaging::io_detail {

// The length of a regular file; empty for anything else or when it cannot be had.
std::optional<std::uint64_t> file_length(const std::string& path);
// Up to n bytes from the start of the file; fewer when it is shorter, none (errno set) when it
// cannot be read.
std::vector<unsigned char> read_head(const std::string& path, std::size_t n);

// The names in a folder but "." and ".."; none when it cannot be read.
std::vector<std::string> names_in_folder(const std::string& dir);
// The file a symbolic link names, followed to the end (also to a file not yet there); the path
// itself when it is no link.
std::string resolve_links(const std::string& path);

std::string lower(std::string s);
std::string directory_of(const std::string& path);  // "." when none
std::string file_name_of(const std::string& path);
// The lower-case extension with its dot, ".gz" taking the one before it too: ".nii.gz". Empty
// when the name has none (a leading dot does not start one).
std::string extension_of(const std::string& path);
bool ends_with(const std::string& s, const std::string& tail);

// Name order with digit runs compared as numbers: "slice2" before "slice10".
bool natural_less(const std::string& a, const std::string& b);

}  // namespace imaging::io_detail
