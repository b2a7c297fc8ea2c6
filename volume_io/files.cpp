/*
 * Answers questions about files through POSIX calls and takes path strings apart. The path helpers
 * build on each other: extension_of works on the lower-cased result of file_name_of, and
 * resolve_links uses directory_of to place relative link targets. Nothing is thrown for a file
 * that cannot be read; the caller gets an empty result or, from resolve_links, the last path
 * reached. No state is kept between calls.
 */
#include "volume_io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <cctype>
#include <cerrno>

namespace imaging::io_detail {

bool natural_less(const std::string& a, const std::string& b)
{
  // Tested by range rather than isdigit, so neither the locale nor a negative char matters.
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      // One digit is kept even when all are zeros, so "000" compares as "0".
      std::size_t is = i, js = j;  // skip leading zeros
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number: "slice2" against "slice10" is 1
      // digit against 2. Comparing lengths and then text has no number to overflow, however long
      // the run.
      if (ie - is != je - js) return ie - is < je - js;
      int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  // One name is the beginning of the other; the shorter comes first.
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  // Names equal but for leading zeros, such as "a01" and "a1", get here; plain comparison keeps
  // them distinct, so their order is fixed.
  return a < b;
}

std::optional<std::uint64_t> file_length(const std::string& path)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::uint64_t(st.st_size);
}

std::vector<unsigned char> read_head(const std::string& path, std::size_t n)
{
  std::vector<unsigned char> head(n);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, head.data() + got, n - got);
    // A signal interrupted the read before any byte came; it is tried again rather than taken as
    // the end.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  // close may change errno, and the caller is to see the one the read left.
  int saved = errno;
  close(fd);
  errno = saved;
  head.resize(got);
  return head;
}

std::vector<std::string> names_in_folder(const std::string& dir)
{
  // The names stay in the order readdir gives them, which is no particular one.
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

std::string resolve_links(const std::string& path)
{
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved)) return resolved;
  // A link to a file not yet there: the file is made where the link points.
  std::string at = path;
  // The limit ends a circle of links, which would otherwise be followed forever.
  for (int hops = 0; hops < 40; ++hops) {
    char target[PATH_MAX];
    // readlink writes no terminating zero, so a byte is held back for it.
    const ssize_t n = readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    // A relative target counts from the link's own folder: "/a/x" pointing to "b/y" becomes
    // "/a/b/y".
    at = target[0] == '/' ? std::string(target) : directory_of(at) + "/" + target;
  }
  return at;
}

std::string lower(std::string s)
{
  // tolower is undefined for negative values, which a plain char may hold for non-ASCII bytes.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string directory_of(const std::string& path)
{
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path)
{
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extension_of(const std::string& path)
{
  std::string name = lower(file_name_of(path));
  auto simple = [](const std::string& n) -> std::string {
    std::size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return n.substr(dot);
  };
  // "Scan.NII.GZ" gives "scan.nii" inside and so ".nii.gz"; "scan.gz" gives just ".gz". A file
  // called only ".gz" goes on to simple, which finds no extension.
  if (ends_with(name, ".gz") && name.size() > 3) {
    std::string inner = simple(name.substr(0, name.size() - 3));
    return inner + ".gz";
  }
  return simple(name);
}

bool ends_with(const std::string& s, const std::string& tail)
{
  // The sizes are compared first because the unsigned subtraction would wrap for a shorter s.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace imaging::io_detail
