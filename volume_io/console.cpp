// What the readers print: one line per failure, and nothing from the libraries they call.

#include "volume_io/console.h"

#include "volume_io/io_progress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>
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

namespace {

// The quiet_console alive on this thread, if any: where its C++ error output goes.
thread_local std::streambuf* quiet_target = nullptr;

// In front of std::cerr or std::clog: what a thread inside a quiet_console writes goes to its
// buffer, what any other thread writes to the stream's own buffer. Swapping the streams' buffers
// per quiet_console instead would send the other threads' lines into it, and through it once it
// is gone.
class routed_buffer : public std::streambuf {
 public:
  explicit routed_buffer(std::streambuf* real) : real_(real) {}
  std::streambuf* real() const { return real_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    if (quiet_target) return quiet_target->sputn(s, n);
    std::lock_guard<std::mutex> lock(mutex_);
    return real_ ? real_->sputn(s, n) : n;
  }
  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override
  {
    if (quiet_target) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    return real_ ? real_->pubsync() : 0;
  }

 private:
  std::mutex mutex_;
  std::streambuf* real_;
};

// Puts a router in front of the stream unless one is there; never taken away (a thread may be
// writing through it), so a few bytes stay allocated for the process's life.
void route(std::ostream& stream)
{
  static std::mutex installing;
  std::lock_guard<std::mutex> lock(installing);
  if (dynamic_cast<routed_buffer*>(stream.rdbuf())) return;
  stream.rdbuf(new routed_buffer(stream.rdbuf()));
}

}  // namespace

quiet_console::quiet_console()
{
  route(std::cerr);
  route(std::clog);
  saved_target_ = quiet_target;
  quiet_target = buffer_.rdbuf();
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
  quiet_target = saved_target_;
}

}  // namespace imaging::io_detail
