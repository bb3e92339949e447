/*
 * Answers the tree walk's questions from the file system through the std::filesystem calls that
 * take an error_code, so a folder that cannot be opened or read gives an empty list, false or an
 * empty path instead of throwing.
 */
#include "inventory/tree_view.h"

#include <system_error>

#include "inventory/entry_kinds.h"
#include "inventory/file_text.h"
#include "inventory/own_work_names.h"

namespace zyq::inventory {

namespace fs = std::filesystem;

// The copy keeps the parent's names and adds this one, so path and names stay in step: child "a"
// of {root, []} is {root/a, ["a"]}.
TreePlace TreePlace::child(const std::string& name) const {
  TreePlace inner{.path = path / name, .names = names};
  inner.names.push_back(name);
  return inner;
}

bool DiskTreeView::is_folder(const TreePlace& place) const { return inventory::is_folder(place.path); }

bool DiskTreeView::exists(const TreePlace& place) const { return exists_entry(place.path); }

std::vector<std::string> DiskTreeView::folders_in(const TreePlace& folder) const {
  std::vector<std::string> found;
  std::error_code ec;
  fs::directory_iterator it(folder.path, ec);
  if (ec) return found;
  // A failed step ends the listing, and the names gathered up to it are still returned.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().native();
    if (is_own_work_name(name)) continue;
    // An entry whose kind cannot be read counts as no folder and is left out.
    std::error_code kind_error;
    if (it->is_directory(kind_error)) found.push_back(std::move(name));
  }
  return found;
}

bool DiskTreeView::holds_name_starting(const TreePlace& folder, std::string_view prefix) const {
  std::error_code ec;
  fs::directory_iterator it(folder.path, ec);
  if (ec) return false;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // Our own work's names are not filtered here, unlike in folders_in.
    if (it->path().filename().native().starts_with(prefix)) return true;
  }
  return false;
}

Result<std::string> DiskTreeView::file_text(const TreePlace& file) const { return read_file_text(file.path); }

fs::path DiskTreeView::real_path(const TreePlace& place) const {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(place.path, ec);
  if (ec) return {};
  return real;
}

}  // namespace zyq::inventory
