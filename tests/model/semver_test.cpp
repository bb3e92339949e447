/*
 * Tests parse_semver, compare_semver and the ordering operators against the semantic versioning
 * grammar. Accepted strings must split into the expected major, minor, patch, pre-release and
 * build parts. Rejected strings must give a Version-kind UpdaterError with a non-empty message.
 * The ordering test compares each version in an ascending list with every later one. A separate
 * test shows that build metadata takes part in ordering, with numeric build identifiers ranked by
 * value.
 */
#include "model/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace zyq {
namespace {

// Parses text that should be valid. A failure is recorded as a non-fatal test failure showing the
// error payload, and a default Semver is returned so the caller can carry on.
Semver must_parse(std::string_view text) {
  auto version = parse_semver(text);
  EXPECT_TRUE(version) << text << ": " << (version ? "" : version.error().payload);
  return version.value_or(Semver{});
}

TEST(Semver, ParsesTheStrictGrammar) {
  struct Case {
    const char* text;
    Semver expected;
  };
  // The last case is 2^64 − 1, the largest value the major field holds. The next test shows that
  // one more is refused.
  const Case cases[] = {
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.14.1", {1, 14, 1, "", ""}},
      {"10.20.30-rc.1", {10, 20, 30, "rc.1", ""}},
      {"1.0.0-alpha-a.b-c-somethinglong+build.1-aef.1-its-okay", {1, 0, 0, "alpha-a.b-c-somethinglong", "build.1-aef.1-its-okay"}},
      {"1.0.0+0.build.001", {1, 0, 0, "", "0.build.001"}},
      {"1.0.0--", {1, 0, 0, "-", ""}},
      {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_parse(c.text), c.expected) << c.text;
  }
}

TEST(Semver, RefusesEverythingElseWithAVersionError) {
  // Leading zeros are refused in the three numbers and in numeric pre-release identifiers. Empty
  // identifiers and a trailing dash, plus or dot are refused. Identifier characters outside ASCII
  // letters, digits and hyphens, such as an underscore or é, are refused too.
  const char* cases[] = {
      "",
      "1.2",
      "1",
      "1.2.3.4",
      "v1.2.3",
      " 1.2.3",
      "1.2.3 ",
      "01.2.3",
      "1.02.3",
      "1.2.03",
      "1.2.3-01",
      "1.2.3-",
      "1.2.3+",
      "1.2.3-a..b",
      "1.2.3-a.",
      "1.2.3+a+b",
      "1.2.3-a_b",
      "1.2.3-é",
      "-1.2.3",
      "1.2.x",
      "18446744073709551616.0.0",
  };
  for (const char* text : cases) {
    const auto version = parse_semver(text);
    ASSERT_FALSE(version) << '"' << text << '"';
    EXPECT_EQ(version.error().kind, UpdaterError::Kind::Version);
    EXPECT_FALSE(version.error().payload.empty());
  }
  // The payload is the bare parser message, and format_updater_error adds the version-error prefix
  // in front of it.
  EXPECT_EQ(parse_semver("01.2.3").error().payload, "invalid leading zero in major version number");
  EXPECT_EQ(format_updater_error(parse_semver("1.2").error()),
            "版本解析错误: unexpected end of input after minor version number");
}

// The pre-release 99999999999999999999999 is wider than 64 bits yet still ranks as a number, above
// 11 and below alpha. Build metadata also ranks here, so 1.0.0-rc.1 sorts below
// 1.0.0-rc.1+build.9.
TEST(Semver, OrdersAscending) {
  // Each version ranks strictly below every later one.
  const char* ascending[] = {
      "0.9.99",
      "1.0.0-0",
      "1.0.0-2",
      "1.0.0-11",
      "1.0.0-99999999999999999999999",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-rc.1",
      "1.0.0-rc.1+build.9",
      "1.0.0",
      "1.0.0+0",
      "1.0.0+2",
      "1.0.0+10",
      "1.0.0+10.0",
      "1.0.0+A",
      "1.0.0+a",
      "1.0.0+a.1",
      "1.0.1-alpha",
      "1.9.0",
      "1.10.0",
      "1.14.1",
      "1.14.1+build",
      "1.14.2",
      "2.0.0",
  };
  std::vector<Semver> versions;
  for (const char* text : ascending) {
    versions.push_back(must_parse(text));
  }
  // Comparing each entry with every later one, not just its neighbour, checks that the ordering
  // holds across the whole list. The self-comparison checks both == and compare_semver
  // equivalence.
  for (std::size_t i = 0; i < versions.size(); ++i) {
    EXPECT_TRUE(versions[i] == versions[i]);
    EXPECT_EQ(compare_semver(versions[i], versions[i]), std::weak_ordering::equivalent);
    for (std::size_t j = i + 1; j < versions.size(); ++j) {
      EXPECT_LT(versions[i], versions[j]) << ascending[i] << " < " << ascending[j];
      EXPECT_GT(versions[j], versions[i]) << ascending[j] << " > " << ascending[i];
    }
  }
}

TEST(Semver, NumericBuildIdentifiersRankByValue) {
  // Leading zeros are legal in build metadata and do not change the value.
  EXPECT_EQ(must_parse("1.0.0+01") <=> must_parse("1.0.0+1"), std::weak_ordering::equivalent);
  // <=> treats 01 and 1 as equivalent, yet == still tells them apart, so equality and ordering are
  // not the same relation.
  EXPECT_FALSE(must_parse("1.0.0+01") == must_parse("1.0.0+1"));
  EXPECT_LT(must_parse("1.0.0+09"), must_parse("1.0.0+10"));
}

}  // namespace
}  // namespace zyq
