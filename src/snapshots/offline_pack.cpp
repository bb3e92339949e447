#include "snapshots/offline_pack.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "archive/entry_path.h"
#include "diagnostics/log.h"
#include "folder_tools/file_names.h"
#include "folder_tools/profile_locks.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
#include "inventory/plugin_folder_walk.h"
#include "platform/file_reader.h"
#include "platform/new_file.h"
#include "platform/temporary_name.h"
#include "snapshots/link_target.h"
#include "snapshots/pack_dependencies.h"
#include "snapshots/plugin_directory.h"
#include "snapshots/zip_writer.h"
#include "text/path_text.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// The path's components without the empty one a trailing separator makes.
std::vector<fs::path> components(std::string_view text) {
  std::vector<fs::path> parts;
  for (const fs::path& part : fs::path(text)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::string with_forward_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

struct PackedPlugin {
  std::string name;
  fs::path folder;
};

// A file of a plugin: its name in the pack, relative to the plugin folder,
// and either where its bytes are read from with its permission bits, or,
// for a link kept as a link, the link's own target.
struct PackedFile {
  fs::path relative;
  fs::path source;
  fs::perms permissions = fs::perms::none;
  std::string link_target;
};

void log_left_out_link(const fs::path& link, std::string_view why) {
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
                        "[offline_pack] 略过链接 " + text::path_text(link) + " (" + std::string(why) + ")");
}

// Names the updater itself gives to what it keeps among plugin files: its
// state (backups, journals, locks, staged folders) and the temporary files
// of writes a killed run left unfinished. They belong to this machine's
// runs, and an unpack refuses a pack that carries the state.
bool is_made_by_the_updater(const fs::path& name) {
  const std::string text = name.string();
  return inventory::is_own_work_name(text) || platform::replaced_by_temporary(text).has_value();
}

std::size_t depth_of(const fs::path& relative) {
  return static_cast<std::size_t>(std::distance(relative.begin(), relative.end()));
}

// What a link inside the plugin folder packs as. A relative link whose
// target stays inside the plugin folder by its text (npm's
// node_modules/.bin entries) stays a link, so the program it names keeps
// its own folder for what it loads beside itself. Any other link that
// leads to a file inside the folder packs as that file; the rest are left
// out with a log record. A link to a folder is never followed, so a link
// loop cannot trap the walk.
std::optional<PackedFile> packed_link(const fs::path& root, const fs::path& real_root, const fs::path& relative) {
  const fs::path link = root / relative;
  std::error_code ec;
  const fs::path target = fs::canonical(link, ec);
  if (ec) {
    log_left_out_link(link, "无法解析: " + ec.message());
    return std::nullopt;
  }
  if (!text::lies_within(real_root, target)) {
    log_left_out_link(link, "指向插件文件夹之外: " + text::path_text(target));
    return std::nullopt;
  }
  const fs::path text = fs::read_symlink(link, ec);
  if (!ec) {
    const auto climb = link_target_climb(text.native());
    if (climb && *climb < depth_of(relative)) return PackedFile{.relative = relative, .link_target = text.native()};
  }
  const fs::file_status status = fs::status(target, ec);
  if (ec || !fs::is_regular_file(status)) {
    log_left_out_link(link, "不是文件: " + text::path_text(target));
    return std::nullopt;
  }
  return PackedFile{.relative = relative, .source = target, .permissions = status.permissions()};
}

// Every file and link below `root`, relative to it, but for the names the
// updater makes. Folders are entered through their own names only (see
// packed_link). Pipes, sockets and devices are left out (reading a pipe
// could block for ever).
Result<std::vector<PackedFile>> plugin_files(const fs::path& root) {
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  std::vector<PackedFile> files;
  std::vector<fs::path> pending{fs::path()};
  while (!pending.empty()) {
    const fs::path relative = std::move(pending.back());
    pending.pop_back();
    fs::directory_iterator it(root / relative, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (is_made_by_the_updater(it->path().filename())) continue;
      const fs::file_status status = it->symlink_status(ec);
      if (ec) return std::unexpected(UpdaterError::io(ec));
      const fs::path entry = relative / it->path().filename();
      if (fs::is_directory(status)) {
        pending.push_back(entry);
      } else if (fs::is_regular_file(status)) {
        files.push_back({.relative = entry, .source = root / entry, .permissions = status.permissions()});
      } else if (fs::is_symlink(status)) {
        if (auto packed = packed_link(root, real_root, entry)) files.push_back(std::move(*packed));
      }
    }
    if (ec) return std::unexpected(UpdaterError::io(ec));
  }
  // Component by component, each compared byte-wise.
  std::sort(files.begin(), files.end(), [](const PackedFile& a, const PackedFile& b) { return a.relative < b.relative; });
  return files;
}

// A program or script keeps its permission bits, so it still runs once
// unpacked; every other file is packed as 0644.
std::uint32_t packed_permissions(fs::perms permissions) {
  const auto bits = static_cast<std::uint32_t>(permissions) & 0777u;
  return (bits & 0111u) != 0 ? bits : 0644u;
}

// The plugin's files, with the dependencies it carries inside its folder.
Result<std::vector<PackedFile>> plugin_files(const PackedPlugin& plugin, const CarriedDependencies& carried) {
  auto files = plugin_files(plugin.folder);
  if (!files || (carried.packages.empty() && carried.links.empty())) return files;
  for (const CarriedPackage& package : carried.packages) {
    auto inner = plugin_files(package.source);
    if (!inner) return inner;
    for (PackedFile& file : *inner) {
      file.relative = package.inside / file.relative;
      files->push_back(std::move(file));
    }
  }
  for (const CarriedLink& link : carried.links) files->push_back({.relative = link.inside, .link_target = link.target});
  std::sort(files->begin(), files->end(), [](const PackedFile& a, const PackedFile& b) { return a.relative < b.relative; });
  return files;
}

Result<void> pack_plugin(ZipWriter& zip, const PackedPlugin& plugin, const CarriedDependencies& carried) {
  auto files = plugin_files(plugin, carried);
  if (!files) return std::unexpected(files.error());
  for (const PackedFile& file : *files) {
    const std::string name = plugin.name + "/" + with_forward_slashes(file.relative.generic_string());
    if (!file.link_target.empty()) {
      if (auto added = zip.add_link(name, file.link_target); !added) return added;
      continue;
    }
    auto source = platform::FileReader::open_regular(file.source);
    if (!source) return std::unexpected(UpdaterError::io(source.error()));
    auto read = [&](std::span<char> buffer) { return source->read(buffer); };
    if (auto added = zip.add_file(name, read, packed_permissions(file.permissions)); !added) return added;
  }
  return {};
}

}  // namespace

std::string pack_name(std::string_view plugin_directory, std::string_view plugin_folder) {
  const std::vector<fs::path> base = components(plugin_directory);
  const std::vector<fs::path> folder = components(plugin_folder);
  std::string name;
  if (folder.size() >= base.size() && std::equal(base.begin(), base.end(), folder.begin())) {
    fs::path inside;
    for (std::size_t i = base.size(); i < folder.size(); ++i) inside /= folder[i];
    name = inside.generic_string();
  } else if (!folder.empty() && folder.back().has_filename()) {
    name = folder.back().filename().string();
  }
  name = with_forward_slashes(std::move(name));
  while (!name.empty() && name.back() == '/') name.pop_back();
  return name;
}

namespace {

// The plugin folders the scan lists, every one, each under its names below
// the directory, where an unpack into this directory puts it back. The
// product's own entry is none: its folder is the directory itself, which
// holds all the others.
std::vector<PackedPlugin> packed_plugins(const fs::path& plugin_directory) {
  std::vector<PackedPlugin> plugins;
  for (inventory::ListedFolder& found :
       inventory::list_plugin_folders(plugin_directory, inventory::DiskTreeView()).folders) {
    if (found.names.empty()) continue;
    plugins.push_back({archive::join_names(found.names), std::move(found.plugin.install_folder)});
  }
  return plugins;
}

std::vector<fs::path> plugin_folders(const std::vector<PackedPlugin>& plugins) {
  std::vector<fs::path> folders;
  for (const PackedPlugin& plugin : plugins) folders.push_back(plugin.folder);
  return folders;
}

}  // namespace

Result<OfflinePackResult> write_offline_pack(const std::string& plugin_directory, const std::string& path) {
  if (auto usable = require_plugin_directory(plugin_directory); !usable) return std::unexpected(usable.error());
  if (!inventory::is_folder(fs::path(plugin_directory))) {
    return std::unexpected(UpdaterError::plugin_dir_not_found(plugin_directory));
  }
  // No npm run of ours lays out the directory, or a profile whose plugins
  // the pack reads, until the archive is written: a run's half-way tree, or
  // one that its failure then undoes, is never packed. A run that held a
  // profile may have changed what the walk saw there: it walks again.
  folder_tools::ProfileLocks locks;
  if (auto held = folder_tools::lock_more_profiles(locks, {fs::path(plugin_directory)}); !held) {
    return std::unexpected(held.error());
  }
  std::vector<PackedPlugin> plugins = packed_plugins(fs::path(plugin_directory));
  for (;;) {
    auto more = folder_tools::lock_profiles_of(locks, plugin_folders(plugins));
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    plugins = packed_plugins(fs::path(plugin_directory));
  }
  if (plugins.empty()) return std::unexpected(UpdaterError::other("当前目录没有已扫描到的插件，无需打包"));

  // The archive grows under a fresh name of our own beside the target and
  // takes the target's name only when complete: nothing at the target's
  // name, or planted beside it, is ever written through.
  const fs::path target(path);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  auto file = platform::ExclusiveFile::create_unique(folder, "." + target.filename().string() + ".tmp-");
  if (!file) return std::unexpected(UpdaterError::io(file.error()));
  ZipWriter zip(std::move(*file), dos_time_utc(std::chrono::system_clock::now()));
  const fs::path temporary = zip.path();
  const std::vector<CarriedDependencies> carried = carried_dependencies(plugin_folders(plugins));
  std::uint64_t dependencies = 0;
  for (const CarriedDependencies& each : carried) dependencies += each.packages.size();
  auto written = [&]() -> Result<std::uint64_t> {
    for (std::size_t i = 0; i < plugins.size(); ++i) {
      if (auto packed = pack_plugin(zip, plugins[i], carried[i]); !packed) return std::unexpected(packed.error());
    }
    auto size = zip.finish();
    if (!size) return size;
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    (void)platform::sync_folder(folder);
    return size;
  }();
  if (!written) {
    folder_tools::remove_file_quietly(temporary);
    return std::unexpected(written.error());
  }
  return OfflinePackResult{.path = path, .plugins = plugins.size(), .bytes = *written, .dependencies = dependencies > 0 ? std::optional(dependencies) : std::nullopt};
}

}  // namespace zyq::snapshots
