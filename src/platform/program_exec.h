// The last step of starting a program: in a forked process, hand it its
// standard streams and working folder and replace the process with it,
// from an argument list and never through a shell.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace zyq::platform {

// Everything the exec needs, made before the fork: a forked copy of a
// program with threads may not allocate. Fixed in place once made, since
// the argument list points into its own strings.
class PreparedExec {
 public:
  // `argv` holds the program's own name first; empty, it is `program`.
  // `environment` ("NAME=value" entries) replaces the caller's when given.
  PreparedExec(const std::filesystem::path& program, std::vector<std::string> argv,
               const std::optional<std::filesystem::path>& working_dir,
               std::optional<std::vector<std::string>> environment = std::nullopt);
  PreparedExec(const PreparedExec&) = delete;
  PreparedExec& operator=(const PreparedExec&) = delete;

  const char* program() const { return program_.c_str(); }
  char* const* argv() const { return argv_.data(); }
  // nullptr: the working folder stays the caller's.
  const char* working_dir() const { return working_dir_ ? working_dir_->c_str() : nullptr; }
  // nullptr: the caller's environment.
  char* const* environment() const { return environment_ ? envp_.data() : nullptr; }

 private:
  std::string program_;
  std::vector<std::string> words_;
  std::vector<char*> argv_;
  std::optional<std::string> working_dir_;
  std::optional<std::vector<std::string>> environment_;
  std::vector<char*> envp_;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe with both ends close-on-exec.
std::expected<Pipe, std::error_code> make_pipe();

struct ExecStreams {
  int input = -1;
  int output = -1;
  int error = -1;
};

// Async-signal-safe. Puts every signal back to its default handling.
void default_signal_handlers();

// Async-signal-safe; called between fork and exec. Gives the program the
// default signal handling with nothing blocked, `streams` as its standard
// three and no other descriptor of ours, moves to the working folder and
// execs. When any step fails, the error goes to `report` as a failed start
// (start_report.h) and the process exits with 127.
[[noreturn]] void exec_prepared(const PreparedExec& prepared, ExecStreams streams, int report);

}  // namespace zyq::platform
