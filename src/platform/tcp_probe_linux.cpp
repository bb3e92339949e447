/*
 * Probes a loopback TCP port with a non-blocking connect, then waits for it with poll for at most
 * the limit.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/tcp_probe.h"
#include "platform/unique_fd.h"

namespace zyq::platform {

bool loopback_port_accepts(std::uint16_t port, std::chrono::milliseconds limit) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // Any error other than EINPROGRESS, a refusal reported at once for example, means nothing
  // accepts.
  if (errno != EINPROGRESS) return false;
  pollfd item{fd.get(), POLLOUT, 0};
  int ready = 0;
  do {
    // An interrupted poll starts again with the full limit; a result of zero means the limit ran
    // out.
    ready = ::poll(&item, 1, static_cast<int>(limit.count()));
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // Writability only shows that the attempt finished; SO_ERROR shows whether it succeeded.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

}  // namespace zyq::platform
