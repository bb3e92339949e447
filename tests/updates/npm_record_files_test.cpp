// npm's files as our record changes leave them: in npm's own layout, with
// every other key where it was, and a restore giving back the very bytes.
#include "updates/npm_records.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_home.h"

namespace zyq::updates {
namespace {

// The same digest goes into every lock entry the fixture writes, including the nested one.
constexpr std::string_view kIntegrity =
    "sha512-z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";

struct Files {
  std::string package;
  std::string lock;
};

// A profile as npm left it, in the layout of `indent` and `ending`, with the
// plugin (`name`) among its neighbours; without the plugin when `with` is
// false.
Files profile_files(const std::string& name, const std::string& indent, const std::string& ending, bool with) {
  const std::string i = indent;
  // Inner lines use CRLF only for "\r\n" and use "\n" otherwise; ending is used only after the
  // closing brace, so "" leaves the file without a final newline.
  const std::string n = ending == "\r\n" ? "\r\n" : "\n";
  Files files;
  // The plugin's line sits between "@a/first" and "zz-last" and ends in a comma, so the file is
  // valid JSON with or without it.
  files.package = "{" + n + i + "\"name\": \"p\"," + n + i + "\"dependencies\": {" + n + i + i +
                  "\"@a/first\": \"^1.0.0\"," + n + (with ? i + i + "\"" + name + "\": \"^1.2.0\"," + n : "") + i +
                  i + "\"zz-last\": \"~3.0.0\"" + n + i + "}," + n + i + "\"zzz\": true" + n + "}" + ending;
  // As a registry records them: its tarball of the package, the digest.
  const auto entry = [&](const std::string& package) {
    const std::string base = package.substr(package.rfind('/') + 1);
    return "\"version\": \"1.2.0\"," + n + i + i + i + "\"resolved\": \"http://127.0.0.1:9/" + package + "/-/" +
           base + "-1.2.0.tgz\"," + n + i + i + i + "\"integrity\": \"" + std::string(kIntegrity) + "\"";
  };
  // With the plugin, the lock also holds a nested node_modules/<name>/node_modules/inner entry;
  // both go when `with` is false.
  files.lock = "{" + n + i + "\"name\": \"p\"," + n + i + "\"lockfileVersion\": 3," + n + i + "\"packages\": {" + n +
               i + i + "\"\": {" + n + i + i + i + "\"dependencies\": {" + n + i + i + i + i +
               "\"@a/first\": \"^1.0.0\"," + n + (with ? i + i + i + i + "\"" + name + "\": \"^1.2.0\"," + n : "") +
               i + i + i + i + "\"zz-last\": \"~3.0.0\"" + n + i + i + i + "}" + n + i + i + "}," + n + i + i +
               "\"node_modules/@a/first\": {" + n + i + i + i + "\"version\": \"1.0.0\"" + n + i + i + "}," + n +
               (with ? i + i + "\"node_modules/" + name + "\": {" + n + i + i + i + entry(name) + n + i + i + "}," + n + i + i +
                           "\"node_modules/" + name + "/node_modules/inner\": {" + n + i + i + i + entry("inner") + n + i + i +
                           "}," + n
                     : "") +
               i + i + "\"node_modules/zz-last\": {" + n + i + i + i + "\"version\": \"3.0.1\"" + n + i + i + "}" + n +
               i + "}" + n + "}" + ending;
  return files;
}

TEST(NpmRecordFiles, RemovingAndPuttingBackKeepsNpmsLayoutToTheByte) {
  struct Case {
    std::string name;
    std::string indent;
    std::string ending;
  };
  // The three layouts are two spaces with LF, tabs with CRLF, and four spaces with no final
  // newline.
  for (const Case& c : {Case{"zyq-a", "  ", "\n"}, Case{"@scope/zyq-b", "\t", "\r\n"}, Case{"zyq-c", "    ", ""}}) {
    SCOPED_TRACE(c.name + "|" + c.indent + "|" + c.ending);
    const Files with = profile_files(c.name, c.indent, c.ending, true);
    const Files without = profile_files(c.name, c.indent, c.ending, false);
    // The plugin's own package.json only has to exist for npm_place_of to find the place.
    test::TempHome home({{"p/package.json", with.package},
                         {"p/package-lock.json", with.lock},
                         {"p/node_modules/.package-lock.json", with.lock},
                         {"p/node_modules/" + c.name + "/package.json", "{}"}});
    const auto place = npm_place_of(home.path("p/node_modules/" + c.name));
    ASSERT_TRUE(place);
    // A scoped name keeps its scope.
    EXPECT_EQ(place->name, c.name);

    const nlohmann::ordered_json records = take_npm_records(*place);
    // Putting an empty object removes the plugin's records from all three files, the nested inner
    // entry included, and the results must match the no-plugin text byte for byte.
    put_npm_records(*place, nlohmann::ordered_json::object());
    EXPECT_EQ(home.read("p/package.json"), without.package);
    EXPECT_EQ(home.read("p/package-lock.json"), without.lock);
    EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), without.lock);

    // Putting back what take_npm_records returned must give back the exact original bytes.
    put_npm_records(*place, records);
    EXPECT_EQ(home.read("p/package.json"), with.package);
    EXPECT_EQ(home.read("p/package-lock.json"), with.lock);
    EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), with.lock);
  }
}

TEST(NpmRecordFiles, AnUpdateNamesTheNewArchiveOrOnlyItsVersion) {
  const Files files = profile_files("zyq-a", "  ", "\n", true);
  test::TempHome home({{"p/package.json", files.package},
                       {"p/package-lock.json", files.lock},
                       {"p/node_modules/zyq-a/package.json", "{}"}});
  const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
  ASSERT_TRUE(place);

  // The update gives a new version, address and digest.
  record_npm_update(*place, {.version = "2.0.0", .resolved = "http://127.0.0.1:9/a-2.0.0.tgz", .integrity = "sha512-BBBB"});
  std::string expected = files.lock;
  // The root dependency range follows as ^2.0.0, and the six-space indent in the patterns matches
  // this layout's three levels.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"zyq-a\": \"^1.2.0\"", "\"zyq-a\": \"^2.0.0\""},
                                 {"\"version\": \"1.2.0\",\n      \"resolved\": \"http://127.0.0.1:9/zyq-a/-/zyq-a-1.2.0.tgz\",\n      "
                                  "\"integrity\": \"" + std::string(kIntegrity) + "\"",
                                  "\"version\": \"2.0.0\",\n      \"resolved\": \"http://127.0.0.1:9/a-2.0.0.tgz\",\n      "
                                  "\"integrity\": \"sha512-BBBB\""}}) {
    // Only the plugin's entry has a resolved address naming zyq-a, so find hits it and not the
    // nested inner entry, which keeps version 1.2.0.
    expected.replace(expected.find(from), from.size(), to);  // the plugin's own entry only, not the one inside it
  }
  EXPECT_EQ(home.read("p/package-lock.json"), expected);
  EXPECT_NE(home.read("p/package.json").find("\"zyq-a\": \"^2.0.0\""), std::string::npos);

  // An archive npm could not fetch again is recorded by its version alone.
  record_npm_update(*place, {.version = "nightly", .resolved = std::nullopt, .integrity = std::nullopt});
  const std::string lock = home.read("p/package-lock.json");
  EXPECT_NE(lock.find("\"node_modules/zyq-a\": {\n      \"version\": \"nightly\"\n    }"), std::string::npos) << lock;
  // A version of "nightly" leaves package.json's range at ^2.0.0.
  EXPECT_NE(home.read("p/package.json").find("\"zyq-a\": \"^2.0.0\""), std::string::npos);
}

}  // namespace
}  // namespace zyq::updates
