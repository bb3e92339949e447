/*
 * Checks new_api_client: the base URL loses only its trailing '/' characters, the token is kept as
 * given or left unset, and the client carries a 30 s total and 10 s connect timeout.
 */
#include "model/api_client.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace zyq {
namespace {

// One case: the base passed to new_api_client and the base_url it must produce.
struct BaseCase {
  std::string given;
  std::string expected;
};

class NewApiClientBase : public testing::TestWithParam<BaseCase> {};

TEST_P(NewApiClientBase, RemovesOnlyTrailingSlashes) {
  EXPECT_EQ(new_api_client(GetParam().given).base_url, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bases, NewApiClientBase,
    testing::Values(BaseCase{"https://proxy.test", "https://proxy.test"},
                    BaseCase{"https://proxy.test/", "https://proxy.test"},
                    BaseCase{"https://proxy.test///", "https://proxy.test"},
                    BaseCase{"https://proxy.test/api/", "https://proxy.test/api"},
                    BaseCase{"/", ""},
                    BaseCase{"////", ""},
                    BaseCase{"", ""},
                    // Only "/" goes: a blank or a backslash at the end stays, and so does the front.
                    BaseCase{"https://proxy.test/ ", "https://proxy.test/ "},
                    BaseCase{"https://proxy.test\\", "https://proxy.test\\"},
                    BaseCase{"https://proxy.test/\\/", "https://proxy.test/\\"},
                    BaseCase{"//proxy.test//", "//proxy.test"},
                    // A multi-byte character before the slashes stays whole.
                    BaseCase{"https://proxy.test/\xC3\xA9/", "https://proxy.test/\xC3\xA9"},
                    BaseCase{"https://proxy.test/\xE4\xB8\xAD//", "https://proxy.test/\xE4\xB8\xAD"},
                    BaseCase{"\xF0\x9F\x98\x80/", "\xF0\x9F\x98\x80"}));

TEST(NewApiClient, KeepsTheTokenAndSetsTheLimits) {
  const ApiClient with_token = new_api_client("https://proxy.test/", "secret");
  EXPECT_EQ(with_token.token, "secret");
  // When no token is passed, the client's token is std::nullopt rather than an empty string.
  EXPECT_EQ(new_api_client("https://proxy.test").token, std::nullopt);

  const auto& options = with_token.client.options();
  EXPECT_EQ(options.total_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.connect_timeout, std::chrono::seconds(10));
}

}  // namespace
}  // namespace zyq
