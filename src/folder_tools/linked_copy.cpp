#include "folder_tools/linked_copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_clone.h"
#include "text/path_text.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;

// A tree is split into this many folders, at most this deep, before the
// workers share them out: a node_modules splits at its packages, a package
// of many small data folders at those.
constexpr std::size_t kSplitFolders = 256;
constexpr int kSplitDepth = 6;
// How many threads share a large tree. Making and removing entries waits
// on the file system far more than it works the processor (its journal,
// and on a disk mounted with discards each freed block), so the counts do
// not follow the cores: on 2 cores, 10,000 folders of one file each went
// in 22 to 27 s with one thread, 3 to 5 s with four and 1.3 to 3 s with
// sixteen, and were made in about 1 s whatever the count, a little less
// with eight.
constexpr unsigned kLinkWorkers = 8;
constexpr unsigned kRemoveWorkers = 16;

struct FolderPair {
  fs::path from;
  fs::path to;
};

// Runs `work` on every item, spread over at most `workers` threads.
template <class Item>
void share_out(std::vector<Item>& items, unsigned workers, const std::function<void(Item&)>& work) {
  if (workers == 1 || items.size() < 2) {
    for (Item& item : items) work(item);
    return;
  }
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) work(items[i]);
  };
  std::vector<std::jthread> threads;
  for (unsigned i = 1; i < std::min<std::size_t>(workers, items.size()); ++i) threads.emplace_back(worker);
  worker();
}

// The first failure of any worker; the others stop at their next entry.
class FirstFailure {
 public:
  void note(const std::string& what, const fs::path& entry, const std::error_code& ec) {
    const std::lock_guard lock(mutex_);
    if (!first_) first_ = UpdaterError::io_message(what + text::path_text(entry) + ": " + ec.message());
    failed_ = true;
  }
  bool failed() const { return failed_; }
  Result<void> result() {
    if (first_) return std::unexpected(std::move(*first_));
    return {};
  }

 private:
  std::mutex mutex_;
  std::optional<UpdaterError> first_;
  std::atomic<bool> failed_{false};
};

class TreeLink {
 public:
  TreeLink(const fs::path& source, const std::vector<fs::path>& real_copies) {
    for (const fs::path& relative : real_copies) real_copies_.insert((source / relative).lexically_normal());
  }

  Result<void> run(const fs::path& source, const fs::path& destination) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(source, ec);
    if (ec) return fail_now(source, ec);
    if (!fs::is_directory(status)) {
      entry(source, status.type(), destination, nullptr);
      return failure_.result();
    }
    fs::create_directory(destination, ec);
    if (ec) return fail_now(destination, ec);
    made_perms_ = fs::symlink_status(destination, ec).permissions();
    keep_mode(destination, status.permissions());
    // Level by level until there are enough folders to share out; each is
    // made by whoever copies what it holds.
    std::vector<FolderPair> level;
    entries(source, destination, &level);
    for (int depth = 1; depth < kSplitDepth && !level.empty() && level.size() < kSplitFolders; ++depth) {
      std::vector<FolderPair> below;
      for (const FolderPair& pair : level) folder(pair, &below);
      level = std::move(below);
    }
    share_out<FolderPair>(level, kLinkWorkers, [this](FolderPair& pair) { folder(pair, nullptr); });
    // The modes that would have stopped the copy of what lies below, last
    // and deepest first.
    std::ranges::sort(deferred_, std::greater<>(), [](const auto& made) { return made.first.native().size(); });
    for (const auto& [made, perms] : deferred_) {
      fs::permissions(made, perms, ec);
      if (ec) failure_.note("无法设置权限 ", made, ec);
    }
    return failure_.result();
  }

 private:
  Result<void> fail_now(const fs::path& entry, const std::error_code& ec) {
    failure_.note("无法复制 ", entry, ec);
    return failure_.result();
  }

  // Makes the folder and copies what it holds; with `below`, its own
  // folders are listed there for later instead of gone into.
  void folder(const FolderPair& pair, std::vector<FolderPair>* below) {
    if (failure_.failed()) return;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(pair.from, ec);
    if (!ec) fs::create_directory(pair.to, ec);
    if (ec) {
      if (ec != std::errc::no_such_file_or_directory) failure_.note("无法复制 ", pair.from, ec);
      return;
    }
    keep_mode(pair.to, status.permissions());
    entries(pair.from, pair.to, below);
  }

  void entries(const fs::path& from, const fs::path& to, std::vector<FolderPair>* below) {
    if (failure_.failed()) return;
    std::error_code ec;
    fs::directory_iterator it(from, ec);
    for (const fs::directory_iterator end; !ec && it != end && !failure_.failed(); it.increment(ec)) {
      // The listing's own kind of entry, so that no file costs a look-up.
      std::error_code kind_ec;
      fs::file_type type = it->is_symlink(kind_ec) ? fs::file_type::symlink : fs::file_type::none;
      if (type == fs::file_type::none) type = it->status(kind_ec).type();
      if (kind_ec) {
        if (kind_ec != std::errc::no_such_file_or_directory) failure_.note("无法复制 ", it->path(), kind_ec);
        continue;
      }
      entry(it->path(), type, to / it->path().filename(), below);
    }
    if (ec) failure_.note("无法列出 ", from, ec);
  }

  void entry(const fs::path& from, fs::file_type type, const fs::path& to, std::vector<FolderPair>* below) {
    std::error_code ec;
    switch (type) {
      case fs::file_type::symlink: {
        const fs::path target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        break;
      }
      case fs::file_type::directory:
        if (below) {
          below->push_back({from, to});
        } else {
          folder({from, to}, nullptr);
        }
        return;
      case fs::file_type::regular: ec = file(from, to); break;
      default: return;  // FIFOs, sockets and devices are not package content
    }
    // An entry that went away while we copied is no longer part of the tree.
    if (ec && ec != std::errc::no_such_file_or_directory) failure_.note("无法复制 ", from, ec);
  }

  std::error_code file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!real_copies_.contains(from)) {
      fs::create_hard_link(from, to, ec);
      if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::file_exists) return ec;
      ec.clear();
      if (!clone_refused_) {
        if (platform::clone_file(from, to)) return mode_of(from, to);
        clone_refused_ = true;
      }
    }
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return ec;
    return mode_of(from, to);
  }

  static std::error_code mode_of(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (!ec) fs::permissions(to, status.permissions() & fs::perms::all, ec);
    return ec;
  }

  // A new folder's mode is the source's. One its owner cannot write to or
  // enter gets it only once everything below is made.
  void keep_mode(const fs::path& folder, fs::perms perms) {
    perms &= fs::perms::all;
    if (perms == made_perms_) return;
    if ((perms & fs::perms::owner_all) != fs::perms::owner_all) {
      const std::lock_guard lock(deferred_mutex_);
      deferred_.emplace_back(folder, perms);
      return;
    }
    std::error_code ec;
    fs::permissions(folder, perms, ec);
    if (ec) failure_.note("无法设置权限 ", folder, ec);
  }

  std::set<fs::path> real_copies_;
  fs::perms made_perms_ = fs::perms::unknown;
  std::atomic<bool> clone_refused_{false};
  FirstFailure failure_;
  std::mutex deferred_mutex_;
  std::vector<std::pair<fs::path, fs::perms>> deferred_;
};

// Lets the owner write into and enter every folder at and below `folder`,
// links not followed; files keep their modes.
void open_folders(const fs::path& folder) {
  std::error_code ec;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_symlink(entry_ec) && it->is_directory(entry_ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, entry_ec);
    }
  }
}

// The folders of `root`, level by level until there are enough to share out
// (what lies above them is left for the last removal).
std::vector<fs::path> split_folders(const fs::path& root) {
  std::vector<fs::path> level = {root};
  for (int depth = 0; depth < kSplitDepth && !level.empty() && level.size() < kSplitFolders; ++depth) {
    std::vector<fs::path> below;
    for (const fs::path& folder : level) {
      std::error_code ec;
      fs::directory_iterator it(folder, ec);
      for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (!it->is_symlink(kind_ec) && it->is_directory(kind_ec)) below.push_back(it->path());
      }
    }
    level = std::move(below);
  }
  return level;
}

}  // namespace

Result<void> link_tree(const fs::path& source, const fs::path& destination, const std::vector<fs::path>& real_copies) {
  return TreeLink(source, real_copies).run(source, destination);
}

Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return {};
  if (fs::is_directory(status)) {
    std::vector<fs::path> folders = split_folders(path);
    if (folders.size() > 1) {
      share_out<fs::path>(folders, kRemoveWorkers, [](fs::path& folder) {
        std::error_code ignored;  // what stays is met by the last removal
        fs::remove_all(folder, ignored);
      });
    }
  }
  fs::remove_all(path, ec);
  // Only a folder an install script made read-only needs its mode opened,
  // which costs a call for every folder of a large tree.
  if (ec && fs::is_directory(status)) {
    open_folders(path);
    ec.clear();
    fs::remove_all(path, ec);
  }
  if (ec) return std::unexpected(UpdaterError::io_message("无法移除 " + text::path_text(path) + ": " + ec.message()));
  return {};
}

}  // namespace zyq::folder_tools
