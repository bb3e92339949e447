#include "bundles/bundle_cache.h"

namespace zyq::bundles {

std::optional<std::filesystem::path> bundles_cache_path() { return std::nullopt; }
std::optional<std::vector<BundleDef>> load_bundles_cache() { return std::nullopt; }
void save_bundles_cache(const std::vector<BundleDef>&) {}
std::optional<BundleDef> find_cached_bundle(std::string_view) { return std::nullopt; }

}  // namespace zyq::bundles
