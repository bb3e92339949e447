// The disk cache bundles.json: the last bundle index whose every page
// verified, for when the maker's web API cannot be reached.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "model/bundle_def.h"

namespace zyq::bundles {

// ZYQ_BUNDLES_CACHE when it is valid UTF-8 and not blank (used exactly as
// given; its folder is not created), else "zyq-plugin-updater/bundles.json"
// under the roaming application-data folder, creating that folder. None when
// there is no such folder or it cannot be made.
std::optional<std::filesystem::path> bundles_cache_path();

// None when the file is missing, unreadable, not a JSON array of bundles
// followed only by blanks, or an empty array.
std::optional<std::vector<BundleDef>> load_bundles_cache();

// Writes the compact array to a temporary file beside the cache and renames
// it over the cache, so a reader never meets half a file. Failures are
// silent: the next good listing writes it again.
void save_bundles_cache(const std::vector<BundleDef>& bundles);

// The first cached bundle whose id equals `id` byte for byte.
std::optional<BundleDef> find_cached_bundle(std::string_view id);

}  // namespace zyq::bundles
