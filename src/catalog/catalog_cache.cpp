#include "catalog/catalog_cache.h"

#include <cstdint>
#include <system_error>

#include "json/json.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"
#include "text/utf8.h"

namespace zyq::catalog {
namespace {

// A load accepts at most 30 pages of at most 16 MiB each; the cache written
// from it stays well below this, and a larger file is none of ours.
constexpr std::uint64_t kMaxCacheBytes = 1024ull * 1024 * 1024;

// The compact arrays joined into one: each one's brackets dropped, a comma
// between two of them, one pair of brackets around it all. A single array
// goes out as it is.
std::string joined_array(std::span<const std::string> arrays) {
  if (arrays.size() == 1) return arrays.front();
  std::string joined = "[";
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    if (i > 0) joined += ',';
    joined += std::string_view(arrays[i]).substr(1, arrays[i].size() - 2);
  }
  joined += ']';
  return joined;
}

std::optional<std::vector<CatalogEntry>> usable_entries(std::string bytes) {
  auto text = zyq::text::utf8_file_text(std::move(bytes));
  if (!text) return std::nullopt;
  auto entries = parse_catalog_cache(*text);
  if (!entries || entries->empty()) return std::nullopt;
  return std::move(*entries);
}

// The file is replaced whole, so readers and concurrent loads never see half
// a file. The folder is not flushed: after a power cut an old cache is still
// a cache, and the next accepted load writes it again.
void replace_cache_file(std::span<const std::string> arrays, CacheTrust trust) {
  const std::optional<std::filesystem::path> path = catalog_cache_path();
  if (!path) return;
  write_cache_file(*path, joined_array(arrays), trust, kMaxCacheBytes,
                   [](std::string_view bytes) { return usable_entries(std::string(bytes)).has_value(); });
}

}  // namespace

std::optional<std::filesystem::path> program_data_file(std::string_view name) {
  const std::optional<std::filesystem::path> roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  const std::filesystem::path folder = *roaming / "zyq-plugin-updater";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder / name;
}

std::optional<std::filesystem::path> catalog_cache_path() { return program_data_file("catalog.json"); }

std::optional<CachedCatalog> read_catalog_cache() {
  return read_cache_value(catalog_cache_path(), kMaxCacheBytes, usable_entries);
}

std::optional<std::vector<CatalogEntry>> load_catalog_cache() {
  return value_if_trusted(read_catalog_cache(), TrustNeeded::any);
}

std::optional<std::vector<CatalogEntry>> load_verified_catalog_cache() {
  return value_if_trusted(read_catalog_cache(), TrustNeeded::verified);
}

void save_catalog_cache(const std::vector<CatalogEntry>& entries, CacheTrust trust) {
  const std::string text = json::write_compact(entries);
  replace_cache_file(std::span(&text, 1), trust);
}

void save_catalog_cache_json(std::span<const std::string> parts, CacheTrust trust) {
  replace_cache_file(parts, trust);
}

}  // namespace zyq::catalog
