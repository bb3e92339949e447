// URLs read by the WHATWG URL rules, the rules web browsers follow, so that a
// link means here what it means to the page and the desktop that sent it.
// An address that our own HTTP client fetches is judged by url_origin.h
// instead, the way libcurl reads it: the two readings differ at the edges
// ("http://a\@b/" names host "a" here, host "b" to libcurl), and a check
// must read an address as the program that uses it does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::net {

// A URL as the parser keeps it: its texts already percent-encoded where the
// rules say so, the host in its written form.
struct WhatwgUrl {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  // "example.com", "127.0.0.1", "[::1]", or for schemes other than http(s),
  // ws(s), ftp and file the host exactly as written ("a%20b" stays so);
  // none when the URL has no host at all.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none also when it is the scheme's default
  // A URL such as "mailto:x" has one opaque path text instead of segments.
  bool opaque_path = false;
  std::string opaque;
  std::vector<std::string> segments;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Parses an absolute URL given as UTF-8. Nothing when the rules refuse it,
// for example a relative URL, a bad port, or a host with a space, "<", "^"
// or "|" in it.
std::optional<WhatwgUrl> parse_whatwg_url(std::string_view text);

// The bytes that the "%" and two hexadecimal digits of a URL's text stand
// for; a "%" without two such digits after it stays as it is.
std::string percent_decode(std::string_view bytes);

// The URL written out again, as `href` shows it in a browser.
std::string serialize_whatwg_url(const WhatwgUrl& url);

}  // namespace zyq::net
