// The undo of a killed run on file systems in image files: one mounted
// again under another device number before the next start, and one that
// keeps no birth times and stamps changes to the second. Mounting needs
// root and loop devices; the tests are skipped where either is refused.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_times.h"
#include "settling/npm_undo_copy.h"
#include "settling/run_heartbeat.h"
#include "settling/settle_undo_copies.h"
#include "support/immutable_flag.h"
#include "support/temp_home.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

bool runs(const std::vector<std::string>& argv, std::string* out = nullptr) {
  auto ran = platform::run_captured(argv, std::chrono::seconds(60));
  if (!ran || !ran->status.succeeded()) return false;
  if (out) *out = ran->out;
  return true;
}

// A file system in an image file, mounted at a folder through a loop
// device. Each mount takes a loop device of its own: the ones before stay
// attached, so the file system comes back under another device number.
class LoopImage {
 public:
  LoopImage(fs::path image, fs::path at) : image_(std::move(image)), at_(std::move(at)) {}
  ~LoopImage() {
    unmount();
    for (const std::string& device : devices_) runs({"losetup", "-d", device});
  }
  LoopImage(const LoopImage&) = delete;
  LoopImage& operator=(const LoopImage&) = delete;

  // Why the image cannot be made and mounted; nothing once it is.
  std::optional<std::string> make(const std::vector<std::string>& mkfs) {
    if (::geteuid() != 0) return "mounting needs root";
    std::ofstream(image_).close();
    fs::resize_file(image_, 64 * 1024 * 1024);
    std::vector<std::string> argv = mkfs;
    argv.push_back(image_.string());
    if (!runs(argv)) return "cannot make the file system (" + mkfs.front() + ")";
    fs::create_directories(at_);
    if (!mount()) return "loop devices or mounting are refused here";
    return std::nullopt;
  }

  bool mount() {
    std::string device;
    if (!runs({"losetup", "--find", "--show", image_.string()}, &device)) return false;
    while (!device.empty() && device.back() == '\n') device.pop_back();
    devices_.push_back(device);
    mounted_ = runs({"mount", device, at_.string()});
    return mounted_;
  }

  // Whether the file system is no longer mounted. A busy mount (a process
  // the machine has not yet reaped, a probe of the new device) is tried
  // again for a while: mounting the image once more while it stays mounted
  // would show what its first mount had not yet written out.
  bool unmount() {
    if (!mounted_) return true;
    ::sync();
    for (int attempt = 0; attempt < 100 && mounted_; ++attempt) {
      if (runs({"umount", at_.string()})) {
        mounted_ = false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    }
    return !mounted_;
  }

 private:
  fs::path image_;
  fs::path at_;
  std::vector<std::string> devices_;
  bool mounted_ = false;
};

void write(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << content;
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t device_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_dev;
}

bool has_undo_copy(const fs::path& profile) {
  for (const auto& entry : fs::directory_iterator(profile)) {
    if (entry.path().filename().string().starts_with(".npm-stage-")) return true;
  }
  return false;
}

// A profile holding zyq-a with the user's data.
void make_profile(const fs::path& profile) {
  write(profile / "package.json", R"({"name":"profile","private":true})");
  write(profile / "node_modules/zyq-a/package.json", R"({"name":"zyq-a","version":"1.0.0"})");
  write(profile / "node_modules/zyq-a/data.json", "the user's");
}

// What a run killed while npm worked leaves: its undo copy with the
// journal, zyq-a retired under npm's hidden name with a new one extracted
// in its place, zyq-new added. npm changes the profile while the run lives,
// and the run is killed after npm's last change: it lives on (in a child
// that ends without cleaning up) until its beat has marked it alive after
// that change, however long the machine makes it wait. Were the changes
// made after the run's last sign of life, they would be someone else's
// later work, which the start never undoes.
void kill_a_run(const fs::path& profile) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto undo = NpmUndoCopy::keep(profile);
    if (!undo) ::_exit(1);
    std::error_code ec;
    fs::rename(profile / "node_modules/zyq-a", profile / "node_modules/.zyq-a-Xk3b9QaZ", ec);
    if (ec) ::_exit(2);
    for (const std::string name : {"zyq-a", "zyq-new"}) {
      fs::create_directories(profile / "node_modules" / name, ec);
      std::ofstream(profile / "node_modules" / name / "package.json")
          << (name == "zyq-a" ? R"({"name":"zyq-a","version":"2.0.0"})" : R"({"name":"zyq-new","version":"1.0.0"})");
    }
    const auto npm_done = platform::creation_time(profile / "node_modules/zyq-new");
    if (!npm_done) ::_exit(3);
    for (auto waited = std::chrono::milliseconds(0); waited < std::chrono::seconds(30);
         waited += std::chrono::milliseconds(50)) {
      const auto beat = platform::modification_time(undo->path() / kRunBeatName);
      if (beat && *beat >= *npm_done) ::_exit(0);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended with " << status;
}

void expect_undone(const fs::path& profile) {
  EXPECT_EQ(read(profile / "node_modules/zyq-a/package.json"), R"({"name":"zyq-a","version":"1.0.0"})");
  EXPECT_EQ(read(profile / "node_modules/zyq-a/data.json"), "the user's");
  EXPECT_FALSE(fs::exists(profile / "node_modules/zyq-new"));
  EXPECT_FALSE(fs::exists(profile / "node_modules/.zyq-a-Xk3b9QaZ"));
  EXPECT_FALSE(has_undo_copy(profile));
}

// The file system is mounted again, under another device number, before
// the next start: the start still knows the copy and npm's folders, and
// undoes the run, with birth times and without.
TEST(NpmUndoMounts, AKilledRunIsUndoneAfterARemountUnderAnotherDeviceNumber) {
  struct Case {
    std::string name;
    std::vector<std::string> mkfs;
  };
  const std::vector<Case> cases = {
      {"ext4, with birth times", {"mkfs.ext4", "-q", "-F", "-I", "256"}},
      {"ext2, without birth times", {"mkfs.ext2", "-q", "-F", "-I", "128"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home;
    const fs::path mounted = home.root() / "mnt";
    LoopImage image(home.root() / "disk.img", mounted);
    if (auto refused = image.make(c.mkfs)) GTEST_SKIP() << *refused;
    const fs::path profile = mounted / "p";
    make_profile(profile);
    kill_a_run(profile);
    const auto device = device_of(profile);
    ASSERT_TRUE(image.unmount()) << "the file system stayed mounted";
    ASSERT_TRUE(image.mount());
    ASSERT_NE(device_of(profile), device) << "the second mount kept the device number";

    ASSERT_TRUE(settle_npm_undo_copies(profile));

    expect_undone(profile);
  }
}

// Where there are no birth times, an undo that could not finish rewrites
// its journal, which moves the copy folder's change time past what npm
// made: the next put-back still takes what npm added for npm's.
TEST(NpmUndoMounts, WithoutBirthTimesAnUnfinishedUndoStillRemovesWhatNpmAdded) {
  test::TempHome home;
  const fs::path mounted = home.root() / "mnt";
  LoopImage image(home.root() / "disk.img", mounted);
  if (auto refused = image.make({"mkfs.ext2", "-q", "-F", "-I", "128"})) GTEST_SKIP() << *refused;
  const fs::path profile = mounted / "p";
  make_profile(profile);
  ASSERT_FALSE(platform::birth_time_ns(profile / "node_modules"));

  auto undo = NpmUndoCopy::keep(profile);
  ASSERT_TRUE(undo) << format_updater_error(undo.error());
  write(profile / "node_modules/zyq-new/package.json", R"({"name":"zyq-new","version":"1.0.0"})");
  // Changes are stamped to the second: the journal is rewritten in a later
  // one than npm's folder was made.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  if (!test::set_immutable(profile / "node_modules", true)) GTEST_SKIP() << "this file system keeps no immutable flag";
  const auto put = undo->put_back();
  ASSERT_TRUE(test::set_immutable(profile / "node_modules", false));
  ASSERT_FALSE(put);
  ASSERT_TRUE(has_undo_copy(profile));

  ASSERT_TRUE(settle_npm_undo_copies(profile));

  EXPECT_FALSE(fs::exists(profile / "node_modules/zyq-new"));
  EXPECT_EQ(read(profile / "node_modules/zyq-a/data.json"), "the user's");
  EXPECT_FALSE(has_undo_copy(profile));
}

// An undo that could not finish notes the profile as it left it; the file
// system is then mounted again under another device number. The note names
// entries by inode number and birth time alone, so the next start still
// sees the profile as left and finishes the undo.
TEST(NpmUndoMounts, AnUnfinishedUndoIsFinishedAfterARemountUnderAnotherDeviceNumber) {
  test::TempHome home;
  const fs::path mounted = home.root() / "mnt";
  LoopImage image(home.root() / "disk.img", mounted);
  if (auto refused = image.make({"mkfs.ext4", "-q", "-F", "-I", "256"})) GTEST_SKIP() << *refused;
  const fs::path profile = mounted / "p";
  make_profile(profile);

  auto undo = NpmUndoCopy::keep(profile);
  ASSERT_TRUE(undo) << format_updater_error(undo.error());
  write(profile / "node_modules/zyq-new/package.json", R"({"name":"zyq-new","version":"1.0.0"})");
  if (!test::set_immutable(profile / "node_modules", true)) GTEST_SKIP() << "this file system keeps no immutable flag";
  const auto put = undo->put_back();
  ASSERT_TRUE(test::set_immutable(profile / "node_modules", false));
  ASSERT_FALSE(put);
  ASSERT_TRUE(has_undo_copy(profile));
  const auto device = device_of(profile);
  ASSERT_TRUE(image.unmount()) << "the file system stayed mounted";
  ASSERT_TRUE(image.mount());
  ASSERT_NE(device_of(profile), device) << "the second mount kept the device number";

  ASSERT_TRUE(settle_npm_undo_copies(profile));

  EXPECT_FALSE(fs::exists(profile / "node_modules/zyq-new")) << "the unfinished undo was dropped";
  EXPECT_EQ(read(profile / "node_modules/zyq-a/data.json"), "the user's");
  EXPECT_FALSE(has_undo_copy(profile));
}

}  // namespace
}  // namespace zyq::settling
