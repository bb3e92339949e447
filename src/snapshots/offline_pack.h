// The offline pack: the plugin folders themselves in one ZIP archive, for a
// machine that reaches no npm registry, and its unpacking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "json/record.h"
#include "model/updater_error.h"

namespace zyq::snapshots {

// The reply of `offline_pack`.
struct OfflinePackResult {
  std::string path;           // as the caller gave it
  std::uint64_t plugins = 0;  // plugin folders taken, empty ones included
  std::uint64_t bytes = 0;    // the finished archive's size
  // Packages npm placed outside an npm plugin's folder that the pack carries
  // inside it (carried_dependencies), one per copy; none when it carries
  // none, so a pack of plugins alone replies as it always has.
  std::optional<std::uint64_t> dependencies;

  bool operator==(const OfflinePackResult&) const = default;
};

// A plugin's name in the pack: its folder relative to the plugin directory
// when it lies inside, else the folder's last component, with "/" as the
// separator and no trailing "/". Empty for the plugin directory itself.
std::string pack_name(std::string_view plugin_directory, std::string_view plugin_folder);

// Packs every plugin the scan finds, in scan order, each folder's regular
// files sorted by path, into `path` (written under a fresh name beside it,
// then renamed over it, so the finished archive is private to the user). A
// file with an execute bit keeps its permission bits; every other file is
// 0644. The walk never follows a link to a folder; a relative link whose
// target stays inside its plugin folder by its text packs as a link, any
// other link to a file inside the same plugin folder packs as that file,
// and every other link is left out and logged. Names the updater itself
// makes (its state, unfinished writes) are never packed. A plugin npm
// installed in a profile carries inside its folder the packages of its
// dependency tree that npm placed outside it, with their program links
// (carried_dependencies), merged into its files' order. A plugin whose
// pack name is empty (the product's own entry, whose folder holds all the
// others) is left out. The pack holds the install locks of the directory
// and of each profile whose plugins it reads until the archive is written,
// waiting for an npm run of ours there as an install does.
Result<OfflinePackResult> write_offline_pack(const std::string& plugin_directory, const std::string& path);

}  // namespace zyq::snapshots

template <>
struct zyq::json::Record<zyq::snapshots::OfflinePackResult> {
  using S = zyq::snapshots::OfflinePackResult;
  static constexpr auto fields =
      std::make_tuple(required("path", &S::path), required("plugins", &S::plugins), required("bytes", &S::bytes),
                      optional("dependencies", &S::dependencies, zyq::json::Flag::omit_if_none));
};
