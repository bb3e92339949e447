/*
 * Turns paths into the text that records carry, and compares paths component by component without
 * touching the file system.
 */
#include "text/path_text.h"

#include <algorithm>

#include "text/utf8.h"

namespace zyq::text {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::filesystem::path named_components(const std::filesystem::path& path) {
  std::filesystem::path named;
  for (const auto& component : path) {
    // Iterating "a/web/" yields an empty last element and "a/web/." yields ".", so both are
    // dropped.
    if (component.empty() || component == ".") continue;
    named /= component;
  }
  return named;
}

bool lies_within(const std::filesystem::path& folder, const std::filesystem::path& path) {
  // The path must match every folder component, so a longer folder never lies within.
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace zyq::text
