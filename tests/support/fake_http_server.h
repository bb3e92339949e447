// A loopback HTTP server that a test scripts route by route.
//
// It listens on 127.0.0.1 on a port of the system's choosing, answers on
// threads of its own, records every request it receives and stops in its
// destructor. Unscripted requests get 404. Handlers run on the server's
// threads, several at once when requests overlap.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  // The request target before "?", undecoded; a request sent to a proxy
  // carries the whole address here ("http://host:port/path").
  std::string path;
  // After "?", undecoded; empty when there is none.
  std::string query;
  HeaderList headers;
  std::string body;

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  // A "Content-Type" here replaces the default "text/plain".
  HeaderList headers;
  std::string body;
  // How long to wait before answering at all.
  std::chrono::milliseconds delay{0};
  // Sends the body in pieces of this many bytes, pausing before each one.
  // Zero sends it at once.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  // Sends the body with chunked transfer encoding, so no length is announced.
  bool chunked = false;
  // Announces the whole body's length, then closes the connection after
  // sending only this many bytes.
  std::optional<std::size_t> cut_after;
};

// A reply that sends the client on to `location`.
FakeReply redirect_reply(std::string location, int status = 302);

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeHttpServer {
 public:
  FakeHttpServer();
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // Answers requests with this method and exactly this path (query aside).
  // A later route for the same method and path replaces the earlier one.
  void route(std::string method, std::string path, FakeReply reply);
  void route(std::string method, std::string path, FakeHandler handler);

  int port() const;
  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;
  // Every request received so far, in the order they arrived.
  std::vector<RecordedRequest> requests() const;
  // The most requests that were being answered at the same moment.
  std::size_t max_in_flight() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace zyq::test
