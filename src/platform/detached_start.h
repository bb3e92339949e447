// Starting a program that lives on by itself, apart from this one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zyq::platform {

struct DetachedProgram {
  // The program (looked up by find_program) and its arguments, never
  // passed through a shell.
  std::vector<std::string> argv;
  // Empty: this program's working folder.
  std::filesystem::path working_dir;
  // Standard output and standard error both go here; -1 sends them to
  // /dev/null. The descriptor stays ours.
  int output_fd = -1;
};

// Starts the program in a session of its own through a double fork, so it
// is nobody's child here and never becomes a zombie of ours. It gets
// standard input from /dev/null, the default signal handling, and no
// descriptor of ours besides the output (no instance socket, lock or
// secret-bearing file stays held). Returns its process id once it runs the
// program; the error is the first step that failed: the lookup, the
// working folder, or the start itself.
std::expected<std::uint32_t, std::error_code> start_detached(const DetachedProgram& program);

}  // namespace zyq::platform
