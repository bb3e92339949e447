// Many requests over one curl multi handle, a bounded number at a time.
#include <algorithm>
#include <memory>
#include <optional>

#include "net/handle_pool.h"
#include "net/http_client.h"
#include "net/transfer.h"

namespace zyq::net {
namespace {

// Lets unique_ptr free the multi handle with curl_multi_cleanup when send_all returns, whichever
// way it leaves.
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// One transfer on the multi handle; its Transfer is held by pointer, so its address does not
// change when running grows or erases entries, and index places its result in request order.
struct Running {
  CURL* handle = nullptr;
  std::unique_ptr<detail::Transfer> transfer;
  std::size_t index = 0;
};

// The request as it starts now: its time limit cut to end by the deadline.
// None when the deadline has passed.
std::optional<HttpRequest> within_deadline(const HttpRequest& request, const ClientOptions& options,
                                           std::optional<std::chrono::steady_clock::time_point> deadline) {
  if (!deadline) return request;
  // Rounded up, so 0.4 ms left counts as 1 ms and the request still starts; only zero or less
  // refuses it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
  if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
  HttpRequest cut = request;
  // Example: a 30 s limit with 5 s left gives 5 s; with neither a request nor a client limit, the
  // time left itself becomes the limit.
  const auto own = request.timeout ? request.timeout : options.total_timeout;
  cut.timeout = own ? std::min(*own, left) : left;
  return cut;
}

}  // namespace

std::vector<HttpResult> HttpClient::send_all(std::span<const HttpRequest> requests, const FanOutLimits& limits) const {
  std::vector<std::optional<HttpResult>> results(requests.size());
  // A max_in_flight of zero is treated as one.
  const std::size_t bound = std::max<std::size_t>(limits.max_in_flight, 1);

  detail::ensure_curl_initialised();
  // A failed multi init is not reported here: start_more then fails each request in turn, and
  // running stays empty.
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  std::vector<Running> running;
  std::size_t next = 0;

  // The multi handle must let go of an easy handle before the pool resets it.
  const auto release = [&](Running& transfer) {
    curl_multi_remove_handle(multi.get(), transfer.handle);
    pool_->put_back(transfer.handle);
  };

  const auto start_more = [&] {
    while (running.size() < bound && next < requests.size()) {
      // next advances even when a request fails to start, so each request is tried exactly once.
      const std::size_t index = next++;
      if (!multi) {
        results[index] = std::unexpected(HttpError{HttpError::Kind::Other, "the HTTP client could not start"});
        continue;
      }
      const std::optional<HttpRequest> request = within_deadline(requests[index], options_, limits.deadline);
      if (!request) {
        results[index] = std::unexpected(HttpError{HttpError::Kind::Timeout, "the time for these requests ran out"});
        continue;
      }
      Running transfer{pool_->take(), std::make_unique<detail::Transfer>(), index};
      if (transfer.handle == nullptr) {
        results[index] = std::unexpected(HttpError{HttpError::Kind::Other, "the HTTP client could not start a transfer"});
        continue;
      }
      transfer.transfer->max_body_bytes = detail::body_cap(*request, options_);
      if (auto configured = detail::configure(transfer.handle, *request, options_, *transfer.transfer);
          !configured) {
        results[index] = std::unexpected(configured.error());
        // This handle never joined the multi handle, so it goes straight back to the pool.
        pool_->put_back(transfer.handle);
        continue;
      }
      if (const CURLMcode added = curl_multi_add_handle(multi.get(), transfer.handle); added != CURLM_OK) {
        results[index] = std::unexpected(detail::multi_error(added));
        pool_->put_back(transfer.handle);
        continue;
      }
      running.push_back(std::move(transfer));
    }
  };

  start_more();
  while (!running.empty()) {
    int still_running = 0;
    // A failing perform fails every running transfer with the same error; start_more then tries
    // the remaining requests, which may fail the same way.
    if (const CURLMcode performed = curl_multi_perform(multi.get(), &still_running); performed != CURLM_OK) {
      for (auto& transfer : running) {
        results[transfer.index] = std::unexpected(detail::multi_error(performed));
        release(transfer);
      }
      running.clear();
      start_more();
      continue;
    }

    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      const auto done = std::ranges::find(running, message->easy_handle, &Running::handle);
      // A finished handle not found in running is skipped.
      if (done == running.end()) continue;
      results[done->index] = detail::conclude(done->handle, message->data.result, *done->transfer);
      release(*done);
      running.erase(done);
    }

    start_more();
    // Waits up to one second for activity before the next perform.
    if (!running.empty()) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  }

  std::vector<HttpResult> ordered;
  ordered.reserve(results.size());
  // Every slot is filled by now: each index either failed in start_more or joined running, and the
  // loop ends only once each running transfer has concluded or failed.
  for (auto& result : results) ordered.push_back(std::move(*result));
  return ordered;
}

}  // namespace zyq::net
