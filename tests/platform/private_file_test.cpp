#include "platform/private_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "model/scratch_folder.h"
#include "platform/whole_file.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

class PrivateFile : public ::testing::Test {
 protected:
  static unsigned mode_of(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  model_test::ScratchFolder scratch_;
  const fs::path root_ = scratch_.path();
};

TEST_F(PrivateFile, ReplacesTheTargetWithAPrivateFile) {
  const fs::path target = root_ / "servers.json";
  const fs::path temporary = root_ / "servers.json.tmp";
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms(0644));
  // A link left at the temporary name must not lead the write elsewhere.
  fs::create_symlink(root_ / "outside", temporary);

  ASSERT_TRUE(replace_private_file(target, temporary, "new"));
  EXPECT_EQ(read_whole_file(target).value_or(""), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  EXPECT_FALSE(fs::exists(root_ / "outside"));
}

TEST_F(PrivateFile, AFailedReplacementKeepsTheTargetAndRemovesTheTemporaryFile) {
  const fs::path target = root_ / "folder";
  fs::create_directories(target / "inside");
  const fs::path temporary = root_ / "folder.json.tmp";
  auto replaced = replace_private_file(target, temporary, "new");
  ASSERT_FALSE(replaced);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(temporary));
}

}  // namespace
}  // namespace zyq::platform
