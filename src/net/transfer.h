// The state of one transfer on a libcurl easy handle, shared by the single
// requests and the fan-out of HttpClient.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "net/client_options.h"
#include "net/http_client.h"
#include "net/http_error.h"
#include "net/http_request.h"
#include "net/http_response.h"
#include "net/url_origin.h"

namespace zyq::net::detail {

// What becomes of the final response's body.
enum class BodyMode { Keep, Stream, Skip };

// libcurl holds pointers into it while the transfer runs, so it never moves.
struct Transfer {
  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { curl_slist_free_all(header_list); }

  BodyMode mode = BodyMode::Keep;
  std::optional<std::uint64_t> max_body_bytes;
  const DownloadHandlers* handlers = nullptr;

  HttpResponse response;
  // Header lines belong to a response whose status line has been seen.
  bool reading_head = false;
  // The final response's headers are complete; body bytes count from here.
  bool head_done = false;
  bool stopped_after_head = false;
  bool too_large = false;
  bool cancelled = false;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> announced_length;

  // For a request that follows redirects only within its origin: that
  // origin (none when it did not read, so no redirect is followed) and the
  // address of the response being read, against which a Location reads.
  bool same_origin_only = false;
  std::optional<UrlOrigin> origin;
  std::string address;

  curl_slist* header_list = nullptr;
  std::array<char, CURL_ERROR_SIZE> error_text{};
};

// libcurl's process-wide set-up, done once whichever thread comes first.
void ensure_curl_initialised();

// The cap on a body kept in memory: the request's own, else the client's.
std::optional<std::uint64_t> body_cap(const HttpRequest& request, const ClientOptions& options);

// A failure of a curl multi handle itself.
HttpError multi_error(CURLMcode code);

// Sets every option of the handle for the request.
std::expected<void, HttpError> configure(CURL* handle, const HttpRequest& request, const ClientOptions& options,
                                         Transfer& transfer);

// Turns the finished transfer into the caller's result.
std::expected<HttpResponse, HttpError> conclude(CURL* handle, CURLcode code, Transfer& transfer);

}  // namespace zyq::net::detail
