#include "catalog/merge_catalog_metadata.h"

#include "text/unicode_text.h"

namespace zyq::catalog {
namespace {

// A blank text would show as an empty description, so it counts as none; a
// text with content is kept as it is, blanks and all.
std::optional<std::string> visible(const std::optional<std::string>& text) {
  if (text && text::has_visible_text(*text)) return text;
  return std::nullopt;
}

}  // namespace

void merge_catalog_metadata(const CatalogLookup& lookup, std::vector<PluginInfo>& plugins) {
  if (lookup.empty()) return;
  for (PluginInfo& plugin : plugins) {
    const auto found = lookup.find(text::lower_case(plugin.manifest.id));
    if (found == lookup.end()) continue;
    const CatalogEntry& entry = found->second;
    if (entry.description) {
      plugin.description_zh = visible(entry.description->zh);
      plugin.description_en = visible(entry.description->en);
    }
    plugin.category = entry.category;
    plugin.stars = entry.stars;
    plugin.downloads = entry.downloads;
  }
}

}  // namespace zyq::catalog
