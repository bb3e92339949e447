/*
 * Lets a second launch hand its working folder and arguments to a copy already running, over a
 * Unix stream socket. The forwarder connects, checks the peer's user, sends a 4-byte length and
 * then the encoded launch, and waits for a one-byte acknowledgement; the listener accepts, checks
 * the peer, reads length and body, decodes, then acknowledges. All socket I/O waits in poll
 * against one absolute deadline, so a silent peer cannot stall either side. InstanceListener owns
 * the listening socket and removes its socket file when destroyed or overwritten by a move.
 */
#include "platform/instance_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/known_folders.h"
#include "platform/private_files.h"
#include "platform/unique_fd.h"

namespace zyq::platform {

namespace {

// The largest body either side accepts, 1 MiB; the listener checks the announced length against it
// before allocating anything.
constexpr std::uint32_t kMaxMessage = 1 << 20;
constexpr char kAck = 'k';

std::string os_error(std::string_view what, int error_number) {
  return std::string(what) + ": " + std::strerror(error_number) + " (os error " + std::to_string(error_number) + ")";
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path must leave room for its terminating null byte in sun_path, and the copy includes that
  // byte.
  if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

using Clock = std::chrono::steady_clock;

// The running copy gives a launch this long to arrive whole, so a peer that
// trickles bytes cannot hold its reader. A second launch waits longer for the
// answer, as the reader may first have to give up on such a peer.
constexpr auto kMessageDeadline = std::chrono::seconds(2);
// 2 × 2 s + 1 s = 5 s.
constexpr auto kForwardDeadline = 2 * kMessageDeadline + std::chrono::seconds(1);

bool peer_is_us(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  // A failed query counts as a stranger, so a peer whose credentials cannot be read is refused;
  // the peer's uid is compared with our effective uid.
  return credentials.uid == ::geteuid();
}

// Waits until `fd` is ready for `events` or the deadline has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up turns a remainder under a millisecond, such as 0.4 ms, into a 1 ms wait instead
    // of an early timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{fd, events, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    // Only an interrupted poll is retried with the time left; a timeout or any other error ends
    // the wait as not ready.
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

bool write_all(int fd, const char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, and MSG_DONTWAIT keeps
    // a full buffer from blocking past the deadline.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_all(int fd, char* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    if (!wait_ready(fd, POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A return of 0 means the peer closed before all expected bytes came, which fails the read.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The working folder and then each argument, each ending in a null byte: "/w" with {"p", "-x"}
// gives "/w\0p\0-x\0", 8 bytes.
std::string encode(const SecondLaunch& launch) {
  std::string body = launch.working_dir;
  body.push_back('\0');
  for (const auto& argument : launch.arguments) {
    body += argument;
    body.push_back('\0');
  }
  return body;
}

std::expected<SecondLaunch, std::string> decode(const std::string& body) {
  // The required trailing null byte guarantees that every find below succeeds, so no part runs to
  // npos.
  if (body.empty() || body.back() != '\0') return std::unexpected(std::string("malformed launch message"));
  SecondLaunch launch;
  std::size_t start = 0;
  bool first = true;
  while (start < body.size()) {
    std::size_t end = body.find('\0', start);
    std::string part = body.substr(start, end - start);
    // The first part is the working folder; every later one is an argument.
    if (first) launch.working_dir = std::move(part);
    else launch.arguments.push_back(std::move(part));
    first = false;
    start = end + 1;
  }
  return launch;
}

}  // namespace

std::expected<std::filesystem::path, std::string> instance_socket_path(std::string_view name) {
  // The runtime folder is used whenever it is set to an absolute path; otherwise the socket goes
  // into a folder under the temp folder.
  if (auto runtime = runtime_dir(); runtime && !runtime->empty()) return *runtime / (std::string(name) + ".sock");
  auto dir = shared_private_folder(temp_dir(), name);
  if (!dir) {
    return std::unexpected(os_error("private folder for " + std::string(name) + " in " + temp_dir().native(),
                                    dir.error().value()));
  }
  return *dir / "instance.sock";
}

std::expected<ForwardResult, std::string> forward_to_running_copy(const std::filesystem::path& socket,
                                                                  const SecondLaunch& launch) {
  auto address = socket_address(socket);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(os_error("socket", errno));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    // ENOENT means there is no socket file; ECONNREFUSED means a file with no listener behind it,
    // as a dead copy leaves. Both mean nobody takes the launch.
    if (errno == ENOENT || errno == ECONNREFUSED) return ForwardResult::NoRunningCopy;
    return std::unexpected(os_error("connect " + socket.native(), errno));
  }
  // The listener must be ours too: a socket of another user is never told
  // our arguments.
  if (!peer_is_us(fd.get())) return std::unexpected("refusing " + socket.native() + ": owned by another user");
  // The deadline starts after the connect and covers sending and the acknowledgement together.
  const auto deadline = Clock::now() + kForwardDeadline;

  const std::string body = encode(launch);
  if (body.size() > kMaxMessage) return std::unexpected(std::string("arguments too long to forward"));
  // Sent in the host's byte order, which both ends share because they run on one machine.
  const auto size = static_cast<std::uint32_t>(body.size());
  char ack = 0;
  if (!write_all(fd.get(), reinterpret_cast<const char*>(&size), sizeof size, deadline) ||
      !write_all(fd.get(), body.data(), body.size(), deadline) || !read_all(fd.get(), &ack, 1, deadline) ||
      ack != kAck) {
    return std::unexpected(std::string("the running copy did not take the launch"));
  }
  return ForwardResult::Forwarded;
}

std::expected<InstanceListener, std::string> InstanceListener::listen(const std::filesystem::path& socket) {
  auto address = socket_address(socket);
  if (!address) return std::unexpected(address.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(os_error("socket", errno));

  // With this mask bind creates the socket file with no access for group or others; the old mask
  // is restored on every path after the bind.
  const mode_t old_mask = ::umask(077);
  int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  if (bound != 0 && errno == EADDRINUSE) {
    // Left behind by a copy that died, unless someone still answers on it.
    UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A successful connect means a live copy answers, so its socket file is left alone.
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
      ::umask(old_mask);
      return std::unexpected("another copy listens on " + socket.native());
    }
    ::unlink(socket.c_str());
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  }
  // Saved at once so the bind's error is still the one reported after the calls that follow.
  const int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return std::unexpected(os_error("bind " + socket.native(), bind_error));
  if (::listen(fd.get(), 8) != 0) return std::unexpected(os_error("listen " + socket.native(), errno));
  // release hands the descriptor over to the listener, which closes it from then on.
  return InstanceListener(fd.release(), socket);
}

InstanceListener::InstanceListener(InstanceListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept {
  if (this != &other) {
    // The current socket is closed and its file removed before the other listener's is taken over.
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(path_.c_str());
    }
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

InstanceListener::~InstanceListener() {
  // A moved-from listener has fd_ -1, so it leaves the socket file to the listener that now owns
  // it.
  if (fd_ < 0) return;
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::expected<SecondLaunch, std::string> InstanceListener::accept_launch() {
  // The listening socket is non-blocking, so with no connection waiting this fails with EAGAIN
  // instead of blocking.
  UniqueFd peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (peer.get() < 0) return std::unexpected(os_error("accept", errno));
  if (!peer_is_us(peer.get())) return std::unexpected(std::string("refused a launch from another user"));
  const auto deadline = Clock::now() + kMessageDeadline;

  std::uint32_t size = 0;
  // An announced length over the limit is refused before a buffer of that size is allocated.
  if (!read_all(peer.get(), reinterpret_cast<char*>(&size), sizeof size, deadline) || size > kMaxMessage)
    return std::unexpected(std::string("malformed launch message"));
  std::string body(size, '\0');
  if (!read_all(peer.get(), body.data(), body.size(), deadline))
    return std::unexpected(std::string("malformed or incomplete launch message"));
  auto launch = decode(body);
  if (!launch) return launch;
  // The acknowledgement is sent only for a launch that decoded, and whether it arrives does not
  // change the result returned here.
  write_all(peer.get(), &kAck, 1, deadline);
  return launch;
}

}  // namespace zyq::platform
