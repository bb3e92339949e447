// A small program that tests copy under other names (a product's
// executable name, this program's own) and start as real processes.
//
//   process_stand_in                 waits until killed
//   process_stand_in --child         starts a copy of itself, then waits
//   process_stand_in --listen PORT   listens on 127.0.0.1:PORT, then waits
//   process_stand_in --listen6 PORT  listens on [::1]:PORT, then waits
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

int listen_on(int family, int port) {
  const int fd = ::socket(family, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 1;
  }
  return ::listen(fd, 16) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
    const pid_t child = ::fork();
    if (child < 0) return 1;
  } else if (argc >= 3 && std::strcmp(argv[1], "--listen") == 0) {
    if (listen_on(AF_INET, std::atoi(argv[2])) != 0) return 1;
  } else if (argc >= 3 && std::strcmp(argv[1], "--listen6") == 0) {
    if (listen_on(AF_INET6, std::atoi(argv[2])) != 0) return 1;
  }
  while (true) ::pause();
}
