/*
 * Tests fill_download_counts, which asks a downloads endpoint for each entry's npm name and writes
 * the count back. The fixture gives each test a fake server and a client. Each test routes replies
 * under /downloads/point/last-month/, runs the fill, and checks the counts and what the server
 * recorded. The server records request paths and headers and the peak number of requests in
 * flight. Other tests cover replies larger than kMaxCountReplyBytes and the per-query and overall
 * limits in CountLimits.
 */
#include "catalog/download_counts.h"

#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtest/gtest.h>

#include "catalog/catalog_test_support.h"
#include "support/direct_connections.h"

namespace zyq::catalog {
namespace {

using test::FakeReply;
using test::json_reply;

class DownloadCounts : public ::testing::Test {
 protected:
  test::DirectConnections direct_;
  test::FakeHttpServer server_;
  net::HttpClient client_;
};

TEST_F(DownloadCounts, RepliesDecideTheCount) {
  struct Case {
    std::string name;
    FakeReply reply;
    std::optional<std::uint64_t> expected;
  };
  // Each entry starts without a count; an unusable answer leaves it so.
  const std::vector<Case> cases = {
      {"a count", json_reply(R"({"downloads":1234,"package":"p","start":"x"})"), 1234},
      {"zero is a count", json_reply(R"({"downloads":0})"), 0},
      {"no such package", json_reply(R"({"error":"not found"})", 404), std::nullopt},
      {"no downloads key", json_reply(R"({"package":"p"})"), std::nullopt},
      {"text in its place", json_reply(R"({"downloads":"many"})"), std::nullopt},
      {"trailing text", json_reply(R"({"downloads":1} x)"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case re-routes the same path, and the differing expectations depend on the new reply
    // replacing the last one.
    server_.route("GET", "/downloads/point/last-month/pkg", c.reply);
    // A fresh entry with no count in each case, so an unusable reply shows as nullopt and not as a
    // stale value.
    std::vector<CatalogEntry> entries = {{.name = "p", .npm = "pkg"}};
    fill_download_counts(entries, client_, server_.base_url());
    EXPECT_EQ(entries[0].downloads, c.expected);
  }
}

TEST_F(DownloadCounts, SendsTheNameUnencodedWithItsHeaders) {
  server_.route("GET", "/downloads/point/last-month/@scope/pkg", json_reply(R"({"downloads":3})"));
  std::vector<CatalogEntry> entries = {
      {.name = "scoped", .npm = "@scope/pkg"},
      {.name = "counted", .npm = "other", .downloads = 5},
      {.name = "no-npm"},
  };
  // Only the first entry is queried: the second already has a count and the third has no npm name,
  // as the single recorded request confirms.
  fill_download_counts(entries, client_, server_.base_url());

  EXPECT_EQ(entries[0].downloads, 3u);
  EXPECT_EQ(entries[1].downloads, 5u);
  EXPECT_EQ(entries[2].downloads, std::nullopt);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The scoped name's @ and slash go into the path literally, not percent-encoded.
  EXPECT_EQ(requests[0].path, "/downloads/point/last-month/@scope/pkg");
  EXPECT_EQ(requests[0].header("User-Agent"), "zyq-plugin-updater");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
}

TEST_F(DownloadCounts, NeverMoreThanEightAtOnce) {
  std::vector<CatalogEntry> entries;
  for (int i = 0; i < 20; ++i) {
    const std::string name = "pkg-" + std::to_string(i);
    FakeReply slow = json_reply(R"({"downloads":)" + std::to_string(100 + i) + "}");
    // A 150 ms delay makes the queries overlap, so the peak in flight shows the cap; a peak of two
    // or more shows the queries run in parallel.
    slow.delay = std::chrono::milliseconds(150);
    server_.route("GET", "/downloads/point/last-month/" + name, slow);
    entries.push_back({.name = name, .npm = name});
  }
  fill_download_counts(entries, client_, server_.base_url());

  EXPECT_EQ(server_.requests().size(), 20u);
  EXPECT_LE(server_.max_in_flight(), kMaxCountQueries);
  EXPECT_GE(server_.max_in_flight(), 2u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(entries[i].downloads, 100u + i);
}

TEST_F(DownloadCounts, AFinishedQueryMakesRoomAtOnce) {
  // One slow query among every eight, each answering only once every fast
  // one has: fixed rounds of eight would wait for a slow one before the
  // next round starts, and it would never come in time.
  constexpr int kEntries = 40;
  constexpr int kSlow = kEntries / 8;
  // Shared with the server's handlers, which may still wait when the test ends.
  struct Gate {
    std::mutex mutex;
    std::condition_variable fast_done;
    int fast_answered = 0;
  };
  // Held by shared_ptr because handlers still waiting on the condition variable may outlive this
  // test's frame.
  const auto gate = std::make_shared<Gate>();
  std::vector<CatalogEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    const bool slow = i % 8 == 0;
    const std::string name = (slow ? "slow-" : "fast-") + std::to_string(i);
    server_.route("GET", "/downloads/point/last-month/" + name, [gate, slow, i](const test::RecordedRequest&) {
      std::unique_lock lock(gate->mutex);
      if (slow) {
        // A slow handler waits until all 35 fast ones have answered, or 3 s. That is past the 2 s
        // per-query limit, so if a slow query blocks its batch, its count is lost and the check
        // below fails.
        gate->fast_done.wait_for(lock, std::chrono::seconds(3),
                                 [&] { return gate->fast_answered == kEntries - kSlow; });
      } else {
        ++gate->fast_answered;
        gate->fast_done.notify_all();
      }
      return json_reply(R"({"downloads":)" + std::to_string(1000 + i) + "}");
    });
    entries.push_back({.name = name, .npm = name});
  }
  fill_download_counts(entries, client_, server_.base_url(),
                       CountLimits{.per_query = std::chrono::seconds(2), .deadline = std::chrono::seconds(2)});

  EXPECT_LE(server_.max_in_flight(), kMaxCountQueries);
  for (int i = 0; i < kEntries; ++i) EXPECT_EQ(entries[i].downloads, 1000u + i) << entries[i].name;
}

TEST_F(DownloadCounts, AReplyBeyondOneMebibyteIsNotRead) {
  // Builds a body of exactly `size` bytes: the prefix, then x padding, then the two closing
  // characters.
  const auto padded = [](std::size_t size) {
    std::string body = R"({"downloads":9,"padding":")";
    body.append(size - body.size() - 2, 'x');
    body += "\"}";
    return body;
  };
  struct Case {
    std::string name;
    std::size_t size;
    std::optional<std::uint64_t> expected;
  };
  // The cap itself is still read and one byte over it is not, so the limit is inclusive.
  for (const Case& c : {Case{"exactly the cap", kMaxCountReplyBytes, 9},
                        Case{"one byte over", kMaxCountReplyBytes + 1, std::nullopt},
                        Case{"ten times over", 10 * kMaxCountReplyBytes, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    FakeReply reply = json_reply(padded(c.size));
    reply.chunked = true;  // no length announced up front
    server_.route("GET", "/downloads/point/last-month/big", reply);
    std::vector<CatalogEntry> entries = {{.name = "big", .npm = "big"}};
    fill_download_counts(entries, client_, server_.base_url());
    EXPECT_EQ(entries[0].downloads, c.expected);
  }
}

TEST_F(DownloadCounts, LateAnswersAreNotWaitedForPastTheDeadline) {
  std::vector<CatalogEntry> entries;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "late-" + std::to_string(i);
    FakeReply late = json_reply(R"({"downloads":1})");
    late.delay = std::chrono::seconds(3);
    server_.route("GET", "/downloads/point/last-month/" + name, late);
    entries.push_back({.name = name, .npm = name, .downloads = 0});
  }
  fill_download_counts(entries, client_, server_.base_url(),
                       CountLimits{.per_query = std::chrono::milliseconds(300), .deadline = std::chrono::milliseconds(450)});

  for (const CatalogEntry& entry : entries) EXPECT_EQ(entry.downloads, 0u);
  // Eight start at once and time out; eight more take their places with
  // what is left; none starts after the deadline.
  EXPECT_LE(server_.requests().size(), 16u);
}

}  // namespace
}  // namespace zyq::catalog
