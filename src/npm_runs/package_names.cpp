/*
 * Reads a string member from a JSON file and checks that an installed package's package.json names
 * the package that was asked for. check_installed_package_name looks in
 * profile/node_modules/{asked}, and check_package_name passes whenever no name is found.
 */
#include "npm_runs/package_names.h"

#include <nlohmann/json.hpp>

#include "inventory/file_text.h"
#include "inventory/plugin_folder_walk.h"
#include "json/json.h"
#include "npm/package_json.h"

namespace zyq::npm_runs {

namespace fs = std::filesystem;

std::optional<std::string> text_member_of_file(const fs::path& file, std::string_view key) {
  auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  auto value = json::read_text<nlohmann::json>(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto found = value->find(key);
  // An empty string is treated like an absent member.
  if (found == value->end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

std::optional<std::string> package_name_in(const fs::path& folder) {
  // Reads through npm::package_json_text_member, not text_member_of_file above.
  return npm::package_json_text_member(folder / "package.json", "name");
}

npm::NpmResult check_package_name(const fs::path& folder, std::string_view expected) {
  const auto named = package_name_in(folder);
  // A missing name, including a missing or unreadable package.json, passes; asked "a" and named
  // "b" fails.
  if (!named || *named == expected) return {};
  return std::unexpected("npm 安装的包名称不符: 期望 " + std::string(expected) + "，实际 " + *named);
}

npm::NpmResult check_installed_package_name(const fs::path& profile, std::string_view asked) {
  // `asked` is used directly as a path, so "@s/a" looks in node_modules/@s/a.
  return check_package_name(profile / inventory::kNodeModules / asked, asked);
}

}  // namespace zyq::npm_runs
