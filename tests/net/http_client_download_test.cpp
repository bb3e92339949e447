#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_client.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::net {
namespace {

using namespace std::chrono_literals;
using test::FakeReply;

struct Chunk {
  std::size_t size;
  std::uint64_t received;
  std::optional<std::uint64_t> total;
};

class DownloadTest : public testing::Test {
 protected:
  test::DirectConnections direct_;
  test::FakeHttpServer server_;

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }
};

std::string pattern_body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

TEST_F(DownloadTest, StreamsEveryChunkWithTheRunningCountAndTheAnnouncedTotal) {
  const std::string body = pattern_body(300'000);
  struct Case {
    const char* name;
    bool chunked;
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : {Case{"with a length", false, body.size()}, Case{"chunked", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    server_.route("GET", "/archive.zip", FakeReply{.body = body, .trickle_bytes = 64 * 1024, .chunked = c.chunked});

    std::optional<long> status_before_chunks;
    std::string received;
    std::vector<Chunk> chunks;
    const DownloadHandlers handlers{
        .on_head =
            [&](const HttpResponse& head) {
              if (chunks.empty()) status_before_chunks = head.status;
              return AfterHead::ReadBody;
            },
        .on_chunk =
            [&](std::string_view chunk, std::uint64_t so_far, std::optional<std::uint64_t> total) {
              received.append(chunk);
              chunks.push_back({chunk.size(), so_far, total});
              return true;
            }};

    const auto response = HttpClient().download({.url = url("/archive.zip")}, handlers);

    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(status_before_chunks, 200);
    EXPECT_EQ(response->status, 200);
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(received, body);
    ASSERT_GT(chunks.size(), 1u);
    std::uint64_t running = 0;
    for (const auto& chunk : chunks) {
      running += chunk.size;
      EXPECT_EQ(chunk.received, running);
      EXPECT_EQ(chunk.total, c.total);
    }
  }
}

TEST_F(DownloadTest, IsNotBoundByTheCapOnKeptBodies) {
  server_.route("GET", "/big", FakeReply{.body = pattern_body(50'000)});
  std::uint64_t last = 0;
  const auto response = HttpClient({.max_body_bytes = 1000})
                            .download({.url = url("/big")}, {.on_chunk = [&](auto, std::uint64_t so_far, auto) {
                                         last = so_far;
                                         return true;
                                       }});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(last, 50'000u);
}

TEST_F(DownloadTest, StoppingAtTheHeadReturnsTheResponseWithoutReadingTheBody) {
  server_.route("GET", "/gone", FakeReply{.status = 404, .body = "not here"});
  int chunk_calls = 0;
  const DownloadHandlers handlers{
      .on_head = [](const HttpResponse& head) { return head.status == 200 ? AfterHead::ReadBody : AfterHead::Stop; },
      .on_chunk =
          [&](auto, auto, auto) {
            ++chunk_calls;
            return true;
          }};

  const auto response = HttpClient().download({.url = url("/gone")}, handlers);

  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(chunk_calls, 0);
}

TEST_F(DownloadTest, RedirectsReachTheHandlersOnlyWithTheFinalResponse) {
  server_.route("GET", "/latest", test::redirect_reply("/v2.zip"));
  server_.route("GET", "/v2.zip", FakeReply{.body = "zipbytes"});
  std::vector<long> heads;
  std::string received;
  const auto response = HttpClient().download(
      {.url = url("/latest")}, {.on_head =
                                    [&](const HttpResponse& head) {
                                      heads.push_back(head.status);
                                      return AfterHead::ReadBody;
                                    },
                                .on_chunk =
                                    [&](std::string_view chunk, auto, auto) {
                                      received.append(chunk);
                                      return true;
                                    }});
  ASSERT_TRUE(response) << response.error().message;
  EXPECT_EQ(heads, std::vector<long>{200});
  EXPECT_EQ(received, "zipbytes");
}

TEST_F(DownloadTest, ReturningFalseFromAChunkCancels) {
  server_.route("GET", "/long", FakeReply{.body = pattern_body(200'000), .trickle_bytes = 10'000});
  int chunk_calls = 0;
  const auto response =
      HttpClient().download({.url = url("/long")}, {.on_chunk = [&](auto, std::uint64_t so_far, auto) {
                              ++chunk_calls;
                              return so_far < 30'000;
                            }});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Cancelled);
  EXPECT_LT(chunk_calls, 20);
}

TEST_F(DownloadTest, BodyCutOffMidwayFailsAfterTheChunksThatArrived) {
  server_.route("GET", "/cut", FakeReply{.body = pattern_body(10'000), .cut_after = 4000});
  std::uint64_t last = 0;
  const auto response =
      HttpClient().download({.url = url("/cut")}, {.on_chunk = [&](auto, std::uint64_t so_far, auto) {
                              last = so_far;
                              return true;
                            }});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Other);
  EXPECT_EQ(last, 4000u);
}

TEST_F(DownloadTest, TotalLimitCoversTheWholeDownload) {
  server_.route("GET", "/trickle",
                FakeReply{.body = std::string(30, 'd'), .trickle_bytes = 1, .trickle_pause = 100ms});
  int chunk_calls = 0;
  const auto response = HttpClient({.total_timeout = 1s})
                            .download({.url = url("/trickle")}, {.on_chunk = [&](auto, auto, auto) {
                                         ++chunk_calls;
                                         return true;
                                       }});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, HttpError::Kind::Timeout);
  EXPECT_GT(chunk_calls, 0);
}

}  // namespace
}  // namespace zyq::net
