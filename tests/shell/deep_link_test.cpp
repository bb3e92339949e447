#include "shell/deep_link.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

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
