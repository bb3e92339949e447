#include "net/transfer.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string>
#include <string_view>

#include "net/loggable_address.h"
#include "text/ascii_case.h"

namespace zyq::net::detail {
namespace {

constexpr long kMaxRedirects = 10;

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view strip_line_end(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A token as HTTP defines it for methods and header names.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::ranges::all_of(text, [](char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A header value must not be able to end its line and start another header.
bool is_safe_header_value(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Keeps the list whole when libcurl runs out of memory.
bool append_line(curl_slist*& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list, line.c_str());
  if (longer == nullptr) return false;
  list = longer;
  return true;
}

bool has_header(const HttpRequest& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const auto& header) { return text::ascii_iequals(header.first, name); });
}

// libcurl would guess "http" for an address without a scheme; a caller's
// address must say what it means.
std::expected<void, HttpError> check_scheme(std::string_view url) {
  const auto scheme = url_scheme(url);
  if (!scheme) {
    return std::unexpected(HttpError{HttpError::Kind::InvalidRequest,
                                     "the address \"" + loggable_address(url) + "\" does not start with http:// or https://"});
  }
  if (*scheme != "http" && *scheme != "https") {
    return std::unexpected(
        HttpError{HttpError::Kind::UnsupportedScheme,
                  "the scheme \"" + std::string(url.substr(0, scheme->size())) + "\" is not supported"});
  }
  return {};
}

bool is_https(std::string_view url) { return url_scheme(url) == "https"; }

std::optional<std::uint64_t> parse_length(std::string_view text) {
  std::uint64_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The body length the final response states exactly, if it states one.
std::optional<std::uint64_t> announced_length(const HttpHeaders& headers) {
  if (find_header(headers, "Transfer-Encoding")) return std::nullopt;
  const auto value = find_header(headers, "Content-Length");
  if (!value) return std::nullopt;
  return parse_length(*value);
}

// libcurl follows any 3xx response that names a Location, so its headers are
// not the final ones; neither are those of an informational 1xx response.
bool is_interim(const HttpResponse& response) {
  if (response.status < 200) return true;
  return response.status >= 300 && response.status < 400 && find_header(response.headers, "Location").has_value();
}

void start_response(Transfer& transfer, std::string_view status_line) {
  transfer.response.headers.clear();
  transfer.response.body.clear();
  transfer.response.reason.clear();
  transfer.response.status = 0;
  transfer.reading_head = true;
  transfer.head_done = false;
  transfer.received = 0;

  // "HTTP/1.1 404 Not Found"; HTTP/2 sends no reason phrase.
  const auto first_space = status_line.find(' ');
  if (first_space == std::string_view::npos) return;
  auto rest = status_line.substr(first_space + 1);
  const auto code_end = rest.find(' ');
  const auto code = rest.substr(0, code_end);
  long status = 0;
  if (std::from_chars(code.data(), code.data() + code.size(), status).ec == std::errc()) {
    transfer.response.status = status;
  }
  if (code_end != std::string_view::npos) transfer.response.reason = std::string(trim_blanks(rest.substr(code_end + 1)));
}

// Whether the redirect that the response asks for may be followed, noting
// the address it leads to when it may.
bool may_follow(Transfer& transfer) {
  if (!transfer.same_origin_only) return true;
  const auto location = find_header(transfer.response.headers, "Location");
  if (!location || !transfer.origin) return false;
  auto next = resolve_reference(transfer.address, *location);
  if (!next || url_origin(*next) != transfer.origin) return false;
  transfer.address = std::move(*next);
  return true;
}

// Returning anything but the line's length makes libcurl abort the transfer.
std::size_t end_of_head(Transfer& transfer, std::size_t length) {
  transfer.reading_head = false;
  bool refused_redirect = false;
  if (is_interim(transfer.response)) {
    if (transfer.response.status < 200 || may_follow(transfer)) return length;
    refused_redirect = true;
  }
  transfer.head_done = true;
  transfer.announced_length = announced_length(transfer.response.headers);
  // Ending the transfer here keeps libcurl from following the redirect.
  if (transfer.mode == BodyMode::Skip || refused_redirect) {
    transfer.stopped_after_head = true;
    return 0;
  }
  if (transfer.mode == BodyMode::Stream && transfer.handlers->on_head &&
      transfer.handlers->on_head(transfer.response) == AfterHead::Stop) {
    transfer.stopped_after_head = true;
    return 0;
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view raw(data, length);

  if (raw.starts_with("HTTP/")) {
    start_response(transfer, strip_line_end(raw));
    return length;
  }
  // Trailers after a chunked body are not part of the head.
  if (!transfer.reading_head) return length;

  const auto line = strip_line_end(raw);
  if (line.empty()) return end_of_head(transfer, length);

  auto& headers = transfer.response.headers;
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    // An obsolete folded continuation of the previous header's value.
    headers.back().second += ' ';
    headers.back().second += trim_blanks(line);
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The body of a redirect or an informational response is not the caller's.
  if (!transfer.head_done || length == 0) return length;

  transfer.received += length;
  const std::string_view chunk(data, length);
  switch (transfer.mode) {
    case BodyMode::Keep:
      if (transfer.max_body_bytes && transfer.received > *transfer.max_body_bytes) {
        transfer.too_large = true;
        return 0;
      }
      transfer.response.body.append(chunk);
      return length;
    case BodyMode::Stream:
      if (transfer.handlers->on_chunk &&
          !transfer.handlers->on_chunk(chunk, transfer.received, transfer.announced_length)) {
        transfer.cancelled = true;
        return 0;
      }
      return length;
    case BodyMode::Skip:
      return 0;
  }
  return 0;
}

HttpError::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpError::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return HttpError::Kind::Connect;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpError::Kind::UnsupportedScheme;
    case CURLE_URL_MALFORMAT:
      return HttpError::Kind::InvalidRequest;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpError::Kind::TooLarge;
    default:
      return HttpError::Kind::Other;
  }
}

std::chrono::milliseconds at_least_one_ms(std::chrono::milliseconds limit) {
  // libcurl reads a limit of zero as "no limit".
  return std::max(limit, std::chrono::milliseconds(1));
}

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::uint64_t> body_cap(const HttpRequest& request, const ClientOptions& options) {
  return request.max_body_bytes ? request.max_body_bytes : options.max_body_bytes;
}

HttpError multi_error(CURLMcode code) {
  return HttpError{HttpError::Kind::Other, std::string("the HTTP client failed: ") + curl_multi_strerror(code)};
}

std::expected<void, HttpError> configure(CURL* handle, const HttpRequest& request, const ClientOptions& options,
                                         Transfer& transfer) {
  if (auto scheme = check_scheme(request.url); !scheme) return scheme;
  if (!is_token(request.method)) {
    return std::unexpected(
        HttpError{HttpError::Kind::InvalidRequest, "\"" + request.method + "\" is not a request method"});
  }
  bool lines_ok = true;
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || !is_safe_header_value(value)) {
      return std::unexpected(
          HttpError{HttpError::Kind::InvalidRequest, "the header \"" + name + "\" is malformed"});
    }
    lines_ok = lines_ok && append_line(transfer.header_list, value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise add headers of its own that the caller never asked for.
  if (!has_header(request, "Expect")) lines_ok = lines_ok && append_line(transfer.header_list, "Expect:");
  if (!has_header(request, "Content-Type")) lines_ok = lines_ok && append_line(transfer.header_list, "Content-Type:");
  if (!lines_ok) return std::unexpected(HttpError{HttpError::Kind::Other, "out of memory for the request headers"});

  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
  };

  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A request that began over https stays there: a redirect to plain http
  // would hand what TLS protects (the body, a signature's integrity, cookies)
  // to anyone on the path.
  set(CURLOPT_REDIR_PROTOCOLS_STR, is_https(request.url) ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  if (request.redirects == Redirects::SameOrigin) {
    transfer.same_origin_only = true;
    transfer.origin = url_origin(request.url);
    transfer.address = request.url;
  }
  set(CURLOPT_MAXREDIRS, kMaxRedirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Limits must not rely on signals: requests run on several threads.
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  const auto total = request.timeout ? std::optional(request.timeout) : options.total_timeout;
  set(CURLOPT_TIMEOUT_MS, total ? static_cast<long>(at_least_one_ms(*total).count()) : 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS,
      options.connect_timeout ? static_cast<long>(at_least_one_ms(*options.connect_timeout).count()) : 0L);
  if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
  if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());

  if (request.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method == "GET" && request.body.empty()) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.method == "POST" || !request.body.empty()) {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      set(CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    }
  }
  set(CURLOPT_HTTPHEADER, transfer.header_list);

  set(CURLOPT_ERRORBUFFER, transfer.error_text.data());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));

  if (rc != CURLE_OK) {
    return std::unexpected(HttpError{HttpError::Kind::Other,
                                     std::string("the HTTP client could not be set up: ") + curl_easy_strerror(rc)});
  }
  return {};
}

std::expected<HttpResponse, HttpError> conclude(CURL* handle, CURLcode code, Transfer& transfer) {
  if (transfer.too_large) {
    return std::unexpected(HttpError{
        HttpError::Kind::TooLarge,
        "the response body is larger than the limit of " + std::to_string(transfer.max_body_bytes.value_or(0)) + " bytes"});
  }
  if (transfer.cancelled) return std::unexpected(HttpError{HttpError::Kind::Cancelled, "the download was cancelled"});
  if (code != CURLE_OK && !transfer.stopped_after_head) {
    // libcurl's own text may quote an address it was given, a proxy's with
    // its password included.
    const std::string_view detail(transfer.error_text.data());
    return std::unexpected(HttpError{kind_of(code), detail.empty() ? curl_easy_strerror(code) : loggable_text(detail)});
  }

  HttpResponse response = std::move(transfer.response);
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status != 0) response.status = status;
  const char* effective_url = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK && effective_url != nullptr) {
    response.effective_url = effective_url;
  }
  return response;
}

}  // namespace zyq::net::detail
