#include "catalog/catalog_cache.h"

#include <fstream>
#include <cstdint>
#include <random>
#include <sstream>
#include <system_error>

#include "json/json.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"

namespace zyq::catalog {
namespace {

// A load accepts at most 30 pages of at most 16 MiB each; the cache written
// from it stays well below this, and a larger file is none of ours.
constexpr std::uint64_t kMaxCacheBytes = 1024ull * 1024 * 1024;

// Unique per writer, so two loads saving at once never share a temporary file.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  std::random_device entropy;
  std::ostringstream name;
  name << target.filename().string() << ".tmp-" << std::hex << entropy() << entropy();
  return target.parent_path() / name.str();
}

// The compact arrays joined into one: each one's brackets dropped, a comma
// between two of them, one pair of brackets around it all. A single array
// goes out as it is.
bool write_whole_file(const std::filesystem::path& path, std::span<const std::string> arrays) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const auto put = [&file](std::string_view bytes) {
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  if (arrays.size() == 1) {
    put(arrays.front());
  } else {
    put("[");
    for (std::size_t i = 0; i < arrays.size(); ++i) {
      if (i > 0) put(",");
      put(std::string_view(arrays[i]).substr(1, arrays[i].size() - 2));
    }
    put("]");
  }
  file.close();
  return !file.fail();
}

// Writes to a temporary file beside the cache and renames it over the cache.
void replace_cache_file(std::span<const std::string> arrays) {
  const std::optional<std::filesystem::path> path = catalog_cache_path();
  if (!path) return;
  const std::filesystem::path temporary = temporary_beside(*path);
  // The rename keeps readers and concurrent loads from ever seeing half a
  // file. The bytes are not forced to the disk first: after a power cut a torn
  // cache reads as no cache, which every reader already copes with, and the
  // next accepted load writes it again.
  std::error_code ec;
  if (!write_whole_file(temporary, arrays)) {
    std::filesystem::remove(temporary, ec);
    return;
  }
  std::filesystem::rename(temporary, *path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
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

std::optional<std::vector<CatalogEntry>> load_catalog_cache() {
  const std::optional<std::filesystem::path> path = catalog_cache_path();
  if (!path) return std::nullopt;
  auto bytes = platform::read_whole_file(*path, kMaxCacheBytes);
  if (!bytes) return std::nullopt;
  auto text = json::utf8_file_text(std::move(*bytes));
  if (!text) return std::nullopt;
  auto entries = parse_catalog_cache(*text);
  if (!entries || entries->empty()) return std::nullopt;
  return std::move(*entries);
}

void save_catalog_cache(const std::vector<CatalogEntry>& entries) {
  const std::string text = json::write_compact(entries);
  replace_cache_file(std::span(&text, 1));
}

void save_catalog_cache_json(std::span<const std::string> parts) { replace_cache_file(parts); }

}  // namespace zyq::catalog
