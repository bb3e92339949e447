#include "npm/tarball_fetch.h"

namespace zyq::npm {

std::expected<std::string, std::string> fetch_tarball(const net::HttpClient& client, std::string url,
                                                      catalog::Deadline deadline) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = kTarballTimeout;
  auto tarball = catalog::fetch_bounded(client, std::move(request), catalog::kMaxTarballBytes, deadline);
  if (!tarball) {
    const auto& failure = tarball.error();
    const char* what =
        failure.stage == catalog::FetchFailure::Stage::Send ? "tarball 请求失败: " : "tarball 下载失败: ";
    return std::unexpected(what + failure.error.message);
  }
  if (!catalog::is_success(tarball->status)) {
    return std::unexpected("tarball HTTP " + catalog::status_text(tarball->status));
  }
  return std::move(tarball->body);
}

}  // namespace zyq::npm
