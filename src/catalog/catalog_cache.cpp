#include "catalog/catalog_cache.h"

#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <system_error>

#include "json/json.h"
#include "platform/known_folders.h"

namespace zyq::catalog {
namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

bool write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  return !file.fail();
}

// Unique per writer, so two loads saving at once never share a temporary file.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  std::random_device entropy;
  std::ostringstream name;
  name << target.filename().string() << ".tmp-" << std::hex << entropy() << entropy();
  return target.parent_path() / name.str();
}

}  // namespace

std::optional<std::filesystem::path> catalog_cache_path() {
  const std::optional<std::filesystem::path> roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  const std::filesystem::path folder = *roaming / "zyq-plugin-updater";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder / "catalog.json";
}

std::optional<std::vector<CatalogEntry>> load_catalog_cache() {
  const std::optional<std::filesystem::path> path = catalog_cache_path();
  if (!path) return std::nullopt;
  std::optional<std::string> bytes = read_whole_file(*path);
  if (!bytes) return std::nullopt;
  auto text = json::utf8_file_text(std::move(*bytes));
  if (!text) return std::nullopt;
  auto entries = parse_catalog_cache(*text);
  if (!entries || entries->empty()) return std::nullopt;
  return std::move(*entries);
}

void save_catalog_cache(const std::vector<CatalogEntry>& entries) {
  const std::optional<std::filesystem::path> path = catalog_cache_path();
  if (!path) return;
  const std::string text = json::write_compact(entries);
  const std::filesystem::path temporary = temporary_beside(*path);
  // The rename keeps readers and concurrent loads from ever seeing half a
  // file. The bytes are not forced to the disk first: after a power cut a torn
  // cache reads as no cache, which every reader already copes with, and the
  // next accepted load writes it again.
  std::error_code ec;
  if (!write_whole_file(temporary, text)) {
    std::filesystem::remove(temporary, ec);
    return;
  }
  std::filesystem::rename(temporary, *path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
}

}  // namespace zyq::catalog
