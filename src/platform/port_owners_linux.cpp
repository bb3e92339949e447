/*
 * Finds the process listening on a TCP port in two passes over /proc. First it collects socket
 * inodes from the listening rows of the IPv4 and IPv6 tables. Then it walks each numeric /proc
 * entry's fd folder, reads every descriptor's link, and returns the first process whose link names
 * one of those inodes. Tables and process folders that cannot be read are passed over, not
 * reported.
 */
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <utility>

#include "platform/port_owners.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"

namespace zyq::platform {
namespace {

// Compared as text with a row's state field, the fourth.
constexpr std::string_view kListenState = "0A";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The fields of one table line, split at runs of blanks.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (true) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty()) return fields;
    // With no blank left, npos makes substr take the rest of the line as the last field.
    const auto end = line.find_first_of(" \t");
    fields.push_back(line.substr(0, end));
    if (end == std::string_view::npos) return fields;
    line.remove_prefix(end);
  }
}

// The port is the hex after the last colon, so IPv6 addresses with colons still work:
// "0100007F:1F90" gives 0x1F90, port 8080. The whole text must parse; a larger value just doesn't
// match.
bool has_port(std::string_view local_address, std::uint16_t port) {
  const auto colon = local_address.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view hex = local_address.substr(colon + 1);
  unsigned value = 0;
  const auto result = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  return result.ec == std::errc{} && result.ptr == hex.data() + hex.size() && value == port;
}

// "socket:[12345]" names the socket with that inode.
std::optional<std::uint64_t> socket_inode(std::string_view link) {
  constexpr std::string_view prefix = "socket:[";
  if (!link.starts_with(prefix) || !link.ends_with(']')) return std::nullopt;
  link.remove_prefix(prefix.size());
  link.remove_suffix(1);
  std::uint64_t inode = 0;
  // The inode must be all digits between the brackets, or the link is ignored.
  const auto result = std::from_chars(link.data(), link.data() + link.size(), inode);
  if (result.ec != std::errc{} || result.ptr != link.data() + link.size()) return std::nullopt;
  return inode;
}

// Returns false when the fd folder cannot be opened, as with another user's process.
bool holds_any(int proc, const std::string& pid_text, const std::vector<std::uint64_t>& inodes) {
  UniqueFd folder(::openat(proc, (pid_text + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return false;
  // The descriptor is released only after fdopendir succeeds, so on failure UniqueFd still closes
  // it.
  std::unique_ptr<DIR, DirCloser> fds(::fdopendir(folder.get()));
  if (!fds) return false;
  // The listing owns the descriptor from here on and closes it.
  const int fd_dir = folder.release();
  char target[64];
  while (const dirent* item = ::readdir(fds.get())) {
    // Skips "." and "..".
    if (item->d_name[0] == '.') continue;
    const ssize_t length = ::readlinkat(fd_dir, item->d_name, target, sizeof target);
    // A link that fills the buffer may be cut, so it is skipped; links shaped "socket:[n]" fit in
    // 64 bytes.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) continue;
    const auto inode = socket_inode(std::string_view(target, static_cast<std::size_t>(length)));
    if (inode && std::find(inodes.begin(), inodes.end(), *inode) != inodes.end()) return true;
  }
  return false;
}

}  // namespace

std::vector<std::uint64_t> listening_socket_inodes(std::string_view table, std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  bool header = true;
  while (!table.empty()) {
    const auto end = table.find('\n');
    const std::string_view line = table.substr(0, end);
    table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
    // The first line is the column header.
    if (std::exchange(header, false)) continue;
    // sl, local address, remote address, state, queues, timer, retransmits,
    // uid, timeout, inode.
    const auto fields = fields_of(line);
    // Rows with fewer than ten fields are skipped, as are rows not in the listen state or on
    // another port.
    if (fields.size() < 10 || fields[3] != kListenState || !has_port(fields[1], port)) continue;
    std::uint64_t inode = 0;
    const auto result = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), inode);
    // An unparsable inode or an inode of 0 adds nothing.
    if (result.ec == std::errc{} && inode != 0) inodes.push_back(inode);
  }
  return inodes;
}

std::optional<std::uint32_t> find_listening_process(std::uint16_t port) {
  std::vector<std::uint64_t> inodes;
  // A table that cannot be read, such as tcp6 on a machine without IPv6, adds nothing.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto text = read_whole_file(table)) {
      auto found = listening_socket_inodes(*text, port);
      inodes.insert(inodes.end(), found.begin(), found.end());
    }
  }
  // No listening socket means there is no reason to walk /proc.
  if (inodes.empty()) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  if (!proc) return std::nullopt;
  while (const dirent* item = ::readdir(proc.get())) {
    std::uint32_t pid = 0;
    const std::string_view name(item->d_name);
    const auto result = std::from_chars(name.data(), name.data() + name.size(), pid);
    // Only entries named by a nonzero number are processes; names such as "self" fail here.
    if (result.ec != std::errc{} || result.ptr != name.data() + name.size() || pid == 0) continue;
    // The /proc listing's own descriptor is the base that openat resolves "pid/fd" against.
    if (holds_any(::dirfd(proc.get()), std::string(name), inodes)) return pid;
  }
  return std::nullopt;
}

}  // namespace zyq::platform
