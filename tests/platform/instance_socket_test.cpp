/*
 * Checks the single-instance channel. instance_socket_path picks the socket's place: the runtime
 * folder when one is set, otherwise a private folder in the temporary folder.
 * InstanceListener::listen binds it, forward_to_running_copy sends a later launch's arguments and
 * working folder, and accept_launch on the listener receives them. The tests cover the full round
 * trip, a sender that is too slow, a socket left behind by a copy that died, folders planted at
 * the usual name, and a peer running as another user.
 */
#include "platform/instance_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

TEST(InstanceSocket, ALaunchReachesTheListeningCopy) {
  test::TempHome home;
  // With a runtime folder present the socket sits right in it, named after the app.
  auto path = instance_socket_path("com.zyq.plugin-updater");
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, home.runtime_dir() / "com.zyq.plugin-updater.sock");

  // With nobody listening, forwarding is no error: it reports NoRunningCopy so the launch can go
  // on as the first copy.
  auto nobody = forward_to_running_copy(*path, {{"prog"}, "/"});
  ASSERT_TRUE(nobody.has_value()) << nobody.error();
  EXPECT_EQ(*nobody, ForwardResult::NoRunningCopy);

  auto listener = InstanceListener::listen(*path);
  ASSERT_TRUE(listener.has_value()) << listener.error();
  struct stat info{};
  ASSERT_EQ(::stat(path->c_str(), &info), 0);
  // No group or other bits may be set on the socket.
  EXPECT_EQ(info.st_mode & 077, 0u) << "the socket is for this user only";

  // An empty argument, a URL, a non-ASCII argument with a space and a working folder with a space
  // check that the message keeps each value whole.
  const SecondLaunch sent{{"/opt/zyq-plugin-updater", "zyqupdater://offline/", "", "带空格 的参数"}, "/work dir"};
  // The sender runs on its own thread so that this thread can accept; poll allows 10s for the
  // connection to show up.
  auto forwarded = std::async(std::launch::async, [&] { return forward_to_running_copy(*path, sent); });
  pollfd waiting{listener->fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
  auto received = listener->accept_launch();
  ASSERT_TRUE(received.has_value()) << received.error();
  EXPECT_EQ(received->arguments, sent.arguments);
  EXPECT_EQ(received->working_dir, sent.working_dir);
  auto result = forwarded.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, ForwardResult::Forwarded);

  // listen on a path where a live copy already listens must fail instead of taking the socket
  // over.
  EXPECT_FALSE(InstanceListener::listen(*path).has_value()) << "a live socket is not taken over";
}

// A peer of our own user that announces a message and then trickles it, a
// byte at a time just inside any per-read limit, is given up when the whole
// message is late.
TEST(InstanceSocket, AMessageThatTricklesInIsGivenUpAtItsDeadline) {
  test::TempHome home;
  const fs::path path = home.runtime_dir() / "slow.sock";
  auto listener = InstanceListener::listen(path);
  ASSERT_TRUE(listener.has_value()) << listener.error();

  int peer = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes into the zeroed address keeps the path null-terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // A 4-byte length announces 64 bytes, then one byte follows every 1.5s (15 naps of 100ms), so
    // the whole message would take about 96s; accept_launch has to give up in under 3s.
    const std::uint32_t size = 64;
    ::send(peer, &size, sizeof size, MSG_NOSIGNAL);
    while (!stop) {
      if (::send(peer, "a", 1, MSG_NOSIGNAL) != 1) return;
      // The short naps let the thread notice stop within 100ms, so the join below is quick.
      for (int i = 0; i < 15 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  const auto start = std::chrono::steady_clock::now();
  auto received = listener->accept_launch();
  const auto took = std::chrono::steady_clock::now() - start;
  // stop is set only after accept_launch returned, so the trickle goes on for as long as the
  // listener waits.
  stop = true;
  trickle.join();
  ::close(peer);
  EXPECT_FALSE(received.has_value());
  EXPECT_LT(took, std::chrono::seconds(3));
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
    // The socket file stays after close, but nothing listens on it any more; listen has to
    // recognise this and bind afresh.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(path));
  auto second = InstanceListener::listen(path);
  EXPECT_TRUE(second.has_value()) << second.error();
}

TEST(InstanceSocket, WithoutARuntimeFolderAPrivateFolderIsUsed) {
  test::TempHome home;
  // Without XDG_RUNTIME_DIR the socket goes to <tmp>/app-<euid>/instance.sock.
  test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
  auto path = instance_socket_path("app");
  ASSERT_TRUE(path.has_value()) << path.error();
  const fs::path folder = home.tmp_dir() / ("app-" + std::to_string(::geteuid()));
  EXPECT_EQ(*path, folder / "instance.sock");
  struct stat info{};
  // lstat so that a link at the folder's name would not count as the folder.
  ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Whoever takes the usual folder's name in the shared temporary folder first
// (another user, a link, a folder others can enter, a file) does not get our
// socket, nor do later launches split up: they all meet in one private folder.
TEST(InstanceSocket, WhenTheUsualFolderIsNotOursAPrivateOneIsShared) {
  // Each case plants something at the usual folder name before the first launch; needs_root marks
  // the case that has to chown.
  struct Planted {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path& usual, const fs::path& tmp)> plant;
  };
  const std::vector<Planted> cases = {
      {"a folder of another user", true,
       [](const fs::path& usual, const fs::path&) {
         fs::create_directory(usual);
         fs::permissions(usual, fs::perms::owner_all);
         ASSERT_EQ(::chown(usual.c_str(), 65534, 65534), 0);
       }},
      {"a folder others can enter", false,
       [](const fs::path& usual, const fs::path&) {
         fs::create_directory(usual);
         fs::permissions(usual, fs::perms::all);
       }},
      {"a link to a private folder", false,
       [](const fs::path& usual, const fs::path& tmp) {
         fs::create_directory(tmp / "elsewhere");
         fs::permissions(tmp / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(tmp / "elsewhere", usual);
       }},
      {"a file", false, [](const fs::path& usual, const fs::path&) { std::ofstream(usual) << "x"; }},
  };
  for (const auto& c : cases) {
    // Giving a folder to uid 65534 needs root, so that case is skipped for other users.
    if (c.needs_root && ::geteuid() != 0) continue;
    SCOPED_TRACE(c.what);
    test::TempHome home;
    test::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    const std::string stem = "app-" + std::to_string(::geteuid());
    const fs::path usual = home.tmp_dir() / stem;
    c.plant(usual, home.tmp_dir());
    // A look-alike of the private folder's name that is not ours is passed over.
    fs::create_directory(home.tmp_dir() / (stem + "-AAAAAA"));
    fs::permissions(home.tmp_dir() / (stem + "-AAAAAA"), fs::perms::all);

    auto path = instance_socket_path("app");
    ASSERT_TRUE(path.has_value()) << path.error();
    const fs::path folder = path->parent_path();
    EXPECT_EQ(path->filename(), "instance.sock");
    // The folder chosen has to sit right in the temporary folder, be a real directory owned by us,
    // and have mode exactly 0700, with no special bits either.
    EXPECT_EQ(folder.parent_path(), home.tmp_dir());
    EXPECT_TRUE(folder.filename().native().starts_with(stem + "-")) << folder;
    EXPECT_NE(folder.filename(), stem + "-AAAAAA");
    struct stat info{};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // A second launch looks in the same place and reaches the first.
    auto again = instance_socket_path("app");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, *path);
    auto listener = InstanceListener::listen(*path);
    ASSERT_TRUE(listener.has_value()) << listener.error();
    auto forwarded = std::async(std::launch::async, [&] { return forward_to_running_copy(*again, {{"prog"}, "/"}); });
    pollfd waiting{listener->fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1);
    EXPECT_TRUE(listener->accept_launch().has_value());
    auto result = forwarded.get();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, ForwardResult::Forwarded);
  }
}

TEST(InstanceSocket, APeerOfAnotherUserIsRefused) {
  // Only root can fork a child that switches to uid 65534.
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
    if (::setuid(65534) != 0) ::_exit(3);
    auto result = forward_to_running_copy(path, {{"prog", "zyqupdater://offline"}, "/"});
    // The listener is root's, not ours: the client refuses it as well.
    ::_exit(result.has_value() ? 1 : 0);
  }
  // accept_launch sees the other user's connection and must return an error instead of a launch.
  auto received = listener->accept_launch();
  EXPECT_FALSE(received.has_value());
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace zyq::platform
