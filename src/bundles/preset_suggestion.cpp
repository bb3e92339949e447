/*
 * Writes a bundle as a preset suggestion: a pretty-printed JSON file named after the bundle id, in
 * the suggestions folder. suggestion_of copies the bundle's plugins, MCP servers, skills and
 * recommended preset, and stamps the current time. The Record specialization maps those fields to
 * camelCase keys. write_preset_suggestion locates the folder, checks the id, creates the folder
 * and then replaces the file.
 */
#include "bundles/preset_suggestion.h"

#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "model/utc_timestamp.h"
#include "platform/environment.h"
#include "platform/known_folders.h"
#include "platform/whole_file.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;

struct PresetSuggestion {
  std::string bundle_id;
  std::string name;
  std::string version;
  std::optional<std::string> recommend_preset;
  std::string generated_at;
  std::vector<std::string> plugins;
  std::vector<BundleMcpServerDef> mcp_servers;
  std::vector<BundleSkillDef> skills;
};

}  // namespace
}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::PresetSuggestion> {
  using S = zyq::bundles::PresetSuggestion;
  static constexpr auto fields = std::make_tuple(
      required("bundleId", &S::bundle_id), required("name", &S::name), required("version", &S::version),
      optional("recommendPreset", &S::recommend_preset), required("generatedAt", &S::generated_at),
      required("plugins", &S::plugins), required("mcpServers", &S::mcp_servers), required("skills", &S::skills));
};

namespace zyq::bundles {
namespace {

// The id comes from the maker's API and names a file in the folder: it must
// stay one plain name there.
bool is_plain_file_name(std::string_view id) {
  // Refuses any slash, backslash or NUL, and any "..", even inside a longer id such as "a..b".
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         id.find("..") == std::string_view::npos;
}

PresetSuggestion suggestion_of(const BundleDef& bundle) {
  PresetSuggestion suggestion;
  suggestion.bundle_id = bundle.id;
  suggestion.name = bundle.name;
  // The key is required, so a bundle without a version writes an empty string.
  suggestion.version = bundle.version.value_or("");
  suggestion.recommend_preset = bundle.recommend_preset;
  // Every write stamps a new time, so writing the same bundle again changes the file.
  suggestion.generated_at = utc_timestamp();
  // The references are copied as written, without the trimming that usable_plugin_refs applies.
  for (const BundlePluginRef& plugin : bundle.plugins) suggestion.plugins.push_back(plugin.plugin_ref);
  suggestion.mcp_servers = bundle.mcp_servers;
  suggestion.skills = bundle.skills;
  return suggestion;
}

}  // namespace

Result<fs::path> preset_suggestions_folder() {
  // The environment value takes precedence, and the roaming folder is then not looked up at all.
  if (auto folder = platform::path_from_environment("ZYQ_PRESET_DIR")) return std::move(*folder);
  const std::optional<fs::path> roaming = platform::roaming_app_data_dir();
  if (!roaming) return std::unexpected(UpdaterError::other("无法定位应用数据目录"));
  return *roaming / "zyq-plugin-updater" / "preset-suggestions";
}

Result<fs::path> write_preset_suggestion(const BundleDef& bundle) {
  auto folder = preset_suggestions_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The folder is located before the id is checked, so a missing data folder is the error reported
  // when both fail.
  if (!is_plain_file_name(bundle.id)) {
    return std::unexpected(UpdaterError::other("组合包 id 不能用作文件名: " + bundle.id));
  }
  std::error_code ec;
  // An existing folder is no error here; only a folder that cannot be made stops the write.
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  const fs::path path = *folder / (bundle.id + ".json");
  const std::string text = json::write_pretty(suggestion_of(bundle));
  auto written = platform::replace_file(path, text, {.mode = platform::FileMode::keep});
  if (!written) return std::unexpected(UpdaterError::io(written.error()));
  return path;
}

}  // namespace zyq::bundles
