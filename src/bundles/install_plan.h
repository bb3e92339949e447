// What an install run plans and reports for each plugin of a bundle, and
// the reply of an install.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq::bundles {

inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusSkipped = "skipped";
inline constexpr std::string_view kStatusOk = "ok";
inline constexpr std::string_view kStatusFailed = "failed";

// One usable plugin reference of the bundle, owned by its run and never
// written anywhere.
struct BundlePlanEntry {
  // The trimmed reference: the npm package name and the folder under
  // node_modules.
  std::string name;
  std::string status{kStatusPending};
  // The newest version the registries named at planning time.
  std::optional<std::string> expected_version;
  // The copy this run made before reinstalling the plugin.
  std::optional<std::filesystem::path> backup_path;
  bool installed_before = false;
  // Already at the expected version when planned.
  bool skipped = false;
  bool installed_by_run = false;
  // npm was started for this plugin, so its folder may have changed even
  // when the install failed.
  bool install_started = false;
};

// One plugin as the page and the install journal see it.
struct BundlePluginResult {
  std::string plugin_ref;
  std::string status;
  // Always empty.
  std::string detail;

  bool operator==(const BundlePluginResult&) const = default;
};

std::vector<BundlePluginResult> bundle_plugin_results(const std::vector<BundlePlanEntry>& entries);

// The reply of install_bundle.
struct BundleInstallResult {
  std::string task_id;
  std::string bundle_id;
  // "committed" or "cancelled"; every other end of a run is an error.
  std::string status;
  std::string message;
  std::vector<BundlePluginResult> plugins;
  // Only when a preset suggestion was written; the key is left out otherwise.
  std::optional<std::string> preset_suggestion_path;

  bool operator==(const BundleInstallResult&) const = default;
};

}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::BundlePluginResult> {
  using S = zyq::bundles::BundlePluginResult;
  static constexpr std::string_view name = "BundlePluginResult";
  static constexpr auto fields = std::make_tuple(required("pluginRef", &S::plugin_ref), required("status", &S::status),
                                                 required("detail", &S::detail));
};

template <>
struct zyq::json::Record<zyq::bundles::BundleInstallResult> {
  using S = zyq::bundles::BundleInstallResult;
  static constexpr std::string_view name = "BundleInstallResult";
  static constexpr auto fields = std::make_tuple(
      required("taskId", &S::task_id), required("bundleId", &S::bundle_id), required("status", &S::status),
      required("message", &S::message), required("plugins", &S::plugins),
      optional("presetSuggestionPath", &S::preset_suggestion_path, Flag::omit_if_none));
};
