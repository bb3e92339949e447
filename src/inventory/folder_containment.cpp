/*
 * Compares the resolved paths component by component, not as text.
 */
#include "inventory/folder_containment.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace zyq::inventory {

namespace fs = std::filesystem;

bool lies_below(const fs::path& path, const fs::path& root) {
  if (root.empty()) return false;
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path real = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Example: root /a/b and /a/b/c match on every root component and /a/b/c is longer, so true;
  // /a/bc differs at its last component, and /a/b itself is not longer.
  const auto [root_end, _] = std::ranges::mismatch(real_root, real);
  return root_end == real_root.end() &&
         std::distance(real_root.begin(), real_root.end()) < std::distance(real.begin(), real.end());
}

}  // namespace zyq::inventory
