#include "npm/validate_npm_name.h"

#include <gtest/gtest.h>

namespace zyq::npm {
namespace {

TEST(ValidateNpmName, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"foo", true},
      {"  foo\t", true},
      {"\u3000foo\u00a0", true},  // Unicode white space is trimmed too
      {"Foo", false},
      {"foo/bar", false},
      {"@scope/name", true},
      {"@/name", false},
      {"@s/name", true},
      {"@scope/", false},
      {"@a/b/c", false},
      {"@scope", false},
      {"foo bar", false},
      {"a#b", false},
      {"a\\b", false},
      {"", false},
      {"   ", false},
      // An "@" anywhere but at the start is not URL-safe.
      {"name@1", false},
      {"@scope@x/name", false},
      // Parts that could read as paths, hidden or private names.
      {"..", false},
      {".", false},
      {".hidden", false},
      {"_x", false},
      {"@../..", false},
      {"@scope/..", false},
      {"@scope/.x", false},
      {"@_scope/x", false},
      {"@scope/_x", false},
      {"x.", true},
      {"a_b.c", true},
      {"@a.b/c_d", true},
      // npm's length limit counts the scope too.
      {std::string(214, 'a'), true},
      {std::string(215, 'a'), false},
      {"@s/" + std::string(211, 'a'), true},
      {"@s/" + std::string(212, 'a'), false},
      {"node_modules", false},
      {"favicon.ico", false},
      {"a%20b", false},
      {"a'b", false},
      {"a!b", false},
      {"a*b", false},
      {"a(b)", false},
      {"a+b", false},
      {"a~b", false},
      {"a\tb", false},
      {"caf\u00e9", false},
      {"dot.name_under-dash", true},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(validate_npm_name(name), expected) << '"' << name << '"';
  }
}

// Names npm's own files hold for installed packages, old ones included:
// never a bare scope, a path or a text with spaces.
TEST(IsRecordedNpmName, TakesOldPackagesNamesButNoPathsOrBareScopes) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"zyq-a", true},
      {"JSONStream", true},
      {"@acme/zyq-g", true},
      {"_old~name", true},
      {"node_modules", true},
      {"@acme", false},
      {"@acme/", false},
      {"@/x", false},
      {"@a/b/c", false},
      {"a/b", false},
      {"..", false},
      {".hidden", false},
      {"@a/..", false},
      {"a b", false},
      {" zyq-a", false},
      {"a@b", false},
      {"", false},
      {std::string(215, 'a'), false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_recorded_npm_name(name), expected) << '"' << name << '"';
  }
}

// Of those, the names npm takes for a package in its tree: its reserved
// names in any case, and a leading "_" or "-", make every npm run fail.
TEST(NpmAcceptsInstalledName, RefusesWhatNpmRefusesEvenForOldPackages) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"zyq-a", true},        {"JSONStream", true},     {"@acme/zyq-g", true},   {"@_acme/x", true},
      {"old~name", true},     {"node_modules", false},  {"NODE_MODULES", false}, {"favicon.ico", false},
      {"Favicon.ICO", false}, {"_old", false},          {"-x", false},           {"@acme", false},
      {"a/b", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(npm_accepts_installed_name(name), expected) << '"' << name << '"';
  }
}

TEST(ClearInvalidNpmName, DropsOnlyTheBadNamesAndKeepsOrder) {
  std::vector<CatalogEntry> entries = {
      {.name = "a", .npm = "Bad Name", .stars = 3},
      {.name = "b", .npm = " good "},
      {.name = "c"},
  };
  const std::vector<CatalogEntry> cleared = clear_invalid_npm_name(entries);
  ASSERT_EQ(cleared.size(), 3u);
  EXPECT_EQ(cleared[0], (CatalogEntry{.name = "a", .stars = 3}));
  EXPECT_EQ(cleared[1].npm, " good ");  // the caller's text is kept untrimmed
  EXPECT_EQ(cleared[2], entries[2]);
}

}  // namespace
}  // namespace zyq::npm
