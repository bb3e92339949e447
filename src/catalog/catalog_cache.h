// The disk cache catalog.json: the last catalog of the maker's web API whose
// every page verified, for when the network fails or a later one is refused.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/catalog_records.h"

namespace zyq::catalog {

// "zyq-plugin-updater/NAME" under the roaming application-data folder,
// creating the folder; none when there is no such folder or it cannot be made.
std::optional<std::filesystem::path> program_data_file(std::string_view name);

// program_data_file("catalog.json").
std::optional<std::filesystem::path> catalog_cache_path();

// None when the file is missing, unreadable, not a JSON array of entries, or empty.
std::optional<std::vector<CatalogEntry>> load_catalog_cache();

// Writes the compact array to a temporary file beside the cache and renames it
// over the cache, so a reader never sees half a file. Failures are silent: the
// cache is a convenience and the next accepted load writes it again.
void save_catalog_cache(const std::vector<CatalogEntry>& entries);

// The same file from entries already written, in parts: each part a compact
// JSON array of entries, none of them empty; the file holds their entries in
// order. Spares a catalog written page by page as it arrived a second pass.
void save_catalog_cache_json(std::span<const std::string> parts);

}  // namespace zyq::catalog
