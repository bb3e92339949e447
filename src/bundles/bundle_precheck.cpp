/*
 * Works out a bundle install preview without touching disk. It first gets the definition (the
 * maker's, or the cached one after a failed request) and checks its plugin references and server
 * ids. It then builds one item per usable reference from what is installed in the target folder
 * and from npm. Only when some plugin is already installed does it ask the maker about conflicts.
 * That query is built from the finished items, so they must exist first.
 */
#include "bundles/bundle_precheck.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "bundles/bundle_cache.h"
#include "bundles/bundle_index.h"
#include "bundles/bundle_request.h"
#include "bundles/bundle_target.h"
#include "bundles/mcp_merge.h"
#include "bundles/plugin_refs.h"
#include "diagnostics/error_stream.h"
#include "diagnostics/log.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "net/percent_encode.h"
#include "npm/latest_version.h"

namespace zyq::bundles {
namespace {

// Passed to fetch_with_limit, where it serves as both the request timeout and the deadline of the
// whole compatibility exchange.
constexpr std::chrono::seconds kCompatTimeout{10};

// The definition to preview: the maker's, or after a failed request the
// cached one.
Result<FetchedBundle> obtain_bundle(const net::HttpClient& client, const net::Endpoints& endpoints,
                                    const catalog::SignatureVerifier& verifier, std::string_view id) {
  // The detail result is an error, an empty optional (no such bundle) or the bundle; the cache's
  // signing state is passed along.
  auto detail = fetch_bundle_detail(client, endpoints, id, cached_index_signing(), verifier);
  if (detail) {
    // A bundle the maker says is absent is final: only a failed request goes on to the cache.
    if (!*detail) return std::unexpected(UpdaterError::other("组合包不存在: " + std::string(id)));
    return std::move(**detail);
  }
  diagnostics::log_line(diagnostics::kBundleLogTarget, diagnostics::LogLevel::Warn,
      "[bundle] 详情拉取失败，尝试磁盘缓存: " + format_updater_error(detail.error()));
  std::optional<FetchedBundle> cached = cached_bundle_after(detail.error(), id);
  if (!cached) return std::unexpected(UpdaterError::other("组合包不可得（官网与缓存均失败）: " + std::string(id)));
  return std::move(*cached);
}

// Worked example: installed 1.2.0 with latest 1.2.0 gives "skip"; an unknown installed or latest
// version gives "overwrite"; not installed gives "install", and npm is never asked.
BundlePrecheckItem precheck_item(const net::HttpClient& client, const net::Endpoints& endpoints,
                                 const std::string& target, UsablePluginRef ref) {
  BundlePrecheckItem item;
  item.installed = package_installed(target, ref.name);
  item.current_version = installed_package_version(target, ref.name);
  std::optional<std::string> latest;
  if (item.installed) {
    // A failed npm lookup leaves latest empty, so an installed plugin falls through to
    // "overwrite".
    if (auto found = npm::npm_latest_version(client, endpoints.npm_registries, ref.name)) latest = std::move(*found);
  }
  if (!item.installed) {
    item.action = "install";
  } else if (item.current_version && latest && *item.current_version == *latest) {
    item.action = "skip";
  } else {
    item.action = "overwrite";
  }
  // The name is moved only here, after both folder lookups above have used it.
  item.plugin_ref = std::move(ref.name);
  item.required = ref.required;
  return item;
}

// The maker's verdict on the installed plugins; none after any failure, which
// is told on the standard error stream.
std::optional<BundleCompatResp> check_compat(const net::HttpClient& client, const net::Endpoints& endpoints,
                                             std::string_view id, const std::vector<BundlePrecheckItem>& items) {
  // Comma-joined installed references, e.g. "a,@s/b", percent-encoded below so their commas, "@"
  // and "/" stay inside one query value.
  std::string installed;
  for (const BundlePrecheckItem& item : items) {
    if (!item.installed) continue;
    if (!installed.empty()) installed += ',';
    installed += item.plugin_ref;
  }
  auto reply = fetch_with_limit(client,
                                endpoints.api_base + "/api/bundles/compat/check?id=" + net::percent_encode(id) +
                                    "&installed=" + net::percent_encode(installed),
                                kCompatTimeout);
  if (!reply) {
    // A failure while reading the body is reported as a parse failure; every other stage is
    // reported as a request failure.
    if (reply.error().stage == net::FetchFailure::Stage::Body) {
      diagnostics::write_error_line("[bundle] 整包预检响应解析失败，跳过: " + reply.error().error.message + "\n");
    } else {
      diagnostics::write_error_line("[bundle] 整包预检请求失败，跳过: " + reply.error().error.message + "\n");
    }
    return std::nullopt;
  }
  // A non-2xx reply is reported with its status and its body is never parsed.
  if (!net::is_success(reply->status)) {
    diagnostics::write_error_line("[bundle] 整包预检 HTTP " + net::status_text(reply->status) + "，跳过\n");
    return std::nullopt;
  }
  auto compat = parse_bundle_compat_resp(reply->body);
  if (!compat) {
    diagnostics::write_error_line("[bundle] 整包预检响应解析失败，跳过: " + compat.error() + "\n");
    return std::nullopt;
  }
  return std::move(*compat);
}

// Each item takes the conflicts of the first verdict with the same plugin_ref; an item with no
// verdict keeps an empty list.
void attach_conflicts(std::vector<BundlePrecheckItem>& items, const BundleCompatResp& compat) {
  for (BundlePrecheckItem& item : items) {
    const auto found = std::ranges::find_if(
        compat.items, [&](const BundleCompatItem& verdict) { return verdict.plugin_ref == item.plugin_ref; });
    if (found != compat.items.end()) item.conflicts = found->conflicts;
  }
}

}  // namespace

Result<BundlePrecheckResult> preview_bundle(const net::HttpClient& client, const net::Endpoints& endpoints,
                                            const catalog::SignatureVerifier& verifier, const AppConfig& settings,
                                            std::string_view id) {
  auto fetched = obtain_bundle(client, endpoints, verifier, id);
  if (!fetched) return std::unexpected(std::move(fetched.error()));
  // Every reference is checked before any of them becomes a path.
  auto refs = usable_plugin_refs(fetched->bundle);
  if (!refs) return std::unexpected(std::move(refs.error()));
  // The preview offers what the install would merge; a server the merge
  // refuses refuses the bundle here.
  if (auto ids = check_bundle_server_ids(fetched->bundle.mcp_servers); !ids) return std::unexpected(ids.error());

  BundlePrecheckResult result;
  result.target_dir = bundle_target_dir(settings);
  // References are processed in order, one at a time, each possibly waiting on npm.
  for (UsablePluginRef& ref : *refs) {
    result.items.push_back(precheck_item(client, endpoints, result.target_dir, std::move(ref)));
  }
  // When nothing is installed, no compatibility request is made and both compat flags stay unset.
  const bool any_installed = std::ranges::any_of(result.items, &BundlePrecheckItem::installed);
  if (any_installed) {
    // A failed check also leaves the flags unset and the conflicts empty.
    if (std::optional<BundleCompatResp> compat = check_compat(client, endpoints, id, result.items)) {
      attach_conflicts(result.items, *compat);
      result.compat_all_compatible = compat->all_compatible;
      result.has_blocking_conflict = compat->has_blocking_conflict;
    }
  }
  // Servers and skills are copied before the bundle is moved out of fetched.
  result.mcp_servers = fetched->bundle.mcp_servers;
  result.skills = fetched->bundle.skills;
  result.bundle = std::move(*fetched);
  return result;
}

}  // namespace zyq::bundles
