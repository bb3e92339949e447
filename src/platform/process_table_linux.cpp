/*
 * Reads the process table from /proc. list_processes walks the numeric entries of /proc and
 * read_process opens one by id; both fill an entry through read_entry, with every path relative to
 * an open /proc descriptor. read_entry takes parent, group and start time from stat and drops
 * zombies unless only names are wanted, names the process by its exe link, and falls back to the
 * first word of cmdline when that link cannot be read. An entry whose read fails is dropped, not
 * reported, so a process that ends while it is being read just disappears from the result.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string_view>

#include "platform/process_table.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace zyq::platform {
namespace {

// readlink adds this to the target of an executable that was removed or replaced; it is cut off so
// the name stays the file's own.
constexpr std::string_view kDeletedSuffix = " (deleted)";
// Arguments beyond this are not needed to recognise a program.
constexpr std::size_t kCommandLineCap = 256 * 1024;

// Lets unique_ptr close the /proc directory stream on every way out of list_processes.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Reads a /proc file relative to `dir` whole, up to `cap` bytes.
bool read_proc_file(int dir, const char* relative, std::string& out, std::size_t cap) {
  UniqueFd fd(::openat(dir, relative, O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  out.clear();
  char buffer[4096];
  // The last read can pass cap by up to 4095 bytes, which the resize below trims.
  while (out.size() < cap) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file: a short file gives back fewer bytes than cap.
    if (got == 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  if (out.size() > cap) out.resize(cap);
  return true;
}

std::string_view last_component(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The executable's file name, from its link; a replaced or removed file is
// still named by what it was.
bool read_exe_name(int dir, std::string_view pid_text, std::string& name) {
  // pid_text holds at most ten digits for a 32-bit id, so with "/exe" and its NUL it fits in 32
  // bytes.
  char relative[32];
  auto end = std::copy(pid_text.begin(), pid_text.end(), relative);
  std::copy_n("/exe", 5, end);
  char target[4096];
  const ssize_t length = ::readlinkat(dir, relative, target, sizeof target);
  // A link that fills the whole buffer may have been cut off, so it is refused rather than taken
  // as a name.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return false;
  std::string_view path(target, static_cast<std::size_t>(length));
  if (path.ends_with(kDeletedSuffix)) path.remove_suffix(kDeletedSuffix.size());
  name.assign(last_component(path));
  return !name.empty();
}

std::string pid_file(std::string_view pid_text, const char* file) { return std::string(pid_text) + "/" + file; }

std::vector<std::string> split_arguments(std::string_view bytes) {
  std::vector<std::string> arguments;
  while (!bytes.empty()) {
    // Each argument ends with a NUL and a trailing piece without one is kept too: "a\0b\0" gives
    // "a" and "b", with no empty third.
    const auto nul = bytes.find('\0');
    arguments.emplace_back(bytes.substr(0, nul));
    if (nul == std::string_view::npos) break;
    bytes.remove_prefix(nul + 1);
  }
  return arguments;
}

template <class T>
bool parse_number(std::string_view text, T& value) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number: "12x", an empty text or a value too big for T all fail.
  return result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

// The state, the parent, the process group and the start time from "stat". The name field may
// hold any bytes, ')' included, so the fields are counted from its last ')'.
bool read_stat(int dir, std::string_view pid_text, ProcessEntry& entry, bool& zombie) {
  std::string stat;
  if (!read_proc_file(dir, pid_file(pid_text, "stat").c_str(), stat, 4096)) return false;
  // The last ')' ends the name, so a name such as "a) b" still leaves the state as the first field
  // after it.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::string_view rest = std::string_view(stat).substr(close + 1);
  // After the name: state, ppid, then 17 more fields up to starttime.
  std::string_view fields[20];
  std::size_t count = 0;
  // Counted from the state: the state is fields[0], the parent fields[1], the group fields[2] and
  // the start time fields[19].
  while (count < 20) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) break;
    const auto space = rest.find(' ');
    fields[count++] = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space);
  }
  if (count < 20) return false;
  // Z is a zombie and X a dead task; both count as gone.
  zombie = fields[0] == "Z" || fields[0] == "X";
  return parse_number(fields[1], entry.parent_pid) && parse_number(fields[2], entry.group_id) &&
         parse_number(fields[19], entry.start_time);
}

bool read_entry(int dir, std::string_view pid_text, std::uint32_t pid, ProcessDetail detail, ProcessEntry& entry) {
  entry = ProcessEntry{};
  entry.pid = pid;
  // At Name detail stat is never read, so zombies are not filtered out and parent, group and start
  // time stay zero.
  if (detail != ProcessDetail::Name) {
    bool zombie = false;
    if (!read_stat(dir, pid_text, entry, zombie) || zombie) return false;
  }
  const bool have_exe = read_exe_name(dir, pid_text, entry.name);
  // cmdline is read for the name when the exe link fails, or for the arguments; only CommandLine
  // detail reads up to the larger cap.
  if (!have_exe || detail == ProcessDetail::CommandLine) {
    std::string bytes;
    const std::size_t cap = detail == ProcessDetail::CommandLine ? kCommandLineCap : 4096;
    if (!read_proc_file(dir, pid_file(pid_text, "cmdline").c_str(), bytes, cap)) return false;
    if (detail == ProcessDetail::CommandLine) entry.command_line = split_arguments(bytes);
    if (!have_exe) {
      // No executable and no arguments: a zombie or a kernel thread.
      const std::string_view first(bytes.data(), std::min(bytes.size(), bytes.find('\0')));
      entry.name.assign(last_component(first));
      if (entry.name.empty()) return false;
    }
  }
  return true;
}

bool parse_pid(std::string_view text, std::uint32_t& pid) {
  // Only names starting with 1 to 9 are ids, so "self", "." and the other non-process entries are
  // skipped, as is any leading zero.
  if (text.empty() || text.front() < '1' || text.front() > '9') return false;
  return parse_number(text, pid);
}

bool listed(std::uint32_t pid) { return pid != 1 && pid != static_cast<std::uint32_t>(::getpid()); }

}  // namespace

std::vector<ProcessEntry> list_processes(ProcessDetail detail) {
  std::vector<ProcessEntry> entries;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return entries;
  const int dir = ::dirfd(proc.get());
  ProcessEntry entry;
  // One entry is reused for every item: read_entry resets it first, and it is moved out only when
  // the read succeeded.
  while (const dirent* item = ::readdir(proc.get())) {
    const std::string_view pid_text(item->d_name);
    std::uint32_t pid = 0;
    if (!parse_pid(pid_text, pid) || !listed(pid)) continue;
    if (read_entry(dir, pid_text, pid, detail, entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<ProcessEntry> read_process(std::uint32_t pid, ProcessDetail detail) {
  // Id 0 names no process; this program and pid 1 are refused because the listing leaves them out.
  if (pid == 0 || !listed(pid)) return std::nullopt;
  UniqueFd dir(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::nullopt;
  const std::string pid_text = std::to_string(pid);
  ProcessEntry entry;
  if (!read_entry(dir.get(), pid_text, pid, detail, entry)) return std::nullopt;
  return entry;
}

std::optional<std::string> current_boot_id() {
  auto text = read_whole_file("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
  if (text->empty()) return std::nullopt;
  return std::move(*text);
}

std::optional<std::filesystem::path> process_working_dir(std::uint32_t pid) {
  std::error_code ec;
  // Any failure to read the cwd link, a process that is gone included, gives nothing.
  auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
  if (ec) return std::nullopt;
  return path;
}

}  // namespace zyq::platform
