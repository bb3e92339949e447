/*
 * Builds one request for the archive address with the caller's time limit and fetches it under the
 * shared deadline and the tarball size cap. Each failure becomes the user-facing text the header
 * names.
 */
#include "npm/tarball_fetch.h"

#include "net/http_status.h"

namespace zyq::npm {

std::expected<std::string, std::string> fetch_tarball(const net::HttpClient& client, std::string url,
                                                      net::Deadline deadline, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = limit;
  auto tarball = net::fetch_bounded(client, std::move(request), net::kMaxTarballBytes, deadline);
  if (!tarball) {
    const auto& failure = tarball.error();
    // A failure at the Send stage means no answer came; any other stage means the body broke off.
    const char* what =
        failure.stage == net::FetchFailure::Stage::Send ? "tarball 请求失败: " : "tarball 下载失败: ";
    return std::unexpected(what + failure.error.message);
  }
  if (!net::is_success(tarball->status)) {
    return std::unexpected("tarball HTTP " + net::status_text(tarball->status));
  }
  return std::move(tarball->body);
}

}  // namespace zyq::npm
