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

// While alive, the C++ error stream goes into a buffer and the C error stream to /dev/null, so
// that third-party libraries print nothing; the captured C++ text is kept for inspection.
class quiet_console {
 public:
  quiet_console();
  ~quiet_console();
  quiet_console(const quiet_console&) = delete;
  quiet_console& operator=(const quiet_console&) = delete;
  std::string captured() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_cerr_ = nullptr;
  std::streambuf* saved_clog_ = nullptr;
  int saved_fd_ = -1;
};

}  // namespace imaging::io_detail
