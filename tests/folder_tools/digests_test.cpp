/*
 * Checks the file digest helpers against fixed expected hex strings for an empty file, a
 * three-byte text and a million-byte file, and checks that a file that cannot be read, whether
 * missing or a folder, comes back as an IO error carrying the system's message and error number.
 */
#include "folder_tools/digests.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zyq::folder_tools {
namespace {

TEST(Digests, KnownAnswers) {
  test::TempHome home;
  const struct {
    std::string content;
    std::string sha1;
    std::string sha256;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than any read chunk, so the stream is fed in pieces.
      {std::string(1'000'000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // Each case overwrites the same file, so both digests of one case see only that case's
    // content.
    home.write("file", c.content);
    EXPECT_EQ(folder_tools::sha1_file(home.path("file")), c.sha1);
    EXPECT_EQ(folder_tools::sha256_file(home.path("file")), c.sha256);
  }
}

TEST(Digests, UnreadableFilesAreIoErrors) {
  test::TempHome home;
  auto missing = folder_tools::sha256_file(home.path("none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(format_updater_error(missing.error()), "IO错误: No such file or directory (os error 2)");
  auto folder = folder_tools::sha1_file(home.root());
  ASSERT_FALSE(folder);
  EXPECT_EQ(format_updater_error(folder.error()), "IO错误: Is a directory (os error 21)");
}

}  // namespace
}  // namespace zyq::folder_tools
