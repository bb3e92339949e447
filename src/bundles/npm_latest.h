// The newest version of a package on npm.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::bundles {

// Asks each registry in turn for REGISTRY/NAME/latest (the name
// percent-encoded as one path segment) and returns the first "version" text
// as it came. When every registry fails: Other "npm 最新版本查询失败({name}):
// {the last registry's failure}".
Result<std::string> npm_latest_version(const net::HttpClient& client, const std::vector<std::string>& registries,
                                       std::string_view name);

}  // namespace zyq::bundles
