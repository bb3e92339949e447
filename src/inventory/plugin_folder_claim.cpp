/*
 * Claims plugin folders through file locks taken with zero wait, so a folder that is already held
 * fails at once rather than blocking. claim_plugin_folders_inside scans a folder for product
 * plugins and claims each one's own folder. It compares each plugin's folder with the scanned
 * folder in a normalized form, and it does not claim a plugin whose folder is the scanned folder.
 */
#include "inventory/plugin_folder_claim.h"

#include <chrono>

#include "inventory/plugin_scan.h"
#include "text/path_text.h"

namespace zyq::inventory {
namespace {

// lexically_normal turns "a/web/." into "a/web/", whose filename is empty; taking parent_path then
// gives "a/web", so all three spellings compare equal.
std::filesystem::path plain_folder(const std::filesystem::path& folder) {
  std::filesystem::path plain = folder.lexically_normal();
  if (!plain.has_filename()) plain = plain.parent_path();
  return plain;
}

}  // namespace

Result<platform::FileLock> claim_plugin_folder(const std::filesystem::path& folder) {
  auto lock = platform::FileLock::acquire_for("claim", folder, std::chrono::milliseconds(0));
  if (lock) return std::move(*lock);
  // With no wait allowed, a timeout is the case reported as a busy folder, named in its plain
  // form; every other lock error is passed on as I/O.
  if (lock.error() == std::errc::timed_out) {
    return std::unexpected(
        UpdaterError::other("插件目录正被另一个操作使用，请稍后再试: " + text::path_text(plain_folder(folder))));
  }
  return std::unexpected(UpdaterError::io(lock.error()));
}

Result<std::vector<platform::FileLock>> claim_plugin_folders_inside(const std::filesystem::path& folder) {
  std::vector<platform::FileLock> claims;
  // A folder that cannot be scanned holds no plugin to keep safe.
  auto plugins = scan_product_plugins(folder.string());
  if (!plugins) return claims;
  const std::filesystem::path outer = plain_folder(folder);
  for (const PluginInfo& plugin : *plugins) {
    // A plugin with no install_folder is claimed by its install_path instead.
    const std::filesystem::path inner = plugin.install_folder.empty() ? std::filesystem::path(plugin.install_path)
                                                                      : plugin.install_folder;
    if (plain_folder(inner) == outer) continue;
    auto claim = claim_plugin_folder(inner);
    if (!claim) return std::unexpected(std::move(claim.error()));
    claims.push_back(std::move(*claim));
  }
  return claims;
}

}  // namespace zyq::inventory
