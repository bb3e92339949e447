/*
 * Reads an installed package's package.json into an ordered JSON value, then takes its "version"
 * from it. Every failing step (no regular file, unreadable bytes, no UTF-8, bad JSON, top value no
 * object) ends in none, with no reason kept.
 */
#include "npm/installed_package.h"

#include <system_error>

#include "json/document_spans.h"
#include "json/document_value.h"
#include "npm/npm_own_files.h"
#include "platform/whole_file.h"
#include "text/utf8.h"

namespace zyq::npm {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::optional<Json> read_installed_package(const fs::path& folder) {
  const fs::path file = folder / std::string(kNpmPackageFile);
  std::error_code ec;
  // The error_code form lets a missing or unreachable path become none instead of throwing.
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = platform::read_whole_file(file);
  if (!bytes) return std::nullopt;
  auto content = text::utf8_file_text(std::move(*bytes));
  if (!content) return std::nullopt;
  auto top = json::check_document(*content);
  if (!top || !json::is_object(*content, *top)) return std::nullopt;
  return json::value_at(*content, *top);
}

std::optional<std::string> installed_version(const fs::path& folder) {
  const auto package = read_installed_package(folder);
  if (!package) return std::nullopt;
  const Json* version = nullptr;
  // Every item is walked instead of calling find, so a later "version" overwrites an earlier one
  // and the last of a key named twice wins.
  for (const auto& [key, value] : package->items()) {
    if (key == "version") version = &value;
  }
  if (!version || !version->is_string()) return std::nullopt;
  return version->get<std::string>();
}

}  // namespace zyq::npm
