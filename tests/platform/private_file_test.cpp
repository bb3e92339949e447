/*
 * Tests the private-file helpers. replace_private_file writes through a temporary name and leaves
 * the target owner-only. read_regular_file reads only regular files within a byte limit and
 * otherwise reports a typed error. The PrivateFile fixture gives each test a fresh scratch folder
 * and a helper that reads permission bits.
 */
#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/whole_file.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  // Keeps only the permission bits of st_mode; because info starts zeroed, a path that stat cannot
  // read gives 0.
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  test::TempHome scratch_;
  // Initialised from scratch_, which is declared first and so already built.
  const fs::path root_ = scratch_.root();
};

TEST_F(PrivateFile, ReplacesTheTargetWithAPrivateFile) {
  const fs::path target = root_ / "servers.json";
  const fs::path temporary = root_ / "servers.json.tmp";
  std::ofstream(target) << "old";
  // Starts the target at 0644, so the later 0600 check shows the mode was set rather than kept.
  fs::permissions(target, fs::perms(0644));
  // A link left at the temporary name must not lead the write elsewhere.
  fs::create_symlink(root_ / "outside", temporary);

  ASSERT_TRUE(replace_private_file(target, temporary, "new"));
  EXPECT_EQ(read_whole_file(target).value_or(""), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  // The link's target was never created, so the write did not go through the link.
  EXPECT_FALSE(fs::exists(root_ / "outside"));
}

TEST_F(PrivateFile, AFailedReplacementKeepsTheTargetAndRemovesTheTemporaryFile) {
  // A non-empty directory as the target makes the replacement fail.
  const fs::path target = root_ / "folder";
  fs::create_directories(target / "inside");
  const fs::path temporary = root_ / "folder.json.tmp";
  auto replaced = replace_private_file(target, temporary, "new");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(PrivateFile, ReadsOnlyRegularFilesOfBoundedSize) {
  const fs::path file = root_ / "f.json";
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(read_regular_file(file, 10).value_or("failed"), "0123456789");
  // The limit is inclusive: ten bytes pass a limit of 10 and fail a limit of 9.
  EXPECT_EQ(read_regular_file(file, 9).error(), std::errc::file_too_large);
  EXPECT_EQ(read_regular_file(root_, 10).error(), std::errc::is_a_directory);
  EXPECT_EQ(read_regular_file(root_ / "missing", 10).error(), std::errc::no_such_file_or_directory);

  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO with no writer would block an ordinary read-only open, so finishing within a second
  // shows it is refused without waiting.
  const auto start = std::chrono::steady_clock::now();
  auto read = read_regular_file(fifo, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), FileShapeError::not_regular);
  EXPECT_EQ(read.error().message(), "not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace zyq::platform
