/*
 * The client's three single-request calls each fill a Transfer with a body mode and hand it to
 * run. run borrows a pooled handle, configures it, performs the transfer on the calling thread and
 * lets conclude turn the outcome into a response or an error. The handle goes back to the pool
 * when run returns, whatever the outcome.
 */
#include "net/http_client.h"

#include "net/handle_pool.h"
#include "net/transfer.h"

namespace zyq::net {
namespace {

HttpResult run(detail::HandlePool& pool, const HttpRequest& request, const ClientOptions& options,
               detail::Transfer& transfer) {
  detail::PooledHandle handle(pool);
  if (handle.get() == nullptr) {
    return std::unexpected(HttpError{HttpError::Kind::Other, "the HTTP client could not start a transfer"});
  }
  // A configuration error returns before perform, and the handle still goes back to the pool
  // through PooledHandle.
  if (auto configured = detail::configure(handle.get(), request, options, transfer); !configured) {
    return std::unexpected(configured.error());
  }
  const CURLcode code = curl_easy_perform(handle.get());
  return detail::conclude(handle.get(), code, transfer);
}

}  // namespace

HttpClient::HttpClient(ClientOptions options)
    : options_(std::move(options)), pool_(std::make_shared<detail::HandlePool>()) {}

HttpResult HttpClient::send(const HttpRequest& request) const {
  detail::Transfer transfer;
  transfer.mode = detail::BodyMode::Keep;
  transfer.max_body_bytes = detail::body_cap(request, options_);
  return run(*pool_, request, options_, transfer);
}

HttpResult HttpClient::send_until_headers(const HttpRequest& request) const {
  detail::Transfer transfer;
  // No body cap is set here, since this call never reads the body.
  transfer.mode = detail::BodyMode::Skip;
  return run(*pool_, request, options_, transfer);
}

HttpResult HttpClient::download(const HttpRequest& request, const DownloadHandlers& handlers) const {
  detail::Transfer transfer;
  transfer.mode = detail::BodyMode::Stream;
  transfer.handlers = &handlers;
  return run(*pool_, request, options_, transfer);
}

}  // namespace zyq::net
