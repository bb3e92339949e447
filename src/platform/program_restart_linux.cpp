#include "platform/program_restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/child_groups.h"
#include "platform/whole_file.h"

extern char** environ;

namespace zyq::platform {

std::expected<std::vector<std::string>, std::error_code> current_arguments() {
  // The arguments as the kernel keeps them: each one ends with a NUL byte.
  auto text = read_whole_file("/proc/self/cmdline");
  if (!text) return std::unexpected(text.error());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    arguments.emplace_back(*text, start, end - start);
    start = end + 1;
  }
  if (arguments.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  return arguments;
}

std::error_code restart_as(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  // The new image knows nothing of our children: they end now rather than
  // run on unwatched (npm still writing into a profile).
  end_child_groups();
  // Every descriptor this program opens is close-on-exec, so the new image
  // starts with standard input, output and error alone.
  ::execve(program.c_str(), argv.data(), environ);
  return {errno, std::system_category()};
}

}  // namespace zyq::platform
