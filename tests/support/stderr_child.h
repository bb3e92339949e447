// Starting a test tool whose standard error the test reads line by line,
// for drivers that stop the tool at chosen moments.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace zyq::test {

struct StderrChild {
  pid_t pid = -1;
  // The tool's standard error; the caller closes it.
  std::FILE* err = nullptr;
};

// Starts argv[0] with `args`, `piped` (standard output or error) on a pipe
// the caller reads and `silenced` on /dev/null.
inline StderrChild start_with_pipe(const std::vector<std::string>& args, int piped, int silenced) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], piped);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, silenced);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, ::fdopen(pipe_fds[0], "r")};
}

// Starts argv[0] with `args`, standard output on /dev/null.
inline StderrChild start_with_stderr_pipe(const std::vector<std::string>& args) {
  return start_with_pipe(args, STDERR_FILENO, STDOUT_FILENO);
}

}  // namespace zyq::test
