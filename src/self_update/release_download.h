// Downloading a release into a folder of its own that only this user can
// enter.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zyq::self_update {

struct ReleaseFile {
  // Made for this download alone.
  std::filesystem::path folder;
  // "zyq-updater-{version}.exe" in that folder.
  std::filesystem::path path;
};

struct DownloadFailure {
  enum class Stage {
    // The folder or the file could not be made.
    Create,
    // No response, or one whose status is outside 200 to 299.
    Request,
    // The response arrived but its body did not, whole.
    Body,
    // A received piece could not be written to the file.
    Write,
  };
  Stage stage = Stage::Request;
  // The system's or the HTTP client's text.
  std::string message;
};

// After each piece is written: the bytes received so far and the length the
// response announced (0 when it announced none).
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Makes a private folder under the temporary-files folder, creates the file
// in it as a new file that only this user may read, write and run, and
// streams `url` into it with a client that has no time limit. On any failure
// the folder goes with what it holds.
std::expected<ReleaseFile, DownloadFailure> download_release(std::string_view url, std::string_view version,
                                                             const DownloadProgress& progress = {});

// Removes the release's folder with everything in it; a failure is ignored.
void discard_release(const ReleaseFile& release);

}  // namespace zyq::self_update
