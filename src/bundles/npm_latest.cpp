#include "bundles/npm_latest.h"

namespace zyq::bundles {

Result<std::string> npm_latest_version(const net::HttpClient&, const std::vector<std::string>&, std::string_view) {
  return std::unexpected(UpdaterError::other("not yet"));
}

}  // namespace zyq::bundles
