// Writing files and folders strictly beneath one folder: every step opens
// one name relative to the folder above it and never follows a link, so
// neither a link in the archive nor one already on disk can send a write
// elsewhere.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace zyq::platform {

// Names are single path components: never empty, ".", ".." or holding "/".
using RelativeNames = std::span<const std::string>;

// A file being written under a temporary name beside its own; it takes its
// own name only when finished, so a file of that name keeps its old content
// whole until then.
class NewFile {
 public:
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  // A file neither finished nor abandoned is removed: a half-written file
  // never stays behind.
  ~NewFile();

  // Writes at an offset; archives may leave holes between their blocks.
  std::expected<void, std::error_code> write_at(std::uint64_t offset, std::string_view bytes);
  // Gives the file its final length (holes at the end), closes it and
  // renames it to its own name, replacing what is there (a link itself,
  // never what it leads to). Content that replaces a file is flushed to the
  // device first. On failure the temporary file is removed.
  std::expected<void, std::error_code> finish(std::uint64_t length);
  // Closes and removes the file.
  void abandon();

 private:
  friend class ContainedFolder;
  NewFile(int folder_fd, std::string name, std::string temporary, int fd);
  int folder_fd_ = -1;  // a duplicate, owned
  std::string name_;
  std::string temporary_;  // the name it is written under
  int fd_ = -1;
  std::uint64_t end_ = 0;  // the furthest byte written
};

// Whether the folder given to ContainedFolder::open may be reached through
// a link at its own name.
enum class RootLink {
  // A link there fails with ENOTDIR: for folders of our own making, where a
  // link can only have been planted.
  refuse,
  // The link is resolved once, as the folder is opened; everything below
  // it is then contained as usual. For a folder the user chose, who may
  // keep it elsewhere and link it in.
  resolve,
};

class ContainedFolder {
 public:
  // The folder must exist.
  static std::expected<ContainedFolder, std::error_code> open(const std::filesystem::path& root,
                                                              RootLink root_link = RootLink::refuse);

  ContainedFolder(ContainedFolder&&) noexcept;
  ContainedFolder& operator=(ContainedFolder&&) noexcept;
  ~ContainedFolder();

  // Creates each missing folder of the path; an existing entry that is not
  // a folder (a file or a link) fails with ENOTDIR or ELOOP.
  std::expected<void, std::error_code> make_folders(RelativeNames names);

  // Creates the file's missing parent folders and the new file with `mode`
  // (before the umask), under temporary_name_beside(its name) until it is
  // finished. An existing file or link of that name stays as it is until
  // then and is replaced whole, so the new file never writes through an old
  // link or into another name of an old file, and a write cut short never
  // costs the old content; an existing folder fails with EISDIR.
  std::expected<NewFile, std::error_code> create_file(RelativeNames names, unsigned mode);

  // Whether the entry at `names` is a symbolic link; its missing parent
  // folders are made, as create_file makes them.
  std::expected<bool, std::error_code> is_link(RelativeNames names);

  // Makes the symbolic link `names` holding `target`. A file or link of
  // that name is replaced whole: the link is made under a temporary name
  // beside it and renamed into place. An existing folder fails with
  // EISDIR. The target is stored as given and never looked at.
  std::expected<void, std::error_code> create_link(RelativeNames names, std::string_view target);

  // Removes the regular files in the folder `names` whose names have the
  // exact shape of temporary_name_beside: writes that a killed run left
  // unfinished. Links and folders of that shape stay.
  std::expected<void, std::error_code> remove_interrupted_writes(RelativeNames names);

 private:
  struct State;
  explicit ContainedFolder(std::unique_ptr<State> state);
  std::expected<int, std::error_code> folder_fd(RelativeNames names);
  // The folder of a file or link about to be made at `names`, its missing
  // parents made; EISDIR when a folder has that name.
  std::expected<int, std::error_code> parent_of_new_entry(RelativeNames names);
  std::unique_ptr<State> state_;
};

}  // namespace zyq::platform
