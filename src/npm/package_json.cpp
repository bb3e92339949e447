/*
 * Reads package.json files. An optional byte order mark is stripped from the text, and its
 * presence is recorded, before the text is parsed. The file reader adds the size limit, the UTF-8
 * check and the object check, and the member reader builds on it.
 */
#include "npm/package_json.h"

#include "json/document_spans.h"
#include "json/json.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace zyq::npm {

std::expected<PackageJson, std::string> package_json_from_text(std::string_view text) {
  PackageJson package;
  if (text.starts_with(json::kUtf8Bom)) {
    text.remove_prefix(json::kUtf8Bom.size());
    package.byte_order_mark = true;
  }
  auto value = json::read_text<nlohmann::json>(text);
  // A parse failure passes the reader's text on unchanged.
  if (!value) return std::unexpected(std::move(value.error()));
  package.value = std::move(*value);
  return package;
}

Result<PackageJson> read_package_json(const std::filesystem::path& file, std::uint64_t max_bytes) {
  auto bytes = platform::read_whole_file(file, max_bytes);
  if (!bytes) return std::unexpected(UpdaterError::io(bytes.error()));
  auto text = text::utf8_file_text(std::move(*bytes));
  if (!text) return std::unexpected(UpdaterError::io_message(text.error()));
  auto package = package_json_from_text(*text);
  // The reader's text is prefixed with the file's path, so the failure names which package.json it
  // was.
  if (!package) return std::unexpected(UpdaterError::manifest_invalid(text::path_text(file) + ": " + package.error()));
  if (!package->value.is_object()) {
    return std::unexpected(UpdaterError::manifest_invalid(text::path_text(file) + ": 不是合法 JSON 对象"));
  }
  return std::move(*package);
}

std::optional<std::string> package_json_text_member(const std::filesystem::path& file, std::string_view key) {
  const auto package = read_package_json(file);
  if (!package) return std::nullopt;
  const auto found = package->value.find(key);
  // An empty string counts as absent, just like a missing member or one that is not text.
  if (found == package->value.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

}  // namespace zyq::npm
