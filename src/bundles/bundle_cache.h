// The disk cache bundles.json: the last bundle index that brought bundles,
// marked verified or not, for when the maker's web API cannot be reached.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "bundles/bundle_detail.h"
#include "catalog/cache_trust.h"
#include "model/bundle_def.h"

namespace zyq::bundles {

// ZYQ_BUNDLES_CACHE when it is valid UTF-8 and not blank (used exactly as
// given; its folder is not created), else "zyq-plugin-updater/bundles.json"
// under the roaming application-data folder, creating that folder. None when
// there is no such folder or it cannot be made.
std::optional<std::filesystem::path> bundles_cache_path();

using CachedBundles = catalog::CachedValue<std::vector<BundleDef>>;

// None when the file is missing, unreadable, not a JSON array of bundles
// followed only by blanks, or an empty array.
std::optional<CachedBundles> read_bundles_cache();

// The bundles of read_bundles_cache, verified or not.
std::optional<std::vector<BundleDef>> load_bundles_cache();

// Writes the compact array to a temporary file beside the cache and renames
// it over the cache, so a reader never meets half a file. An unverified index
// never replaces a verified cache. Failures are silent: the next good
// listing writes it again.
void save_bundles_cache(const std::vector<BundleDef>& bundles,
                        catalog::CacheTrust trust = catalog::CacheTrust::verified);

// How a bundle of a cache with that trust is shown.
BundleSignature signature_of(catalog::CacheTrust trust);

// The first cached bundle whose id equals `id` byte for byte, signed as the
// cache was.
std::optional<FetchedBundle> find_cached_bundle(std::string_view id);

// The cached bundle that may stand in for a detail request that failed with
// `failure`: after a detail refused for its signature only a verified cache
// may, since an unverified one could hold the same tampering.
std::optional<FetchedBundle> cached_bundle_after(const UpdaterError& failure, std::string_view id);

}  // namespace zyq::bundles
