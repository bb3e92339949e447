#include "shell/deep_link.h"

#include <glib.h>
#include <nlohmann/json.hpp>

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

// GLib's RFC 3986 parser gives the same host as the WHATWG parser for the
// non-special scheme links this program receives: the authority between
// "//" and the first "/", "?" or "#", kept encoded and in its letter case.
std::optional<DeepLinkUrl> parse_url(const std::string& text) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  DeepLinkUrl link;
  if (const char* host = g_uri_get_host(uri)) link.action = host;
  char* written = g_uri_to_string(uri);
  link.url = written;
  g_free(written);
  g_uri_unref(uri);
  return link;
}

}  // namespace

std::optional<std::vector<DeepLinkUrl>> parse_deep_link_payload(std::string_view payload_json) {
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
