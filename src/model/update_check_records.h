// The replies that the plugin update check and update run read (the maker's
// batch check and compatibility check, a GitHub release) and the payload of
// the `update_progress` event.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace zyq {

// One row of the batch check, for the installed plugin whose id equals `id`.
struct BatchCheckResult {
  std::string id;
  // A row without it is ignored.
  std::optional<std::string> latest;
  std::optional<std::string> tarball;
  // Hexadecimal digest of the archive at `tarball`.
  std::optional<std::string> sha;
  bool update_available = false;

  bool operator==(const BatchCheckResult&) const = default;
};

// The reply of the maker's batch update check.
struct Resp {
  std::vector<BatchCheckResult> results;

  bool operator==(const Resp&) const = default;
};

struct CompatConflict {
  std::string conflict_with;
  std::optional<std::string> reason;
  std::optional<std::string> severity;

  bool operator==(const CompatConflict&) const = default;
};

// The maker's verdict on one plugin version against the product's version.
struct CompatCheckResponse {
  // False: this version does not work with the product.
  std::optional<bool> compatible;
  std::optional<std::string> note;
  std::vector<CompatConflict> conflicts;
  // Read and checked for its kind; nothing acts on it.
  bool has_blocking_conflict = true;

  bool operator==(const CompatCheckResponse&) const = default;
};

struct GitHubAsset {
  std::string name;
  std::string browser_download_url;
  std::uint64_t size = 0;
  std::string content_type;

  bool operator==(const GitHubAsset&) const = default;
};

// The latest release of a plugin's repository, from the GitHub proxy or from
// GitHub's REST API.
struct GitHubRelease {
  std::string tag_name;
  // GitHub answers null for an empty title or empty notes; both read as "".
  std::string name;
  std::string html_url;
  std::string body;
  std::vector<GitHubAsset> assets;
  std::string published_at;

  bool operator==(const GitHubRelease&) const = default;
};

// One reported step of a plugin update; only written.
struct UpdateProgressPayload {
  std::string plugin_id;
  // "backup", "download", "verify", "compat", "compat_warn", "rollback",
  // "extract", "version", then "complete" or, for a failed update, "failed".
  std::string phase;
  std::uint8_t percent = 0;
  std::string message;

  bool operator==(const UpdateProgressPayload&) const = default;
};

// Each reader takes a whole response body: one JSON value with only
// whitespace around it. A failure is the reader's message.
std::expected<Resp, std::string> parse_batch_check_response(std::string_view body);
std::expected<CompatCheckResponse, std::string> parse_compat_check_response(std::string_view body);
std::expected<GitHubRelease, std::string> parse_github_release(std::string_view body);

// The event's compact payload, keys in declaration order.
std::string update_progress_payload_to_json(const UpdateProgressPayload& payload);

}  // namespace zyq

template <>
struct zyq::json::Record<zyq::BatchCheckResult> {
  using S = zyq::BatchCheckResult;
  static constexpr std::string_view name = "BatchCheckResult";
  static constexpr auto fields =
      std::make_tuple(required("id", &S::id), optional("latest", &S::latest), optional("tarball", &S::tarball),
                      optional("sha", &S::sha), with_default("update_available", &S::update_available));
};

template <>
struct zyq::json::Record<zyq::Resp> {
  using S = zyq::Resp;
  static constexpr std::string_view name = "Resp";
  static constexpr auto fields = std::make_tuple(required("results", &S::results));
};

template <>
struct zyq::json::Record<zyq::CompatConflict> {
  using S = zyq::CompatConflict;
  static constexpr std::string_view name = "CompatConflict";
  static constexpr auto fields = std::make_tuple(required("conflict_with", &S::conflict_with),
                                                 optional("reason", &S::reason), optional("severity", &S::severity));
};

template <>
struct zyq::json::Record<zyq::CompatCheckResponse> {
  using S = zyq::CompatCheckResponse;
  static constexpr std::string_view name = "CompatCheckResponse";
  static constexpr auto fields =
      std::make_tuple(optional("compatible", &S::compatible), optional("note", &S::note),
                      with_default("conflicts", &S::conflicts), with_default("has_blocking_conflict", &S::has_blocking_conflict));
};

template <>
struct zyq::json::Record<zyq::GitHubAsset> {
  using S = zyq::GitHubAsset;
  static constexpr std::string_view name = "GitHubAsset";
  static constexpr auto fields =
      std::make_tuple(required("name", &S::name), required("browser_download_url", &S::browser_download_url),
                      required("size", &S::size), required("content_type", &S::content_type));
};

template <>
struct zyq::json::Record<zyq::GitHubRelease> {
  using S = zyq::GitHubRelease;
  static constexpr std::string_view name = "GitHubRelease";
  static constexpr auto fields = std::make_tuple(
      required("tag_name", &S::tag_name), required("name", &S::name, Flag::null_as_default),
      required("html_url", &S::html_url), required("body", &S::body, Flag::null_as_default),
      required("assets", &S::assets), required("published_at", &S::published_at));
};

template <>
struct zyq::json::Record<zyq::UpdateProgressPayload> {
  using S = zyq::UpdateProgressPayload;
  static constexpr auto fields = std::make_tuple(required("plugin_id", &S::plugin_id), required("phase", &S::phase),
                                                 required("percent", &S::percent), required("message", &S::message));
};
