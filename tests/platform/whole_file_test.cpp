#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "platform-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(WholeFile, WritesTruncatesAndReadsBack) {
  const auto file = root_ / "f.json";
  const std::string big(200 * 1024, 'x');  // more than one read buffer
  const std::string contents[] = {big, std::string("short\0x", 7), ""};
  for (const auto& content : contents) {
    ASSERT_TRUE(write_file_synced(file, content));
    const auto back = read_whole_file(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, content);
  }
}

TEST_F(WholeFile, ReportsTheSystemError) {
  fs::create_directory(root_ / "dir");
  EXPECT_EQ(write_file_synced(root_ / "dir", "x").error(), std::errc::is_a_directory);
  EXPECT_EQ(write_file_synced(root_ / "none" / "f", "x").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole_file(root_ / "dir").error(), std::errc::is_a_directory);
  EXPECT_EQ(read_whole_file(root_ / "missing").error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace zyq::platform
