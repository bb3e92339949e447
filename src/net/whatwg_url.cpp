#include "net/whatwg_url.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

namespace zyq::net {

namespace {

// The parser walks code points; the end of the input reads as kEnd.
constexpr char32_t kEnd = 0xFFFFFFFF;

// --- code points and percent-encoding --------------------------------------

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
int hex_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

// Which code points a part of the URL writes as %XX. Every set holds the C0
// controls and everything above "~".
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  const auto any_of = [c](std::u32string_view list) { return list.find(c) != std::u32string_view::npos; };
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return any_of(U" \"<>`");
    case EncodeSet::Query:
      return any_of(U" \"#<>");
    case EncodeSet::SpecialQuery:
      return any_of(U" \"#<>'");
    case EncodeSet::Path:
      return any_of(U" \"#<>?^`{}");
    case EncodeSet::Userinfo:
      return any_of(U" \"#<>?^`{}/:;=@[\\]|");
  }
  return true;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  for (unsigned char byte : bytes) {
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
}

std::string encoded(std::u32string_view text, EncodeSet set) {
  std::string out;
  for (char32_t c : text) append_encoded(out, c, set);
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

// Strict UTF-8 to code points; nothing for a malformed sequence.
std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  gsize i = 0;
  while (i < text.size()) {
    if (text[i] == '\0') {
      out.push_back(0);
      ++i;
      continue;
    }
    const char* at = text.data() + i;
    const gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(text.size() - i));
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) return std::nullopt;
    out.push_back(c);
    i += static_cast<std::size_t>(g_utf8_next_char(at) - at);
  }
  return out;
}

// --- hosts -------------------------------------------------------------------

bool is_forbidden_host_code_point(char32_t c) {
  return c == 0 || std::u32string_view(U"\t\n\r #/:<>?@[\\]^|").find(c) != std::u32string_view::npos;
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : kEnd; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // The last 32 bits written as a dotted IPv4 address.
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) return std::nullopt;
          ++p;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          const unsigned number = at(p) - '0';
          if (!ipv4_piece) ipv4_piece = number;
          else if (*ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    char piece[8];
    g_snprintf(piece, sizeof piece, "%x", address[i]);
    out += piece;
    if (i != 7) out += ":";
  }
  return out + "]";
}

// One dotted part of an IPv4 address: decimal, "0x" hexadecimal or
// leading-zero octal. Values are capped well above what any part may hold.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const bool digit = radix == 16 ? is_ascii_hex(static_cast<unsigned char>(c))
                                   : c >= '0' && c < static_cast<char>('0' + radix);
    if (!digit) return std::nullopt;
    value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(hex_value(static_cast<unsigned char>(c))),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return c >= '0' && c <= '9'; })) return true;
  return (last.starts_with("0x") || last.starts_with("0X")) &&
         std::ranges::all_of(last.substr(2), [](char c) { return is_ascii_hex(static_cast<unsigned char>(c)); });
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

bool starts_with_punycode_prefix(std::string_view label) {
  return label.size() >= 4 && g_ascii_strncasecmp(label.data(), "xn--", 4) == 0;
}

// A label written in punycode must stand for a name that is not plain ASCII
// and that converts back to the same label; else it is not a name at all.
bool punycode_label_valid(const std::string& label) {
  GCharPtr unicode(g_hostname_to_unicode(label.c_str()));
  if (!unicode || g_str_is_ascii(unicode.get())) return false;
  GCharPtr back(g_hostname_to_ascii(unicode.get()));
  return back && label == back.get();
}

// One label in its ASCII form: plain ASCII in lower case, anything else in
// punycode through GLib's IDNA conversion.
std::optional<std::string> label_to_ascii(std::string_view label) {
  std::string text(label);
  if (g_str_is_ascii(text.c_str()) && !starts_with_punycode_prefix(text)) {
    std::ranges::transform(text, text.begin(), [](char c) { return g_ascii_tolower(c); });
    return text;
  }
  GCharPtr converted(g_hostname_to_ascii(text.c_str()));
  if (!converted) return std::nullopt;
  std::string ascii = converted.get();
  for (std::string_view part : split_dots(ascii)) {
    if (starts_with_punycode_prefix(part) && !punycode_label_valid(std::string(part))) return std::nullopt;
  }
  return ascii;
}

// The domain of an http(s), ws(s), ftp or file URL in its ASCII form, label
// by label, so that empty labels and a final dot stay as written.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  // The full stops of other scripts separate labels too.
  std::string text = domain;
  for (std::string_view stop : {"\u3002", "\uFF0E", "\uFF61"}) {
    for (std::size_t at = text.find(stop); at != std::string::npos; at = text.find(stop, at + 1))
      text.replace(at, stop.size(), ".");
  }
  std::string ascii;
  bool first = true;
  for (std::string_view label : split_dots(text)) {
    auto converted = label_to_ascii(label);
    if (!converted) return std::nullopt;
    if (!first) ascii += ".";
    ascii += *converted;
    first = false;
  }
  if (ascii.empty()) return std::nullopt;
  if (std::ranges::any_of(ascii, [](char c) { return is_forbidden_domain_code_point(static_cast<unsigned char>(c)); }))
    return std::nullopt;
  return ascii;
}

}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto hex = [&](std::size_t at) { return is_ascii_hex(static_cast<unsigned char>(bytes[at])); };
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex(i + 1) && hex(i + 2)) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(bytes[i + 2]))));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

namespace {

enum class HostKind { Special, Opaque };

// The host as the URL writes it, or nothing when the rules refuse it.
std::optional<std::string> parse_host(std::u32string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (kind == HostKind::Opaque) {
    // Kept as written, percent-escapes included; only controls and what lies
    // beyond ASCII are percent-encoded.
    if (std::ranges::any_of(input, is_forbidden_host_code_point)) return std::nullopt;
    return encoded(input, EncodeSet::C0Control);
  }
  const std::string decoded = percent_decode(utf8(input));
  if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr) ||
      decoded.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  auto ascii = domain_to_ascii(decoded);
  if (!ascii) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- the URL -------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

bool is_windows_drive_letter(std::u32string_view text, bool normalized) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || (!normalized && text[1] == '|'));
}

bool equals_ascii_case_insensitive(std::u32string_view text, std::u32string_view lower) {
  return text.size() == lower.size() &&
         std::ranges::equal(text, lower, [](char32_t a, char32_t b) { return ascii_lower(a) == b; });
}

bool is_single_dot(std::u32string_view segment) {
  return segment == U"." || equals_ascii_case_insensitive(segment, U"%2e");
}

bool is_double_dot(std::u32string_view segment) {
  return segment == U".." || equals_ascii_case_insensitive(segment, U".%2e") ||
         equals_ascii_case_insensitive(segment, U"%2e.") || equals_ascii_case_insensitive(segment, U"%2e%2e");
}

void shorten_path(WhatwgUrl& url) {
  if (url.scheme == "file" && url.segments.size() == 1) {
    auto first = decode_utf8(url.segments[0]);
    if (first && is_windows_drive_letter(*first, true)) return;
  }
  if (!url.segments.empty()) url.segments.pop_back();
}

enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// Leading and trailing controls and spaces go, and so do tabs and newlines
// anywhere.
std::u32string clean_input(std::u32string input) {
  const auto is_c0_or_space = [](char32_t c) { return c <= 0x20; };
  while (!input.empty() && is_c0_or_space(input.back())) input.pop_back();
  const auto first = std::ranges::find_if_not(input, is_c0_or_space);
  input.erase(input.begin(), first);
  std::erase_if(input, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
  return input;
}

std::optional<WhatwgUrl> run_parser(std::u32string_view input) {
  WhatwgUrl url;
  State state = State::SchemeStart;
  std::u32string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto special = [&] { return is_special(url.scheme); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = p < static_cast<std::ptrdiff_t>(input.size()) ? input[static_cast<std::size_t>(p)] : kEnd;
    const std::u32string_view rest =
        c == kEnd ? std::u32string_view() : input.substr(static_cast<std::size_t>(p) + 1);
    const bool special_backslash = c == '\\' && special();

    switch (state) {
      case State::SchemeStart:
        // Without a base URL, a URL must begin with its scheme.
        if (!is_ascii_alpha(c)) return std::nullopt;
        buffer.push_back(ascii_lower(c));
        state = State::Scheme;
        break;

      case State::Scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (rest.starts_with(U"/")) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && rest.starts_with(U"/")) ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special() ? HostKind::Special : HostKind::Opaque);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || special_backslash) {
          --p;
          if (special() && buffer.empty()) return std::nullopt;
          url.host = parse_host(buffer, special() ? HostKind::Special : HostKind::Opaque);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEnd || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (!buffer.empty()) {
            unsigned long port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer, false)) {
            // The buffer is the path's first segment, not a host.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            url.host = parse_host(buffer, HostKind::Special);
            if (!url.host) return std::nullopt;
            if (*url.host == "localhost") url.host = "";
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEnd) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEnd || c == '/' || special_backslash || c == '?' || c == '#') {
          const bool slash = c == '/' || special_backslash;
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.segments.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url.segments.emplace_back();
          } else {
            if (url.scheme == "file" && url.segments.empty() && is_windows_drive_letter(buffer, false)) buffer[1] = ':';
            url.segments.push_back(encoded(buffer, EncodeSet::Path));
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::OpaquePath:
        if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is escaped, so that
          // writing the URL out and reading it again keeps it.
          url.opaque += rest.starts_with(U"?") || rest.starts_with(U"#") ? "%20" : " ";
        } else if (c != kEnd) {
          append_encoded(url.opaque, c, EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == kEnd || c == '#') {
          *url.query += encoded(buffer, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEnd) append_encoded(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    if (c == kEnd && p >= static_cast<std::ptrdiff_t>(input.size())) break;
  }
  return url;
}

}  // namespace

std::optional<WhatwgUrl> parse_whatwg_url(std::string_view text) {
  auto input = decode_utf8(text);
  if (!input) return std::nullopt;
  return run_parser(clean_input(std::move(*input)));
}

std::string serialize_whatwg_url(const WhatwgUrl& url) {
  std::string out = url.scheme + ":";
  if (url.host) {
    out += "//";
    if (!url.username.empty() || !url.password.empty()) {
      out += url.username;
      if (!url.password.empty()) out += ":" + url.password;
      out += "@";
    }
    out += *url.host;
    if (url.port) out += ":" + std::to_string(*url.port);
  }
  if (url.opaque_path) {
    out += url.opaque;
  } else {
    // Without a host, a path that begins with an empty segment would read
    // back as a host.
    if (!url.host && url.segments.size() > 1 && url.segments[0].empty()) out += "/.";
    for (const auto& segment : url.segments) out += "/" + segment;
  }
  if (url.query) out += "?" + *url.query;
  if (url.fragment) out += "#" + *url.fragment;
  return out;
}

}  // namespace zyq::net
