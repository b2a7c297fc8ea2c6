// What the readers print: one line per failure, and nothing from the libraries they call.

#include "volume_io/console.h"

#include "volume_io/io_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace imaging::io_detail {

void report(const std::string& path, const std::string& what)
{
  const std::string line = (path.empty() ? std::string("(no file name)") : path) + ": " + what;
  std::cerr << line << std::endl;
  const io_progress& progress = current_progress();
  if (progress.message) progress.message(line);
  // A failure is the last line of its work: the caller reads the note only then.
  if (io_progress::failure_note* note = progress.failure) note->reason = what;
}

std::string one_line(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // ITK prefixes its messages with "ITK ERROR: ClassName(0x...): "; that helps nobody.
    for (const char* prefix : {"ITK ERROR: ", "itk::ERROR: "})
      if (line.rfind(prefix, 0) == 0) {
        std::size_t close = line.find("): ");
        line = close == std::string::npos ? line.substr(std::strlen(prefix)) : line.substr(close + 3);
      }
    std::size_t b = line.find_first_not_of(" \t\r");
    std::size_t e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) continue;
    lines.push_back(line.substr(b, e - b + 1));
  }
  // The NRRD library stacks one line per function; the innermost says what was wrong.
  std::size_t last_nrrd = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("[nrrd] ", 0) == 0) last_nrrd = i;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (l.rfind("[nrrd] ", 0) == 0) {
      if (i != last_nrrd) continue;
      std::size_t colon = l.find(": ");
      l = colon == std::string::npos ? l.substr(7) : l.substr(colon + 2);
    }
    if (!out.empty()) out += "; ";
    out += l;
  }
  if (out.size() > 300) out = out.substr(0, 300) + "...";
  return out.empty() ? std::string("unknown error") : out;
}

quiet_console::quiet_console()
{
  saved_cerr_ = std::cerr.rdbuf(buffer_.rdbuf());
  saved_clog_ = std::clog.rdbuf(buffer_.rdbuf());
  std::fflush(stderr);
  saved_fd_ = dup(2);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_fd_ >= 0 && null_fd >= 0) dup2(null_fd, 2);
  if (null_fd >= 0) close(null_fd);
}

quiet_console::~quiet_console()
{
  std::fflush(stderr);
  if (saved_fd_ >= 0) {
    dup2(saved_fd_, 2);
    close(saved_fd_);
  }
  std::clog.rdbuf(saved_clog_);
  std::cerr.rdbuf(saved_cerr_);
}

}  // namespace imaging::io_detail
