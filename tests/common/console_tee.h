#pragma once
// One buffer in front of std::cout and std::cerr for the whole test run: what is written goes to
// the innermost capture alive on that stream, else to the real stream. Installed once, at the
// start of the run, so that no thread ever writes through a buffer a test has swapped out or
// freed (background loads report from their own threads while captures come and go).

#include <cstddef>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

namespace welk_test {

class console_tee : public std::streambuf {
 public:
  explicit console_tee(std::streambuf* real) : real_(real) {}

  // Starts a capture; what the stream gets until end(id) goes to it (to the newest of several).
  std::size_t begin()
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    captures_.emplace_back(next_, std::string());
    return next_++;
  }
  void end(std::size_t id)
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto c = captures_.begin(); c != captures_.end(); ++c)
      if (c->first == id) {
        captures_.erase(c);
        return;
      }
  }
  std::string text(std::size_t id) const
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (const auto& c : captures_)
      if (c.first == id) return c.second;
    return {};
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (captures_.empty()) return real_->sputn(s, n);
    captures_.back().second.append(s, std::size_t(n));
    return n;
  }
  int_type overflow(int_type c) override
  {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  int sync() override
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return captures_.empty() ? real_->pubsync() : 0;
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::streambuf* real_;
  std::vector<std::pair<std::size_t, std::string>> captures_;
  std::size_t next_ = 1;
};

// The tees of std::cout and std::cerr, put in front of them on first use (the tests' main does
// that at once). Never freed: a thread may still write at exit.
inline console_tee& out_tee()
{
  static console_tee* tee = [] {
    auto* t = new console_tee(std::cout.rdbuf());
    std::cout.rdbuf(t);
    return t;
  }();
  return *tee;
}
inline console_tee& err_tee()
{
  static console_tee* tee = [] {
    auto* t = new console_tee(std::cerr.rdbuf());
    std::cerr.rdbuf(t);
    return t;
  }();
  return *tee;
}

// Captures what one stream gets while alive.
class stream_capture {
 public:
  explicit stream_capture(console_tee& tee) : tee_(tee), id_(tee.begin()) {}
  ~stream_capture() { tee_.end(id_); }
  stream_capture(const stream_capture&) = delete;
  stream_capture& operator=(const stream_capture&) = delete;
  std::string str() const { return tee_.text(id_); }

 private:
  console_tee& tee_;
  std::size_t id_;
};

}  // namespace welk_test
