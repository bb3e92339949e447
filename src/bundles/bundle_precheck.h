// What installing a bundle would do, worked out without changing anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "bundles/bundle_detail.h"
#include "catalog/signature.h"
#include "json/record.h"
#include "model/app_config.h"
#include "model/bundle_records.h"
#include "model/updater_error.h"
#include "net/endpoints.h"
#include "net/http_client.h"

namespace zyq::bundles {

struct BundlePrecheckItem {
  std::string plugin_ref;
  bool required = false;
  bool installed = false;
  std::optional<std::string> current_version;
  // "install", "overwrite" or "skip".
  std::string action;
  std::vector<BundleConflictInfo> conflicts;
};

struct BundlePrecheckResult {
  FetchedBundle bundle;
  std::string target_dir;
  std::vector<BundlePrecheckItem> items;
  std::vector<BundleMcpServerDef> mcp_servers;
  std::vector<BundleSkillDef> skills;
  std::optional<bool> compat_all_compatible;
  std::optional<bool> has_blocking_conflict;
};

// The body of `preview_bundle`. Fails with Other "组合包不存在: {id}" when the
// API answers 404, "组合包不可得（官网与缓存均失败）: {id}" when the detail
// fails and the cache has no such bundle, and when a plugin reference is not
// an npm package name. npm and compatibility failures only leave their data out.
Result<BundlePrecheckResult> preview_bundle(const net::HttpClient& client, const net::Endpoints& endpoints,
                                            const catalog::SignatureVerifier& verifier, const AppConfig& settings,
                                            std::string_view id);

}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::BundlePrecheckItem> {
  using S = zyq::bundles::BundlePrecheckItem;
  static constexpr auto fields =
      std::make_tuple(required("pluginRef", &S::plugin_ref), required("required", &S::required),
                      required("installed", &S::installed), optional("currentVersion", &S::current_version),
                      required("action", &S::action), required("conflicts", &S::conflicts));
};

template <>
struct zyq::json::Record<zyq::bundles::BundlePrecheckResult> {
  using S = zyq::bundles::BundlePrecheckResult;
  static constexpr auto fields = std::make_tuple(
      required("bundle", &S::bundle), required("targetDir", &S::target_dir), required("items", &S::items),
      required("mcpServers", &S::mcp_servers), required("skills", &S::skills),
      optional("compatAllCompatible", &S::compat_all_compatible),
      optional("hasBlockingConflict", &S::has_blocking_conflict));
};
