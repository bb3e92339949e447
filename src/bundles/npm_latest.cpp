/*
 * Finds the newest version of an npm package by asking each registry in turn for its
 * REGISTRY/NAME/latest document and taking the first string "version" found. latest_from turns
 * every failure of one registry into a message that names that registry, and npm_latest_version
 * keeps only the last of those messages.
 */
#include "bundles/npm_latest.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "bundles/bundle_request.h"
#include "json/json.h"
#include "net/http_response.h"
#include "net/percent_encode.h"

namespace zyq::bundles {
namespace {

constexpr std::chrono::seconds kLookupTimeout{20};

// The version one registry names, or why it named none.
std::expected<std::string, std::string> latest_from(const net::HttpClient& client, const std::string& registry,
                                                    const std::string& encoded_name) {
  auto reply = fetch_with_limit(client, registry + "/" + encoded_name + "/latest", kLookupTimeout);
  if (!reply) {
    // A failure while the body is read counts as a parse failure; a failure at any other stage
    // counts as a request failure.
    if (reply.error().stage == catalog::FetchFailure::Stage::Body) {
      return std::unexpected(registry + " 解析失败: " + reply.error().error.message);
    }
    return std::unexpected(registry + " 请求失败: " + reply.error().error.message);
  }
  if (!net::is_success(reply->status)) {
    return std::unexpected(registry + " HTTP " + catalog::status_text(reply->status));
  }
  auto document = json::read_bytes<nlohmann::json>(reply->body);
  if (!document) return std::unexpected(registry + " 解析失败: " + document.error());
  // A document that is not an object, or whose version is missing or not a string, falls through
  // to the "no version" message.
  if (document->is_object()) {
    const auto version = document->find("version");
    if (version != document->end() && version->is_string()) return version->get<std::string>();
  }
  return std::unexpected(registry + " 响应无 version");
}

}  // namespace

Result<std::string> npm_latest_version(const net::HttpClient& client, const std::vector<std::string>& registries,
                                       std::string_view name) {
  const std::string encoded = net::percent_encode(name);
  std::string last_error;
  // With an empty registry list the loop never runs, so the error then ends with nothing after the
  // colon.
  for (const std::string& registry : registries) {
    auto version = latest_from(client, registry, encoded);
    if (version) return std::move(*version);
    // Each failure overwrites the one before, so only the last registry's failure is reported.
    last_error = std::move(version.error());
  }
  return std::unexpected(
      UpdaterError::other("npm 最新版本查询失败(" + std::string(name) + "): " + last_error));
}

}  // namespace zyq::bundles
