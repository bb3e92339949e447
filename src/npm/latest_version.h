// The newest version of a package on npm: one address, one request and one
// reading of the registry's answer for every caller.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/bounded_fetch.h"
#include "model/updater_error.h"
#include "net/http_client.h"

namespace zyq::npm {

// How long one registry may take over its answer.
inline constexpr std::chrono::seconds kLatestTimeout{20};

// What a registry's document of a package's latest version says; a member
// that is missing or not a text stays empty.
struct LatestDocument {
  std::optional<std::string> version;
  // "dist": the archive's address and npm's SHA-1 of it.
  std::optional<std::string> tarball;
  std::optional<std::string> shasum;
  bool operator==(const LatestDocument&) const = default;
};

// Why one registry gave no document.
struct LatestFailure {
  enum class Kind {
    // No answer arrived.
    Send,
    // A 2xx answer whose body broke off or was too large.
    Body,
    // The answer's status is not 2xx.
    Status,
    // The body is no JSON.
    Parse,
  };
  Kind kind = Kind::Send;
  // The request's error text, the status text ("404 Not Found") or the
  // parser's message.
  std::string detail;
  bool operator==(const LatestFailure&) const = default;
};

// REGISTRY/NAME/latest, the name percent-encoded as one path segment.
std::string latest_address(std::string_view registry, std::string_view name);

// Reads a 2xx body of that address.
std::expected<LatestDocument, LatestFailure> read_latest_document(std::string_view body);

// Asks one registry, the body kept up to net::kMaxListBytes; the
// request ends after `limit` or at `deadline`, whichever comes first.
std::expected<LatestDocument, LatestFailure> fetch_latest(const net::HttpClient& client, std::string_view registry,
                                                          std::string_view name, net::Deadline deadline,
                                                          std::chrono::milliseconds limit = kLatestTimeout);

// Asks each registry in turn and returns the first "version" text as it
// came. When every registry fails: Other "npm 最新版本查询失败({name}):
// {the last registry's failure}".
Result<std::string> npm_latest_version(const net::HttpClient& client, const std::vector<std::string>& registries,
                                       std::string_view name);

// What a registry says of a package's latest version.
struct NpmLatest {
  std::string version;
  std::optional<std::string> tarball;
  std::optional<std::string> shasum;
  bool operator==(const NpmLatest&) const = default;
};

// Asks the registries in order for each name's latest version, all names
// of one round at once; a name that a registry cannot answer (no
// connection, a bad status, no "version" text) goes to the next registry.
// One answer per name, in the order of the names; when every registry
// failed, the same error as npm_latest_version gives.
std::vector<Result<NpmLatest>> query_npm_latest(const net::HttpClient& client,
                                                const std::vector<std::string>& registries,
                                                const std::vector<std::string>& names);

}  // namespace zyq::npm
