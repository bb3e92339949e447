/*
 * Runs one catalog request under a shared deadline and a body cap. fetch_bounded clips the
 * request's limit with clipped_limit and collects the body through handlers that set flags. A
 * failed download becomes a FetchFailure whose stage says whether the headers arrived, and
 * blame_deadline relabels time-outs that the deadline caused.
 */
#include "catalog/bounded_fetch.h"

#include <algorithm>

#include "net/reason_phrase.h"

namespace zyq::catalog {

std::string status_text(long status) {
  std::string text = std::to_string(status);
  // A code with no standard phrase, such as 599, gives just "599".
  if (const std::string_view phrase = net::standard_reason_phrase(status); !phrase.empty()) {
    text += ' ';
    text += phrase;
  }
  return text;
}

std::chrono::milliseconds clipped_limit(std::chrono::milliseconds own, Deadline deadline) {
  // Rounded up so that a fraction of a millisecond is not taken for nothing left; a passed
  // deadline gives a negative value, which the clamp makes zero. Example: 12345.2 ms left with own
  // 30000 ms gives 12346 ms.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds::zero(), own);
}

net::HttpError deadline_error() {
  return net::HttpError{net::HttpError::Kind::Timeout, "the catalog load ran out of time"};
}

net::HttpError blame_deadline(net::HttpError error, Deadline deadline) {
  if (error.kind == net::HttpError::Kind::Timeout && std::chrono::steady_clock::now() >= deadline) {
    return deadline_error();
  }
  return error;
}

std::expected<net::HttpResponse, FetchFailure> fetch_bounded(const net::HttpClient& client,
                                                             net::HttpRequest request, std::uint64_t max_body_bytes,
                                                             Deadline deadline) {
  // Without a request limit or a client limit, one hour serves as the own limit before clipping.
  const auto own = request.timeout.value_or(client.options().total_timeout.value_or(std::chrono::hours(1)));
  const auto limit = clipped_limit(own, deadline);
  if (limit <= std::chrono::milliseconds::zero()) {
    return std::unexpected(FetchFailure{FetchFailure::Stage::Send, deadline_error()});
  }
  request.timeout = limit;

  bool head_seen = false;
  bool too_large = false;
  std::string body;

  net::DownloadHandlers handlers;
  handlers.on_head = [&](const net::HttpResponse& head) {
    head_seen = true;
    // A head outside 2xx stops the download, so such a response comes back with no body read.
    return is_success(head.status) ? net::AfterHead::ReadBody : net::AfterHead::Stop;
  };
  handlers.on_chunk = [&](std::string_view chunk, std::uint64_t received, std::optional<std::uint64_t> announced) {
    // Past the cap the download is aborted, and too_large tells that abort apart from a network
    // failure.
    if (received > max_body_bytes) {
      too_large = true;
      return false;
    }
    // One allocation for the whole body when its length is announced and allowed.
    if (body.empty() && announced && *announced <= max_body_bytes) body.reserve(*announced);
    body.append(chunk);
    return true;
  };

  net::HttpResult result = client.download(request, handlers);
  if (!result) {
    net::HttpError error = std::move(result.error());
    if (too_large) {
      error = net::HttpError{net::HttpError::Kind::TooLarge,
                             "the body is larger than " + std::to_string(max_body_bytes) + " bytes"};
    } else {
      error = blame_deadline(std::move(error), deadline);
    }
    const auto stage = head_seen ? FetchFailure::Stage::Body : FetchFailure::Stage::Send;
    return std::unexpected(FetchFailure{stage, std::move(error)});
  }
  // The collected chunks become the body; after a stopped head outside 2xx it stays empty.
  result->body = std::move(body);
  return std::move(*result);
}

}  // namespace zyq::catalog
