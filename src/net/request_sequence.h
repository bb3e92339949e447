// Requests sent one after another, each of which may be started before the
// caller is done with the reply to the one before, on one thread.
#pragma once

#include <memory>
#include <optional>

#include <curl/curl.h>

#include "net/http_client.h"

namespace zyq::net {

namespace detail {
struct Transfer;
}

// The next request goes out while the caller still works on the last reply:
// start() sends what it can without waiting (on a kept-alive connection, the
// whole request), finish() waits for the reply. The sequence keeps its own
// connections for as long as it lives; bodies are kept whole, up to the
// request's cap or the client's. Not for use from several threads at once.
class RequestSequence {
 public:
  explicit RequestSequence(const HttpClient& client);
  // A request still running is dropped unfinished.
  ~RequestSequence();
  RequestSequence(const RequestSequence&) = delete;
  RequestSequence& operator=(const RequestSequence&) = delete;

  // Starts `request`, dropping one still running.
  void start(const HttpRequest& request);
  bool started() const { return handle_ != nullptr || early_.has_value(); }
  // The reply to the started request, once it is complete; a failure when
  // nothing was started.
  HttpResult finish();

 private:
  void drop();

  ClientOptions options_;
  std::shared_ptr<detail::HandlePool> pool_;
  CURLM* multi_ = nullptr;
  CURL* handle_ = nullptr;
  std::unique_ptr<detail::Transfer> transfer_;
  // A request that failed before it could be sent.
  std::optional<HttpResult> early_;
};

}  // namespace zyq::net
