// A folder held open, and the steps on the entries it holds by their names
// alone: a tree of many small folders is walked and copied at the cost of
// one call per entry made, with no look-up of a whole path each time and
// no examination of an entry whose kind its folder's listing already tells.
// No step follows a link at the name it is given.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/unique_fd.h"

namespace zyq::platform {

enum class EntryKind { folder, file, link, other };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::other;
};

class OpenFolder {
 public:
  // The folder at `path`; ENOTDIR or ELOOP when the entry there is a file
  // or a link.
  static std::expected<OpenFolder, std::error_code> open(const std::filesystem::path& path);

  // The folder `name` in this one, as `open` opens it.
  std::expected<OpenFolder, std::error_code> open_below(std::string_view name) const;

  // What the folder holds, "." and ".." left out, each entry with its kind:
  // the listing's own where the file system gives one, else the entry's.
  // An entry that goes away while it is looked at is left out.
  std::expected<std::vector<FolderEntry>, std::error_code> entries() const;

  // The folder's permission bits (the mode's lowest twelve).
  std::expected<unsigned, std::error_code> mode() const;
  std::error_code set_mode(unsigned mode) const;

  // Makes the folder `name` here with the mode `mode` less the umask.
  std::error_code make_folder(std::string_view name, unsigned mode) const;
  // Removes the empty folder `name` here, or the file or link `name`
  // (never what a link leads to).
  std::error_code remove_folder(std::string_view name) const;
  std::error_code remove_file(std::string_view name) const;

  // Gives the file `name` here a second name, `to_name` in `to`.
  std::error_code link_file(std::string_view name, const OpenFolder& to, std::string_view to_name) const;

  // The target of the symbolic link `name` here, and a new link `name`
  // here holding `target`.
  std::expected<std::string, std::error_code> read_link(std::string_view name) const;
  std::error_code make_link(std::string_view name, std::string_view target) const;

 private:
  explicit OpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
  mutable bool listed_ = false;
};

}  // namespace zyq::platform
