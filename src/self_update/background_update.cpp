/*
 * Runs the start-up update check, the background download it leads to, and the later install.
 * run_auto_update_check fetches the manifest, writes what it learned into the shared
 * AutoUpdateState through `change`, emits an event and, when an update is offered, hands off to
 * run_auto_update_download. That function streams the release, reports each piece, verifies its
 * SHA-256 and records the path and digest. launch_auto_update accepts only that recorded path, so
 * a download must have finished and passed verification first.
 */
#include "self_update/background_update.h"

#include <algorithm>
#include <cmath>

#include "diagnostics/error_stream.h"
#include "model/byte_size.h"
#include "model/program_version.h"
#include "platform/known_folders.h"
#include "self_update/program_replacement.h"
#include "self_update/release_digest.h"
#include "self_update/release_download.h"
#include "self_update/update_events.h"
#include "self_update/update_manifest.h"

namespace zyq::self_update {
namespace {

// Every line goes to the error stream with the "[auto-update]" prefix and a trailing newline.
void print(std::string_view text) { diagnostics::write_error_line("[auto-update] " + std::string(text) + "\n"); }

}  // namespace

// Worked examples: 3 of 8 bytes gives trunc(37.5) = 37. A received count past the total, such as
// 600 of 100, gives 600, which is clamped to 255. A total of 0 gives the fixed 50.
std::uint8_t download_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return 50;
  const double share = std::trunc(static_cast<double>(received) * 100.0 / static_cast<double>(total));
  return static_cast<std::uint8_t>(std::clamp(share, 0.0, 255.0));
}

void run_auto_update_check(const UpdateSource& source, std::string_view proxy_base_url,
                           const ChangeAutoUpdateState& change, EventSink& events) {
  const auto manifest =
      fetch_manifest(background_manifest_url(source, proxy_base_url), source.verifier, ManifestCaller::Background);
  if (!manifest) return;
  const bool available = offers_update(*manifest);
  // The state is written before the event is sent, with the download phase reset to "idle" and its
  // message cleared. Anyone reading the state after the event therefore sees this check's
  // versions.
  change([&](AutoUpdateState& state) {
    state.available = available;
    state.current_version = std::string(kProgramVersion);
    state.latest_version = manifest->version;
    state.download_phase = "idle";
    state.download_message.clear();
  });
  emit_auto_update_check(events, *manifest, available);
  if (!available) {
    // A release that no signed digest vouches for is never fetched to be run.
    if (is_newer_release(manifest->version)) print("版本清单未提供 SHA256，跳过自动下载");
    return;
  }
  run_auto_update_download(release_url(source, manifest->release_url), manifest->version,
                           *expected_digest(manifest->sha256), change, events);
}

void run_auto_update_download(std::string_view url, std::string_view version, std::string_view expected_sha256,
                              const ChangeAutoUpdateState& change, EventSink& events) {
  // Each piece updates the shared state first and then emits a progress event, both built from the
  // same percent and byte texts.
  auto progress = [&](std::uint64_t received, std::uint64_t total) {
    const std::uint8_t percent = download_percent(received, total);
    const std::string received_text = format_byte_size(received);
    const std::string total_text = format_byte_size(total);
    change([&](AutoUpdateState& state) {
      state.download_percent = percent;
      state.download_phase = "download";
      state.download_message = "已下载 " + received_text + "/" + total_text;
    });
    emit_auto_update_progress(events, percent, "已下载 " + received_text + " / " + total_text);
  };
  auto release = download_release(url, version, progress);
  if (!release) {
    using Stage = DownloadFailure::Stage;
    // Each failure stage prints its own line, and the state keeps whatever the progress callback
    // last set.
    switch (release.error().stage) {
      case Stage::Create: print("创建临时文件失败: " + release.error().message); break;
      case Stage::Request: print("下载失败: " + release.error().message); break;
      case Stage::Body: print("读取数据失败: " + release.error().message); break;
      case Stage::Write: print("写入临时文件失败: " + release.error().message); break;
    }
    return;
  }

  // The digest is computed over the downloaded file on disk. A failure to compute it, or a
  // mismatch, removes the whole download folder.
  auto computed = sha256_file(release->path);
  if (!computed) {
    print("校验和计算失败: " + format_updater_error(computed.error()));
    discard_release(*release);
    return;
  }
  if (!same_digest(*computed, expected_sha256)) {
    print("SHA256 校验失败");
    discard_release(*release);
    return;
  }

  const std::string path_text = release->path.string();
  // The temp_path and verified_sha256 recorded here are exactly what launch_auto_update later
  // requires before it will install.
  change([&](AutoUpdateState& state) {
    state.is_downloaded = true;
    state.download_percent = 100;
    state.download_phase = "done";
    state.download_message = "下载完成，请安装";
    state.temp_path = path_text;
    state.verified_sha256 = std::string(expected_sha256);
  });
  emit_auto_update_done(events, path_text, version);
}

UpdaterError launch_auto_update(const AutoUpdateState& state, std::string_view temp_path) {
  // Only the file this process downloaded and verified may become the
  // program; a path from anywhere else could name any file at all.
  if (!state.is_downloaded || !state.temp_path || *state.temp_path != temp_path || !state.verified_sha256) {
    return UpdaterError::other("拒绝启动安装包: " + std::string(temp_path) + " 不是本程序下载并校验过的更新文件");
  }
  auto executable = platform::executable_path();
  if (!executable) return UpdaterError::other("启动安装包失败: " + UpdaterError::io(executable.error()).payload);
  // The download's folder was made for it alone; once the program is
  // replaced nothing needs it, and the new program never learns of it.
  const std::filesystem::path release(*state.temp_path);
  // The folder handed to discard_release is the release file's parent, the folder the download was
  // made in.
  const auto discard = [&] { discard_release(ReleaseFile{release.parent_path(), release}); };
  // install_and_restart returns only when it has failed, so its text always becomes the Other
  // error.
  return UpdaterError::other("启动安装包失败: " +
                             install_and_restart(release, *state.verified_sha256, *executable, discard));
}

}  // namespace zyq::self_update
