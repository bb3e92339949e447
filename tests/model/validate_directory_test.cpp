#include "model/validate_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "support/temp_home.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;

class ValidateDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "folder");
    std::ofstream(root_ / "file") << "x";
    fs::create_directory_symlink(root_ / "folder", root_ / "link-to-folder");
    fs::create_symlink(root_ / "file", root_ / "link-to-file");
    fs::create_symlink(root_ / "gone", root_ / "dangling");
  }

  test::TempHome scratch_;
  const fs::path root_ = scratch_.root();
};

TEST_F(ValidateDirectory, TellsFoldersFromEverythingElse) {
  struct Case {
    std::string path;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {(root_ / "folder").string(), std::nullopt},
      {(root_ / "link-to-folder").string(), std::nullopt},
      {(root_ / "file").string(), "路径不是目录"},
      {(root_ / "link-to-file").string(), "路径不是目录"},
      {(root_ / "missing").string(), "目录不存在"},
      {(root_ / "dangling").string(), "目录不存在"},
      {(root_ / "file" / "below").string(), "目录不存在"},
      {"", "目录不存在"},
      {(root_ / "folder").string() + std::string(1, '\0') + "x", "目录不存在"},
  };
  for (const auto& c : cases) {
    const auto result = validate_directory(c.path);
    if (c.error) {
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), *c.error) << c.path;
    } else {
      EXPECT_TRUE(result) << c.path;
    }
  }
}

TEST_F(ValidateDirectory, UsesThePathAsGiven) {
  const auto previous = fs::current_path();
  fs::current_path(root_);
  // Relative paths resolve against the working folder; blanks are not trimmed.
  EXPECT_TRUE(validate_directory("folder"));
  EXPECT_FALSE(validate_directory(" folder"));
  EXPECT_FALSE(validate_directory("folder "));
  fs::current_path(previous);
}

}  // namespace
}  // namespace zyq
