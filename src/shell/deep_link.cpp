/*
 * Turns launch arguments and deep-link event payloads into actions. Launch arguments are cut with
 * plain string steps. Each payload URL goes through the WHATWG URL parser and is kept in its
 * serialized form.
 */
#include "shell/deep_link.h"

#include <nlohmann/json.hpp>

#include "net/whatwg_url.h"

namespace zyq::shell {

std::optional<std::string> launch_argument_action(std::string_view argument) {
  static constexpr std::string_view kPrefix = "zyqupdater://";
  if (!argument.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = argument.substr(kPrefix.size());
  if (auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
  while (rest.ends_with('/')) rest.remove_suffix(1);
  return std::string(rest);
}

namespace {

std::optional<DeepLinkUrl> parse_url(const std::string& text) {
  auto url = net::parse_whatwg_url(text);
  if (!url) return std::nullopt;
  return DeepLinkUrl{.action = url->host.value_or(""), .url = net::serialize_whatwg_url(*url)};
}

}  // namespace

std::optional<std::vector<DeepLinkUrl>> parse_deep_link_payload(std::string_view payload_json) {
  // Parsing without exceptions yields a discarded value on malformed JSON, which then fails the
  // array check below.
  nlohmann::json payload = nlohmann::json::parse(payload_json, nullptr, false);
  if (!payload.is_array()) return std::nullopt;
  std::vector<DeepLinkUrl> links;
  for (const auto& element : payload) {
    if (!element.is_string()) return std::nullopt;
    auto link = parse_url(element.get<std::string>());
    if (!link) return std::nullopt;
    links.push_back(std::move(*link));
  }
  return links;
}

}  // namespace zyq::shell
