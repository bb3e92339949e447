// The whole update in a real process: a copy of the driver program updates
// itself from the loopback API, and the release, a small program that writes
// down its arguments, must then run in its place with the same arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "self_update/update_server.h"
#include "support/temp_home.h"

// POSIX leaves `environ` for user code to declare; run_program walks it to pass the test's own
// environment on to the child.
extern char** environ;

namespace zyq::self_update {
namespace {

namespace fs = std::filesystem;

// Writes two lowercase hex digits per byte, high nibble first, so a byte 0x3A becomes "3a". This
// is the text the driver parses back into its key from its fourth argument.
std::string hex(const catalog::VerifyingKey& key) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : key) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

// Splits on '\n' without keeping a final empty piece. "a\nb\n" gives {"a","b"}: start goes 0, 2,
// 4, and 4 equals the size. "a\n\nb" keeps the empty middle line, text with no final newline keeps
// its last line, and an empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// exit_status stays -1 when the spawn failed or the child did not exit normally, for example after
// the SIGKILL on timeout.
struct Finished {
  int exit_status = -1;
  std::string out;
};

// Each test gets its own home holding bin/updater, a 0755 copy of the driver, and a tmp folder
// that becomes the child's TMPDIR. The update overwrites that copy and never the build's own
// driver.
class ProgramRestart : public ::testing::Test {
 public:
  ProgramRestart()
      : program_(dir_.root() / "bin" / "updater"),
        driver_bytes_(test::read_file(SELF_UPDATE_DRIVER)),
        release_bytes_(test::read_file(RELEASE_MARKER)) {
    dir_.write("bin/updater", driver_bytes_, fs::perms(0755));
    fs::create_directories(dir_.root() / "tmp");
  }

  std::vector<std::string> arguments(std::string mode) const {
    // argv[0] is the copy's path. The release writes its whole argv, so the tests can compare that
    // file against this same vector.
    return {program_.string(), std::move(mode), api_.server.base_url(), hex(api_.signer.public_key())};
  }

  // Runs the copy with `arguments` and waits for it, at most 60 seconds.
  Finished run_program(const std::vector<std::string>& arguments) {
    const fs::path out = dir_.root() / "out.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stdout goes to out.txt, truncated on each run. stderr is inherited.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // These two entries come first, and inherited entries of the same names are skipped. The child
    // therefore sees exactly one of each: TMPDIR sends the download into the test's tmp folder,
    // and SELF_UPDATE_MARKER tells the release where to write.
    std::vector<std::string> environment = {"SELF_UPDATE_MARKER=" + marker().string(),
                                            "TMPDIR=" + (dir_.root() / "tmp").string()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (!text.starts_with("TMPDIR=") && !text.starts_with("SELF_UPDATE_MARKER=")) environment.emplace_back(text);
    }
    // The pointers point into `arguments` and `environment`, which outlive the posix_spawn call.
    // The const_cast is only needed because posix_spawn takes char* const arrays.
    std::vector<char*> argv, envp;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t child = -1;
    // posix_spawn returns an error number rather than setting errno, and with a full path it does
    // no PATH search.
    const int spawned = posix_spawn(&child, program_.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    Finished result;
    if (spawned != 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polls with WNOHANG every 20 ms instead of blocking, so a hung child can be killed at the
    // 60-second deadline. The blocking waitpid after the kill reaps it.
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the program did not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Read after the child has ended, so the file holds everything printed under that pid,
    // including output from after the process turned into the release.
    result.out = test::read_file(out);
    return result;
  }

  fs::path marker() const { return dir_.root() / "marker.txt"; }

  // The digest is computed from the very bytes served, so the check passes. Version 1.15.0 ranks
  // above the running 1.14.1.
  void serve_release(const std::string& bytes) {
    api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(bytes)}));
    api_.serve_release(bytes);
  }

  test::TempHome dir_;
  test::UpdateServer api_;
  fs::path program_;
  std::string driver_bytes_;
  std::string release_bytes_;
};

TEST_F(ProgramRestart, TheManualUpdateReplacesTheProgramAndStartsItWithTheSameArguments) {
  serve_release(release_bytes_);
  const std::vector<std::string> args = arguments("manual");
  const Finished finished = run_program(args);
  ASSERT_EQ(finished.exit_status, 0) << finished.out;

  // The marker holds the release's argv. Equality with `args`, argv[0] included, shows the release
  // ran in place of the copy with the same arguments.
  EXPECT_EQ(lines_of(test::read_file(marker())), args);
  EXPECT_EQ(test::read_file(program_), release_bytes_);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
  // A single entry in bin means no backup or staged file was left next to the program.
  EXPECT_EQ(test::folder_names(program_.parent_path()), std::vector<std::string>{"updater"});
  // The download has served its purpose once the new program is in place.
  EXPECT_TRUE(test::folder_names(dir_.root() / "tmp").empty());
  // Exactly three progress events and no "reply:" line: the driver's fail() was never reached,
  // because the process had already become the release.
  EXPECT_EQ(lines_of(finished.out),
            (std::vector<std::string>{
                R"({"event":"self_update_progress","payload":{"message":"正在下载新版本...","percent":10,"phase":"download"}})",
                R"({"event":"self_update_progress","payload":{"message":"正在校验更新包完整性...","percent":60,"phase":"verify"}})",
                R"({"event":"self_update_progress","payload":{"message":"正在启动更新进程...","percent":80,"phase":"launch"}})",
            }));
}

TEST_F(ProgramRestart, TheBackgroundDownloadIsInstalledAndStartedOnLaunch) {
  serve_release(release_bytes_);
  const std::vector<std::string> args = arguments("background");
  const Finished finished = run_program(args);
  ASSERT_EQ(finished.exit_status, 0) << finished.out;

  EXPECT_EQ(lines_of(test::read_file(marker())), args);
  EXPECT_EQ(test::read_file(program_), release_bytes_);
  EXPECT_EQ(test::folder_names(program_.parent_path()), std::vector<std::string>{"updater"});
  EXPECT_TRUE(test::folder_names(dir_.root() / "tmp").empty());
  const std::vector<std::string> events = lines_of(finished.out);
  ASSERT_GE(events.size(), 3u);
  // The last event must name a file under the TMPDIR that run_program set, inside a folder
  // starting with zyq-updater-.
  EXPECT_TRUE(events.front().starts_with(R"({"event":"auto_update_check","payload":{"available":true,)"));
  EXPECT_TRUE(events.back().starts_with(R"({"event":"auto_update_done","payload":{"temp_path":")" +
                                        (dir_.root() / "tmp").string() + "/zyq-updater-"));
}

TEST_F(ProgramRestart, ANewProgramThatCannotStartIsTakenBackOut) {
  // Checked and signed, but no program the system can start.
  serve_release("not a program\n");
  const Finished finished = run_program(arguments("manual"));
  EXPECT_EQ(finished.exit_status, 1);
  EXPECT_EQ(lines_of(finished.out).back(), "reply: 自我更新失败: 启动新版本失败: Exec format error (os error 8)");
  EXPECT_EQ(test::read_file(program_), driver_bytes_);
  EXPECT_EQ(fs::status(program_).permissions(), fs::perms(0755));
  EXPECT_EQ(test::folder_names(program_.parent_path()), std::vector<std::string>{"updater"});
  // No marker file means the release never ran.
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ProgramRestart, AReleaseThatFailsItsDigestNeverReachesTheProgram) {
  // The manifest's digest is taken from the untampered bytes while the served bytes differ. The
  // background download is rejected, so the driver finds no temp_path and reports that nothing was
  // downloaded.
  api_.serve_manifest(test::manifest_body({.version = "1.15.0", .sha256 = test::sha256_hex(release_bytes_)}));
  api_.serve_release(release_bytes_ + "tampered");
  const Finished finished = run_program(arguments("background"));
  EXPECT_EQ(finished.exit_status, 1);
  EXPECT_EQ(lines_of(finished.out).back(), "reply: nothing was downloaded");
  EXPECT_EQ(test::read_file(program_), driver_bytes_);
  EXPECT_FALSE(fs::exists(marker()));
  // The rejected download leaves nothing in tmp.
  EXPECT_TRUE(test::folder_names(dir_.root() / "tmp").empty());
}

}  // namespace
}  // namespace zyq::self_update
