#include "settling/npm_undo_put_back.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/digests.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
#include "npm/npm_cache_folder.h"
#include "npm/npm_own_files.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "platform/private_files.h"
#include "platform/whole_file.h"
#include "settling/npm_cached_packages.h"
#include "settling/npm_package_tree.h"
#include "text/path_text.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNpmTree = kNpmTreeName;
constexpr std::string_view kBin = ".bin";

void warn(const std::string& message) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, message);
}

bool refused_for_access(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// A folder of ours whose owner lacks write access, opened for one step.
struct OpenedFolder {
  fs::path path;
  fs::perms perms;
};

// Runs `step`; where it is refused for want of write access, and a script
// of the run made one of `folders` (ours) read-only, gives the owner write
// access to those for a second try, then gives each its mode back (at
// `moved_to` for the folder the step moved, when one did).
std::error_code with_write_access(const std::vector<fs::path>& folders, const std::function<std::error_code()>& step,
                                  const std::optional<std::pair<fs::path, fs::path>>& moved = std::nullopt) {
  std::error_code ec = step();
  if (!refused_for_access(ec)) return ec;
  std::vector<OpenedFolder> opened;
  for (const fs::path& folder : folders) {
    if (!platform::is_own_folder(folder)) continue;
    std::error_code status_ec;
    const fs::perms perms = fs::symlink_status(folder, status_ec).permissions();
    constexpr fs::perms needed = fs::perms::owner_write | fs::perms::owner_exec;
    if (status_ec || (perms & needed) == needed) continue;
    fs::permissions(folder, needed, fs::perm_options::add, status_ec);
    if (!status_ec) opened.push_back({folder, perms});
  }
  if (opened.empty()) return ec;
  ec = step();
  for (const OpenedFolder& folder : opened) {
    fs::path now = folder.path;
    if (moved && !ec && folder.path == moved->first) now = moved->second;
    std::error_code mode_ec;
    fs::permissions(now, folder.perms, fs::perm_options::replace, mode_ec);
    if (mode_ec) warn("无法恢复 " + text::path_text(now) + " 的权限: " + mode_ec.message());
  }
  return ec;
}

class Undo {
 public:
  Undo(const UndoPlace& place, const UndoJournal& journal) : place_(place), journal_(journal) {
    for (const KeptPackage& package : journal_.packages) kept_.emplace(package.path, &package);
  }

  PutBack run() {
    // A copy that is not the one the journal describes undoes nothing.
    if (journal_.modules && (!is_same_entry(place_.copy / "node_modules", *journal_.modules, journal_.modules_born) ||
                             !platform::is_own_folder(place_.copy / "node_modules"))) {
      return std::unexpected(
          PutBackError{PutBackStop::mismatch, UpdaterError::io_message("撤销副本中的 node_modules 与记录不符")});
    }
    put_back_packages();
    remove_added_packages();
    put_back_bins();
    for (const KeptFile& file : journal_.files) put_back_file(file);
    remove_added_folders();
    if (first_) return std::unexpected(std::move(*first_));
    return {};
  }

 private:
  fs::path live(std::string_view relative) const { return place_.profile / relative; }
  fs::path kept(std::string_view relative) const { return place_.copy / relative; }

  void fail(PutBackStop stop, UpdaterError error) {
    warn(format_updater_error(error));
    if (!first_) {
      first_ = PutBackError{stop, std::move(error)};
    } else if (stop == PutBackStop::io) {
      first_->stop = PutBackStop::io;
    }
  }
  void fail_io(const std::string& what, const std::error_code& ec) {
    fail(PutBackStop::io, UpdaterError::io_message(what + ": " + ec.message()));
  }

  // Whether the entry came into being since the run began: only then can
  // npm have made it.
  bool made_since_begun(const fs::path& path) const {
    if (!place_.began) return false;
    const auto made = platform::creation_time(path);
    return made && *made >= *place_.began;
  }

  bool below_restored(std::string_view path) const {
    return std::ranges::any_of(restored_, [&](const std::string& folder) { return path == folder || lies_below(path, folder); });
  }

  // Moves what npm left at `path` into the copy, to go with it; where the
  // file system cannot move it there (overlayfs's lower layer), removes it.
  std::error_code move_aside(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(place_.copy / kNpmTree, ec);
    if (ec) return ec;
    fs::path aside;
    do {
      aside = place_.copy / kNpmTree / std::to_string(next_aside_++);
    } while (inventory::exists_entry(aside));
    const std::vector<fs::path> folders = {path.parent_path(), path};
    ec = with_write_access(folders, [&] {
      std::error_code step;
      fs::rename(path, aside, step);
      return step;
    });
    if (ec != std::errc::cross_device_link) return ec;
    ec.clear();
    fs::remove_all(path, ec);
    if (ec) {
      folder_tools::make_removable(path);
      ec = with_write_access({path.parent_path()}, [&] {
        std::error_code step;
        fs::remove_all(path, step);
        return step;
      });
    }
    return ec;
  }

  // When the entry last changed: a link by itself, anything else as its
  // status says.
  static std::optional<std::chrono::system_clock::time_point> changed_at(const fs::path& path) {
    return inventory::is_link_entry(path) ? platform::creation_time(path) : platform::change_time(path);
  }

  // Whether `path`, or anything below it, was made or changed after the
  // killed run ended (UndoPlace::ended).
  bool holds_later_work(const fs::path& path) const {
    if (!place_.ended) return false;
    const auto later = [&](const fs::path& entry) {
      const auto changed = changed_at(entry);
      return changed && *changed > *place_.ended;
    };
    if (later(path)) return true;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec))) return false;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      if (later(it->path())) return true;
    }
    // What cannot be read whole is not known to hold nothing later.
    return static_cast<bool>(ec);
  }

  // Why an entry is kept beside the profile, for the log.
  static constexpr std::string_view kChangedLater = " 在中断的 npm 安装结束后仍有改动";
  static constexpr std::string_view kNotShownNpms = " 不能确认是中断的 npm 安装放入的";

  // Moves `path` of the profile into the folder of ours beside it, at the
  // same place below it, made for the first entry kept so. Nothing is
  // removed: where it cannot be moved, it stays, and the step fails.
  std::error_code keep_beside_profile(const fs::path& path, std::string_view why = kChangedLater) {
    if (kept_aside_.empty()) {
      auto made = platform::make_private_folder(place_.profile, inventory::kKeptAsidePrefix);
      if (!made) return made.error();
      kept_aside_ = *made;
    }
    const fs::path to = kept_aside_ / path.lexically_relative(place_.profile);
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec) return ec;
    ec = with_write_access({path.parent_path(), path}, [&] {
      std::error_code step;
      fs::rename(path, to, step);
      return step;
    }, std::pair{path, to});
    if (ec) return ec;
    warn(text::path_text(path) + std::string(why) + "，已移出并保留在 " + text::path_text(to));
    if (!told_ && place_.on_kept_aside) place_.on_kept_aside(kept_aside_);
    told_ = true;
    return {};
  }

  // Takes `path` out of the profile: into the copy, to go with it, unless
  // it holds later work, which is kept beside the profile.
  std::error_code take_out(const fs::path& path) {
    if (holds_later_work(path)) return keep_beside_profile(path);
    return move_aside(path);
  }

  // Moves the copy's `from` to `to`; where the file system refuses the
  // rename, copies it.
  std::error_code move_in(const fs::path& from, const fs::path& to) {
    std::error_code ec = with_write_access({to.parent_path(), from}, [&] {
      std::error_code step;
      fs::rename(from, to, step);
      return step;
    }, std::pair{from, to});
    if (ec != std::errc::cross_device_link) return ec;
    ec.clear();
    if (inventory::is_link_entry(from)) {
      const fs::path target = fs::read_symlink(from, ec);
      if (!ec) fs::create_symlink(target, to, ec);
      return ec;
    }
    if (auto copied = folder_tools::copy_dir_all(from, to, folder_tools::CopySkips::Fail); !copied) {
      return std::make_error_code(std::errc::io_error);
    }
    return {};
  }

  // Makes the folders above a package's place that npm took away, never
  // through a link.
  bool make_parents(const std::string& path) {
    std::string parent;
    std::size_t start = 0;
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', start)) {
      parent = path.substr(0, slash);
      start = slash + 1;
      const fs::path folder = live(parent);
      std::error_code ec;
      const fs::file_status status = fs::symlink_status(folder, ec);
      if (fs::is_directory(status)) continue;
      if (fs::exists(status)) {
        fail(PutBackStop::io, UpdaterError::io_message(text::path_text(folder) + " 不是文件夹，无法放回 " + path));
        return false;
      }
      ec = with_write_access({folder.parent_path()}, [&] {
        std::error_code step;
        fs::create_directory(folder, step);
        return step;
      });
      if (ec) {
        fail_io("无法创建 " + text::path_text(folder), ec);
        return false;
      }
    }
    return true;
  }

  // Whether a folder npm retired still holds every entry the copy holds of
  // its package. npm deletes what it retired near the end of its run, with
  // no way back after; a run killed then leaves a part of it.
  bool is_whole(const fs::path& retired, const fs::path& copied) const {
    std::error_code ec;
    fs::recursive_directory_iterator it(copied, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      if (!fs::exists(fs::symlink_status(retired / it->path().lexically_relative(copied), kind_ec))) return false;
    }
    return !ec;
  }

  // The folder npm retired under a hidden name beside its place, when it is
  // still there: it comes back itself, with what was written into it.
  std::optional<fs::path> retired_folder_of(const KeptPackage& package) const {
    std::error_code ec;
    fs::directory_iterator it(live(package.path).parent_path(), ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with('.')) continue;
      std::error_code kind_ec;
      const fs::file_status status = fs::symlink_status(it->path(), kind_ec);
      if (!fs::is_directory(status) && !fs::is_symlink(status)) continue;
      if (is_same_entry(it->path(), package.live, package.live_born)) return it->path();
    }
    return std::nullopt;
  }

  void put_back_packages() {
    for (const KeptPackage& package : journal_.packages) {
      if (below_restored(package.path)) continue;
      const fs::path place = live(package.path);
      // A link on the way, in the profile or in the copy, would take the
      // steps below to folders elsewhere.
      if (!no_link_above(place_.profile, package.path) || !no_link_above(place_.copy, package.path)) {
        fail(PutBackStop::mismatch, UpdaterError::io_message("撤销记录中的 " + text::path_text(place) + " 位于链接之后，未予放回"));
        continue;
      }
      if (is_same_entry(place, package.live, package.live_born)) continue;
      if (is_same_entry(place, package.copy, package.copy_born)) {
        restored_.push_back(package.path);
        continue;
      }
      const bool now = inventory::exists_entry(place);
      std::optional<fs::path> source = retired_folder_of(package);
      // npm cut off before it ended: a retired folder goes back only in its
      // rollback.
      if (source) npm_cut_off_ = true;
      // Only whole does it come back; a part of it goes with the copy, whose
      // folder comes back in its place.
      if (source && !is_whole(*source, kept(package.path)) &&
          is_same_entry(kept(package.path), package.copy, package.copy_born)) {
        warn(text::path_text(*source) + " 已被 npm 删除了一部分，放回撤销副本中的 " + package.path);
        if (const std::error_code ec = take_out(*source); ec) {
          fail_io("无法移走 " + text::path_text(*source), ec);
          continue;
        }
        source.reset();
      }
      if (!source) {
        if (!is_same_entry(kept(package.path), package.copy, package.copy_born)) {
          fail(PutBackStop::mismatch, UpdaterError::io_message("撤销副本中的 " + text::path_text(package.path) + " 与记录不符"));
          continue;
        }
        source = kept(package.path);
      }
      if (now) {
        if (const std::error_code ec = take_out(place); ec) {
          fail_io("无法移走 npm 放入的 " + text::path_text(place), ec);
          continue;
        }
      }
      if (!make_parents(package.path)) continue;
      if (const std::error_code ec = move_in(*source, place); ec) {
        fail_io("无法放回 " + text::path_text(place), ec);
        continue;
      }
      restored_.push_back(package.path);
    }
  }

  // The places npm laid out, where it wrote its hidden lock anew (its work
  // in node_modules was then done), and when it wrote it.
  struct LaidOut {
    std::set<std::string> places;
    std::chrono::system_clock::time_point written;
  };
  std::optional<LaidOut> places_npm_laid_out() const {
    const auto kept_lock = std::ranges::find(journal_.files, npm::kNpmHiddenLock, &KeptFile::name);
    const fs::path lock = live(npm::kNpmHiddenLock);
    std::error_code ec;
    if (kept_lock == journal_.files.end() || !fs::is_regular_file(fs::symlink_status(lock, ec))) return std::nullopt;
    if (kept_lock->existed && (!kept_lock->sha256 || has_digest(lock, *kept_lock->sha256))) return std::nullopt;
    const auto written = platform::modification_time(lock);
    if (!written) return std::nullopt;
    const auto text = platform::read_whole_file(lock, npm::kNpmFileEditLimit);
    if (!text) return std::nullopt;
    auto places = npm::places_npm_laid_out(*text);
    if (!places) return std::nullopt;
    return LaidOut{std::move(*places), *written};
  }

  // Who made a package entry that came into being since the run began
  // (UndoPlace::ending): npm, someone else, or, after a kill, whoever its
  // content shows. One made before npm wrote its hidden lock is npm's only
  // where that lock lists it; one made after (by a later npm run of the
  // same copy, or by someone else) goes by how npm ended.
  enum class Maker { npm, other, by_content };
  Maker maker_of(const std::string& path, const std::optional<LaidOut>& laid_out) const {
    if (laid_out) {
      const auto made = platform::creation_time(live(path));
      if (made && *made <= laid_out->written) return laid_out->places.contains(path) ? Maker::npm : Maker::other;
    }
    switch (place_.ending) {
      case npm::NpmEnding::rolled_back: return npm_cut_off_ ? Maker::npm : Maker::other;
      case npm::NpmEnding::killed:
      case npm::NpmEnding::unknown: return Maker::by_content;
    }
    return Maker::by_content;
  }

  // Whether what a package entry holds is shown to be npm's extraction
  // (npm_cached_packages.h), with the cache npm used in the profile, read
  // once. A link holds no data.
  bool shown_npm_extraction(const PackageEntry& entry) {
    if (entry.is_link) return true;
    if (!cache_index_) {
      const auto cache = npm::npm_cache_folder(place_.profile);
      cache_index_ = cache ? read_cache_index(*cache) : CacheIndex{};
    }
    return shown_extracted(*cache_index_, place_.profile, entry.path);
  }

  // Of the entries below `entry`, which npm's work is about to take out
  // with it, keeps those beside the profile that are not shown to be npm's:
  // older ones, and those whose content is not its extraction.
  bool keep_unshown_below(const PackageEntry& entry, const std::vector<PackageEntry>& entries) {
    std::vector<std::string> kept;
    for (const PackageEntry& below : entries) {
      if (!lies_below(below.path, entry.path)) continue;
      if (std::ranges::any_of(kept, [&](const std::string& folder) { return lies_below(below.path, folder); })) continue;
      if (made_since_begun(live(below.path)) && shown_npm_extraction(below)) continue;
      if (const std::error_code ec = keep_beside_profile(live(below.path), kNotShownNpms); ec) {
        fail_io("无法移走 " + text::path_text(live(below.path)), ec);
        return false;
      }
      kept.push_back(below.path);
    }
    return true;
  }

  void remove_added_packages() {
    const std::optional<LaidOut> laid_out = places_npm_laid_out();
    const std::vector<PackageEntry> entries = package_entries_in(place_.profile);
    std::vector<std::string> removed;
    for (const PackageEntry& entry : entries) {
      if (kept_.contains(entry.path) || below_restored(entry.path)) continue;
      if (std::ranges::any_of(removed, [&](const std::string& folder) { return lies_below(entry.path, folder); })) {
        continue;
      }
      const fs::path place = live(entry.path);
      if (!made_since_begun(place)) {
        warn("npm 撤销时保留 " + text::path_text(place) + ": 它在本次安装开始前已存在");
        continue;
      }
      const Maker maker = maker_of(entry.path, laid_out);
      if (maker == Maker::other) {
        warn("npm 撤销时保留 " + text::path_text(place) + ": 它不是 npm 放入的");
        continue;
      }
      // What the run cannot be shown to have made is kept, never deleted.
      if (maker == Maker::by_content && !shown_npm_extraction(entry)) {
        if (const std::error_code ec = keep_beside_profile(place, kNotShownNpms); ec) {
          fail_io("无法移走 " + text::path_text(place), ec);
        }
        removed.push_back(entry.path);
        continue;
      }
      // Whether it holds later work is seen before anything below it is
      // kept aside, which changes it.
      const bool later = holds_later_work(place);
      if (maker == Maker::by_content && !later && !keep_unshown_below(entry, entries)) continue;
      if (const std::error_code ec = later ? keep_beside_profile(place) : move_aside(place); ec) {
        fail_io("无法移除 npm 新增的 " + text::path_text(place), ec);
        continue;
      }
      removed.push_back(entry.path);
    }
  }

  // Each node_modules' `.bin` as the copy has it: npm makes and removes
  // only links there.
  void put_back_bins() {
    for (const std::string& folder : module_folders_in(place_.profile)) {
      if (!folder.ends_with("node_modules") || below_restored(folder)) continue;
      if (!no_link_above(place_.copy, folder + "/" + std::string(kBin))) continue;
      const fs::path bin = live(folder) / kBin;
      const fs::path kept_bin = kept(folder) / kBin;
      std::error_code ec;
      const bool kept_has = fs::is_directory(fs::symlink_status(kept_bin, ec));
      if (fs::is_directory(fs::symlink_status(bin, ec))) {
        fs::directory_iterator it(bin, ec);
        std::vector<fs::path> links;
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
          if (inventory::is_link_entry(it->path())) links.push_back(it->path());
        }
        for (const fs::path& link : links) {
          const fs::path was = kept_bin / link.filename();
          std::error_code read_ec;
          if (inventory::is_link_entry(was) && fs::read_symlink(was, read_ec) == fs::read_symlink(link, read_ec) && !read_ec) continue;
          // A link npm made or replaced is new; an older one is the user's.
          if (!made_since_begun(link)) continue;
          const std::error_code removed = with_write_access({bin}, [&] {
            std::error_code step;
            fs::remove(link, step);
            return step;
          });
          if (removed) fail_io("无法移除 " + text::path_text(link), removed);
        }
      }
      if (!kept_has) {
        std::error_code removed;
        if (made_since_begun(bin)) fs::remove(bin, removed);  // only when empty
        continue;
      }
      fs::directory_iterator it(kept_bin, ec);
      for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (!inventory::is_link_entry(it->path())) continue;
        const fs::path link = bin / it->path().filename();
        if (inventory::exists_entry(link)) continue;
        std::error_code made;
        const fs::path target = fs::read_symlink(it->path(), made);
        if (!made) fs::create_directories(bin, made);
        if (!made) {
          made = with_write_access({bin}, [&] {
            std::error_code step;
            fs::create_symlink(target, link, step);
            return step;
          });
        }
        if (made) fail_io("无法恢复链接 " + text::path_text(link), made);
      }
    }
  }

  // Folders npm made to hold packages (a scope, a nested node_modules, the
  // profile's node_modules where it had none) go once empty.
  void remove_added_folders() {
    std::vector<std::string> folders = module_folders_in(place_.profile);
    std::ranges::reverse(folders);
    for (const std::string& folder : folders) {
      if (below_restored(folder)) continue;
      std::error_code ec;
      if (!no_link_above(place_.copy, folder) || fs::is_directory(fs::symlink_status(kept(folder), ec))) continue;
      if (folder == "node_modules" && journal_.modules) continue;
      if (!made_since_begun(live(folder))) continue;
      fs::remove(live(folder), ec);  // only when empty
    }
  }

  bool has_digest(const fs::path& file, const std::string& digest) const {
    const auto actual = folder_tools::sha256_file(file);
    return actual && *actual == digest;
  }

  void put_back_file(const KeptFile& file) {
    const fs::path place = live(file.name);
    const fs::path was = kept(file.name);
    if (!no_link_above(place_.profile, file.name) || !no_link_above(place_.copy, file.name)) {
      warn(text::path_text(place) + " 位于链接之后，保持原样");
      return;
    }
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(place, ec);
    if (!file.existed) {
      // Only a file npm made where there was none.
      if (fs::is_regular_file(status) && made_since_begun(place)) {
        ec = with_write_access({place.parent_path()}, [&] {
          std::error_code step;
          fs::remove(place, step);
          return step;
        });
        if (ec) fail_io("无法移除 " + text::path_text(place), ec);
      }
      return;
    }
    if (file.link) {
      // npm writes through a link. One that is no longer that very link is
      // the user's doing, and is left as it is.
      std::error_code read_ec;
      if (!fs::is_symlink(status) || fs::read_symlink(place, read_ec) != fs::path(*file.link) || read_ec) {
        warn(text::path_text(place) + " 已不是撤销记录中的链接，保持原样");
        return;
      }
    } else if (fs::is_symlink(status)) {
      warn(text::path_text(place) + " 已成为链接，保持原样");
      return;
    }
    if (!file.sha256) return;
    if (fs::is_regular_file(fs::status(place, ec)) && has_digest(place, *file.sha256)) return;
    if (!platform::is_own_regular_file(was) || !has_digest(was, *file.sha256)) {
      fail(PutBackStop::mismatch, UpdaterError::io_message("撤销副本中的 " + file.name + " 与记录不符"));
      return;
    }
    if (file.link) {
      auto bytes = platform::read_whole_file(was, npm::kNpmFileCopyLimit);
      if (!bytes) return fail_io("无法读取 " + text::path_text(was), bytes.error());
      auto written = platform::replace_file(place, *bytes, {.link = platform::AtLink::write_through});
      if (!written) fail_io("无法写回 " + text::path_text(place), written.error());
      return;
    }
    if (!make_parents(file.name)) return;
    ec = with_write_access({place.parent_path()}, [&] {
      std::error_code step;
      fs::rename(was, place, step);
      return step;
    });
    if (ec == std::errc::cross_device_link) {
      auto bytes = platform::read_whole_file(was, npm::kNpmFileCopyLimit);
      if (!bytes) return fail_io("无法读取 " + text::path_text(was), bytes.error());
      auto written = platform::replace_file(place, *bytes, {});
      if (!written) ec = written.error();
      else ec.clear();
    }
    if (ec) fail_io("无法放回 " + text::path_text(place), ec);
  }

  const UndoPlace& place_;
  const UndoJournal& journal_;
  std::map<std::string, const KeptPackage*, std::less<>> kept_;
  std::vector<std::string> restored_;
  // The folder of ours beside the profile where later work is kept, once
  // made.
  fs::path kept_aside_;
  bool told_ = false;
  std::optional<PutBackError> first_;
  int next_aside_ = 0;
  bool npm_cut_off_ = false;
  // The index of npm's cache, once read.
  std::optional<CacheIndex> cache_index_;
};

}  // namespace

PutBack put_back_npm_changes(const UndoPlace& place, const UndoJournal& journal) { return Undo(place, journal).run(); }

}  // namespace zyq::settling
