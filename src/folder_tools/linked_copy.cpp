#include "folder_tools/linked_copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_clone.h"
#include "platform/open_folder.h"
#include "text/path_text.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;

// A tree to remove is split into this many folders, at most this deep,
// before the workers share them out: a node_modules splits at its
// packages, a package of many small data folders at those.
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
// How many folders a worker makes before it hands them over to be copied.
constexpr std::size_t kHandOver = 64;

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

// A folder of the source and its copy, both open while what the first
// holds is copied into the second; shared by the folders below it that
// are still to copy.
struct OpenPair {
  platform::OpenFolder from;
  platform::OpenFolder to;
  // Below the source, '/' between the names; empty for the source itself.
  std::string relative;
  // The names of files here that are copies of their own.
  const std::set<std::string>* real_copies = nullptr;
};

// A folder still to copy: the entry `name` of `parent`.
struct PendingFolder {
  std::shared_ptr<const OpenPair> parent;
  std::string name;
};

class TreeLink {
 public:
  TreeLink(const fs::path& source, const fs::path& destination, const std::vector<fs::path>& real_copies)
      : source_(source), destination_(destination) {
    for (const fs::path& relative : real_copies) {
      const fs::path normal = relative.lexically_normal();
      real_copies_[normal.parent_path().generic_string()].insert(normal.filename().string());
    }
  }

  Result<void> run() {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(source_, ec);
    if (ec) return fail_now(source_, ec);
    if (!fs::is_directory(status)) {
      entry(source_, status.type(), destination_);
      return failure_.result();
    }
    fs::create_directory(destination_, ec);
    if (ec) return fail_now(destination_, ec);
    made_perms_ = fs::symlink_status(destination_, ec).permissions();
    keep_mode(destination_, status.permissions(), nullptr);
    auto from = platform::OpenFolder::open(source_);
    if (!from) return fail_now(source_, from.error());
    auto to = platform::OpenFolder::open(destination_);
    if (!to) return fail_now(destination_, to.error());
    auto root = std::make_shared<OpenPair>(OpenPair{std::move(*from), std::move(*to), {}, real_copies_here({})});
    // The folders below are shared out among the workers as they are
    // made, those of the top too; each worker opens its folders by name in
    // the one above.
    busy_ = 1;
    {
      std::vector<std::jthread> threads;
      try {
        for (unsigned i = 1; i < kLinkWorkers; ++i) threads.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        // Fewer workers share the tree.
      }
      copy_folder(root);
      root.reset();
      {
        const std::lock_guard lock(mutex_);
        --busy_;
      }
      ready_.notify_all();
      work();
    }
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

  const std::set<std::string>* real_copies_here(const std::string& relative) const {
    const auto found = real_copies_.find(relative);
    return found == real_copies_.end() ? nullptr : &found->second;
  }

  static std::string below(const std::string& relative, std::string_view name) {
    return relative.empty() ? std::string(name) : relative + "/" + std::string(name);
  }

  // Takes folders from the shared stack until none is left and no worker
  // may add more. Deepest first, so that few folders stay open.
  void work() {
    std::unique_lock lock(mutex_);
    while (true) {
      ready_.wait(lock, [this] { return !pending_.empty() || busy_ == 0; });
      if (pending_.empty()) return;
      PendingFolder next = std::move(pending_.back());
      pending_.pop_back();
      ++busy_;
      lock.unlock();
      if (!failure_.failed()) {
        if (auto pair = open_pair(next)) copy_folder(pair);
      }
      next.parent.reset();
      lock.lock();
      if (--busy_ == 0) ready_.notify_all();
    }
  }

  // Folders made, for the workers to copy what they hold.
  void hand_over(std::vector<PendingFolder>& folders) {
    if (folders.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      for (PendingFolder& folder : folders) pending_.push_back(std::move(folder));
    }
    folders.clear();
    ready_.notify_all();
  }

  // Opens the folder and its copy, made by whoever listed it, and gives
  // the copy the folder's mode; none when the folder went away meanwhile
  // (its copy then goes too) or a step failed (noted).
  std::shared_ptr<const OpenPair> open_pair(const PendingFolder& folder) {
    const OpenPair& parent = *folder.parent;
    std::string relative = below(parent.relative, folder.name);
    auto from = parent.from.open_below(folder.name);
    if (!from) {
      if (from.error() != std::errc::no_such_file_or_directory) {
        failure_.note("无法复制 ", source_ / relative, from.error());
      } else if (const std::error_code ec = parent.to.remove_folder(folder.name)) {
        failure_.note("无法移除 ", destination_ / relative, ec);
      }
      return nullptr;
    }
    const auto mode = from->mode();
    if (!mode) {
      failure_.note("无法复制 ", source_ / relative, mode.error());
      return nullptr;
    }
    auto to = parent.to.open_below(folder.name);
    if (!to) {
      failure_.note("无法复制 ", source_ / relative, to.error());
      return nullptr;
    }
    keep_mode(destination_ / relative, static_cast<fs::perms>(*mode), &*to);
    const std::set<std::string>* real_copies = real_copies_here(relative);
    return std::make_shared<const OpenPair>(OpenPair{std::move(*from), std::move(*to), std::move(relative), real_copies});
  }

  // Copies the files and links the folder holds and makes its folders,
  // handed over as they are made for what they hold to be copied in turn.
  // The folders of one are made by one worker: the file system makes the
  // entries of a folder one at a time, and others waiting their turn would
  // only spin.
  void copy_folder(const std::shared_ptr<const OpenPair>& pair) {
    std::vector<PendingFolder> folders;
    auto listed = pair->from.entries();
    if (!listed) {
      failure_.note("无法列出 ", source_ / pair->relative, listed.error());
      return;
    }
    for (platform::FolderEntry& found : *listed) {
      if (failure_.failed()) break;
      std::error_code ec;
      switch (found.kind) {
        case platform::EntryKind::folder:
          ec = pair->to.make_folder(found.name, 0777);
          if (!ec) folders.push_back({pair, std::move(found.name)});
          if (folders.size() == kHandOver) hand_over(folders);
          break;
        case platform::EntryKind::link:
          if (auto target = pair->from.read_link(found.name)) {
            ec = pair->to.make_link(found.name, *target);
          } else {
            ec = target.error();
          }
          break;
        case platform::EntryKind::file: {
          const bool shared = !pair->real_copies || !pair->real_copies->contains(found.name);
          if (shared) {
            ec = pair->from.link_file(found.name, pair->to, found.name);
            if (!ec || ec == std::errc::no_such_file_or_directory || ec == std::errc::file_exists) break;
          }
          const std::string relative = below(pair->relative, found.name);
          ec = copy_of_its_own(source_ / relative, destination_ / relative, shared);
          break;
        }
        case platform::EntryKind::other: continue;  // FIFOs, sockets and devices are not package content
      }
      // An entry that went away while we copied is no longer part of the tree.
      if (ec && ec != std::errc::no_such_file_or_directory) failure_.note("无法复制 ", source_ / below(pair->relative, found.name), ec);
    }
    hand_over(folders);
  }

  // A file that may not (`shared` false) or cannot share its data with
  // the source's: a clone where the file system allows, else a copy of its
  // bytes.
  std::error_code copy_of_its_own(const fs::path& from, const fs::path& to, bool shared) {
    if (shared && !clone_refused_) {
      if (platform::clone_file(from, to)) return mode_of(from, to);
      clone_refused_ = true;
    }
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::none, ec);
    if (ec) return ec;
    return mode_of(from, to);
  }

  // A single file or link given as the source.
  void entry(const fs::path& from, fs::file_type type, const fs::path& to) {
    std::error_code ec;
    switch (type) {
      case fs::file_type::symlink: {
        const fs::path target = fs::read_symlink(from, ec);
        if (!ec) fs::create_symlink(target, to, ec);
        break;
      }
      case fs::file_type::regular:
        fs::create_hard_link(from, to, ec);
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::file_exists) {
          ec = copy_of_its_own(from, to, true);
        }
        break;
      default: return;
    }
    if (ec && ec != std::errc::no_such_file_or_directory) failure_.note("无法复制 ", from, ec);
  }

  static std::error_code mode_of(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(from, ec);
    if (!ec) fs::permissions(to, status.permissions() & fs::perms::all, ec);
    return ec;
  }

  // A new folder's mode is the source's. One its owner cannot write to or
  // enter gets it only once everything below is made.
  void keep_mode(const fs::path& folder, fs::perms perms, const platform::OpenFolder* open) {
    perms &= fs::perms::all;
    if (perms == made_perms_) return;
    if ((perms & fs::perms::owner_all) != fs::perms::owner_all) {
      const std::lock_guard lock(deferred_mutex_);
      deferred_.emplace_back(folder, perms);
      return;
    }
    std::error_code ec;
    if (open) {
      ec = open->set_mode(static_cast<unsigned>(perms));
    } else {
      fs::permissions(folder, perms, ec);
    }
    if (ec) failure_.note("无法设置权限 ", folder, ec);
  }

  const fs::path source_;
  const fs::path destination_;
  // By the folder below the source that holds them.
  std::map<std::string, std::set<std::string>> real_copies_;
  fs::perms made_perms_ = fs::perms::unknown;
  std::atomic<bool> clone_refused_{false};
  FirstFailure failure_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<PendingFolder> pending_;
  unsigned busy_ = 0;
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

// Removes what the open folder holds, by name in the folder that holds
// it and as the listing tells its kind: no whole path is looked up, no
// entry examined. What cannot be removed stays.
void empty_folder(const platform::OpenFolder& folder) {
  auto listed = folder.entries();
  if (!listed) return;
  for (const platform::FolderEntry& entry : *listed) {
    if (entry.kind != platform::EntryKind::folder) {
      (void)folder.remove_file(entry.name);
      continue;
    }
    if (auto below = folder.open_below(entry.name)) {
      empty_folder(*below);
      (void)folder.remove_folder(entry.name);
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
  return TreeLink(source, destination, real_copies).run();
}

Result<void> remove_tree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return {};
  if (fs::is_directory(status)) {
    std::vector<fs::path> folders = split_folders(path);
    if (folders.size() > 1) {
      share_out<fs::path>(folders, kRemoveWorkers, [](fs::path& folder) {
        // What stays is met by the last removal.
        if (auto open = platform::OpenFolder::open(folder)) {
          empty_folder(*open);
          std::error_code ignored;
          fs::remove(folder, ignored);
        }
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
