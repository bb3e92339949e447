#include "net/whatwg_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace zyq::net {
namespace {

struct UrlCase {
  std::string url;
  // The host (empty without one) and the URL as written back; none when the
  // URL does not parse.
  std::optional<std::pair<std::string, std::string>> parsed;
};

// Examples of the WHATWG URL standard.
const UrlCase kUrls[] = {
    {"https://EXAMPLE.COM/", {{"example.com", "https://example.com/"}}},
    {"https://example%2Ecom/", {{"example.com", "https://example.com/"}}},
    {"https://faß.ExAmPlE/", {{"xn--fa-hia.example", "https://xn--fa-hia.example/"}}},
    {"https://0/", {{"0.0.0.0", "https://0.0.0.0/"}}},
    {"https://%30/", {{"0.0.0.0", "https://0.0.0.0/"}}},
    {"https://0x/", {{"0.0.0.0", "https://0.0.0.0/"}}},
    {"https://0xffffffff/", {{"255.255.255.255", "https://255.255.255.255/"}}},
    {"https://[0:0::1]/", {{"[::1]", "https://[::1]/"}}},
    {"https://[0:0::1%5D/", std::nullopt},
    {"https://[0:0::%31]/", std::nullopt},
    {"https://09/", std::nullopt},
    {"https://example.255/", std::nullopt},
    {"https://example^example/", std::nullopt},
    {"https:example.org", {{"example.org", "https://example.org/"}}},
    {"https://////example.com///", {{"example.com", "https://example.com///"}}},
    {"https://example.com/././foo", {{"example.com", "https://example.com/foo"}}},
    {"hello:world", {{"", "hello:world"}}},
    {"file:///C|/demo", {{"", "file:///C:/demo"}}},
    {"file://loC𝐀𝐋𝐇𝐨𝐬𝐭/usr/bin", {{"", "file:///usr/bin"}}},
    {"https://user:password@example.org/", {{"example.org", "https://user:password@example.org/"}}},
    {"https://example.org/foo bar", {{"example.org", "https://example.org/foo%20bar"}}},
    {"https://ex ample.org/", std::nullopt},
    {"example", std::nullopt},
    {"https://example.com:demo", std::nullopt},
    {"http://[www.example.com]/", std::nullopt},
    {"https://example.com/[]?[]#[]", {{"example.com", "https://example.com/[]?[]#[]"}}},
    {"https://example/%?%#%", {{"example", "https://example/%?%#%"}}},
    {"https://a%C2%ADb/", {{"ab", "https://ab/"}}},
    {"https://\u00AD/", std::nullopt},
    {"https://xn--/", std::nullopt},
    {"https://xn--a/", std::nullopt},
    {"https://例子.com./", {{"xn--fsqu00a.com.", "https://xn--fsqu00a.com./"}}},
    {"https://ü..b/", {{"xn--tda..b", "https://xn--tda..b/"}}},
    {"custom:/.//p", {{"", "custom:/.//p"}}},
    {"custom:/..//p", {{"", "custom:/.//p"}}},
    {"custom:/a/..//p", {{"", "custom:/.//p"}}},
    {"http://0x7f.1/", {{"127.0.0.1", "http://127.0.0.1/"}}},
    {"http://1.2.3.4.5/", std::nullopt},
    {"http://[::127.0.0.1]/", {{"[::7f00:1]", "http://[::7f00:1]/"}}},
    {"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
};

TEST(WhatwgUrl, ReadsAndWritesUrlsAsBrowsersDo) {
  for (const auto& c : kUrls) {
    const auto url = parse_whatwg_url(c.url);
    if (!c.parsed) {
      EXPECT_EQ(url, std::nullopt) << c.url;
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.url;
    EXPECT_EQ(url->host.value_or(""), c.parsed->first) << c.url;
    EXPECT_EQ(serialize_whatwg_url(*url), c.parsed->second) << c.url;
  }
}

}  // namespace
}  // namespace zyq::net
