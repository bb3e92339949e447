#include "updates/archive_identity.h"

#include <nlohmann/json.hpp>

#include "inventory/file_text.h"
#include "inventory/plugin_manifest_file.h"
#include "json/json.h"
#include "npm/package_json.h"
#include "text/truncate_chars.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// How much of a value that is no text the refusal shows.
constexpr std::size_t kShownValueCharacters = 40;

// The JSON object in a package.json or a manifest, read as the scan reads
// it; none when the file is missing or holds no object.
using ObjectReader = std::optional<nlohmann::json> (*)(const fs::path& file);

std::optional<nlohmann::json> package_object(const fs::path& file) {
  auto package = npm::read_package_json(file);
  if (!package) return std::nullopt;
  return std::move(package->value);
}

std::optional<nlohmann::json> manifest_object(const fs::path& file) {
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  auto value = json::read_text<nlohmann::json>(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// The member `key` of that object; nullopt when there is none, a null
// pointer inside when the object lacks the member.
std::optional<std::optional<nlohmann::json>> member_of_file(const fs::path& file, ObjectReader read,
                                                            const std::string& key) {
  auto value = read(file);
  if (!value) return std::nullopt;
  const auto found = value->find(key);
  if (found == value->end()) return std::optional<nlohmann::json>();
  return std::optional<nlohmann::json>(*found);
}

// What the archive names, as the refusal shows it.
std::string shown(const std::optional<nlohmann::json>& named) {
  if (!named) return "（无）";
  if (!named->is_string()) {
    return text::truncate_chars(named->dump(), kShownValueCharacters) + "（不是文本）";
  }
  if (named->get_ref<const std::string&>().empty()) return "（空）";
  return named->get<std::string>();
}

Result<void> check_named(const fs::path& file, ObjectReader read, const std::string& key,
                         const std::optional<std::string>& expected, std::string_view what) {
  if (!expected) return {};
  const auto named = member_of_file(file, read, key);
  if (!named) return {};
  if (*named && (*named)->is_string() && (*named)->get_ref<const std::string&>() == *expected) return {};
  return std::unexpected(
      UpdaterError::other(std::string(what) + ": 期望 " + *expected + "，实际 " + shown(*named)));
}

}  // namespace

Result<void> check_archive_identity(const fs::path& unpacked, const ArchiveIdentity& identity) {
  if (auto package = check_named(unpacked / "package.json", package_object, "name", identity.package, "更新包名称不符");
      !package) {
    return package;
  }
  return check_named(unpacked / inventory::kPluginManifestFileName, manifest_object, "id", identity.plugin_id,
                     "更新包插件 id 不符");
}

}  // namespace zyq::updates
