/*
 * Checks one plugin against the latest GitHub release of its repository. The repository name is
 * validated first; the release is then fetched through the configured proxy when there is one,
 * falling back to GitHub's REST API if the proxy fails. Only a release with a .zip or .tar.gz
 * asset updates the plugin record. The version comparison uses semver when both sides parse and
 * byte order otherwise.
 */
#include "updates/github_check.h"

#include <algorithm>

#include "net/bounded_fetch.h"
#include "diagnostics/error_stream.h"
#include "model/semver.h"
#include "model/update_check_records.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "net/loggable_address.h"
#include "net/percent_encode.h"

namespace zyq::updates {
namespace {

std::string_view trim_ascii(std::string_view text) {
  // The same six characters that `isspace` accepts in the C locale, tested without depending on
  // the locale.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A release from one source, or the error that sends the check on.
Result<GitHubRelease> fetch_release(const ApiClient& client, const net::HttpRequest& request,
                                    std::string_view failure_prefix) {
  const net::HttpResult reply = client.client.send(request);
  if (!reply) return std::unexpected(UpdaterError::network(reply.error().message));
  // A non-success status becomes `Other`, carrying the prefix, the status text and the raw body.
  if (!net::is_success(reply->status)) {
    return std::unexpected(UpdaterError::other(std::string(failure_prefix) + " [" +
                                               net::status_text(reply->status) +
                                               "]: " + reply->body));
  }
  auto release = parse_github_release(reply->body);
  // An unparseable body is reported as a network error, the same kind as a failed send.
  if (!release) return std::unexpected(UpdaterError::network("error decoding response body: " + release.error()));
  return std::move(*release);
}

}  // namespace

std::string_view without_leading_v(std::string_view version) {
  while (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

std::string github_asset_url(const ApiClient& client, std::string_view repo, std::string_view tag,
                             std::string_view asset) {
  return client.base_url + "/api/github/download?repo=" + net::percent_encode(repo) +
         "&tag=" + net::percent_encode(tag) + "&asset=" + net::percent_encode(asset);
}

bool is_newer_version(std::string_view installed, std::string_view latest) {
  const std::string_view i = without_leading_v(installed);
  const std::string_view l = without_leading_v(latest);
  const auto a = parse_semver(trim_ascii(i));
  const auto b = parse_semver(trim_ascii(l));
  // With both parsed, "1.10.0" is newer than "1.9.0". The fallback compares the untrimmed strings
  // byte by byte, where "1.10" sorts below "1.9" because '1' < '9'.
  if (a && b) return compare_semver(*b, *a) > 0;
  return l > i;
}

bool is_github_repo_name(std::string_view repo) {
  const auto slash = repo.find('/');
  if (slash == std::string_view::npos) return false;
  // Only the first slash splits; any further slash falls into the name part and fails the
  // character check.
  const std::string_view parts[] = {repo.substr(0, slash), repo.substr(slash + 1)};
  return std::ranges::all_of(parts, [](std::string_view part) {
    if (part.empty() || part == "." || part == "..") return false;
    return std::ranges::all_of(part, [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
             c == '.';
    });
  });
}

Result<PluginInfo> check_github_release(const ApiClient& client, const std::string& github_api_base,
                                        PluginInfo plugin) {
  const std::string& repo = plugin.manifest.github_repo;
  if (repo.empty()) return std::unexpected(UpdaterError::other("GitHub repository not configured"));
  // The repository comes from a manifest or the catalog; anything but
  // owner/name could point the request at another path of the host.
  if (!is_github_repo_name(repo)) {
    return std::unexpected(UpdaterError::other("GitHub 仓库名无效（应为 owner/name）: " + repo));
  }

  std::optional<GitHubRelease> release;
  bool from_proxy = false;
  // An empty base URL skips the proxy entirely; a proxy failure is logged with the address in
  // loggable form, then the direct request is tried.
  if (!client.base_url.empty()) {
    auto proxied = fetch_release(
        client, {.url = client.base_url + "/api/github/latest?repo=" + net::percent_encode(repo)}, "Proxy request failed");
    if (proxied) {
      release = std::move(*proxied);
      from_proxy = true;
    } else {
      diagnostics::write_error_line("[github_proxy] proxy " + net::loggable_address(client.base_url) + " failed: " +
                                format_updater_error(proxied.error()) + ", falling back to direct GitHub API\n");
    }
  }
  if (!release) {
    // GitHub's REST API rejects requests without a User-Agent header, so the direct request always
    // sends one.
    auto direct = fetch_release(client,
                                {.url = github_api_base + "/repos/" + repo + "/releases/latest",
                                 .headers = {{"User-Agent", "zyq-plugin-updater"},
                                             {"Accept", "application/vnd.github+json"}}},
                                "GitHub API request failed");
    // Only the direct request's failure is returned; the proxy's error was already logged above.
    if (!direct) return std::unexpected(UpdaterError::other(format_updater_error(direct.error())));
    release = std::move(*direct);
  }

  // The first matching asset in the release's order is used, even if another archive follows it.
  const auto asset = std::ranges::find_if(release->assets, [](const GitHubAsset& a) {
    return a.name.ends_with(".zip") || a.name.ends_with(".tar.gz");
  });
  // A release without an archive offers nothing to install: the record keeps
  // what an earlier check found, whose version matches its own archive.
  if (asset == release->assets.end()) return plugin;

  // The stored version has its leading "v" removed, but the proxy address below uses the tag
  // exactly as published.
  const std::string latest(without_leading_v(release->tag_name));
  plugin.latest_version = latest;
  plugin.release_url = release->html_url;
  plugin.release_notes = release->body;
  plugin.download_url =
      from_proxy ? github_asset_url(client, repo, release->tag_name, asset->name) : asset->browser_download_url;
  plugin.sha256.reset();
  // Compared against the manifest's installed version, not against the record's previous latest
  // version.
  plugin.update_available = is_newer_version(plugin.manifest.current_version, latest);
  return plugin;
}

}  // namespace zyq::updates
