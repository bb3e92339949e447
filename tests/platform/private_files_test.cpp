#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_home.h"

namespace zyq::platform {
namespace {

// Whatever creation mask the program inherits, a private folder it makes is
// one the owner can use and that it finds again as its own.
TEST(PrivateFiles, NewPrivateFoldersAreExactlyOwnerOnlyUnderAnyMask) {
  zyq::test::TempHome scratch;
  for (const mode_t mask : {0022, 0077, 0277, 0777}) {
    SCOPED_TRACE(mask);
    const mode_t before = ::umask(mask);
    auto made = make_private_folder(scratch.root(), "made-");
    ::umask(before);
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(is_private_folder(*made));
    EXPECT_TRUE(std::filesystem::path(made->filename()).string().starts_with("made-"));
  }
}

}  // namespace
}  // namespace zyq::platform
