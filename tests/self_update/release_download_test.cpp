// The release download: a private folder of its own, a new file in it, and
// nothing left behind when it fails.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "self_update/release_download.h"
#include "self_update/update_server.h"
#include "support/temp_home.h"

namespace zyq::self_update {
namespace {

namespace fs = std::filesystem;

// lstat looks at the entry itself without following a symlink. The mask keeps the permission bits
// plus setuid, setgid and sticky.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// Reads the file in binary mode, so the bytes compare exactly with what was served.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// directory_iterator throws if the folder is missing, so every caller needs tmp_dir to exist.
std::vector<fs::path> entries(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
  return found;
}

class ReleaseDownload : public ::testing::Test {
 public:
  // This is the release path served by UpdateServer, the same built-in path that release_url adds
  // to the API base.
  std::string release_address() const { return api_.server.base_url() + "/zyq-plugin-updater.exe"; }

  test::TempHome home_;
  test::UpdateServer api_;
};

TEST_F(ReleaseDownload, StreamsIntoANewFileInAFolderOnlyThisUserCanEnter) {
  const std::string bytes(3000, 'x');
  // Sending 1000 bytes and then pausing makes the 3000-byte body arrive in several reads, so
  // progress gets reported more than once.
  api_.serve_release(bytes, {.trickle_bytes = 1000, .trickle_pause = std::chrono::milliseconds(20)});
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  auto release = download_release(release_address(), "1.15.0",
                                  [&](std::uint64_t received, std::uint64_t total) { reports.push_back({received, total}); });
  ASSERT_TRUE(release) << release.error().message;

  EXPECT_EQ(release->folder.parent_path(), home_.tmp_dir());
  EXPECT_EQ(release->path, release->folder / "zyq-updater-1.15.0.exe");
  EXPECT_EQ(mode_of(release->folder), 0700u);
  EXPECT_EQ(mode_of(release->path), 0700u);
  EXPECT_EQ(read_file(release->path), bytes);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), (std::pair<std::uint64_t, std::uint64_t>{3000, 3000}));
  // Each report must bring a larger received count, so there are no repeated reports.
  for (std::size_t i = 1; i < reports.size(); ++i) EXPECT_LT(reports[i - 1].first, reports[i].first);

  // Each download has its own folder; the earlier one is untouched.
  auto second = download_release(release_address(), "1.15.0");
  ASSERT_TRUE(second) << second.error().message;
  // The same version downloaded twice gets a fresh folder each time.
  EXPECT_NE(second->folder, release->folder);
  EXPECT_EQ(read_file(release->path), bytes);
  discard_release(*release);
  discard_release(*second);
  // discard_release removes the folder as well as the file, so tmp is empty again.
  EXPECT_TRUE(entries(home_.tmp_dir()).empty());
}

TEST_F(ReleaseDownload, AFailureLeavesNothingBehind) {
  using Stage = DownloadFailure::Stage;
  test::FakeReply cut{.body = std::string(4096, 'x')};
  // The connection closes after 100 of the 4096 bytes, so the failure comes while the body is
  // being read, after the file was already created.
  cut.cut_after = 100;
  const struct {
    std::string name;
    std::optional<test::FakeReply> reply;  // none: an empty address, asked of no server
    Stage stage;
    std::string message_prefix;
  } cases[] = {
      {"not found", test::FakeReply{.status = 404}, Stage::Request, "HTTP 404 Not Found"},
      {"cut short", cut, Stage::Body, ""},
      {"no address", std::nullopt, Stage::Request, ""},
  };
  for (const auto& c : cases) {
    if (c.reply) api_.server.route("GET", "/zyq-plugin-updater.exe", *c.reply);
    // An empty address fails at the request stage without any server being asked.
    const std::string address = c.reply ? release_address() : "";
    auto release = download_release(address, "1.15.0");
    ASSERT_FALSE(release) << c.name;
    EXPECT_EQ(release.error().stage, c.stage) << c.name;
    EXPECT_TRUE(release.error().message.starts_with(c.message_prefix)) << c.name << ": " << release.error().message;
    EXPECT_FALSE(release.error().message.empty()) << c.name;
    // Even a failure in the middle of the body must leave tmp empty.
    EXPECT_TRUE(entries(home_.tmp_dir()).empty()) << c.name;
  }
}

TEST_F(ReleaseDownload, NothingIsCreatedOutsideItsOwnFolder) {
  api_.serve_release("x");
  // A version that would name a path elsewhere never reaches the disk.
  auto climbing = download_release(release_address(), "1.15.0/../../escape");
  ASSERT_FALSE(climbing);
  EXPECT_EQ(climbing.error().stage, DownloadFailure::Stage::Create);
  EXPECT_TRUE(entries(home_.tmp_dir()).empty());

  // Without a temporary-files folder the download fails before any request.
  fs::remove_all(home_.tmp_dir());
  auto homeless = download_release(release_address(), "1.15.0");
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().stage, DownloadFailure::Stage::Create);
  EXPECT_EQ(homeless.error().message, "No such file or directory (os error 2)");
  // Neither failed call sent a request, since folder creation comes before the request.
  EXPECT_TRUE(api_.requested_paths().empty());
}

}  // namespace
}  // namespace zyq::self_update
