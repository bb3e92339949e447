#include "bundles/bundle_cache.h"

#include <utility>

#include "catalog/catalog_cache.h"
#include "model/bundle_records.h"
#include "platform/environment.h"
#include "platform/whole_file.h"
#include "text/utf8.h"

namespace zyq::bundles {

std::optional<std::filesystem::path> bundles_cache_path() {
  if (auto path = platform::path_from_environment("ZYQ_BUNDLES_CACHE")) return path;
  return catalog::program_data_file("bundles.json");
}

std::optional<std::vector<BundleDef>> load_bundles_cache() {
  const std::optional<std::filesystem::path> path = bundles_cache_path();
  if (!path) return std::nullopt;
  auto bytes = platform::read_whole_file(*path);
  if (!bytes) return std::nullopt;
  auto text = zyq::text::utf8_file_text(std::move(*bytes));
  if (!text) return std::nullopt;
  auto bundles = read_bundle_def_list(*text);
  if (!bundles || bundles->empty()) return std::nullopt;
  return std::move(*bundles);
}

void save_bundles_cache(const std::vector<BundleDef>& bundles) {
  const std::optional<std::filesystem::path> path = bundles_cache_path();
  if (!path) return;
  (void)platform::replace_file(*path, bundle_list_to_json(bundles), {.mode = platform::FileMode::keep});
}

std::optional<BundleDef> find_cached_bundle(std::string_view id) {
  std::optional<std::vector<BundleDef>> bundles = load_bundles_cache();
  if (!bundles) return std::nullopt;
  for (BundleDef& bundle : *bundles) {
    if (bundle.id == id) return std::move(bundle);
  }
  return std::nullopt;
}

}  // namespace zyq::bundles
