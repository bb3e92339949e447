/*
 * Loads the catalog without the maker's API: each npm registry in the given order, then the
 * community plugins.json, then the disk cache. try_registry returns either a final result or a
 * failure text that only moves the chain on. load_catalog_fallbacks keeps just the latest failure
 * text for the message given when every source fails. A catalog that fails to parse ends the chain
 * with an error, while an empty one moves on. No source here checks a signature, so sig_valid is
 * always unset.
 */
#include "catalog/catalog_fallbacks.h"

#include <chrono>
#include <string>

#include "net/bounded_fetch.h"
#include "catalog/catalog_cache.h"
#include "catalog/npm_package.h"
#include "diagnostics/error_stream.h"
#include "json/json.h"
#include "net/http_status.h"
#include "net/endpoints.h"
#include "net/loggable_address.h"
#include "net/url_origin.h"
#include "npm/latest_version.h"
#include "npm/tarball_fetch.h"
#include "npm/validate_npm_name.h"

namespace zyq::catalog {
namespace {

// Each request has its own limit and nothing else: no source's wait shortens
// the next one's.
constexpr net::Deadline kNoDeadline = net::Deadline::max();

// Only the URL and the time limit are set; the other request fields keep their defaults.
net::HttpRequest get(std::string url, std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = limit;
  return request;
}

// What one registry gave: a catalog, a failure that ends the whole chain, or
// a failure that only moves on (kept as the last error).
struct RegistryOutcome {
  // Set only to end the chain, with a catalog or a parse error; otherwise failure holds the text.
  std::optional<Result<LoadedCatalog>> final;
  std::string failure;
};

// What leads the detail of a registry's failure. A body that broke off is a
// reply that could not be read as JSON.
const char* metadata_reason(npm::LatestFailure::Kind kind) {
  // Body and Parse fall through to the same parse-failure text.
  switch (kind) {
    case npm::LatestFailure::Kind::Send: return " 请求失败: ";
    case npm::LatestFailure::Kind::Status: return " HTTP ";
    case npm::LatestFailure::Kind::Body:
    case npm::LatestFailure::Kind::Parse: break;
  }
  return " 元数据解析失败: ";
}

RegistryOutcome try_registry(const net::HttpClient& client, const CatalogSetup& setup, const std::string& registry) {
  // The registry's address leads every reason, which is logged.
  const std::string shown = net::loggable_address(registry);
  auto metadata = npm::fetch_latest(client, registry, net::kCatalogPackageName, kNoDeadline, setup.limits.request);
  if (!metadata) {
    const npm::LatestFailure& failure = metadata.error();
    return {std::nullopt, shown + metadata_reason(failure.kind) + failure.detail};
  }
  const std::optional<std::string>& tarball_url = metadata->tarball;
  // A missing version still names the source, as "@?".
  const std::string version = metadata->version.value_or("?");
  if (!tarball_url || tarball_url->empty()) return {std::nullopt, shown + " 元数据无 tarball"};

  // Checked before the download, so an http tarball on a host that is not allowed is never
  // fetched.
  if (!is_allowed_tarball_url(*tarball_url, setup.endpoints.tarball_http)) {
    return {std::nullopt, "tarball 请求失败: 只接受 https 地址: " + net::loggable_address(*tarball_url)};
  }
  auto tarball = npm::fetch_tarball(client, *tarball_url, kNoDeadline, setup.limits.request);
  if (!tarball) return {std::nullopt, std::move(tarball.error())};

  auto text = catalog_from_npm_package(*tarball);
  if (!text) return {std::nullopt, format_updater_error(text.error())};

  auto file = parse_catalog_file(*text);
  if (!file) {
    // A catalog that arrived but does not parse is final: later sources are not tried.
    return {Result<LoadedCatalog>(std::unexpected(UpdaterError::other("目录解析失败: " + file.error()))), {}};
  }
  if (file->plugins.empty()) return {std::nullopt, shown + " 目录为空"};

  // The entries pass through clear_invalid_npm_name, as they do for the other two sources.
  LoadedCatalog catalog{
      .entries = npm::clear_invalid_npm_name(std::move(file->plugins)),
      .source = std::string(net::kCatalogPackageName) + "@" + version,
      .loaded_at = setup.clock(),
      .sig_valid = std::nullopt,
  };
  return {Result<LoadedCatalog>(std::move(catalog)), {}};
}

}  // namespace

bool is_allowed_tarball_url(std::string_view url, net::LoopbackHttp loopback) {
  const auto origin = net::url_origin(url);
  if (!origin) return false;
  if (origin->scheme == "https") return true;
  if (loopback != net::LoopbackHttp::Allowed || origin->scheme != "http") return false;
  return origin->host == "127.0.0.1" || origin->host == "[::1]" || origin->host == "localhost";
}

Result<LoadedCatalog> load_catalog_fallbacks(const net::HttpClient& client, const CatalogSetup& setup) {
  std::string last_error;

  for (const std::string& registry : setup.endpoints.npm_registries) {
    RegistryOutcome outcome = try_registry(client, setup, registry);
    if (outcome.final) return std::move(*outcome.final);
    // Each failure overwrites the last, so the final message names only the latest source that
    // failed.
    last_error = std::move(outcome.failure);
  }

  const std::string& community = setup.endpoints.community_base;
  auto list = net::fetch_bounded(client, get(community + "/plugins.json", setup.limits.request), net::kMaxListBytes, kNoDeadline);
  if (!list) {
    const auto& failure = list.error();
    // The stage picks the wording: no answer at all, or a body that broke off.
    last_error = std::string(failure.stage == net::FetchFailure::Stage::Send ? "官方目录请求失败: " : "官方目录下载失败: ") +
                 failure.error.message;
  } else if (!net::is_success(list->status)) {
    // status_text adds the reason phrase where one exists, so 404 reads "404 Not Found".
    last_error = "官方目录 HTTP " + net::status_text(list->status);
  } else {
    auto file = parse_catalog_file(list->body);
    if (!file) return std::unexpected(UpdaterError::other("官方目录解析失败: " + file.error()));
    if (file->plugins.empty()) {
      last_error = "官方目录为空";
    } else {
      return LoadedCatalog{
          .entries = npm::clear_invalid_npm_name(std::move(file->plugins)),
          .source = net::written_host(community),
          .loaded_at = setup.clock(),
          .sig_valid = std::nullopt,
      };
    }
  }

  // The cache is taken whether verified or not. With no cache, the error carries the last failure
  // text.
  std::optional<std::vector<CatalogEntry>> cached = load_catalog_cache();
  if (!cached) return std::unexpected(UpdaterError::other("所有目录源均不可达，最后错误: " + last_error));
  diagnostics::write_error_line("[catalog] 所有网络源不可达，使用本地缓存 (" + std::to_string(cached->size()) + " 条)\n");
  return LoadedCatalog{
      .entries = npm::clear_invalid_npm_name(std::move(*cached)),
      .source = "disk-cache",
      .loaded_at = setup.clock(),
      .sig_valid = std::nullopt,
  };
}

}  // namespace zyq::catalog
