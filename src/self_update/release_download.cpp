/*
 * Downloads a release into a fresh private folder under the temporary-files folder.
 * download_release rejects an unusable version, makes the folder, creates the file exclusively and
 * streams the URL into it with no time or size limits. It maps the network layer's failure stages
 * onto DownloadFailure stages, then flushes and closes the file. Any failure after the folder
 * exists removes the folder; discard_release performs the same removal for callers that are
 * finished with a release.
 */
#include "self_update/release_download.h"

#include <optional>
#include <system_error>
#include <utility>

#include "net/bounded_fetch.h"
#include "model/updater_error.h"
#include "net/file_download.h"
#include "net/http_client.h"
#include "net/http_status.h"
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
  // For example, version "1.2.3" names the file zyq-updater-1.2.3.exe inside the new folder.
  ReleaseFile release{*folder, *folder / ("zyq-updater-" + std::string(version) + ".exe")};

  auto outcome = [&]() -> std::expected<void, DownloadFailure> {
    auto file = platform::ExclusiveFile::create(release.path, std::filesystem::perms::owner_all);
    if (!file) return std::unexpected(failure(Stage::Create, system_text(file.error())));

    net::DownloadFile target{.path = release.path, .file = std::move(*file)};
    const net::HttpClient client(
        net::ClientOptions{.total_timeout = std::nullopt, .connect_timeout = std::nullopt, .max_body_bytes = std::nullopt});
    net::HttpRequest request;
    request.url = std::string(url);
    const auto on_piece = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
      // An unannounced length is passed on as 0, which download_percent reports as 50.
      if (progress) progress(received, total.value_or(0));
    };
    if (auto fetched = net::download_to_file(client, request, target, on_piece); !fetched) {
      const net::FileDownloadFailure& why = fetched.error();
      switch (why.stage) {
        // Create and Write failures of the network layer both become Write here, since this
        // function already created the file.
        case net::FileDownloadFailure::Stage::Create:
        case net::FileDownloadFailure::Stage::Write:
          return std::unexpected(failure(Stage::Write, system_text(why.error)));
        case net::FileDownloadFailure::Stage::Status:
          // A status outside the accepted range becomes a Request failure carrying the status
          // text.
          return std::unexpected(failure(Stage::Request, "HTTP " + net::status_text(why.status)));
        case net::FileDownloadFailure::Stage::Body:
          return std::unexpected(failure(Stage::Body, why.message));
        case net::FileDownloadFailure::Stage::Request:
          return std::unexpected(failure(Stage::Request, why.message));
      }
    }
    // The file is flushed and closed before the release is returned; a failure at this point is
    // reported as Write.
    if (auto closed = target.file->sync_and_close(); !closed) {
      return std::unexpected(failure(Stage::Write, system_text(closed.error())));
    }
    return {};
  }();
  // One cleanup covers every failure inside the lambda: the folder and any partial file go
  // together.
  if (!outcome) {
    discard_release(release);
    return std::unexpected(std::move(outcome.error()));
  }
  return release;
}

void discard_release(const ReleaseFile& release) {
  std::error_code ignored;
  // Because remove_all is given an error_code, it does not throw, and a folder that is already
  // gone is simply left as it is.
  std::filesystem::remove_all(release.folder, ignored);
}

}  // namespace zyq::self_update
