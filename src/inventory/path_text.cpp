/*
 * Turns path bytes into UTF-8 text through json::lossy_utf8, and trims a path's "." and empty
 * components so that its last names are those of the folder it names.
 */
#include "inventory/path_text.h"

#include "json/utf8.h"

namespace zyq::inventory {

std::string lossy_utf8(std::string_view bytes) { return json::lossy_utf8(bytes); }

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::filesystem::path named_components(const std::filesystem::path& path) {
  std::filesystem::path named;
  for (const auto& component : path) {
    // Iterating "a/web/" yields a trailing empty component and "a/web/." yields a "."; skipping
    // both makes filename() give "web".
    if (component.empty() || component == ".") continue;
    named /= component;
  }
  return named;
}

}  // namespace zyq::inventory
