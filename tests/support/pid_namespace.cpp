/*
 * Puts the test program into fresh user, pid, mount and network namespaces by re-executing itself
 * under unshare. An environment marker tells the second run it is already inside. That run must be
 * pid 1: it brings loopback up and mounts a tmpfs over /opt, then forks. The child returns to the
 * caller, and the parent stays as init, reaping processes until the child ends.
 */
#include "support/pid_namespace.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zyq::test {
namespace {

constexpr const char* kInsideMarker = "ZYQ_TEST_NAMESPACES";

[[noreturn]] void give_up(const char* step) {
  std::fprintf(stderr, "test namespaces: %s failed: %s\n", step, std::strerror(errno));
  std::exit(1);
}

void bring_loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) give_up("socket");
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) give_up("reading the loopback flags");
  request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
  if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) give_up("bringing loopback up");
  ::close(fd);
}

}  // namespace

void enter_test_namespaces(int argc, char** argv) {
  if (std::getenv(kInsideMarker) == nullptr) {
    ::setenv(kInsideMarker, "1", 1);
    char self[4096];
    // Reads at most one byte less than the buffer, leaving room for the terminator written below.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) give_up("finding the test program");
    self[length] = '\0';
    std::vector<char*> args;
    for (const char* arg :
         {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--kill-child", "--mount-proc", "--net", "--"}) {
      args.push_back(const_cast<char*>(arg));
    }
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execvp("unshare", args.data());
    give_up("starting unshare");
  }
  // Under unshare --pid --fork the program starts as the namespace's first process; any other pid
  // means the namespaces were not entered.
  if (::getpid() != 1) {
    std::fprintf(stderr, "test namespaces: expected to be pid 1, am %d\n", static_cast<int>(::getpid()));
    std::exit(1);
  }
  bring_loopback_up();
  if (::mount("tmpfs", "/opt", "tmpfs", 0, "mode=0755") != 0) give_up("covering /opt");

  const pid_t work = ::fork();
  if (work < 0) give_up("fork");
  // The child, pid 2, goes on to run the tests.
  if (work == 0) return;
  // The namespace's init: reap everything; end with the work's status.
  while (true) {
    int status = 0;
    const pid_t done = ::waitpid(-1, &status, 0);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) std::_Exit(1);
    // A signal-killed child ends as 128 plus the signal, so SIGKILL (9) gives 137.
    if (done == work) std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }
}

}  // namespace zyq::test
