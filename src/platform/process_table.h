// The running processes, read from the kernel's process table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zyq::platform {

// How much of each process to read; each level includes the ones before.
enum class ProcessDetail {
  // Id and name: what a listing by name needs, one system call per process.
  Name,
  // Also the parent's id, the process group and the start time, to walk
  // and verify trees.
  Tree,
  // Also the arguments.
  CommandLine,
};

struct ProcessEntry {
  std::uint32_t pid = 0;
  // The executable's file name as the system stores it (bytes, not checked
  // for UTF-8). Taken from the executable's link; when that cannot be read
  // (another user's process), from the first argument's last component.
  // Never the kernel's short name, which is cut to 15 bytes.
  std::string name;
  std::uint32_t parent_pid = 0;
  std::uint32_t group_id = 0;
  // When the process started, in clock ticks since boot: with the id it names
  // one process even after the id is reused.
  std::uint64_t start_time = 0;
  std::vector<std::string> command_line;
};

// Every live process in the table's order, except this program itself and
// pid 1. Zombies are gone as far as callers are concerned, and kernel
// threads, which have neither an executable nor arguments, are left out too.
std::vector<ProcessEntry> list_processes(ProcessDetail detail);

// One process, by the same rules; nothing when it is gone, a zombie, or one
// of the processes the listing leaves out.
std::optional<ProcessEntry> read_process(std::uint32_t pid, ProcessDetail detail);

// What names this boot of the system: start times count from it, so they
// name a process only within one boot. Nothing when it cannot be read.
std::optional<std::string> current_boot_id();

// The folder the process works in; nothing when it cannot be read.
std::optional<std::filesystem::path> process_working_dir(std::uint32_t pid);

}  // namespace zyq::platform
