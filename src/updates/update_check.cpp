/*
 * Decides which installed plugins take part in the update check, asks the maker's batch endpoint
 * about all of them in one POST, then asks npm registries about whatever the batch left
 * unanswered, and writes the answers into the returned copy of the list. Both maps are keyed by
 * index into plugins, which is never resized, so indexes gathered early stay valid until the
 * write-back.
 */
#include "updates/update_check.h"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "catalog/merge_catalog_metadata.h"
#include "diagnostics/error_stream.h"
#include "json/json.h"
#include "model/api_client.h"
#include "model/semver.h"
#include "model/update_check_records.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "net/percent_encode.h"
#include "npm/latest_version.h"
#include "npm/validate_npm_name.h"
#include "text/unicode_text.h"

namespace zyq::updates {
namespace {

// A batch that times out counts as unavailable, and every candidate then falls to the npm query.
constexpr std::chrono::seconds kBatchTimeout{12};
constexpr std::string_view kProductScope = "@quillora-ai/";
constexpr std::string_view kGitHubWebPrefix = "https://github.com/";

struct CheckResult {
  std::string latest;
  std::optional<std::string> tarball;
  std::optional<std::string> sha;
  bool update_available = false;
};

struct Candidate {
  std::size_t index = 0;
  std::string npm;
};

// Sends the batch request; none when the service cannot be used.
std::optional<Resp> ask_batch(const net::HttpClient& client, const std::string& url, const std::vector<PluginInfo>& plugins,
                              const std::vector<Candidate>& candidates) {
  nlohmann::json items = nlohmann::json::array();
  for (const Candidate& candidate : candidates) {
    const PluginManifest& manifest = plugins[candidate.index].manifest;
    items.push_back({{"id", manifest.id}, {"npm", candidate.npm}, {"version", manifest.current_version}});
  }
  net::HttpRequest request{.method = "POST",
                           .url = url,
                           .headers = {{"Content-Type", "application/json"}},
                           .body = json::write_compact(nlohmann::json{{"items", std::move(items)}}),
                           .timeout = kBatchTimeout};
  const net::HttpResult reply = client.send(request);
  // A failed send, a non-success status and an unparsable body all give none alike; the caller
  // then logs the fallback and asks npm about every candidate.
  if (!reply || !net::is_success(reply->status)) return std::nullopt;
  auto parsed = parse_batch_check_response(reply->body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::optional<std::string> update_candidate_name(const PluginInfo& plugin, const catalog::CatalogLookup& lookup) {
  const std::string& id = plugin.manifest.id;
  // Ids in the product's own scope never take part.
  if (id.starts_with(kProductScope)) return std::nullopt;
  // The catalog, keyed by lower-cased id, may name the npm package; that name is used as given,
  // without the checks below.
  if (const auto entry = lookup.find(text::lower_case(id)); entry != lookup.end() && entry->second.npm) {
    return *entry->second.npm;
  }
  const std::string trimmed(text::trim_white_space(id));
  if (trimmed.size() < 4) return std::nullopt;
  // Otherwise the trimmed id itself must look like a product package and be a valid npm name:
  // "zyq-notes" and "@x/zyq-notes" pass, "notes" does not.
  const bool product_named = trimmed.starts_with("zyq-") || trimmed.find("/zyq-") != std::string::npos;
  if (!product_named || !npm::validate_npm_name(trimmed)) return std::nullopt;
  return trimmed;
}

bool npm_version_is_update(const std::string& current, const std::string& latest) {
  const auto a = parse_semver(current);
  const auto b = parse_semver(latest);
  // For current "1.2.0" and latest "1.10.0" semver order says update; if either fails to parse,
  // any difference counts, even an older latest.
  if (a && b) return compare_semver(*b, *a) > 0;
  return latest != current;
}

std::vector<PluginInfo> check_updates(catalog::CatalogService& catalog, const AppConfig& settings,
                                      std::vector<PluginInfo> plugins) {
  const ApiClient api = new_api_client(settings.proxy_base_url);
  const catalog::RefreshedLookup refreshed = catalog::refresh_catalog_lookup(catalog, api.client);
  // Only a signature result of false makes the catalog unusable for the repos and metadata below.
  const bool catalog_usable = refreshed.sig_valid != false;
  const net::Endpoints& endpoints = catalog.setup.endpoints;

  std::vector<Candidate> candidates;
  for (std::size_t i = 0; i < plugins.size(); ++i) {
    if (auto name = update_candidate_name(plugins[i], refreshed.lookup)) candidates.push_back({i, std::move(*name)});
  }

  std::map<std::size_t, CheckResult> results;
  // Why a candidate's latest version could not be learned.
  std::map<std::size_t, std::string> unanswered;
  if (!candidates.empty()) {
    const auto batch = ask_batch(api.client, endpoints.api_base + "/api/updater/batch-check", plugins, candidates);
    if (!batch) {
      diagnostics::write_error_line("[check-updates] 官网批量检查不可用，回退本地并发查询\n");
    } else {
      for (const BatchCheckResult& row : batch->results) {
        // A row without a latest version is skipped, leaving its candidate to the npm query; a row
        // fills only the first candidate with its id.
        if (!row.latest) continue;
        for (const Candidate& candidate : candidates) {
          if (plugins[candidate.index].manifest.id != row.id) continue;
          results[candidate.index] = {*row.latest, row.tarball, row.sha, row.update_available};
          break;
        }
      }
    }
    // pending and names stay parallel, so the loop below reads answers[k] as the answer for
    // pending[k].
    std::vector<const Candidate*> pending;
    std::vector<std::string> names;
    for (const Candidate& candidate : candidates) {
      if (results.contains(candidate.index)) continue;
      pending.push_back(&candidate);
      names.push_back(candidate.npm);
    }
    const auto answers = npm::query_npm_latest(api.client, endpoints.npm_registries, names);
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const std::size_t index = pending[k]->index;
      if (!answers[k]) {
        // A failed query keeps the candidate out of results and records the error's payload as the
        // reason.
        unanswered[index] = answers[k].error().payload;
        continue;
      }
      const bool newer = npm_version_is_update(plugins[index].manifest.current_version, answers[k]->version);
      results[index] = {answers[k]->version, answers[k]->tarball, answers[k]->shasum, newer};
    }
  }

  if (catalog_usable) {
    for (PluginInfo& plugin : plugins) {
      if (!plugin.manifest.github_repo.empty() || plugin.manifest.id.empty()) continue;
      const auto entry = refreshed.lookup.find(text::lower_case(plugin.manifest.id));
      if (entry == refreshed.lookup.end() || !entry->second.url) continue;
      const std::string& url = *entry->second.url;
      if (url.size() < kGitHubWebPrefix.size() || !url.starts_with(kGitHubWebPrefix)) continue;
      std::string_view repo = std::string_view(url).substr(kGitHubWebPrefix.size());
      while (!repo.empty() && repo.front() == '/') repo.remove_prefix(1);
      while (!repo.empty() && repo.back() == '/') repo.remove_suffix(1);
      plugin.manifest.github_repo = std::string(repo);
    }
  }

  for (auto& [index, result] : results) {
    PluginInfo& plugin = plugins[index];
    plugin.latest_version = result.latest;
    plugin.download_url = result.tarball;
    plugin.sha256 = result.sha;
    plugin.update_available = result.update_available;
    // A learned answer clears any reason an earlier check left.
    plugin.check_error.reset();
  }
  // A question without an answer is no "up to date": the plugin keeps what
  // an earlier check found and says why this one learned nothing.
  for (auto& [index, reason] : unanswered) plugins[index].check_error = std::move(reason);
  // Metadata is merged after the version results are written.
  if (catalog_usable) catalog::merge_catalog_metadata(refreshed.lookup, plugins);
  return plugins;
}

}  // namespace zyq::updates
