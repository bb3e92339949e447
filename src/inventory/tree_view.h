// A view of a plugin directory's tree: what the walk that lists plugin
// folders asks of it. The scan looks at the disk; an offline pack's rule
// also looks at the directory as it would be once the pack is applied.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"

namespace zyq::inventory {

// A place below the directory: its names there, and the directory's path
// joined with them (which is where it lies on disk, or would).
struct TreePlace {
  std::filesystem::path path;
  std::vector<std::string> names;

  TreePlace child(const std::string& name) const;
};

class TreeView {
 public:
  virtual ~TreeView() = default;

  // Whether a folder stands there, a link to one included.
  virtual bool is_folder(const TreePlace& place) const = 0;
  // Whether anything stands there, of whatever kind (a broken link too).
  virtual bool exists(const TreePlace& place) const = 0;
  // The names of the folders in the folder, links followed, in the order the
  // system lists them, never one of our own work's names (a backup, a
  // replace's staged or old copy): those carry a plugin's id, and an
  // operation on one would leave the real plugin alone. An unlistable folder
  // holds none.
  virtual std::vector<std::string> folders_in(const TreePlace& folder) const = 0;
  // Whether the folder holds an entry, of any kind, whose name starts so.
  virtual bool holds_name_starting(const TreePlace& folder, std::string_view prefix) const = 0;
  // A small file's text, as read_file_text reads it.
  virtual Result<std::string> file_text(const TreePlace& file) const = 0;
  // Where the place really is, every link on the way followed; for a place
  // that does not exist, its deepest existing folder's real path with the
  // rest of the names. Empty when that cannot be told.
  virtual std::filesystem::path real_path(const TreePlace& place) const = 0;
};

// The tree as it is on disk.
class DiskTreeView final : public TreeView {
 public:
  bool is_folder(const TreePlace& place) const override;
  bool exists(const TreePlace& place) const override;
  std::vector<std::string> folders_in(const TreePlace& folder) const override;
  bool holds_name_starting(const TreePlace& folder, std::string_view prefix) const override;
  Result<std::string> file_text(const TreePlace& file) const override;
  std::filesystem::path real_path(const TreePlace& place) const override;
};

}  // namespace zyq::inventory
