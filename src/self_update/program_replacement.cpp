#include "self_update/program_replacement.h"

#include <array>
#include <system_error>
#include <utility>

#include "model/updater_error.h"
#include "platform/file_reader.h"
#include "platform/new_file.h"
#include "platform/program_restart.h"
#include "self_update/release_digest.h"

namespace zyq::self_update {
namespace {

namespace fs = std::filesystem;

std::string system_text(std::error_code ec) { return UpdaterError::io(ec).payload; }

// A new file beside `target` (same folder, so the rename that follows stays
// on one file system) with everything `source` still has to give, the given
// permission bits, flushed to the device. Nothing is left behind on failure.
std::expected<fs::path, std::error_code> write_beside(const fs::path& target, platform::FileReader& source,
                                                      fs::perms mode) {
  auto copy = platform::ExclusiveFile::create_unique(target.parent_path(), "." + target.filename().string() + ".new-");
  if (!copy) return std::unexpected(copy.error());
  auto written = [&]() -> std::expected<void, std::error_code> {
    std::array<char, 64 * 1024> block;
    while (true) {
      auto got = source.read(block);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) break;
      if (auto put = copy->write(std::string_view(block.data(), *got)); !put) return put;
    }
    if (auto moded = copy->set_mode(mode); !moded) return moded;
    return copy->sync_and_close();
  }();
  if (!written) {
    std::error_code ignored;
    fs::remove(copy->path(), ignored);
    return std::unexpected(written.error());
  }
  return copy->path();
}

// Renames `copy` over `target`. A failed flush of the folder afterwards is
// not reported: the new file is in place either way.
std::expected<void, std::error_code> rename_over(const fs::path& copy, const fs::path& target) {
  std::error_code ec;
  fs::rename(copy, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(copy, ignored);
    return std::unexpected(ec);
  }
  (void)platform::sync_folder(target.parent_path());
  return {};
}

}  // namespace

Result<void> install_release(const fs::path& release, std::string_view expected_sha256, const fs::path& executable) {
  const auto failed = [](std::string message) { return std::unexpected(UpdaterError::self_update(std::move(message))); };
  std::error_code ec;
  const fs::perms mode = fs::status(executable, ec).permissions();
  if (ec) return failed("无法读取程序文件: " + system_text(ec));
  auto source = platform::FileReader::open(release);
  if (!source) return failed("复制新版本失败: " + system_text(source.error()));
  auto copy = write_beside(executable, *source, mode);
  if (!copy) return failed("复制新版本失败: " + system_text(copy.error()));
  // The bytes about to become the program are the ones checked, as they lie
  // on the disk beside it.
  if (auto checked = check_digest(*copy, expected_sha256); !checked) {
    fs::remove(*copy, ec);
    return std::unexpected(std::move(checked.error()));
  }
  if (auto renamed = rename_over(*copy, executable); !renamed) {
    return failed("替换程序文件失败: " + system_text(renamed.error()));
  }
  return {};
}

std::string install_and_restart(const fs::path& release, std::string_view expected_sha256,
                                const fs::path& executable, const std::function<void()>& before_restart) {
  auto arguments = platform::current_arguments();
  if (!arguments) return "无法读取程序的启动参数: " + system_text(arguments.error());
  // Opened before the rename, this keeps the old program's content at hand
  // for as long as the new one might still fail to start.
  auto previous = platform::FileReader::open(executable);
  if (!previous) return "无法读取程序文件: " + system_text(previous.error());
  std::error_code ec;
  const fs::perms mode = fs::status(executable, ec).permissions();
  if (ec) return "无法读取程序文件: " + system_text(ec);

  if (auto installed = install_release(release, expected_sha256, executable); !installed) {
    return std::move(installed.error().payload);
  }
  if (before_restart) before_restart();

  const std::error_code refused = platform::restart_as(executable, *arguments);
  std::string message = "启动新版本失败: " + system_text(refused);
  auto restored = write_beside(executable, *previous, mode);
  if (restored) {
    if (auto renamed = rename_over(*restored, executable); !renamed) restored = std::unexpected(renamed.error());
  }
  if (!restored) message += "；恢复旧版本失败: " + system_text(restored.error());
  return message;
}

}  // namespace zyq::self_update
