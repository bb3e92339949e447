#include "support/stand_in.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>

#include "platform/detached_start.h"
#include "platform/process_table.h"

extern char** environ;

namespace zyq::test {

namespace fs = std::filesystem;

fs::path copy_stand_in(const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path copy = folder / name;
  // skip_existing leaves an existing copy in place, so a copy that is already running is not
  // overwritten.
  fs::copy_file(ZYQ_STAND_IN_PROGRAM, copy, fs::copy_options::skip_existing);
  // owner_all gives the owner read, write and execute, which the exec below needs.
  fs::permissions(copy, fs::perms::owner_all);
  return copy;
}

std::uint32_t start_stand_in(const fs::path& folder, const std::string& name,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {copy_stand_in(folder, name).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  auto pid = platform::start_detached({.argv = argv});
  if (!pid) throw std::runtime_error("cannot start the stand-in: " + pid.error().message());
  return *pid;
}

OwnChildStandIn::OwnChildStandIn(const fs::path& folder, const std::string& name) {
  const auto program = copy_stand_in(folder, name);
  const char* argv[] = {program.c_str(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    throw std::runtime_error("cannot start the stand-in as a child");
  }
  pid_ = static_cast<std::uint32_t>(child);
  // Running once the process table names it by the copy.
  eventually([&] {
    const auto entry = platform::read_process(pid_, platform::ProcessDetail::Name);
    return entry && entry->name == name;
  });
}

OwnChildStandIn::~OwnChildStandIn() {
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid_), nullptr, 0);
}

bool process_gone(std::uint32_t pid) { return !platform::read_process(pid, platform::ProcessDetail::Tree); }

// Scans the whole table once; only direct children match, not their descendants.
std::vector<std::uint32_t> children_of(std::uint32_t pid) {
  std::vector<std::uint32_t> children;
  for (const auto& entry : platform::list_processes(platform::ProcessDetail::Tree)) {
    if (entry.parent_pid == pid) children.push_back(entry.pid);
  }
  return children;
}

}  // namespace zyq::test
