#include "npm_profile/pnpm_profile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_home.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

TEST(PnpmProfile, ProfileIsTwoLevelsUpWithBothFiles) {
  test::TempHome home;
  home.write("profile/package.json", "{}");
  home.write("profile/pnpm-lock.yaml", "");
  const fs::path plugin = home.path("profile/node_modules/zyq-x");
  EXPECT_EQ(pnpm_profile_folder_of(plugin), home.path("profile"));
  // A scoped plugin sits one level deeper: node_modules holds neither file.
  EXPECT_EQ(pnpm_profile_folder_of(home.path("profile/node_modules/@s/x")), std::nullopt);
  fs::remove(home.path("profile/pnpm-lock.yaml"));
  EXPECT_EQ(pnpm_profile_folder_of(plugin), std::nullopt);
}

}  // namespace
}  // namespace zyq::npm_profile
