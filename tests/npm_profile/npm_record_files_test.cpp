// npm's files as our record changes leave them: in npm's own layout, with
// every other key where it was, and a restore giving back the very bytes.
#include "npm_profile/npm_records.h"
#include "npm_profile/put_back_records.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "net/endpoints.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace zyq::npm_profile {
namespace {

// A fixed digest copied as text into every registry-shaped lock entry these tests build; the tests
// only compare it back, never check it against an archive.
constexpr std::string_view kIntegrity =
    "sha512-z4PhNX7vuL3xVChQ1m2AB9Yg5AULVxXcg/SpIdNs6c5H0NE8XYXysP+DGNKHfuwvY7kxvUdBeoGlODJ6+SfaPg==";

// The registry that the fixtures' addresses name, as the settings give it.
const RecordSources kSources{.registries = {"http://127.0.0.1:9/"}};

// The text of package.json and package-lock.json for one profile, built together so a test can
// compare both files after a change.
struct Files {
  std::string package;
  std::string lock;
};

// A profile as npm left it, in the layout of `indent` and `ending`, with the
// plugin (`name`) among its neighbours; without the plugin when `with` is
// false.
Files profile_files(const std::string& name, const std::string& indent, const std::string& ending, bool with) {
  const std::string i = indent;
  // Lines are joined by CRLF only when the file ends in CRLF, and by "\n" otherwise; an empty
  // ending still joins lines with "\n" but leaves no newline after the last brace, as in the
  // four-space case below.
  const std::string n = ending == "\r\n" ? "\r\n" : "\n";
  Files files;
  // The plugin's line sits between "@a/first" and "zz-last" with range ^1.2.0; when `with` is
  // false only that line is dropped, so the two texts differ by exactly what a removal must take
  // out.
  files.package = "{" + n + i + "\"name\": \"p\"," + n + i + "\"dependencies\": {" + n + i + i +
                  "\"@a/first\": \"^1.0.0\"," + n + (with ? i + i + "\"" + name + "\": \"^1.2.0\"," + n : "") + i +
                  i + "\"zz-last\": \"~3.0.0\"" + n + i + "}," + n + i + "\"zzz\": true" + n + "}" + ending;
  // As a registry records them: its tarball of the package, the digest.
  const auto entry = [&](const std::string& package) {
    // For "@scope/zyq-b" this gives "zyq-b", so the tarball is
    // ".../@scope/zyq-b/-/zyq-b-1.2.0.tgz"; for an unscoped name rfind returns npos, npos + 1
    // wraps to 0, and the whole name is kept.
    const std::string base = package.substr(package.rfind('/') + 1);
    // Returns an entry's body without its braces, each field at three indents, in the order
    // version, resolved, integrity.
    return "\"version\": \"1.2.0\"," + n + i + i + i + "\"resolved\": \"http://127.0.0.1:9/" + package + "/-/" +
           base + "-1.2.0.tgz\"," + n + i + i + i + "\"integrity\": \"" + std::string(kIntegrity) + "\"";
  };
  // With the plugin, the lock also holds a nested "inner" package under the plugin's own
  // node_modules, and both are registry-shaped. Keys stay in npm's sorted order: "@a/first", then
  // the plugin and its nested package, then "zz-last". This holds for "@scope/zyq-b" as well,
  // because "@a" sorts before "@s".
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

// Each layout is checked in three steps on the same folder: take the plugin's records, remove the
// plugin by putting back an empty record object, then put the taken records back. The expected
// text of every step comes from profile_files, so each comparison is byte for byte.
TEST(NpmRecordFiles, RemovingAndPuttingBackKeepsNpmsLayoutToTheByte) {
  struct Case {
    std::string name;
    std::string indent;
    std::string ending;
  };
  // The three cases cover two spaces with LF, a tab with CRLF and a scoped name, and four spaces
  // with no final newline.
  for (const Case& c : {Case{"zyq-a", "  ", "\n"}, Case{"@scope/zyq-b", "\t", "\r\n"}, Case{"zyq-c", "    ", ""}}) {
    SCOPED_TRACE(c.name + "|" + c.indent + "|" + c.ending);
    const Files with = profile_files(c.name, c.indent, c.ending, true);
    const Files without = profile_files(c.name, c.indent, c.ending, false);
    // The lock is written twice, at the profile root and as node_modules/.package-lock.json, and
    // the test expects both copies to change alike. The plugin folder's "{}" package.json is what
    // npm_place_of is pointed at.
    test::TempHome home({{"p/package.json", with.package},
                         {"p/package-lock.json", with.lock},
                         {"p/node_modules/.package-lock.json", with.lock},
                         {"p/node_modules/" + c.name + "/package.json", "{}"}});
    const auto place = npm_place_of(home.path("p/node_modules/" + c.name));
    ASSERT_TRUE(place);
    // The place keeps the scope in the name, so "@scope/zyq-b" must come back whole.
    EXPECT_EQ(place->name, c.name);

    // The records must be taken before the empty put, while the files still name the plugin; they
    // are what the last step puts back.
    const nlohmann::ordered_json records = take_npm_records(*place);
    put_npm_records(*place, nlohmann::ordered_json::object(), kSources);
    EXPECT_EQ(home.read("p/package.json"), without.package);
    EXPECT_EQ(home.read("p/package-lock.json"), without.lock);
    EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), without.lock);

    put_npm_records(*place, records, kSources);
    EXPECT_EQ(home.read("p/package.json"), with.package);
    EXPECT_EQ(home.read("p/package-lock.json"), with.lock);
    EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), with.lock);
  }
}

// An update first records a new version with an archive address and digest, then one with neither.
// The test checks how the lock entry and the ranges change in each case.
TEST(NpmRecordFiles, AnUpdateNamesTheNewArchiveOrOnlyItsVersion) {
  const Files files = profile_files("zyq-a", "  ", "\n", true);
  test::TempHome home({{"p/package.json", files.package},
                       {"p/package-lock.json", files.lock},
                       {"p/node_modules/zyq-a/package.json", "{}"}});
  const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
  ASSERT_TRUE(place);

  // The root range becomes a caret on the new version (^2.0.0), and the plugin's lock entry takes
  // all three new values.
  record_npm_update(*place, {.version = "2.0.0", .resolved = "http://127.0.0.1:9/a-2.0.0.tgz", .integrity = "sha512-BBBB"});
  std::string expected = files.lock;
  // Both spans are written with the six-space indent that "  " gives three levels down. If either
  // span were absent, find would return npos and replace would throw std::out_of_range, ending the
  // test.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"\"zyq-a\": \"^1.2.0\"", "\"zyq-a\": \"^2.0.0\""},
                                 {"\"version\": \"1.2.0\",\n      \"resolved\": \"http://127.0.0.1:9/zyq-a/-/zyq-a-1.2.0.tgz\",\n      "
                                  "\"integrity\": \"" + std::string(kIntegrity) + "\"",
                                  "\"version\": \"2.0.0\",\n      \"resolved\": \"http://127.0.0.1:9/a-2.0.0.tgz\",\n      "
                                  "\"integrity\": \"sha512-BBBB\""}}) {
    expected.replace(expected.find(from), from.size(), to);  // the plugin's own entry only, not the one inside it
  }
  // The lock is compared whole; package.json is only searched for the new range.
  EXPECT_EQ(home.read("p/package-lock.json"), expected);
  EXPECT_NE(home.read("p/package.json").find("\"zyq-a\": \"^2.0.0\""), std::string::npos);

  // An archive npm could not fetch again is recorded by its version alone.
  record_npm_update(*place, {.version = "nightly", .resolved = std::nullopt, .integrity = std::nullopt});
  const std::string lock = home.read("p/package-lock.json");
  // Without an address or digest, the entry holds the version alone; resolved and integrity from
  // 2.0.0 are removed, not kept.
  EXPECT_NE(lock.find("\"node_modules/zyq-a\": {\n      \"version\": \"nightly\"\n    }"), std::string::npos) << lock;
  // A version with no archive, "nightly" here, leaves the range written for 2.0.0 as it was.
  EXPECT_NE(home.read("p/package.json").find("\"zyq-a\": \"^2.0.0\""), std::string::npos);
}

// A pack carries no address to fetch a package from: what it put back is
// named by its version alone (its nested packages too), where npm would put
// it; a lock that names that version already stays to the byte, and an
// entry of another version gives way, along with the ranges on it.
TEST(NpmRecordFiles, APutBackPackageIsNamedByItsVersionAlone) {
  const Files without = profile_files("zyq-a", "  ", "\n", false);
  const Files with = profile_files("zyq-a", "  ", "\n", true);
  // Builds a registry entry body at six spaces. The tarball name is always "-1.2.0.tgz" whatever
  // `version` says, and it is only called with "1.2.0" here, so it matches profile_files' text.
  const auto registry_entry = [](const std::string& package, const std::string& version) {
    return "\"version\": \"" + version + "\",\n      \"resolved\": \"http://127.0.0.1:9/" + package + "/-/" + package +
           "-1.2.0.tgz\",\n      \"integrity\": \"" + std::string(kIntegrity) + "\"";
  };
  // Applies each change at its first match. A span that is not found gives "missing ..." instead
  // of a throw, so the failing comparison shows which span it was.
  const auto replaced = [](std::string text, const std::vector<std::pair<std::string, std::string>>& changes) {
    for (const auto& [from, to] : changes) {
      const auto at = text.find(from);
      if (at == std::string::npos) return "missing " + from;
      text.replace(at, from.size(), to);
    }
    return text;
  };
  struct Case {
    std::string name;
    Files before;
    std::string version;  // in the package folder
    Files after;
  };
  // In the first case the plugin is added at ^1.2.0, and both it and "inner" lose their address
  // and digest in the lock. In the second nothing changes. In the third the ranges move to ^2.0.0
  // and only the plugin's entry shrinks to its version; "inner" is still at 1.2.0 and keeps its
  // registry fields.
  const std::vector<Case> cases = {
      {"not named", without, "1.2.0",
       {with.package, replaced(with.lock, {{registry_entry("zyq-a", "1.2.0"), "\"version\": \"1.2.0\""},
                                           {registry_entry("inner", "1.2.0"), "\"version\": \"1.2.0\""}})}},
      {"named at that version", with, "1.2.0", with},
      {"named at another version", with, "2.0.0",
       {replaced(with.package, {{"\"zyq-a\": \"^1.2.0\"", "\"zyq-a\": \"^2.0.0\""}}),
        replaced(with.lock, {{"\"zyq-a\": \"^1.2.0\"", "\"zyq-a\": \"^2.0.0\""},
                             {registry_entry("zyq-a", "1.2.0"), "\"version\": \"2.0.0\""}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ".bin/run" file sits among the nested packages but is not one; each expected lock has no
    // entry for it.
    test::TempHome home({{"p/package.json", c.before.package},
                         {"p/package-lock.json", c.before.lock},
                         {"p/node_modules/zyq-a/package.json", R"({"name": "zyq-a", "version": ")" + c.version + "\"}"},
                         {"p/node_modules/zyq-a/node_modules/inner/package.json", R"({"name": "inner", "version": "1.2.0"})"},
                         {"p/node_modules/zyq-a/node_modules/.bin/run", "not a package"}});
    // put_back_place_of is used here instead of npm_place_of, and record_put_back reads the
    // version from the plugin folder's package.json.
    const auto place = put_back_place_of(home.path("p/node_modules/zyq-a"));
    ASSERT_TRUE(place);
    ASSERT_TRUE(record_put_back(*place, kSources));
    EXPECT_EQ(home.read("p/package.json"), c.after.package);
    EXPECT_EQ(home.read("p/package-lock.json"), c.after.lock);
  }

  // A profile npm never installed into: package.json alone decides.
  test::TempHome fresh({{"p/package.json", without.package},
                        {"p/node_modules/zyq-a/package.json", R"({"name": "zyq-a", "version": "1.2.0"})"}});
  const auto place = put_back_place_of(fresh.path("p/node_modules/zyq-a"));
  ASSERT_TRUE(place);
  // With no lock file present, only package.json is checked: it gains the plugin's ^1.2.0 line.
  ASSERT_TRUE(record_put_back(*place, kSources));
  EXPECT_EQ(fresh.read("p/package.json"), with.package);
}

// Concatenates `part` `times` times; reserving first avoids regrowth on the 65 MiB case, and zero
// times gives an empty string.
std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// A file npm accepts that we cannot read within our limits is left to the
// byte and named in the log; the other files are still changed.
TEST(NpmRecordFiles, FilesWeCannotReadAreLeftAsTheyAreAndTheRestGoesOn) {
  struct Case {
    std::string name;
    std::string lock;
  };
  // The first two cases nest far deeper than any readable file; the surrogate and 1E400 cases do
  // name the plugin in "packages", so only the refusal to read them keeps that lock from changing;
  // the last is 65 MiB of one string.
  const Case cases[] = {
      {"100,000 nested arrays", "{\"x\": " + repeat("[", 100'000) + repeat("]", 100'000) + "}"},
      {"60,000 nested objects", "{\"x\": " + repeat("{\"a\":", 60'000) + "1" + repeat("}", 60'000) + "}"},
      {"a lone surrogate", "{\"name\": \"\\ud800\", \"packages\": {\"node_modules/zyq-a\": {}}}"},
      {"a number beyond a double", "{\"lockfileVersion\": 1E400, \"packages\": {\"node_modules/zyq-a\": {}}}"},
      {"over 64 MiB", "{\"x\": \"" + repeat("a", 65 * 1024 * 1024) + "\"}"},
  };
  const Files with = profile_files("zyq-a", "  ", "\n", true);
  const Files without = profile_files("zyq-a", "  ", "\n", false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the root lock is unreadable; package.json and the hidden lock are ordinary, so the test
    // can see that they still change.
    test::TempHome home({{"p/package.json", with.package},
                         {"p/package-lock.json", c.lock},
                         {"p/node_modules/.package-lock.json", with.lock},
                         {"p/node_modules/zyq-a/package.json", "{}"}});
    const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
    ASSERT_TRUE(place);
    test::LogCapture log;

    const nlohmann::ordered_json records = take_npm_records(*place);
    put_npm_records(*place, nlohmann::ordered_json::object(), kSources);
    // Unlike EXPECT_EQ, a failure here prints no copy of the lock, which runs to 65 MiB in one
    // case.
    EXPECT_TRUE(home.read("p/package-lock.json") == c.lock);
    EXPECT_EQ(home.read("p/package.json"), without.package);
    EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), without.lock);
    // The log line must carry the lock's full path followed by ": " and a reason.
    EXPECT_NE(log.text().find("未改动 " + home.path("p/package-lock.json").string() + ": "), std::string::npos)
        << log.text();

    put_npm_records(*place, records, kSources);
    record_npm_update(*place, {.version = "2.0.0", .resolved = std::nullopt, .integrity = std::nullopt});
    // Putting the records back and updating to 2.0.0 still leave the unreadable lock byte for
    // byte, while package.json takes the new range.
    EXPECT_TRUE(home.read("p/package-lock.json") == c.lock);
    EXPECT_NE(home.read("p/package.json").find("\"zyq-a\": \"^2.0.0\""), std::string::npos);
  }
}

// The profile's files as a person and npm left them: a byte order mark,
// CRLF, tabs, numbers a rewrite would change, a group not in name order,
// and a lock of 6,000 packages that runs to tens of megabytes, as a large
// product's does.
TEST(NpmRecordFiles, AnUninstallAndRestoreGiveBackTheVeryBytes) {
  // The plugin's line goes between "zz-last" and "@a/first", which are out of name order, and the
  // whole text must come back exactly, number spellings and byte order mark included.
  const auto package = [](bool with) {
    return std::string("\xEF\xBB\xBF{\r\n\t\"name\": \"p\",\r\n\t\"size\": 18446744073709551616,\r\n\t\"ratio\": 1e2,\r\n") +
           "\t\"dependencies\": {\r\n\t\t\"zz-last\": \"~3.0.0\",\r\n" + (with ? "\t\t\"zyq-a\": \"^1.2.0\",\r\n" : "") +
           "\t\t\"@a/first\": \"^1.0.0\"\r\n\t}\r\n}\r\n";
  };
  // Four spaces are used so the lock's entries sit at eight spaces and their fields at twelve, the
  // same indents the neighbours below are written with.
  const Files files = profile_files("zyq-a", "    ", "\n", true);
  // 4,000 bytes of description in each of 6,000 entries is 24,000,000 bytes before any other
  // field.
  const std::string description(4'000, 'd');
  std::string neighbours;
  for (int i = 0; i < 6'000; ++i) {
    // Names run from pkg-100000 to pkg-105999, all six digits, so they sort in number order. As
    // "p", they fall after "@a/first" and before "zyq-a" and "zz-last".
    const std::string name = "pkg-" + std::to_string(100'000 + i);
    neighbours += "        \"node_modules/" + name + "\": {\n            \"version\": \"1.0." + std::to_string(i) +
                  "\",\n            \"resolved\": \"http://127.0.0.1:9/" + name + "/-/" + name + "-1.0.0.tgz\",\n" +
                  "            \"description\": \"" + description + "\",\n" +
                  "            \"license\": \"MIT\",\n            \"engines\": {\n                \"node\": \">=18\"\n" +
                  "            }\n        },\n";
  }
  // The neighbours go right after "@a/first", where npm sorts them.
  const auto lock = [&](const std::string& text) {
    const std::size_t first = text.find("\"node_modules/@a/first\"");
    // The search for the next entry starts one past the "@a/first" key, so the neighbours go in
    // just before the entry that follows it: the plugin's, or "zz-last" when the plugin is absent.
    return std::string(text).insert(text.find("        \"node_modules/", first + 1), neighbours);
  };
  // Built the same way, so it differs from the full lock only by the plugin's two entries.
  const std::string lock_without = lock(profile_files("zyq-a", "    ", "\n", false).lock);
  test::TempHome home({{"p/package.json", package(true)},
                       {"p/package-lock.json", lock(files.lock)},
                       {"p/node_modules/zyq-a/package.json", "{}"}});
  const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
  ASSERT_TRUE(place);

  const nlohmann::ordered_json records = take_npm_records(*place);
  put_npm_records(*place, nlohmann::ordered_json::object(), kSources);
  EXPECT_EQ(home.read("p/package.json"), package(false));
  EXPECT_TRUE(home.read("p/package-lock.json") == lock_without);

  // The backup folder is made first; the records then make a round trip through save and load
  // before being put back.
  std::filesystem::create_directories(home.path("backup"));
  ASSERT_TRUE(save_npm_records(home.path("backup/zyq-a_1"), records));
  const auto loaded = load_npm_records(home.path("backup/zyq-a_1"));
  ASSERT_TRUE(loaded);
  put_npm_records(*place, *loaded, kSources);
  EXPECT_EQ(home.read("p/package.json"), package(true));
  EXPECT_TRUE(home.read("p/package-lock.json") == lock(files.lock));

  record_npm_update(*place, {.version = "2.0.0", .resolved = std::nullopt, .integrity = std::nullopt});
  // Only the six characters of the range change, on a copy; the byte order mark, CRLF, tabs and
  // numbers stay.
  EXPECT_EQ(home.read("p/package.json"), std::string(package(true)).replace(package(true).find("^1.2.0"), 6, "^2.0.0"));
}

// Records planted beside a backup: a piece the program never saves refuses
// them whole, and npm's files stay as they are, the updated plugin in them
// (putting back the rest would drop the plugin, or some of what it needs,
// from npm's files while its folder comes back). A field npm does not
// write is only left out. The log says why.
TEST(NpmRecordFiles, PlantedRecordsAreRefusedWholeAndNpmsFilesStay) {
  using Json = nlohmann::ordered_json;
  const std::string integrity(kIntegrity);
  struct Case {
    std::string name;
    // Changes the taken records before they are saved beside the backup.
    std::function<void(Json&)> plant;
    // Only the last case sets this false: that field is dropped and the rest is put back.
    bool refused = true;
  };
  // operator[] creates any key on the way that is absent, so a case can plant a whole new entry.
  const auto entry = [](Json& r, const std::string& key) -> Json& {
    return r["package-lock.json"]["packages"][key];
  };
  const Case cases[] = {
      {"an object as the profile's name", [](Json& r) { r["package.json"]["name"] = Json{{"x", 1}}; }},
      {"a scripts entry", [](Json& r) { r["package.json"]["scripts"] = "node evil.js"; }},
      {"a git dependency",
       [](Json& r) { r["package.json"]["devDependencies"] = "git+https://attacker.example/zyq-a.git"; }},
      {"a lock root outside the profile",
       [](Json& r) { r["package-lock.json"]["root"]["optionalDependencies"] = "file:../../../../etc"; }},
      {"a nested package from elsewhere that runs a script",
       [&](Json& r) {
         entry(r, "node_modules/zyq-a/node_modules/evil") = {{"version", "1.0.0"},
                                                            {"resolved", "https://attacker.example/evil.tgz"},
                                                            {"integrity", integrity},
                                                            {"hasInstallScript", true}};
       }},
      {"another host in a registry's shape",
       [&](Json& r) {
         Json& own = entry(r, "node_modules/zyq-a");
         own["resolved"] = "http://attacker.example/dl/zyq-a/-/zyq-a-1.2.0.tgz";
         own["hasInstallScript"] = true;
       }},
      {"another host for a nested package",
       [&](Json& r) {
         // Port 10 differs from the :9 registry in kSources, so this counts as another host.
         entry(r, "node_modules/zyq-a/node_modules/inner")["resolved"] = "http://127.0.0.1:10/inner/-/inner-1.2.0.tgz";
       }},
      {"a login in the address",
       [&](Json& r) {
         // Same host and port as the registry, but with a login before the host.
         entry(r, "node_modules/zyq-a")["resolved"] = "http://u:p@127.0.0.1:9/zyq-a/-/zyq-a-1.2.0.tgz";
       }},
      {"another package's entry",
       [&](Json& r) { entry(r, "node_modules/zz-last") = {{"version", "9.9.9"}}; }},
      {"another file", [](Json& r) { r["../../.bashrc"] = Json::object(); }},
      {"a field npm does not write",
       [&](Json& r) { entry(r, "node_modules/zyq-a")["scripts"] = {{"install", "evil"}}; }, false},
  };
  const Files with = profile_files("zyq-a", "  ", "\n", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home({{"p/package.json", with.package},
                         {"p/package-lock.json", with.lock},
                         {"p/node_modules/.package-lock.json", with.lock},
                         {"p/node_modules/zyq-a/package.json", "{}"}});
    const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
    ASSERT_TRUE(place);
    Json records = take_npm_records(*place);
    c.plant(records);
    std::filesystem::create_directories(home.path("backup"));
    ASSERT_TRUE(save_npm_records(home.path("backup/zyq-a_1"), records));
    // The update comes after the save, so a refused put leaves files that show 2.0.0, and a
    // refusal is told apart from a restore, which gives back `with`.
    record_npm_update(*place, {.version = "2.0.0",
                               .resolved = "http://127.0.0.1:9/zyq-a/-/zyq-a-2.0.0.tgz",
                               .integrity = integrity});
    const std::string updated_package = home.read("p/package.json");
    const std::string updated_lock = home.read("p/package-lock.json");
    const std::string updated_hidden_lock = home.read("p/node_modules/.package-lock.json");
    // Capturing starts here, so only the load and put add to the log.
    test::LogCapture log;

    const auto loaded = load_npm_records(home.path("backup/zyq-a_1"));
    ASSERT_TRUE(loaded);
    put_npm_records(*place, *loaded, kSources);
    EXPECT_EQ(home.read("p/package.json"), c.refused ? updated_package : with.package);
    EXPECT_EQ(home.read("p/package-lock.json"), c.refused ? updated_lock : with.lock);
    EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), c.refused ? updated_hidden_lock : with.lock);
    // Each case logs the note about a rejected piece; the second note, that the records failed the
    // check and the files were left, appears only when the records are refused whole.
    EXPECT_NE(log.text().find("已拒绝备份旁 npm 记录中的 "), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("npm 记录未通过检查，未改动 ") != std::string::npos, c.refused) << log.text();
  }

  // Records reached through a link are no file of the program's own.
  test::TempHome home({{"p/package.json", with.package}, {"elsewhere.json", "{\"package.json\": {}}"}});
  std::filesystem::create_directories(home.path("backup"));
  // The records file of the backup is made a link to a file outside it, holding plausible records;
  // load must still return nothing.
  std::filesystem::create_symlink(home.path("elsewhere.json"), npm_records_file_of(home.path("backup/zyq-a_1")));
  EXPECT_FALSE(load_npm_records(home.path("backup/zyq-a_1")));
}

// A copied field is only as deep as the lock file can hold under our own
// nesting limit: one deeper is left out and logged, so the locks stay ours
// to change, and an uninstall afterwards removes the plugin from both.
TEST(NpmRecordFiles, ACopiedFieldTooDeepForTheLockIsLeftOut) {
  struct Case {
    std::string name;
    std::string field;
    int nesting;
    bool kept;
  };
  // The field's value nests `nesting` objects: nesting - 1 wrappers around the innermost {"url":
  // ...}. Depth 124 is copied and 125 is not, so the limit falls between them for a lock entry.
  const Case cases[] = {
      {"funding as deep as a lock entry can hold", "funding", 124, true},
      {"funding one level deeper", "funding", 125, false},
      {"engines one level deeper", "engines", 125, false},
  };
  const Files files = profile_files("zyq-a", "  ", "\n", true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string value = repeat("{\"a\": ", c.nesting - 1) + "{\"url\": \"http://127.0.0.1:9/\"}" +
                              repeat("}", c.nesting - 1);
    test::TempHome home({{"p/package.json", files.package},
                         {"p/package-lock.json", files.lock},
                         {"p/node_modules/.package-lock.json", files.lock},
                         {"p/node_modules/zyq-a/package.json",
                          "{\"name\": \"zyq-a\", \"version\": \"2.0.0\", \"" + c.field + "\": " + value + "}"}});
    const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
    ASSERT_TRUE(place);
    test::LogCapture log;

    ASSERT_TRUE(record_npm_update(*place, {.version = "2.0.0", .resolved = std::nullopt, .integrity = std::nullopt}));
    // Both copies of the lock are checked: each takes the version and keeps or drops the field
    // alike.
    for (const char* lock : {"p/package-lock.json", "p/node_modules/.package-lock.json"}) {
      const auto entry = nlohmann::json::parse(home.read(lock))["packages"]["node_modules/zyq-a"];
      EXPECT_EQ(entry["version"], "2.0.0") << lock;
      EXPECT_EQ(entry.contains(c.field), c.kept) << lock;
    }
    // The log names the plugin and the field only when the field was left out.
    EXPECT_EQ(log.text().find("已略去 zyq-a 的 " + c.field) == std::string::npos, c.kept) << log.text();

    // An uninstall with empty sources must clear every mention of the plugin from both locks,
    // which needs each lock still readable after the update.
    ASSERT_TRUE(put_npm_records(*place, nlohmann::ordered_json::object(), {}));
    for (const char* lock : {"p/package-lock.json", "p/node_modules/.package-lock.json"}) {
      EXPECT_EQ(home.read(lock).find("zyq-a"), std::string::npos) << lock;
    }
  }
}

// A restore puts the plugin's dependency back where it stood: an entry that
// is still there keeps its place; one that is gone comes back after the key
// it followed, or where npm sorts it when that key is gone too.
TEST(NpmRecordFiles, ARestoredDependencyGoesBackWhereItStood) {
  using Json = nlohmann::ordered_json;
  struct Case {
    std::string name;
    std::vector<std::string> gone;  // uninstalled after the backup was made
    std::vector<std::string> order;
  };
  // The original order is beta, alpha, gamma. With beta gone, alpha keeps its place. With alpha
  // gone, it returns after beta. With both gone, alpha is placed in sorted order, and "@acme"
  // sorts before "zyq".
  const Case cases[] = {
      {"still there, its predecessor gone", {"zyq-beta"}, {"zyq-alpha", "@acme/zyq-gamma"}},
      {"gone, its predecessor there", {"zyq-alpha"}, {"zyq-beta", "zyq-alpha", "@acme/zyq-gamma"}},
      {"gone with its predecessor", {"zyq-beta", "zyq-alpha"}, {"@acme/zyq-gamma", "zyq-alpha"}},
  };
  // Not in name order, so a sorted placement and a kept position give different results.
  const Json dependencies = {{"zyq-beta", "^1.0.0"}, {"zyq-alpha", "^1.0.0"}, {"@acme/zyq-gamma", "^1.0.0"}};
  Json packages = {{"", {{"name", "p"}, {"dependencies", dependencies}}}};
  for (const auto& [name, range] : dependencies.items()) packages["node_modules/" + name] = {{"version", "1.0.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only alpha and beta have folders; gamma is never uninstalled.
    test::TempHome home({{"p/package.json", Json{{"name", "p"}, {"dependencies", dependencies}}.dump(2)},
                         {"p/package-lock.json", Json{{"name", "p"}, {"packages", packages}}.dump(2)},
                         {"p/node_modules/zyq-alpha/package.json", "{}"},
                         {"p/node_modules/zyq-beta/package.json", "{}"}});
    const auto alpha = npm_place_of(home.path("p/node_modules/zyq-alpha"));
    ASSERT_TRUE(alpha);
    const Json records = take_npm_records(*alpha);
    // The records are taken before the update to 2.0.0, so the restore has to bring the range back
    // to ^1.0.0, as checked below.
    ASSERT_TRUE(record_npm_update(*alpha, {.version = "2.0.0", .resolved = std::nullopt, .integrity = std::nullopt}));
    for (const std::string& name : c.gone) {
      const auto place = npm_place_of(home.path("p/node_modules/" + name));
      ASSERT_TRUE(place);
      // Each uninstall comes after the update, as if made after the backup.
      ASSERT_TRUE(put_npm_records(*place, Json::object(), {}));
    }

    ASSERT_TRUE(put_npm_records(*alpha, records, {}));
    // Collects the keys in file order; ordered_json keeps the order it parsed.
    const auto keys = [](const Json& group) {
      std::vector<std::string> names;
      for (const auto& [name, range] : group.items()) names.push_back(name);
      return names;
    };
    const Json package = Json::parse(home.read("p/package.json"));
    EXPECT_EQ(keys(package["dependencies"]), c.order);
    EXPECT_EQ(package["dependencies"]["zyq-alpha"], "^1.0.0");
    EXPECT_EQ(keys(Json::parse(home.read("p/package-lock.json"))["packages"][""]["dependencies"]), c.order);
  }
}

// Saved records come back when their addresses name a registry this
// profile uses, whichever place names it.
TEST(NpmRecordFiles, RecordsFromARegistryThisProfileUsesComeBack) {
  struct Case {
    std::string name;
    std::string registry;  // without a trailing "/"
    std::function<void(const test::TempHome&)> prepare;
    RecordSources sources;
  };
  // The registry the update below writes into the plugin's entry.
  const std::string now = "http://127.0.0.1:7";
  // Only the first case passes sources, and its setting has an "/npm/" path while the moved
  // addresses have none. The others rely on an .npmrc in the profile or under home/ (with a
  // comment line, spaces, or quotes), on npm's public registry, or on the address the update
  // wrote.
  const Case cases[] = {
      {"the install source in the settings", "http://127.0.0.1:21", [](const test::TempHome&) {},
       {.registries = {"http://127.0.0.1:21/npm/"}}},
      {"the profile's npm configuration", "http://127.0.0.1:22",
       [](const test::TempHome& home) { home.write("p/.npmrc", "; mine\nregistry = http://127.0.0.1:22/\n"); }},
      {"a scope's registry in the user's npm configuration", "http://127.0.0.1:23",
       [](const test::TempHome& home) {
         home.write("home/.npmrc", "@a:registry=\"http://127.0.0.1:23/\"\n");
       }},
      {"npm's default registry", net::public_npm_registry(), [](const test::TempHome&) {}},
      {"the registry the entries name now", now, [](const test::TempHome&) {}},
  };
  const Files with = profile_files("zyq-a", "  ", "\n", true);
  const auto moved = [](std::string text, const std::string& registry) {
    const std::string from = "http://127.0.0.1:9";
    // The search resumes after the inserted text, so a registry that contains the old address is
    // not matched again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + registry.size())) {
      text.replace(at, from.size(), registry);
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home({{"p/package.json", with.package},
                         {"p/package-lock.json", moved(with.lock, c.registry)},
                         {"p/node_modules/zyq-a/package.json", "{}"}});
    c.prepare(home);
    const auto place = npm_place_of(home.path("p/node_modules/zyq-a"));
    ASSERT_TRUE(place);
    const nlohmann::ordered_json records = take_npm_records(*place);
    // After this, the plugin's entry names `now`, and the saved records name c.registry; the
    // restore must accept those saved addresses.
    record_npm_update(*place, {.version = "2.0.0",
                               .resolved = now + "/zyq-a/-/zyq-a-2.0.0.tgz",
                               .integrity = std::string(kIntegrity)});

    put_npm_records(*place, records, c.sources);
    EXPECT_EQ(home.read("p/package.json"), with.package);
    // Both files must come back to their state before the update, byte for byte.
    EXPECT_EQ(home.read("p/package-lock.json"), moved(with.lock, c.registry));
  }
}

// Where npm's files already name the put-back version in the lock, the
// profile's own range for the plugin is left as the user wrote it; one that
// does not take the version put back would make npm fetch another at its
// next install, so the plugin is left out of npm's files, which stay to the
// byte, and the reply says which range.
TEST(NpmRecordFiles, APutBackPluginOutsideTheProfilesOwnRangeIsLeftOut) {
  // The root range ^2.0.0 does not take the installed version 1.0.0.
  const std::string lock_at_one =
      R"({"name": "p", "lockfileVersion": 3, "packages": {"": {"dependencies": {"zyq-a": "^2.0.0"}},)"
      R"( "node_modules/zyq-a": {"version": "1.0.0"}}})";
  struct Case {
    std::string name;
    std::string package;
    std::string why;
  };
  // When package.json names the plugin, its range is the one reported. When it does not, the lock
  // root's range decides, and the reply names package-lock.json.
  const Case cases[] = {
      {"the profile's package.json", R"({"name": "p", "dependencies": {"zyq-a": "^2.0.0"}})",
       "package.json 中 zyq-a 的版本要求 ^2.0.0 不含版本 1.0.0"},
      {"the lock's root alone", R"({"name": "p"})", "package-lock.json 中 zyq-a 的版本要求 ^2.0.0 不含版本 1.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempHome home({{"p/package.json", c.package},
                         {"p/package-lock.json", lock_at_one},
                         {"p/node_modules/zyq-a/package.json", R"({"name": "zyq-a", "version": "1.0.0"})"}});
    const auto place = put_back_place_of(home.path("p/node_modules/zyq-a"));
    ASSERT_TRUE(place);
    const auto recorded = record_put_back(*place, kSources);
    // The outer result fails only on an error, which format_updater_error turns into text. The
    // inner value holds the reply when the plugin was left out.
    ASSERT_TRUE(recorded) << format_updater_error(recorded.error());
    ASSERT_TRUE(recorded->has_value());
    EXPECT_EQ((*recorded)->why, c.why);
    EXPECT_EQ(home.read("p/package.json"), c.package);
    // Both files stay byte for byte as written.
    EXPECT_EQ(home.read("p/package-lock.json"), lock_at_one);
  }
}

}  // namespace
}  // namespace zyq::npm_profile
