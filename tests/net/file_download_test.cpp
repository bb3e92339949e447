#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "net/file_download.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/loopback_port.h"

namespace zyq::net {
namespace {

namespace fs = std::filesystem;
using test::FakeReply;
using Stage = FileDownloadFailure::Stage;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FileDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zyq-file-download-" + std::to_string(::getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    server_.route("GET", "/ok", FakeReply{.body = std::string(100'000, 'x'), .trickle_bytes = 16 * 1024});
    server_.route("GET", "/missing", FakeReply{.status = 404, .body = "not here"});
    server_.route("GET", "/cut", FakeReply{.body = std::string(50'000, 'y'), .cut_after = 1000});
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string url(std::string_view path) const { return server_.base_url() + std::string(path); }

  test::DirectConnections direct_;
  test::FakeHttpServer server_;
  fs::path folder_;
};

TEST_F(FileDownloadTest, WritesOnlyASuccessfulBodyAndNamesTheStageThatFailed) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/ok";
  struct Case {
    const char* name;
    std::string url;
    fs::path path;
    std::optional<Stage> failure;  // none: the body is in the file
    bool file_left;
  };
  const Case cases[] = {
      {"success", url("/ok"), folder_ / "ok.bin", std::nullopt, true},
      {"refused status", url("/missing"), folder_ / "missing.bin", Stage::Status, false},
      {"no server", closed, folder_ / "closed.bin", Stage::Request, false},
      {"body cut short", url("/cut"), folder_ / "cut.bin", Stage::Body, true},
      {"folder missing", url("/ok"), folder_ / "absent" / "ok.bin", Stage::Create, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t last_received = 0;
    DownloadFile target{.path = c.path};
    const auto fetched = download_to_file(HttpClient(), {.url = c.url}, target,
                                          [&](std::uint64_t received, std::optional<std::uint64_t>) {
                                            EXPECT_GT(received, last_received);
                                            last_received = received;
                                          });
    if (c.failure) {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error().stage, *c.failure);
      if (*c.failure == Stage::Status) {
        EXPECT_EQ(fetched.error().status, 404);
      }
    } else {
      ASSERT_TRUE(fetched) << fetched.error().message;
      EXPECT_EQ(file_text(c.path), std::string(100'000, 'x'));
      EXPECT_EQ(last_received, 100'000u);
      EXPECT_EQ(fs::status(c.path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(fs::exists(c.path), c.file_left);
  }
}

TEST_F(FileDownloadTest, AFileTheCallerMadeIsWrittenAsItIs) {
  const fs::path path = folder_ / "made.bin";
  auto made = platform::ExclusiveFile::create(path, fs::perms::owner_all);
  ASSERT_TRUE(made);
  DownloadFile target{.path = path, .file = std::move(*made)};
  ASSERT_TRUE(download_to_file(HttpClient(), {.url = url("/ok")}, target));
  ASSERT_TRUE(target.file->sync_and_close());
  EXPECT_EQ(file_text(path), std::string(100'000, 'x'));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace zyq::net
