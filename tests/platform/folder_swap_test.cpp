/*
 * Checks exchange_paths, which swaps two existing folders so that each name shows the other's
 * contents, and rename_no_replace, which moves a folder only to a free name and returns
 * file_exists otherwise.
 */
#include "platform/folder_swap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

TEST(FolderSwap, ExchangeAndNoReplace) {
  const test::TempHome home;
  const fs::path dir = home.path("swap");
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  std::ofstream(dir / "a" / "from-a").put('a');
  std::ofstream(dir / "b" / "from-b").put('b');

  ASSERT_TRUE(exchange_paths(dir / "a", dir / "b"));
  EXPECT_TRUE(fs::exists(dir / "a" / "from-b"));
  EXPECT_TRUE(fs::exists(dir / "b" / "from-a"));

  auto taken = rename_no_replace(dir / "a", dir / "b");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), std::errc::file_exists);
  ASSERT_TRUE(rename_no_replace(dir / "a", dir / "c"));
  EXPECT_TRUE(fs::exists(dir / "c" / "from-b"));

  // An exchange in which one side is missing fails.
  EXPECT_FALSE(exchange_paths(dir / "c", dir / "missing"));
}

}  // namespace
}  // namespace zyq::platform
