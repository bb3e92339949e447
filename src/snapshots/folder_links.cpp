#include "snapshots/folder_links.h"

#include <algorithm>
#include <system_error>

#include "archive/entry_path.h"
#include "snapshots/link_chain.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> target_of(const fs::path& root, const std::vector<std::string>& names) {
  fs::path path = root;
  for (const std::string& name : names) path /= name;
  std::error_code ec;
  const fs::path target = fs::read_symlink(path, ec);
  if (ec) return std::nullopt;
  return target.native();
}

}  // namespace

Result<LinkNames> links_in_folder(const fs::path& root, std::span<const std::string> folder) {
  fs::path path = root;
  for (const std::string& name : folder) {
    path /= name;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return LinkNames{};
  }
  LinkNames links;
  std::error_code ec;
  // Options none: a link to a folder is listed, never entered.
  fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    const bool link = it->is_symlink(ec);
    if (ec) break;
    if (!link) continue;
    std::vector<std::string> names(folder.begin(), folder.end());
    for (const fs::path& part : it->path().lexically_relative(path)) names.push_back(part.native());
    links.insert(std::move(names));
  }
  if (ec) return std::unexpected(UpdaterError::io(ec));
  return links;
}

std::optional<std::string> link_led_outside(std::span<const std::string> names, std::size_t plugin_folder,
                                            std::string_view target, const LinkNames& on_disk, const fs::path& root) {
  const PackLinks made = {{archive::join_names(std::vector<std::string>(names.begin(), names.end())), std::string(target)}};
  for (const std::vector<std::string>& link : on_disk) {
    if (std::ranges::equal(link, names)) continue;
    const auto now = target_of(root, link);
    if (!now || !link_stays_inside(link, plugin_folder, *now, {}, root)) continue;
    if (!link_stays_inside(link, plugin_folder, *now, made, root)) return archive::join_names(link);
  }
  return std::nullopt;
}

}  // namespace zyq::snapshots
