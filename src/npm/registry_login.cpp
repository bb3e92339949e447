#include "npm/registry_login.h"

#include <openssl/evp.h>

#include "net/loggable_address.h"
#include "net/whatwg_url.h"
#include "text/unicode_text.h"

namespace zyq::npm {
namespace {

std::string base64(std::string_view bytes) {
  std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int>(bytes.size()));
  encoded.resize(static_cast<std::size_t>(length));
  return encoded;
}

// npm finds a registry's settings by the host and path of its requests, read
// by the same URL rules, so the scope is built from the parsed URL: the host
// as the rules write it, no default port, a percent-encoded path.
std::string login_scope(const net::WhatwgUrl& url) {
  std::string scope = "//" + url.host.value_or("");
  if (url.port) scope += ":" + std::to_string(*url.port);
  for (const std::string& segment : url.segments) scope += "/" + segment;
  if (!scope.ends_with('/')) scope += '/';
  return scope;
}

}  // namespace

SplitRegistry split_registry_login(std::string_view registry) {
  const std::string_view trimmed = text::trim_white_space(registry);
  SplitRegistry split{net::loggable_address(trimmed), std::nullopt};
  if (split.address == trimmed) return split;
  auto url = net::parse_whatwg_url(trimmed);
  if (!url || !url->host || url->opaque_path || (url->username.empty() && url->password.empty())) return split;
  split.login = RegistryLogin{login_scope(*url), net::percent_decode(url->username), net::percent_decode(url->password)};
  return split;
}

std::string npm_login_config(std::string_view inherited, const RegistryLogin& login) {
  std::string text(inherited);
  if (!text.empty() && !text.ends_with('\n')) text += '\n';
  text += login.scope + ":_auth=" + base64(login.user + ":" + login.password) + "\n";
  return text;
}

}  // namespace zyq::npm
