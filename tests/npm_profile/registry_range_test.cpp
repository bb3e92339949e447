// Dependencies weighed as npm 11 weighs them against a package in place;
// each expectation was taken from npm's own reading of the same text.
#include "npm_profile/registry_range.h"

#include <gtest/gtest.h>

#include <string>

namespace zyq::npm_profile {
namespace {

bool accepts(const std::string& range_text, const std::string& version) {
  const auto range = parse_registry_range(range_text);
  const auto read = npm_read_version(version);
  return range && read && range_accepts(*range, *read);
}

TEST(RegistryRange, VersionsLieInRangesAsNpmDecides) {
  struct Case {
    std::string range_text;
    std::string version;
    bool accepted;
  };
  const Case cases[] = {
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "2.0.0", false},
      {"^1.2.3", "1.2.2", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0.x", "0.0.9", true},
      {"^0.0", "0.1.0", false},
      {"^1.x", "1.5.0", true},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.3.0", false},
      {"~1.2", "1.2.0", true},
      {"~1", "1.9.9", true},
      {"~>1.2", "1.2.5", true},
      {"1.2.x", "1.2.7", true},
      {"1.2.x", "1.3.0", false},
      {"1", "1.99.0", true},
      {"1", "2.0.0-0", false},
      {">1.2", "1.3.0", true},
      {">1.2", "1.2.9", false},
      {">1", "2.0.0", true},
      {"<1.2", "1.1.9", true},
      {"<1.2", "1.2.0-beta", false},
      {"<=1.2", "1.2.9", true},
      {"<=1.2", "1.3.0", false},
      {">= 1.0.0", "1.0.0", true},
      {"> 1.0.0 < 2.0.0", "1.5.0", true},
      {"1.2.3 - 2.3.4", "2.3.4", true},
      {"1.2.3 - 2.3.4", "2.3.5", false},
      {"1.2.3 - 2.3", "2.3.9", true},
      {"1.2.3 - 2", "2.9.9", true},
      {"1.2 - 2.3.4", "1.2.0", true},
      {"1.0.0 || 2.0.0", "2.0.0", true},
      {"1.0.0 || >=3", "4.0.0", true},
      {"<0.0.0-0", "0.0.0", false},
      {">*", "1.0.0", false},
      {"<=*", "1.0.0", true},
      // Build metadata never counts; npm reads a version's "v" and leading
      // zeros away.
      {"1.0.0", "1.0.0+build.5", true},
      {"1.0.0+build.1", "1.0.0", true},
      {"=1.0.0", "1.0.0", true},
      {"v1.0.0", "1.0.0", true},
      {"1.0.0", "v1.0.0", true},
      {"1.0.0", "01.0.0", true},
      // A pre-release lies only in a range that names one of its release,
      // or in the bare "*".
      {"^1.2.3-beta.2", "1.2.3-beta.3", true},
      {"^1.2.3-beta.2", "1.2.4-beta.1", false},
      {"^1.2.3", "1.5.0-beta", false},
      {">=1.0.0-rc.1 <1.0.0", "1.0.0-rc.2", true},
      {"*", "1.0.0-beta", true},
      {"* ", "3.0.0-rc.1", true},
      {"x", "1.0.0-beta", false},
      {"x", "1.0.0", true},
      // Versions npm reads as another one, or refuses.
      {"^1.0.0", "1.1.0-", false},
      {"1.1.0-", "1.1.0-", false},
      {"1.1.0+", "1.1.0+", false},
      {"^9007199254740990.0.0", "9007199254740990.0.0", true},
      {"^9007199254740991.0.0", "9007199254740991.0.0", false},
      {"*", "999999999999999999999.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range_text + " | " + c.version);
    EXPECT_EQ(accepts(c.range_text, c.version), c.accepted);
  }
}

// What npm meets only by installing, and texts it reads loosely (partly
// ignoring them), are no registry range of ours.
TEST(RegistryRange, OnlyRangesOfARegistryAreRead) {
  const std::string refused[] = {
      "latest",         "next-1",       "evil.tgz",    "x.tar",          "1.0.0.TAR",     "pkg.tar.gz",
      "file:../x",      "../x",         "./x",         "~/x",            "/opt/x",        "npm:dep@1.0.0",
      "a/b",            "github:a/b",   "git+http://127.0.0.1:1/x.git",    "http://127.0.0.1:1/x.tgz",
      "",               " ^1.0.0",      "^01.0.0",     "1.0.0 ||",       "1.0.0 -2.0.0",  "1.x.3",
      "1.2.3beta",      "1 | 2",        "^1.0.0 garbage"};
  for (const std::string& range_text : refused) {
    SCOPED_TRACE(range_text);
    EXPECT_FALSE(parse_registry_range(range_text));
  }
}

}  // namespace
}  // namespace zyq::npm_profile
