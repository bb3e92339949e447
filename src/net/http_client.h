// An HTTP client on libcurl: limits, streaming downloads, bounded fan-out.
//
// Every request goes over http or https only (redirects included, and a
// request that began over https is never redirected to http), verifies TLS
// peers, follows up to ten redirects and takes its proxy from the usual
// environment variables (http_proxy, https_proxy, ALL_PROXY, no_proxy).
//
// Copies of a client share its idle connections; a client may be used from
// several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "net/client_options.h"
#include "net/http_error.h"
#include "net/http_request.h"
#include "net/http_response.h"

namespace zyq::net {

namespace detail {
class HandlePool;
}

enum class AfterHead { ReadBody, Stop };

struct DownloadHandlers {
  // Called once, when the final response's status line and headers are in and
  // before any chunk. Stop ends the transfer there and the download returns
  // that response without a body. Left empty, the body is always read.
  std::function<AfterHead(const HttpResponse& head)> on_head;
  // Called for every chunk of the body as it arrives, with the bytes received
  // so far (this chunk included) and the length the response announced.
  // Returning false cancels the download.
  std::function<bool(std::string_view chunk, std::uint64_t received, std::optional<std::uint64_t> total)>
      on_chunk;
};

using HttpResult = std::expected<HttpResponse, HttpError>;

struct FanOutLimits {
  // Transfers open at once (at least one). A finished transfer makes room
  // for the next request at once.
  std::size_t max_in_flight = 1;
  // When set, no request starts after it (those fail as timed out without
  // being sent) and the time limit of each one that starts is cut to end by
  // it, so the whole fan-out is over then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});

  const ClientOptions& options() const { return options_; }

  // Sends the request and keeps the whole body, up to the client's cap.
  HttpResult send(const HttpRequest& request) const;

  // Sends the request and returns as soon as the final response's status line
  // and headers have arrived; the body is never read.
  HttpResult send_until_headers(const HttpRequest& request) const;

  // Sends the request and streams the body to the handlers instead of keeping it.
  HttpResult download(const HttpRequest& request, const DownloadHandlers& handlers) const;

  // Sends every request over one curl multi handle within the limits and
  // returns the results in the order of the requests.
  std::vector<HttpResult> send_all(std::span<const HttpRequest> requests, const FanOutLimits& limits) const;
  std::vector<HttpResult> send_all(std::span<const HttpRequest> requests, std::size_t max_in_flight) const {
    return send_all(requests, FanOutLimits{.max_in_flight = max_in_flight});
  }

 private:
  friend class RequestSequence;

  ClientOptions options_;
  std::shared_ptr<detail::HandlePool> pool_;
};

}  // namespace zyq::net
