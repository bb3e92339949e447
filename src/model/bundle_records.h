// The replies of the maker's web API about bundles: a page of the bundle
// index, one bundle's detail, and the compatibility check of a whole bundle.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"
#include "model/bundle_def.h"

namespace zyq {

// One conflict of a plugin; camel-case keys, read from the compatibility
// reply and written into the precheck reply.
struct BundleConflictInfo {
  std::string conflict_with;
  std::optional<std::string> reason;
  std::optional<std::string> severity;

  bool operator==(const BundleConflictInfo&) const = default;
};

// The verdict on one plugin of the bundle.
struct BundleCompatItem {
  std::string plugin_ref;
  std::optional<bool> compatible;
  std::vector<BundleConflictInfo> conflicts;

  bool operator==(const BundleCompatItem&) const = default;
};

struct BundleCompatResp {
  std::vector<BundleCompatItem> items;
  std::optional<bool> all_compatible;
  std::optional<bool> has_blocking_conflict;

  bool operator==(const BundleCompatResp&) const = default;
};

// One page of the bundle index.
struct BundlesIndexResponse {
  std::vector<BundleDef> bundles;
  // The size of the whole index; without it the listing stops after one page.
  std::uint64_t total = 0;

  bool operator==(const BundlesIndexResponse&) const = default;
};

// Each reader takes a whole response body: one JSON value with only
// whitespace around it. A failure is the reader's message.
std::expected<BundlesIndexResponse, std::string> parse_bundles_index(std::string_view body);
std::expected<BundleCompatResp, std::string> parse_bundle_compat_resp(std::string_view body);
std::expected<BundleDef, std::string> parse_bundle_def(std::string_view body);

// The bundles cache file's whole text: a JSON array of bundles.
std::expected<std::vector<BundleDef>, std::string> read_bundle_def_list(std::string_view text);

// The reply of `list_bundles`, and the bundles cache: a compact array, "[]"
// for none.
std::string bundle_list_to_json(const std::vector<BundleDef>& bundles);

}  // namespace zyq

// The array form needs all three elements although `reason` and `severity`
// are optional in the object form.
template <>
struct zyq::json::Record<zyq::BundleConflictInfo> {
  using S = zyq::BundleConflictInfo;
  static constexpr std::string_view name = "BundleConflictInfo";
  static constexpr auto fields = std::make_tuple(required("conflictWith", &S::conflict_with),
                                                 optional("reason", &S::reason, Flag::required_in_array),
                                                 optional("severity", &S::severity, Flag::required_in_array));
};

template <>
struct zyq::json::Record<zyq::BundleCompatItem> {
  using S = zyq::BundleCompatItem;
  static constexpr std::string_view name = "BundleCompatItem";
  static constexpr auto fields = std::make_tuple(required("plugin_ref", &S::plugin_ref),
                                                 optional("compatible", &S::compatible),
                                                 with_default("conflicts", &S::conflicts));
};

template <>
struct zyq::json::Record<zyq::BundleCompatResp> {
  using S = zyq::BundleCompatResp;
  static constexpr std::string_view name = "BundleCompatResp";
  static constexpr auto fields =
      std::make_tuple(with_default("items", &S::items), optional("all_compatible", &S::all_compatible),
                      optional("has_blocking_conflict", &S::has_blocking_conflict));
};

template <>
struct zyq::json::Record<zyq::BundlesIndexResponse> {
  using S = zyq::BundlesIndexResponse;
  static constexpr std::string_view name = "BundlesIndexResponse";
  static constexpr auto fields = std::make_tuple(with_default("bundles", &S::bundles), with_default("total", &S::total));
};
