#include "text/path_text.h"

#include "text/utf8.h"

namespace zyq::text {

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::filesystem::path named_components(const std::filesystem::path& path) {
  std::filesystem::path named;
  for (const auto& component : path) {
    if (component.empty() || component == ".") continue;
    named /= component;
  }
  return named;
}

}  // namespace zyq::text
