// The disk cache catalog.json: the last catalog of the maker's web API, for
// when the network fails; marked verified or not, and only a verified one
// stands in for a later catalog that is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/cache_trust.h"
#include "model/catalog_records.h"

namespace zyq::catalog {

// "zyq-plugin-updater/NAME" under the roaming application-data folder,
// creating the folder; none when there is no such folder or it cannot be made.
std::optional<std::filesystem::path> program_data_file(std::string_view name);

// program_data_file("catalog.json").
std::optional<std::filesystem::path> catalog_cache_path();

using CachedCatalog = CachedValue<std::vector<CatalogEntry>>;

// None when the file is missing, unreadable, not a JSON array of entries, or
// empty.
std::optional<CachedCatalog> read_catalog_cache();

// The entries of read_catalog_cache, verified or not.
std::optional<std::vector<CatalogEntry>> load_catalog_cache();

// The entries of read_catalog_cache when they are verified.
std::optional<std::vector<CatalogEntry>> load_verified_catalog_cache();

// Writes the compact array to a temporary file beside the cache and renames it
// over the cache, so a reader never sees half a file. An unverified catalog
// never replaces a verified cache. Failures are silent: the cache is a
// convenience and the next accepted load writes it again.
void save_catalog_cache(const std::vector<CatalogEntry>& entries, CacheTrust trust = CacheTrust::verified);

// The same file from entries already written, in parts: each part a compact
// JSON array of entries, none of them empty; the file holds their entries in
// order. Spares a catalog written page by page as it arrived a second pass.
void save_catalog_cache_json(std::span<const std::string> parts, CacheTrust trust);

}  // namespace zyq::catalog
