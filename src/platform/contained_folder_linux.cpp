/*
 * Implements ContainedFolder and NewFile with *at calls, each of which resolves exactly one name
 * against an already open folder descriptor. State owns the root descriptor and a bounded cache of
 * descriptors for folders already walked, keyed by their joined relative path. create_file and
 * create_link first get the new entry's parent through parent_of_new_entry, which uses folder_fd,
 * then write under a name from temporary_name_beside. NewFile keeps its own duplicate of the
 * parent descriptor, because the cache may close the original. NewFile::finish then truncates,
 * possibly flushes, closes and renames the file into place.
 */
#include "platform/contained_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "platform/temporary_name.h"
#include "platform/unique_fd.h"

namespace zyq::platform {
namespace {

// Reads errno, so callers take it before any close or unlink that could overwrite it.
std::error_code last_error() { return {errno, std::system_category()}; }

// Opens one existing folder below `parent` without following a link.
int open_folder_at(int parent, const std::string& name) {
  return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Archives list their files folder by folder; keeping the folders just used
// open spares re-walking the path for every file. The bound keeps a wide
// archive from exhausting descriptors.
constexpr std::size_t kOpenFolderLimit = 64;

// The number of fresh temporary names tried while each one collides (EEXIST). Any other error
// stops at once.
constexpr int kTemporaryNameAttempts = 100;

}  // namespace

// Owns root and every descriptor in `open`, and the destructor closes them all.
struct ContainedFolder::State {
  int root = -1;
  std::map<std::string, int, std::less<>> open;  // joined relative path -> descriptor

  ~State() {
    close_all();
    if (root >= 0) ::close(root);
  }
  void close_all() {
    for (auto& [path, fd] : open) ::close(fd);
    open.clear();
  }
};

ContainedFolder::ContainedFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContainedFolder::ContainedFolder(ContainedFolder&&) noexcept = default;
ContainedFolder& ContainedFolder::operator=(ContainedFolder&&) noexcept = default;
ContainedFolder::~ContainedFolder() = default;

std::expected<ContainedFolder, std::error_code> ContainedFolder::open(const std::filesystem::path& root,
                                                                     RootLink root_link) {
  const int no_follow = root_link == RootLink::refuse ? O_NOFOLLOW : 0;
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | no_follow | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  auto state = std::make_unique<State>();
  state->root = fd;
  return ContainedFolder(std::move(state));
}

std::expected<int, std::error_code> ContainedFolder::folder_fd(RelativeNames names) {
  if (names.empty()) return state_->root;
  // Each name is followed by '/', so {"a","b"} gives "a/b/" and {"ab"} gives "ab/". The keys stay
  // distinct because names never hold '/'.
  std::string key;
  for (const std::string& name : names) {
    key += name;
    key += '/';
  }
  // The returned descriptor is borrowed from the cache. The caller must not close it, and it is
  // valid only until the next close_all.
  if (auto found = state_->open.find(key); found != state_->open.end()) return found->second;

  // Each level is made if missing (EEXIST is accepted), then opened with O_NOFOLLOW, so a link in
  // its place fails. The level above is closed once the next is open. The root is never closed
  // because `owned` starts at -1.
  int parent = state_->root;
  int owned = -1;
  for (const std::string& name : names) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
      const std::error_code failure = last_error();
      if (owned >= 0) ::close(owned);
      return std::unexpected(failure);
    }
    const int next = open_folder_at(parent, name);
    // Taken before close, which may change errno.
    const std::error_code failure = last_error();
    if (owned >= 0) ::close(owned);
    if (next < 0) return std::unexpected(failure);
    parent = owned = next;
  }
  // The whole cache is emptied at once. Descriptors handed out earlier become invalid, which is
  // why create_file duplicates its parent.
  if (state_->open.size() >= kOpenFolderLimit) state_->close_all();
  state_->open.emplace(std::move(key), owned);
  return owned;
}

std::expected<void, std::error_code> ContainedFolder::make_folders(RelativeNames names) {
  auto fd = folder_fd(names);
  if (!fd) return std::unexpected(fd.error());
  return {};
}

std::expected<int, std::error_code> ContainedFolder::parent_of_new_entry(RelativeNames names) {
  // No names means the root itself, which is a folder.
  if (names.empty()) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  auto parent = folder_fd(names.first(names.size() - 1));
  if (!parent) return std::unexpected(parent.error());
  // A folder in the entry's place fails before anything is written; the
  // rename would refuse it anyway.
  struct stat existing {};
  // AT_SYMLINK_NOFOLLOW makes a link to a folder count as a link, so it is replaced rather than
  // refused. A failed fstatat, such as ENOENT, means there is no entry yet.
  if (::fstatat(*parent, names.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(existing.st_mode)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  }
  return parent;
}

std::expected<NewFile, std::error_code> ContainedFolder::create_file(RelativeNames names, unsigned mode) {
  auto parent = parent_of_new_entry(names);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = names.back();
  std::string temporary;
  int fd = -1;
  // Each attempt uses a new name, and only EEXIST retries. After 100 collisions, errno is still
  // EEXIST and becomes the error.
  for (int attempt = 0; attempt < kTemporaryNameAttempts && fd < 0; ++attempt) {
    temporary = temporary_name_beside(name);
    fd = ::openat(*parent, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(last_error());
  // The file may outlive the cache entry for its parent, so it gets a descriptor of its own.
  const int folder = ::fcntl(*parent, F_DUPFD_CLOEXEC, 0);
  if (folder < 0) {
    const std::error_code failure = last_error();
    ::close(fd);
    ::unlinkat(*parent, temporary.c_str(), 0);
    return std::unexpected(failure);
  }
  return NewFile(folder, name, std::move(temporary), fd);
}

std::expected<bool, std::error_code> ContainedFolder::is_link(RelativeNames names) {
  // The root is always reported as no link.
  if (names.empty()) return false;
  auto parent = folder_fd(names.first(names.size() - 1));
  if (!parent) return std::unexpected(parent.error());
  struct stat existing {};
  // A missing entry is simply no link. Its parents were already made by folder_fd.
  if (::fstatat(*parent, names.back().c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(last_error());
  }
  return S_ISLNK(existing.st_mode);
}

std::expected<void, std::error_code> ContainedFolder::create_link(RelativeNames names, std::string_view target) {
  auto parent = parent_of_new_entry(names);
  if (!parent) return std::unexpected(parent.error());
  const std::string& name = names.back();
  const std::string text(target);
  // Where nothing has the name yet, the link is made in one step and no
  // temporary name can be left behind.
  if (::symlinkat(text.c_str(), *parent, name.c_str()) == 0) return {};
  if (errno != EEXIST) return std::unexpected(last_error());
  std::string temporary;
  bool made = false;
  for (int attempt = 0; attempt < kTemporaryNameAttempts && !made; ++attempt) {
    temporary = temporary_name_beside(name);
    made = ::symlinkat(text.c_str(), *parent, temporary.c_str()) == 0;
    if (!made && errno != EEXIST) break;
  }
  if (!made) return std::unexpected(last_error());
  // The rename swaps the old file or link for the new link in one step. If it fails, the temporary
  // link is removed.
  if (::renameat(*parent, temporary.c_str(), *parent, name.c_str()) != 0) {
    const std::error_code failure = last_error();
    ::unlinkat(*parent, temporary.c_str(), 0);
    return std::unexpected(failure);
  }
  return {};
}

std::expected<void, std::error_code> ContainedFolder::remove_interrupted_writes(RelativeNames names) {
  auto folder = folder_fd(names);
  if (!folder) return std::unexpected(folder.error());
  // The listing gets a descriptor of its own: closing it must not close
  // the one kept open for later writes.
  const int listing = ::openat(*folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::unexpected(last_error());
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const std::error_code failure = last_error();
    ::close(listing);
    return std::unexpected(failure);
  }
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir)) {
    // Names are only collected while listing and removed after the listing is closed, so entries
    // are never unlinked while readdir walks the folder.
    if (!replaced_by_temporary(entry->d_name)) continue;
    struct stat info {};
    if (::fstatat(*folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
      leftovers.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  for (const std::string& name : leftovers) {
    // A name already gone counts as removed.
    if (::unlinkat(*folder, name.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(last_error());
  }
  return {};
}

NewFile::NewFile(int folder_fd, std::string name, std::string temporary, int fd)
    : folder_fd_(folder_fd), name_(std::move(name)), temporary_(std::move(temporary)), fd_(fd) {}

// The moved-from file keeps -1 in both descriptors, so its destructor's abandon does nothing.
NewFile::NewFile(NewFile&& other) noexcept
    : folder_fd_(std::exchange(other.folder_fd_, -1)),
      name_(std::move(other.name_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      end_(other.end_) {}

NewFile& NewFile::operator=(NewFile&& other) noexcept {
  if (this != &other) {
    // Any unfinished file this object held is closed and removed first.
    abandon();
    folder_fd_ = std::exchange(other.folder_fd_, -1);
    name_ = std::move(other.name_);
    temporary_ = std::move(other.temporary_);
    fd_ = std::exchange(other.fd_, -1);
    end_ = other.end_;
  }
  return *this;
}

NewFile::~NewFile() { abandon(); }

std::expected<void, std::error_code> NewFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (auto failure = write_all_at(fd_, offset, bytes)) return std::unexpected(failure);
  // For example, 10 bytes at offset 0 and then 5 at offset 100 give end_ 105. finish(200) then
  // extends the file to 200 with a hole, while finish(105) skips ftruncate.
  end_ = std::max(end_, offset + bytes.size());
  return {};
}

std::expected<void, std::error_code> NewFile::finish(std::uint64_t length) {
  // errno is captured before abandon closes and unlinks.
  const auto fail = [this]() -> std::unexpected<std::error_code> {
    const std::error_code failure = last_error();
    abandon();
    return std::unexpected(failure);
  };
  if (end_ < length && ::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail();
  // Only a replacement is flushed: a crash of the machine must not leave the
  // old name with neither content, while a file that is new anyway needs
  // no such care and an unpack of thousands of them stays quick.
  struct stat existing {};
  // fsync runs only when an entry of the final name already exists.
  if (::fstatat(folder_fd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && ::fsync(fd_) != 0) return fail();
  if (::close(std::exchange(fd_, -1)) != 0) return fail();
  // On success the temporary name no longer exists. Resetting folder_fd_ to -1 keeps abandon from
  // unlinking anything later.
  if (::renameat(folder_fd_, temporary_.c_str(), folder_fd_, name_.c_str()) != 0) return fail();
  ::close(std::exchange(folder_fd_, -1));
  return {};
}

// Safe to call twice. After finish, both descriptors are -1, so nothing is touched.
void NewFile::abandon() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (folder_fd_ >= 0) {
    ::unlinkat(folder_fd_, temporary_.c_str(), 0);
    ::close(std::exchange(folder_fd_, -1));
  }
}

}  // namespace zyq::platform
