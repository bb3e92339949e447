/*
 * Holds one ScopedEnv, given no value, for each proxy variable in both spellings, for as long as
 * the object lives.
 */
#include "support/direct_connections.h"

namespace zyq::test {

DirectConnections::DirectConnections() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"}) {
    cleared_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
}

}  // namespace zyq::test
