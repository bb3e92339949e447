#include "self_update/manual_update.h"

#include <string>

#include "platform/known_folders.h"
#include "self_update/program_replacement.h"
#include "self_update/release_digest.h"
#include "self_update/release_download.h"
#include "self_update/update_events.h"
#include "self_update/update_manifest.h"

namespace zyq::self_update {

UpdaterError self_update(const UpdateSource& source, EventSink& events, const BeforeInstall& before_install) {
  const SelfUpdateInfo info = fetch_update_manifest(source);
  // A check that learned nothing says why; only a manifest that was read can
  // say the program is current.
  if (info.check_error) return UpdaterError::self_update(*info.check_error);
  // A newer release without a digest is not offered, yet asked for anyway it
  // is refused by name rather than passed off as the current version.
  if (!info.latest_version || !is_newer_release(*info.latest_version)) {
    return UpdaterError::self_update("当前已是最新版本");
  }
  // A release that no signed digest vouches for is never installed.
  const std::optional<std::string> expected = expected_digest(info.expected_sha256);
  if (!expected) return UpdaterError::self_update(unusable_digest_message(info.expected_sha256));

  emit_self_update_progress(events, "download", 10, "正在下载新版本...");
  auto release = download_release(release_url(source, info.release_url), *info.latest_version);
  if (!release) {
    const DownloadFailure& failure = release.error();
    const bool on_disk = failure.stage == DownloadFailure::Stage::Create || failure.stage == DownloadFailure::Stage::Write;
    return UpdaterError::self_update(on_disk ? failure.message : "下载失败: " + failure.message);
  }

  emit_self_update_progress(events, "verify", 60, "正在校验更新包完整性...");
  if (auto checked = check_digest(release->path, *expected); !checked) {
    discard_release(*release);
    return std::move(checked.error());
  }

  emit_self_update_progress(events, "launch", 80, "正在启动更新进程...");
  auto executable = platform::executable_path();
  if (!executable) {
    discard_release(*release);
    return UpdaterError::self_update(UpdaterError::io(executable.error()).payload);
  }
  if (before_install) {
    if (auto refused = before_install()) {
      discard_release(*release);
      return std::move(*refused);
    }
  }
  // Once the new program is in place the download has served its purpose.
  std::string failure =
      install_and_restart(release->path, *expected, *executable, [&] { discard_release(*release); });
  discard_release(*release);
  return UpdaterError::self_update(std::move(failure));
}

}  // namespace zyq::self_update
