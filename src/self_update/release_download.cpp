#include "self_update/release_download.h"

#include <optional>
#include <system_error>
#include <utility>

#include "catalog/bounded_fetch.h"
#include "model/updater_error.h"
#include "net/http_client.h"
#include "platform/known_folders.h"
#include "platform/new_file.h"
#include "platform/private_files.h"

namespace zyq::self_update {
namespace {

std::string system_text(std::error_code ec) { return UpdaterError::io(ec).payload; }

DownloadFailure failure(DownloadFailure::Stage stage, std::string message) { return {stage, std::move(message)}; }

}  // namespace

std::expected<ReleaseFile, DownloadFailure> download_release(std::string_view url, std::string_view version,
                                                             const DownloadProgress& progress) {
  using Stage = DownloadFailure::Stage;
  // The version comes from the manifest and names the file: it must stay one
  // name inside the folder.
  if (version.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    return std::unexpected(failure(Stage::Create, system_text(std::make_error_code(std::errc::invalid_argument))));
  }
  auto folder = platform::make_private_folder(platform::temp_dir(), "zyq-updater-");
  if (!folder) return std::unexpected(failure(Stage::Create, system_text(folder.error())));
  ReleaseFile release{*folder, *folder / ("zyq-updater-" + std::string(version) + ".exe")};

  auto outcome = [&]() -> std::expected<void, DownloadFailure> {
    auto file = platform::ExclusiveFile::create(release.path, std::filesystem::perms::owner_all);
    if (!file) return std::unexpected(failure(Stage::Create, system_text(file.error())));

    bool head_seen = false;
    std::optional<long> refused_status;
    std::error_code write_error;
    net::DownloadHandlers handlers;
    handlers.on_head = [&](const net::HttpResponse& head) {
      head_seen = true;
      if (catalog::is_success(head.status)) return net::AfterHead::ReadBody;
      refused_status = head.status;
      return net::AfterHead::Stop;
    };
    handlers.on_chunk = [&](std::string_view chunk, std::uint64_t received, std::optional<std::uint64_t> total) {
      if (auto written = file->write(chunk); !written) {
        write_error = written.error();
        return false;
      }
      if (progress) progress(received, total.value_or(0));
      return true;
    };

    const net::HttpClient client(
        net::ClientOptions{.total_timeout = std::nullopt, .connect_timeout = std::nullopt, .max_body_bytes = std::nullopt});
    net::HttpRequest request;
    request.url = std::string(url);
    net::HttpResult result = client.download(request, handlers);
    if (write_error) return std::unexpected(failure(Stage::Write, system_text(write_error)));
    if (!result) return std::unexpected(failure(head_seen ? Stage::Body : Stage::Request, result.error().message));
    if (refused_status) return std::unexpected(failure(Stage::Request, "HTTP " + catalog::status_text(*refused_status)));
    if (auto closed = file->sync_and_close(); !closed) {
      return std::unexpected(failure(Stage::Write, system_text(closed.error())));
    }
    return {};
  }();
  if (!outcome) {
    discard_release(release);
    return std::unexpected(std::move(outcome.error()));
  }
  return release;
}

void discard_release(const ReleaseFile& release) {
  std::error_code ignored;
  std::filesystem::remove_all(release.folder, ignored);
}

}  // namespace zyq::self_update
