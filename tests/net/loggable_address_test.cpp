#include "net/loggable_address.h"

#include <gtest/gtest.h>

namespace zyq::net {
namespace {

TEST(LoggableAddress, DropsTheUserInformationAndNothingElse) {
  const struct {
    std::string address;
    std::string shown;
  } cases[] = {
      {"http://alice:s3cret@proxy.test:8080/api?x=1#f", "http://proxy.test:8080/api?x=1#f"},
      {"https://token@[::1]:9/", "https://[::1]:9/"},
      {"http://al@ce:p@ss@host", "http://host"},
      {"alice:s3cret@proxy.test:3128", "proxy.test:3128"},
      {"http://host/path/with@sign", "http://host/path/with@sign"},
      {"zyqupdater://user:pw@check-updates", "zyqupdater://check-updates"},
      {"https://registry.test", "https://registry.test"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(loggable_address(c.address), c.shown) << c.address;
}

TEST(LoggableAddress, CleansEveryAddressInAMessage) {
  EXPECT_EQ(loggable_text("Unsupported proxy syntax in 'http://bob:pw@proxy:1' and \"https://u:p@b/x\" at user@host"),
            "Unsupported proxy syntax in 'http://proxy:1' and \"https://b/x\" at user@host");
}

}  // namespace
}  // namespace zyq::net
