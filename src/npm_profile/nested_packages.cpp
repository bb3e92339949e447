/*
 * Lists the package names in a folder's node_modules. Each "@scope" entry is opened one level, and
 * its children are joined as "@scope/child".
 */
#include "npm_profile/nested_packages.h"

#include <algorithm>
#include <system_error>

#include "npm_profile/folder_entry.h"

namespace zyq::npm_profile {

namespace fs = std::filesystem;

std::vector<std::string> nested_packages(const fs::path& folder, LinkedEntries links) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder / "node_modules", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden entries such as .bin are npm's own, not packages.
    if (name.starts_with('.')) continue;
    // With passed_over, anything that is not a real folder is skipped here, before the scope test.
    // So a linked scope folder is never opened.
    if (links == LinkedEntries::passed_over && !is_real_folder(it->path())) continue;
    if (!name.starts_with('@')) {
      names.push_back(name);
      continue;
    }
    // A scope folder that cannot be read adds nothing and does not stop the outer listing; read
    // errors end either loop quietly.
    std::error_code scoped_ec;
    for (fs::directory_iterator scoped(it->path(), scoped_ec), done; !scoped_ec && scoped != done;
         scoped.increment(scoped_ec)) {
      names.push_back(name + "/" + scoped->path().filename().string());
    }
  }
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::ranges::sort(names);
  return names;
}

}  // namespace zyq::npm_profile
