/*
 * Runs a cpp-httplib server on its own thread and sends every routed method and path into
 * State::handle. handle records the request, looks up the scripted handler and turns its FakeReply
 * into an httplib response. Routes, recorded requests, the in-flight counters and the stopping
 * flag all live in State under one mutex, which the test thread and the server's pool threads
 * share. The constructor binds, widens the listen backlog and blocks until the server runs. The
 * destructor wakes any waiting replies before it stops the server and joins its thread.
 */
#include "support/fake_http_server.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/socket.h>

#include <httplib.h>

namespace zyq::test {
namespace {

// ASCII-only case folding, enough for header names; strings of different lengths never match.
bool same_name(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return lower(x) == lower(y); });
}

// Splits the raw target at the first '?' without decoding it; with no '?' the whole target is the
// path and the query stays empty.
RecordedRequest record(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.method = request.method;
  const auto question = request.target.find('?');
  recorded.path = request.target.substr(0, question);
  if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) recorded.headers.emplace_back(name, value);
  recorded.body = request.body;
  return recorded;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const auto found = std::ranges::find_if(headers, [&](const auto& h) { return same_name(h.first, name); });
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

FakeReply redirect_reply(std::string location, int status) {
  FakeReply reply;
  reply.status = status;
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

struct FakeHttpServer::State {
  httplib::Server server;
  std::thread thread;
  int port = -1;

  mutable std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes;
  std::vector<RecordedRequest> requests;
  // in_flight counts handlers from recording to the end of apply, and max_in_flight keeps its
  // peak.
  std::size_t in_flight = 0;
  std::size_t max_in_flight = 0;

  // Waits, cut short when the server stops; false when it is stopping.
  bool pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate, which is true when stopping woke it, so the result is
    // inverted.
    return !wake.wait_for(lock, duration, [&] { return stopping; });
  }

  // The handler is copied out under the lock and run without it, so slow handlers overlap and
  // routes may change in the meantime. A HEAD request with no route of its own uses the GET route
  // for the same path.
  void handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      requests.push_back(recorded);
      max_in_flight = std::max(max_in_flight, ++in_flight);
      auto found = routes.find({recorded.method, recorded.path});
      if (found == routes.end() && recorded.method == "HEAD") found = routes.find({"GET", recorded.path});
      if (found != routes.end()) handler = found->second;
    }
    FakeReply reply;
    if (handler) {
      reply = handler(recorded);
    } else {
      reply.status = 404;
      reply.body = "no route for " + recorded.method + " " + recorded.path;
    }
    // A delay cut short by shutdown replaces the whole reply with a bare 503.
    if (reply.delay.count() > 0 && !pause(reply.delay)) reply = FakeReply{.status = 503};
    apply(std::move(reply), response);
    std::lock_guard lock(mutex);
    --in_flight;
  }

  // Content-Type is taken out of the headers because httplib receives the type together with the
  // content; a later duplicate wins. A body with none of the streaming options, or an empty body,
  // is set in one piece.
  void apply(FakeReply reply, httplib::Response& response) {
    response.status = reply.status;
    std::string content_type = "text/plain";
    for (auto& [name, value] : reply.headers) {
      if (same_name(name, "Content-Type")) {
        content_type = value;
      } else {
        response.headers.emplace(name, value);
      }
    }

    const bool streamed = reply.trickle_bytes > 0 || reply.chunked || reply.cut_after.has_value();
    if (!streamed || reply.body.empty()) {
      response.set_content(reply.body, content_type);
      return;
    }

    // Held through a shared pointer so that every copy of the provider lambdas keeps the body
    // alive after this function returns.
    auto body = std::make_shared<const std::string>(std::move(reply.body));
    // With no trickle the piece is the whole body, so one write sends everything up to the limit.
    const std::size_t piece = reply.trickle_bytes > 0 ? reply.trickle_bytes : body->size();
    const auto pause_before = reply.trickle_pause;
    // The next bytes to send starting at `offset`, after the pause between pieces.
    const auto send_piece = [this, body, piece, pause_before](std::size_t offset, std::size_t limit,
                                                               httplib::DataSink& sink) {
      if (pause_before.count() > 0 && !pause(pause_before)) return false;
      // Example: a body of 1000 bytes with cut_after 300 and no trickle sends min(1000, 300-0)=300
      // bytes on the first call, and the next call, at offset 300, stops.
      const std::size_t count = std::min(piece, limit - offset);
      return sink.write(body->data() + offset, count);
    };

    if (reply.chunked) {
      response.set_chunked_content_provider(content_type, [body, send_piece](std::size_t offset,
                                                                              httplib::DataSink& sink) {
        // Past the end the sink is told the body is complete, which ends the chunked stream.
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        return send_piece(offset, body->size(), sink);
      });
      return;
    }

    // A cut_after larger than the body is clamped to the body's size, so the whole body is sent.
    const std::size_t limit = std::min(reply.cut_after.value_or(body->size()), body->size());
    response.set_content_provider(body->size(), content_type,
                                  [limit, send_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                    // Past the cut the connection closes with the body unfinished.
                                    if (offset >= limit) return false;
                                    return send_piece(offset, limit, sink);
                                  });
  }
};

FakeHttpServer::FakeHttpServer() : state_(std::make_unique<State>()) {
  auto& server = state_->server;
  // Enough threads that the server itself never caps how many requests are in flight.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // Idle keep-alive connections are dropped after one second.
  server.set_keep_alive_timeout(1);

  const auto handler = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
    state->handle(request, response);
  };
  // Matches any path, newlines included, so each request of these methods reaches handle and an
  // unscripted one gets its 404 there.
  const std::string any_path = R"([\s\S]*)";
  server.Get(any_path, handler);
  server.Post(any_path, handler);
  server.Put(any_path, handler);
  server.Patch(any_path, handler);
  server.Delete(any_path, handler);
  server.Options(any_path, handler);

  // The library listens with a backlog of five, so a burst of connections
  // would lose SYNs and stall for a second; the socket is listened on again
  // with room for every client a test starts at once.
  int listener = -1;
  // The callback runs during bind_to_any_port, while `listener` is still in scope, and keeps the
  // listening socket.
  server.set_socket_options([&listener](int socket) {
    listener = socket;
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  state_->port = server.bind_to_any_port("127.0.0.1");
  if (state_->port < 0) throw std::runtime_error("the fake HTTP server cannot bind to 127.0.0.1");
  if (listener >= 0) ::listen(listener, 256);
  // listen_after_bind runs the accept loop on this thread until stop().
  state_->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() only reaches a server that is already running.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Setting stopping and notifying first ends every pause, so delayed or trickling replies give up
// instead of holding up stop() and the join.
FakeHttpServer::~FakeHttpServer() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

void FakeHttpServer::route(std::string method, std::string path, FakeReply reply) {
  // The reply is captured once and returned as a copy for every request.
  route(std::move(method), std::move(path), [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::route(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

int FakeHttpServer::port() const { return state_->port; }

std::string FakeHttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Returns a copy taken under the lock, so requests that arrive later do not change it.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

std::size_t FakeHttpServer::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->max_in_flight;
}

}  // namespace zyq::test
