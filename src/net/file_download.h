// Streaming a response's body into a file as it arrives, so that a large
// download never sits in memory whole.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "net/http_client.h"
#include "platform/new_file.h"

namespace zyq::net {

struct FileDownloadFailure {
  enum class Stage {
    // No response arrived.
    Request,
    // The response's status is outside 200 to 299; its body was not read.
    Status,
    // The file could not be created for a successful response.
    Create,
    // The response arrived but its body did not, whole.
    Body,
    // A received piece could not be written to the file.
    Write,
  };
  Stage stage = Stage::Request;
  // The HTTP client's text (Request, Body).
  std::string message;
  // The refused status (Status).
  long status = 0;
  // The system's error (Create, Write).
  std::error_code error;
};

// The file the body goes to. One the caller has made already is written as
// it is; without one, a new file at `path` with `mode` is made only once the
// response turns out a success, so a refused download leaves no file.
struct DownloadFile {
  std::filesystem::path path;
  std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  std::optional<platform::ExclusiveFile> file;
};

// After each piece is written: the bytes received so far and the length the
// response announced, if it announced one.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// Sends the request with `client` (its limits apply) and writes the body of
// a 2xx response into `target`, which stays open for the caller to close.
// Where several things fail, the file's failure is the one reported.
std::expected<void, FileDownloadFailure> download_to_file(const HttpClient& client, const HttpRequest& request,
                                                          DownloadFile& target, const DownloadProgress& progress = {});

}  // namespace zyq::net
