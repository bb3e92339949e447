// Fetching an npm package's archive into memory.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "net/bounded_fetch.h"
#include "net/http_client.h"

namespace zyq::npm {

// How long the archive may take to arrive.
inline constexpr std::chrono::seconds kTarballTimeout{20};

// The archive's bytes, kept up to net::kMaxTarballBytes; the request
// ends after `limit` or at `deadline`, whichever comes first. The
// address must already have been checked by the caller. Fails with
// "tarball 请求失败: {why}" when no answer came, "tarball 下载失败: {why}"
// when the body did not, or "tarball HTTP {status text}".
std::expected<std::string, std::string> fetch_tarball(const net::HttpClient& client, std::string url,
                                                      net::Deadline deadline,
                                                      std::chrono::milliseconds limit = kTarballTimeout);

}  // namespace zyq::npm
