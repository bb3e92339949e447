/*
 * Tests get_zyq_version, which takes a folder path as text and reads <folder>/package.json. It
 * returns the string at zyq.version, or else the one at zyq.profile.version, trimmed of spaces. A
 * blank value falls through to the next place. A non-string value, a zyq that is not an object, a
 * top-level array, broken JSON, or a folder text that is blank, missing or has a directory named
 * package.json all give nullopt.
 */
#include "runtime/zyq_version.h"

#include <gtest/gtest.h>

#include "support/temp_home.h"

namespace zyq::runtime {
namespace {

using test::TempHome;

TEST(ZyqVersion, ReadFromTheZyqObjectOfPackageJson) {
  struct Case {
    std::string package_json;
    std::optional<std::string> version;
  };
  // In the second case the blank top-level version is skipped, and " 2.0.0 " is trimmed to 2.0.0.
  const Case cases[] = {
      {R"({"name":"profile","zyq":{"version":"1.2.3"}})", "1.2.3"},
      {R"({"zyq":{"version":"  ","profile":{"version":" 2.0.0 "}}})", "2.0.0"},
      {R"({"zyq":{"profile":{"version":"3.1.0"}}})", "3.1.0"},
      {R"({"zyq":{"version":5,"profile":{"version":true}}})", std::nullopt},
      {R"({"zyq":"1.2.3"})", std::nullopt},
      {R"([{"zyq":{"version":"1.2.3"}}])", std::nullopt},
      {R"({"zyq":{}})", std::nullopt},
      {R"({"name":"x"})", std::nullopt},
      {R"({"zyq":{"version":"1.2.3"})", std::nullopt},
  };
  for (const auto& c : cases) {
    TempHome home;
    home.write("profile/package.json", c.package_json);
    EXPECT_EQ(get_zyq_version(home.path("profile").string()), c.version) << c.package_json;
  }
}

TEST(ZyqVersion, TheFolderTextIsTrimmedAndMustHoldAFile) {
  TempHome home;
  home.write("profile/package.json", R"({"zyq":{"version":"1.4.0"}})");
  // Whitespace around the folder text is trimmed before the path is used.
  EXPECT_EQ(get_zyq_version(" \t" + home.path("profile").string() + "\n"), "1.4.0");
  EXPECT_EQ(get_zyq_version("   "), std::nullopt);
  EXPECT_EQ(get_zyq_version(""), std::nullopt);
  EXPECT_EQ(get_zyq_version(home.path("missing").string()), std::nullopt);
  std::filesystem::create_directories(home.path("odd/package.json"));
  EXPECT_EQ(get_zyq_version(home.path("odd").string()), std::nullopt);
  home.write("bad/package.json", "\xff\xfe{}");
  EXPECT_EQ(get_zyq_version(home.path("bad").string()), std::nullopt);
}

}  // namespace
}  // namespace zyq::runtime
