/*
 * Asks npm registries for a package's latest release through the "<registry>/<name>/latest"
 * address and reads version, tarball and shasum from the answer. Registries are tried in the order
 * given, and the next one is asked only when a registry's answer names no version. Just the last
 * registry's reason ends up in the error. npm_latest_version asks for one name at a time, while
 * query_npm_latest sends one concurrent round per registry holding every name that is still
 * unanswered.
 */
#include "npm/latest_version.h"

#include <nlohmann/json.hpp>

#include "json/json.h"
#include "net/http_status.h"
#include "net/percent_encode.h"

namespace zyq::npm {
namespace {

std::optional<std::string> text_member(const nlohmann::json& object, std::string_view key) {
  // A top value or "dist" that is no object gives none rather than a lookup.
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Why a registry's answer named no version, after the registry's address.
std::string failure_text(const LatestFailure& failure) {
  switch (failure.kind) {
    case LatestFailure::Kind::Send: return " 请求失败: " + failure.detail;
    case LatestFailure::Kind::Status: return " HTTP " + failure.detail;
    case LatestFailure::Kind::Body:
    // Body and Parse fall through to the one text after the switch.
    case LatestFailure::Kind::Parse: break;
  }
  return " 解析失败: " + failure.detail;
}

// Why one registry named no version: its address, then the reason.
std::string registry_failure(std::string_view registry, const std::expected<LatestDocument, LatestFailure>& document) {
  // A document that parsed but has no version is a failure here too, since callers only reach this
  // when no version was found.
  return std::string(registry) + (document ? std::string(" 响应无 version") : failure_text(document.error()));
}

// No registry named a version; `last_failure` is the last one's reason.
UpdaterError unanswered(std::string_view name, std::string_view last_failure) {
  // With an empty registry list, `last_failure` is empty and the message ends after the colon.
  return UpdaterError::other("npm 最新版本查询失败(" + std::string(name) + "): " + std::string(last_failure));
}

// One answer of a round of questions, read as a single question's answer is.
std::expected<LatestDocument, LatestFailure> read_latest_reply(const net::HttpResult& reply) {
  if (!reply) {
    // This gives the same kinds fetch_latest gives: an oversized body counts as Body, and every
    // other transport error counts as Send.
    const bool body = reply.error().kind == net::HttpError::Kind::TooLarge;
    return std::unexpected(LatestFailure{body ? LatestFailure::Kind::Body : LatestFailure::Kind::Send, reply.error().message});
  }
  if (!net::is_success(reply->status)) {
    return std::unexpected(LatestFailure{LatestFailure::Kind::Status, net::status_text(reply->status)});
  }
  return read_latest_document(reply->body);
}

}  // namespace

std::string latest_address(std::string_view registry, std::string_view name) {
  // The registry is used as given, so one ending in "/" gives a doubled slash.
  return std::string(registry) + "/" + net::percent_encode(name) + "/latest";
}

std::expected<LatestDocument, LatestFailure> read_latest_document(std::string_view body) {
  auto value = json::read_bytes<nlohmann::json>(body);
  if (!value) return std::unexpected(LatestFailure{LatestFailure::Kind::Parse, std::move(value.error())});
  // A top value that is valid JSON but no object still succeeds, with every field none.
  LatestDocument document{.version = text_member(*value, "version")};
  if (value->is_object()) {
    if (const auto dist = value->find("dist"); dist != value->end()) {
      document.tarball = text_member(*dist, "tarball");
      document.shasum = text_member(*dist, "shasum");
    }
  }
  return document;
}

std::expected<LatestDocument, LatestFailure> fetch_latest(const net::HttpClient& client, std::string_view registry,
                                                          std::string_view name, net::Deadline deadline,
                                                          std::chrono::milliseconds limit) {
  net::HttpRequest request;
  request.url = latest_address(registry, name);
  request.timeout = limit;
  // The body is capped at kMaxListBytes, and the overall deadline bounds the fetch beside the
  // per-request timeout.
  auto reply = net::fetch_bounded(client, std::move(request), net::kMaxListBytes, deadline);
  if (!reply) {
    const bool body = reply.error().stage == net::FetchFailure::Stage::Body;
    return std::unexpected(LatestFailure{body ? LatestFailure::Kind::Body : LatestFailure::Kind::Send,
                                         std::move(reply.error().error.message)});
  }
  if (!net::is_success(reply->status)) {
    return std::unexpected(LatestFailure{LatestFailure::Kind::Status, net::status_text(reply->status)});
  }
  return read_latest_document(reply->body);
}

Result<std::string> npm_latest_version(const net::HttpClient& client, const std::vector<std::string>& registries,
                                       std::string_view name) {
  std::string last_error;
  for (const std::string& registry : registries) {
    // Each registry gets a fresh deadline of kLatestTimeout from now, so the total wait grows with
    // the number of registries.
    auto document = fetch_latest(client, registry, name, std::chrono::steady_clock::now() + kLatestTimeout);
    if (document && document->version) return std::move(*document->version);
    last_error = registry_failure(registry, document);
  }
  return std::unexpected(unanswered(name, last_error));
}

std::vector<Result<NpmLatest>> query_npm_latest(const net::HttpClient& client,
                                                const std::vector<std::string>& registries,
                                                const std::vector<std::string>& names) {
  std::vector<std::optional<NpmLatest>> found(names.size());
  std::vector<std::string> last_error(names.size());
  std::vector<std::size_t> pending(names.size());
  // `pending` holds indices into `names`, so answers go back to the right name even as the set
  // shrinks.
  for (std::size_t i = 0; i < names.size(); ++i) pending[i] = i;
  for (const std::string& registry : registries) {
    if (pending.empty()) break;
    std::vector<net::HttpRequest> requests;
    for (std::size_t i : pending) {
      requests.push_back({.url = latest_address(registry, names[i]), .timeout = kLatestTimeout});
    }
    // Every pending name is asked at once: the check waits for the slowest.
    const std::vector<net::HttpResult> results = client.send_all(requests, requests.size());
    std::vector<std::size_t> still;
    for (std::size_t k = 0; k < pending.size(); ++k) {
      const std::size_t i = pending[k];
      auto document = read_latest_reply(results[k]);
      if (document && document->version) {
        found[i] = NpmLatest{std::move(*document->version), std::move(document->tarball), std::move(document->shasum)};
        continue;
      }
      // A name's reason is overwritten each round, so only its last registry's reason remains.
      last_error[i] = registry_failure(registry, document);
      still.push_back(i);
    }
    // Names ["a","b"], with the first registry answering only "a", leave pending = [1], so the
    // next registry is asked only for "b".
    pending = std::move(still);
  }
  std::vector<Result<NpmLatest>> answers;
  answers.reserve(names.size());
  // Answers come back in the order of `names`, one per name, whatever round found each.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (found[i]) answers.emplace_back(std::move(*found[i]));
    else answers.emplace_back(std::unexpected(unanswered(names[i], last_error[i])));
  }
  return answers;
}

}  // namespace zyq::npm
