#pragma once
// The readers' and writers' console output (volume_io/, and the surfaces' export beside them).

#include <iosfwd>
#include <sstream>
#include <string>

namespace imaging::io_detail {

// The one line a failure prints: "<path>: <what>", flushed.
void report(const std::string& path, const std::string& what);

// A message from a library as one readable line.
std::string one_line(const std::string& text);

// While alive, what this thread writes to the C++ error streams goes into a buffer and the C
// error stream to /dev/null, so that third-party libraries print nothing; the captured C++ text
// is kept for inspection. Other threads' lines on the C++ streams go on as before: the streams
// are routed by thread once, never swapped while a reader runs on a background thread.
class quiet_console {
 public:
  quiet_console();
  ~quiet_console();
  quiet_console(const quiet_console&) = delete;
  quiet_console& operator=(const quiet_console&) = delete;
  std::string captured() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_target_ = nullptr;  // an enclosing quiet_console's, on this thread
  int saved_fd_ = -1;
};

}  // namespace imaging::io_detail
