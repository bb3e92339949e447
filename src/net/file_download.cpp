/*
 * Streams a response into a file through the client's download handlers, which record in local
 * variables how far the transfer got. The file is made only after a 2xx status. After the
 * transfer, a file failure is reported first, then a transport error, then a refused status.
 */
#include "net/file_download.h"

#include "net/http_status.h"

#include <utility>

namespace zyq::net {

std::expected<void, FileDownloadFailure> download_to_file(const HttpClient& client, const HttpRequest& request,
                                                          DownloadFile& target, const DownloadProgress& progress) {
  using Stage = FileDownloadFailure::Stage;
  bool head_seen = false;
  std::optional<long> refused_status;
  std::optional<FileDownloadFailure> file_failure;

  DownloadHandlers handlers;
  handlers.on_head = [&](const HttpResponse& head) {
    head_seen = true;
    // A non-2xx status stops before any body, so no file is made; the status is reported only once
    // the transfer has ended.
    if (!is_success(head.status)) {
      refused_status = head.status;
      return AfterHead::Stop;
    }
    if (!target.file) {
      auto made = platform::ExclusiveFile::create(target.path, target.mode);
      if (!made) {
        file_failure = FileDownloadFailure{.stage = Stage::Create, .error = made.error()};
        return AfterHead::Stop;
      }
      target.file = std::move(*made);
    }
    return AfterHead::ReadBody;
  };
  handlers.on_chunk = [&](std::string_view chunk, std::uint64_t received, std::optional<std::uint64_t> total) {
    if (auto written = target.file->write(chunk); !written) {
      file_failure = FileDownloadFailure{.stage = Stage::Write, .error = written.error()};
      return false;
    }
    if (progress) progress(received, total);
    return true;
  };

  const HttpResult result = client.download(request, handlers);
  // A write failure makes on_chunk return false, which cancels the transfer, so the client also
  // reports an error; the file's failure takes precedence.
  if (file_failure) return std::unexpected(std::move(*file_failure));
  if (!result) {
    // head_seen tells a failure before any response (Request) from one partway through the body
    // (Body).
    return std::unexpected(
        FileDownloadFailure{.stage = head_seen ? Stage::Body : Stage::Request, .message = result.error().message});
  }
  if (refused_status) return std::unexpected(FileDownloadFailure{.stage = Stage::Status, .status = *refused_status});
  return {};
}

}  // namespace zyq::net
