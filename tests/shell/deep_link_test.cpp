#include "shell/deep_link.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

namespace zyq::shell {
namespace {

struct LinkCase {
  std::string link;
  std::optional<std::string> launch_action;  // second-launch path; none: no event
  std::string url_action;                    // deep-link path
};

// The two paths take the action differently; the table is the contract.
const LinkCase kLinks[] = {
    {"zyqupdater://check-updates", "check-updates", "check-updates"},
    {"zyqupdater://check-updates/", "check-updates", "check-updates"},
    {"zyqupdater://check-updates///", "check-updates", "check-updates"},
    {"zyqupdater://offline?from=web", "offline", "offline"},
    {"zyqupdater://plugins/abc", "plugins/abc", "plugins"},
    {"zyqupdater://check-updates#top", "check-updates#top", "check-updates"},
    {"ZYQUPDATER://check-updates", std::nullopt, "check-updates"},
    {"zyqupdater:check-updates", std::nullopt, ""},
    {"zyqupdater://", "", ""},
    {"zyqupdater://a?b/", "a", "a"},
};

TEST(DeepLink, ActionsOfBothPathsFollowTheTable) {
  for (const auto& c : kLinks) {
    EXPECT_EQ(launch_argument_action(c.link), c.launch_action) << c.link;
    auto links = parse_deep_link_payload("[\"" + c.link + "\"]");
    ASSERT_TRUE(links.has_value()) << c.link;
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ((*links)[0].action, c.url_action) << c.link;
  }
}

TEST(DeepLink, ArgumentsThatAreNotLinksHaveNoAction) {
  for (const char* argument : {"", "--flag", "/usr/bin/zyq-plugin-updater", "zyqupdater:/", "xzyqupdater://a",
                               "https://check-updates"}) {
    EXPECT_EQ(launch_argument_action(argument), std::nullopt) << argument;
  }
}

TEST(DeepLink, PayloadKeepsOrderAndWritesTheUrl) {
  auto links = parse_deep_link_payload(R"(["zyqupdater://check-updates","zyqupdater://offline?x=1"])");
  ASSERT_TRUE(links.has_value());
  ASSERT_EQ(links->size(), 2u);
  EXPECT_EQ((*links)[0].action, "check-updates");
  EXPECT_EQ((*links)[1].action, "offline");
  EXPECT_EQ((*links)[1].url, "zyqupdater://offline?x=1");
}

struct UrlCase {
  std::string url;
  // The action (the host, empty without one) and the URL as written back;
  // none when the URL does not parse, which silences the whole event.
  std::optional<std::pair<std::string, std::string>> parsed;
};

// Links of our own scheme, whose host is opaque: kept as written,
// percent-escapes and letter case included, with only controls and non-ASCII
// percent-encoded. The general rules are the URL parser's own tests.
const UrlCase kUrls[] = {
    {"zyqupdater://a%20b", {{"a%20b", "zyqupdater://a%20b"}}},
    {"zyqupdater://a%zz", {{"a%zz", "zyqupdater://a%zz"}}},
    {"zyqupdater://检查", {{"%E6%A3%80%E6%9F%A5", "zyqupdater://%E6%A3%80%E6%9F%A5"}}},
    {"zyqupdater://ü", {{"%C3%BC", "zyqupdater://%C3%BC"}}},
    {"zyqupdater://CHECK-Updates", {{"CHECK-Updates", "zyqupdater://CHECK-Updates"}}},
    {"zyqupdater://a{b}", {{"a{b}", "zyqupdater://a{b}"}}},
    {"zyqupdater://[::1]/x", {{"[::1]", "zyqupdater://[::1]/x"}}},
    {"zyqupdater://user@host:8080/p", {{"host", "zyqupdater://user@host:8080/p"}}},
    {" zyqupdater://a\tb\n ", {{"ab", "zyqupdater://ab"}}},
    {"zyqupdater://a b", std::nullopt},
    {"zyqupdater://a<b", std::nullopt},
    {"zyqupdater://a^b", std::nullopt},
    {"zyqupdater://a|b", std::nullopt},
    {"zyqupdater://host:99999", std::nullopt},
    {"zyqupdater://a@", std::nullopt},
    {"zyqupdater://:1", std::nullopt},
};

TEST(DeepLink, UrlsAreReadByTheWhatwgRules) {
  for (const auto& c : kUrls) {
    auto links = parse_deep_link_payload(nlohmann::json::array({c.url}).dump());
    if (!c.parsed) {
      EXPECT_EQ(links, std::nullopt) << c.url;
      continue;
    }
    ASSERT_TRUE(links.has_value()) << c.url;
    ASSERT_EQ(links->size(), 1u);
    EXPECT_EQ((*links)[0].action, c.parsed->first) << c.url;
    EXPECT_EQ((*links)[0].url, c.parsed->second) << c.url;
  }
}

TEST(DeepLink, UnreadablePayloadsGiveNothing) {
  for (const char* payload : {"", "not json", "{}", "\"zyqupdater://a\"", "[1]",
                              R"(["zyqupdater://check-updates", "no url here"])"}) {
    EXPECT_EQ(parse_deep_link_payload(payload), std::nullopt) << payload;
  }
  auto empty = parse_deep_link_payload("[]");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace zyq::shell
