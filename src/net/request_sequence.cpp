#include "net/request_sequence.h"

#include "net/handle_pool.h"
#include "net/transfer.h"

namespace zyq::net {

RequestSequence::RequestSequence(const HttpClient& client) : options_(client.options_), pool_(client.pool_) {
  detail::ensure_curl_initialised();
  multi_ = curl_multi_init();
}

RequestSequence::~RequestSequence() {
  drop();
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
}

void RequestSequence::drop() {
  early_.reset();
  if (handle_ == nullptr) return;
  // The multi handle must let go of an easy handle before the pool resets it.
  curl_multi_remove_handle(multi_, handle_);
  pool_->put_back(handle_);
  handle_ = nullptr;
  transfer_.reset();
}

void RequestSequence::start(const HttpRequest& request) {
  drop();
  if (multi_ == nullptr) {
    early_ = std::unexpected(HttpError{HttpError::Kind::Other, "the HTTP client could not start"});
    return;
  }
  CURL* handle = pool_->take();
  if (handle == nullptr) {
    early_ = std::unexpected(HttpError{HttpError::Kind::Other, "the HTTP client could not start a transfer"});
    return;
  }
  transfer_ = std::make_unique<detail::Transfer>();
  transfer_->max_body_bytes = detail::body_cap(request, options_);
  if (auto configured = detail::configure(handle, request, options_, *transfer_); !configured) {
    early_ = std::unexpected(configured.error());
    pool_->put_back(handle);
    return;
  }
  if (const CURLMcode added = curl_multi_add_handle(multi_, handle); added != CURLM_OK) {
    early_ = std::unexpected(detail::multi_error(added));
    pool_->put_back(handle);
    return;
  }
  handle_ = handle;
  // Sends what can go out now; the rest waits for finish().
  int running = 0;
  curl_multi_perform(multi_, &running);
}

HttpResult RequestSequence::finish() {
  if (early_) {
    HttpResult result = std::move(*early_);
    early_.reset();
    return result;
  }
  if (handle_ == nullptr) return std::unexpected(HttpError{HttpError::Kind::Other, "no request was started"});

  for (;;) {
    int running = 0;
    if (const CURLMcode performed = curl_multi_perform(multi_, &running); performed != CURLM_OK) {
      drop();
      return std::unexpected(detail::multi_error(performed));
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != handle_) continue;
      HttpResult result = detail::conclude(handle_, message->data.result, *transfer_);
      drop();
      return result;
    }
    curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

}  // namespace zyq::net
