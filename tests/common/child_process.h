#pragma once
// Running part of a test in a child process, for faults that must not reach the test itself:
// resource limits, signals, a kill part way through.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>

namespace welk_test {

// Runs fn in a forked child, which ends with fn's value; the child's wait status (WIFEXITED,
// WEXITSTATUS, WIFSIGNALED, WTERMSIG). An exception in the child ends it with 99.
inline int run_in_child(const std::function<int()>& fn)
{
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int rc = 99;
    try {
      rc = fn();
    } catch (...) {
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Not exit(): the parent's atexit work (and the leak check) is not the child's.
    _exit(rc);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return status;
}

// The child's exit code, or 1000 + the signal that ended it.
inline int outcome(int status)
{
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return -1;
}

}  // namespace welk_test
