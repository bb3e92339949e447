#include "net/url_origin.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace zyq::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

UrlHandle parsed(std::string_view address) {
  UrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return text;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

std::optional<UrlOrigin> url_origin(std::string_view address) {
  const UrlHandle url = parsed(address);
  if (!url) return std::nullopt;
  auto scheme = part(url.get(), CURLUPART_SCHEME);
  auto host = part(url.get(), CURLUPART_HOST);
  auto port = part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{lower(std::move(*scheme)), lower(std::move(*host)), std::move(*port)};
}

std::optional<std::string> url_scheme(std::string_view address) {
  const auto end = address.find("://");
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const std::string_view scheme = address.substr(0, end);
  if (!is_alpha(scheme.front()) || !std::ranges::all_of(scheme, is_scheme_char)) return std::nullopt;
  return lower(std::string(scheme));
}

std::optional<std::string> url_host(std::string_view address) {
  const UrlHandle url = parsed(address);
  if (!url) return std::nullopt;
  auto host = part(url.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::nullopt;
  return host;
}

std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  const UrlHandle url = parsed(base);
  if (!url) return std::nullopt;
  // Setting an address on a handle that holds one reads it relative to it,
  // as the client reads a Location it follows.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(reference).c_str(), CURLU_URLENCODE | CURLU_ALLOW_SPACE) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  return part(url.get(), CURLUPART_URL);
}

}  // namespace zyq::net
