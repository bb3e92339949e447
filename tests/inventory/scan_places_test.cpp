#include "inventory/scan_places.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zyq::inventory {
namespace {

using ::testing::ElementsAre;

TEST(ScanPlaces, CandidatesInScanOrder) {
  AppConfig settings;
  settings.plugin_directory = "/data/my plugins";
  EXPECT_THAT(auto_scan_candidates(settings, "/home/u", "/home/u/.local/share"),
              ElementsAre("/data/my plugins", "/home/u/.zyq/profiles/web", "/home/u/.zyq/profiles/web/plugin-sources",
                          "/home/u/.zyq/profiles/desktop", "/home/u/.zyq/profiles/desktop/plugin-sources",
                          "/home/u/.zyq/profiles/cli", "/home/u/.zyq/profiles/cli/plugin-sources",
                          "/home/u/.zyq/profiles/mobile", "/home/u/.zyq/profiles/mobile/plugin-sources",
                          "/home/u/.zyq/profiles", "/home/u/.zyq/plugins", "/home/u/.zyq/extensions",
                          "/home/u/.local/share/ZYQ/plugins", "/home/u/.local/share/ZYQ-PluginUpdater/plugins",
                          "/opt/ZYQ/plugins", "/opt/zyq/plugins"));
}

TEST(ScanPlaces, NoCandidateIsRelativeToTheWorkingFolder) {
  // Without a configured directory and with both known folders unknown, the
  // templates still start at the file system's root.
  const auto candidates = auto_scan_candidates(AppConfig{}, "", "");
  ASSERT_EQ(candidates.size(), 15u);
  EXPECT_EQ(candidates.front(), "/.zyq/profiles/web");
  for (const auto& candidate : candidates) EXPECT_TRUE(candidate.starts_with('/')) << candidate;
}

// A relative setting (an old settings file may hold one) would be scanned
// in the working folder: it is left out, and the known places follow.
TEST(ScanPlaces, ARelativeSettingIsNoCandidate) {
  for (const char* relative : {"~/.zyq/profiles/web", "relative/dir", " /data/plugins"}) {
    AppConfig settings;
    settings.plugin_directory = relative;
    const auto candidates = auto_scan_candidates(settings, "/home/u", "/home/u/.local/share");
    ASSERT_FALSE(candidates.empty());
    EXPECT_EQ(candidates.front(), "/home/u/.zyq/profiles/web") << relative;
    EXPECT_THAT(candidates, ::testing::Not(::testing::Contains(std::string(relative))));
  }
}

}  // namespace
}  // namespace zyq::inventory
