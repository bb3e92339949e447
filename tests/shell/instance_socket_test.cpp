/*
 * Tests single-instance coordination over a Unix domain socket: where the socket lives, the
 * listener kept by a running copy, and the client a second launch uses to forward its arguments
 * and working directory. Every test runs inside a TempHome, so the runtime and temp folders belong
 * to that test alone. The tests check several cases. With no listener, forwarding reports
 * NoRunningCopy. A live socket is not taken over, but a dead copy's leftover file is replaced. The
 * fallback folder must be private and not a symlink. A peer of another user is refused on both
 * sides.
 */
#include "platform/instance_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <optional>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceSocket, ALaunchReachesTheListeningCopy) {
  test::TempHome home;
  auto path = instance_socket_path("com.zyq.plugin-updater");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, home.runtime_dir() / "com.zyq.plugin-updater.sock");

  // With nothing listening, forwarding succeeds and reports NoRunningCopy instead of failing.
  auto nobody = forward_to_running_copy(*path, {{"prog"}, "/"});
  ASSERT_TRUE(nobody.has_value()) << nobody.error();
  EXPECT_EQ(*nobody, ForwardResult::NoRunningCopy);

  auto listener = InstanceListener::listen(*path);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  struct stat info{};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // All group and other permission bits must be clear on the socket file.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is for this user only";

  // An empty argument and arguments with spaces and non-ASCII text check that argument boundaries
  // and bytes survive the wire exactly.
  const SecondLaunch sent{{"/opt/zyq-plugin-updater", "zyqupdater://offline/", "", "带空格 的参数"}, "/work dir"};
  // Forwarding runs on another thread because this thread accepts. poll waits up to ten seconds
  // for the connection before accept_launch is called.
  auto forwarded = std::async(std::launch::async, [&] { return forward_to_running_copy(*path, sent); });
  pollfd waiting{listener->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
  auto received = listener->accept_launch();
  ASSERT_TRUE(received.has_value()) << received.error();
  EXPECT_EQ(received->arguments, sent.arguments);
  EXPECT_EQ(received->working_dir, sent.working_dir);
  // The client's result is read only after the listener has accepted and read its message.
  auto result = forwarded.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, ForwardResult::Forwarded);

  EXPECT_FALSE(InstanceListener::listen(*path).has_value()) << "a live socket is not taken over";
}

TEST(InstanceSocket, AStaleSocketIsReplaced) {
  test::TempHome home;
  const fs::path path = home.runtime_dir() / "stale.sock";
  {
    // A copy that died leaves its bound socket file behind.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file, and closing without unlinking it leaves a file that nothing
    // accepts on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  auto second = InstanceListener::listen(path);
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST(InstanceSocket, WithoutARuntimeFolderAPrivateFolderIsUsed) {
  test::TempHome home;
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  auto path = instance_socket_path("app");
  ASSERT_TRUE(path.has_value()) << path.error();
  // The fallback path is <tmp>/<name>-<euid>/instance.sock; for example, euid 1000 and name "app"
  // give app-1000/instance.sock.
  const fs::path folder = home.tmp_dir() / ("app-" + std::to_string(::geteuid()));
  EXPECT_EQ(*path, folder / "instance.sock");
  struct stat info{};
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  // Only the owner may read, write or enter the folder.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder that others can enter is refused, not used.
  fs::permissions(folder, fs::perms::all);
  EXPECT_FALSE(instance_socket_path("app").has_value());
  fs::remove(folder);
  // A symlink in the folder's place is refused even though it points at an existing folder.
  fs::create_directory_symlink(home.tmp_dir(), folder);
  EXPECT_FALSE(instance_socket_path("app").has_value());
}

TEST(InstanceSocket, APeerOfAnotherUserIsRefused) {
  // Only root can switch to another user with setuid.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  test::TempHome home;
  const fs::path path = home.runtime_dir() / "peer.sock";
  auto listener = InstanceListener::listen(path);
  ASSERT_TRUE(listener.has_value());
  // Open the way in, so that only the credential check stands between.
  fs::permissions(home.root(), fs::perms::all);
  fs::permissions(home.runtime_dir(), fs::perms::all);
  fs::permissions(path, fs::perms::all);

  pid_t child = ::fork();
  if (child == 0) {
    // Exit code 3 marks a failed switch, kept apart from 0 and 1, the two results the parent
    // reads.
    if (::setuid(65534) != 0) ::_exit(3);
    auto result = forward_to_running_copy(path, {{"prog", "zyqupdater://offline"}, "/"});
    // The listener is root's, not ours: the client refuses it as well.
    ::_exit(result.has_value() ? 1 : 0);
  }
  // The listener must refuse the connection from the other user.
  auto received = listener->accept_launch();
  EXPECT_FALSE(received.has_value());
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit status 0 means the child's forward failed too, so both sides refused.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zyq::platform
