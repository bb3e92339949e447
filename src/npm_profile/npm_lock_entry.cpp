#include "npm_profile/npm_lock_entry.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "diagnostics/log.h"
#include "json/parser.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/npm_place.h"

namespace zyq::npm_profile {
namespace {

using Json = nlohmann::ordered_json;

// What the package's place in the tree decides, kept from the old entry.
constexpr std::array<std::string_view, 6> kPlaceFlags = {"dev", "devOptional", "extraneous", "inBundle", "optional",
                                                         "peer"};
// What npm copies from package.json when it is set and not empty, in the
// order npm writes it: texts, flags and lists first (by name), then objects.
constexpr std::array<std::string_view, 6> kPlainFields = {"bundleDependencies", "cpu", "deprecated", "libc", "license",
                                                          "os"};
constexpr std::array<std::string_view, 8> kObjectFields = {
    "dependencies", "bin", "engines", "funding", "optionalDependencies", "peerDependencies", "peerDependenciesMeta",
    "acceptDependencies"};

// An entry stands three levels deep in a lock file (the top, "packages",
// the entry); a copied value may open only as many arrays and objects as
// are left under our reader's nesting limit, or no later change of ours
// could read the lock again.
constexpr int kEntryLevels = 3;
constexpr int kCopiedNestingLimit = json::kMaxNesting - 1 - kEntryLevels;

// The arrays and objects open at once at the value's deepest point, its own
// included. The value was read within the same limit, so this recursion is
// bounded by it.
int nesting_of(const Json& value) {
  if (!value.is_structured()) return 0;
  int deepest = 0;
  for (const Json& item : value) deepest = std::max(deepest, nesting_of(item));
  return deepest + 1;
}

// Whether `value` of the package's field `field` fits into the lock; one
// that does not is left out, and the log says so.
bool fits_in_lock(const Json& package, std::string_view field, const Json& value) {
  if (nesting_of(value) <= kCopiedNestingLimit) return true;
  const auto name = package.is_object() ? package.find("name") : package.end();
  const std::string named = name != package.end() && name->is_string() ? name->get<std::string>() : std::string();
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
                        "已略去 " + named + " 的 " + std::string(field) + ": 嵌套层数超出上限");
  return false;
}

bool is_set(const Json* value) {
  if (!value || value->is_null()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_string()) return !value->get_ref<const std::string&>().empty();
  if (value->is_object() || value->is_array()) return !value->empty();
  return true;
}

const Json* member(const Json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(std::string(key));
  return it == holder.end() ? nullptr : &*it;
}

std::string without_leading_dot_slash(std::string path) {
  while (path.starts_with("./")) path.erase(0, 2);
  return path;
}

// npm names a single program after the package and drops "./" from paths.
Json normal_bin(const Json& bin, const Json& package) {
  if (bin.is_string()) {
    const Json* name = member(package, "name");
    if (!name || !name->is_string()) return Json();
    Json out = Json::object();
    out[std::string(npm::unscoped_name(name->get_ref<const std::string&>()))] = without_leading_dot_slash(bin.get<std::string>());
    return out;
  }
  if (!bin.is_object()) return Json();
  Json out = Json::object();
  for (const auto& [program, path] : bin.items()) {
    if (path.is_string()) out[program] = without_leading_dot_slash(path.get<std::string>());
  }
  return out;
}

}  // namespace

bool has_install_script(const Json& package, bool gyp_file) {
  const Json* scripts = member(package, "scripts");
  auto script = [&](std::string_view name) { return scripts && is_set(member(*scripts, name)); };
  if (script("preinstall") || script("install") || script("postinstall")) return true;
  // npm builds binding.gyp at install time unless told not to.
  const Json* gyp = member(package, "gypfile");
  return gyp_file && !(gyp && gyp->is_boolean() && !gyp->get<bool>());
}

Json npm_lock_entry(const Json& old_entry, const Json& package, const InstalledArchive& installed, bool gyp_file) {
  Json entry = Json::object();
  // A name only stands in the entry of a package installed under another
  // name (an alias).
  if (member(old_entry, "name")) {
    const Json* name = member(package, "name");
    entry["name"] = name && name->is_string() ? *name : *member(old_entry, "name");
  }
  entry["version"] = installed.version;
  if (installed.resolved && installed.integrity) {
    entry["resolved"] = *installed.resolved;
    entry["integrity"] = *installed.integrity;
  }
  // Texts, flags and lists by name, the objects after them.
  Json plain = Json::object();
  for (std::string_view flag : kPlaceFlags) {
    if (const Json* value = member(old_entry, flag); is_set(value)) plain[std::string(flag)] = *value;
  }
  if (has_install_script(package, gyp_file)) plain["hasInstallScript"] = true;
  for (std::string_view field : kPlainFields) {
    const Json* value = member(package, field);
    if (!is_set(value) || !fits_in_lock(package, field, *value)) continue;
    if (field == "license" && value->is_object()) {
      if (const Json* type = member(*value, "type"); type && type->is_string()) plain["license"] = *type;
      continue;
    }
    plain[std::string(field)] = *value;
  }
  if (const Json* funding = member(package, "funding");
      is_set(funding) && !funding->is_object() && fits_in_lock(package, "funding", *funding)) {
    plain["funding"] = *funding;
  }
  std::vector<std::string> names;
  for (const auto& [name, value] : plain.items()) names.push_back(name);
  std::ranges::sort(names);
  for (const std::string& name : names) entry[name] = plain[name];
  for (std::string_view field : kObjectFields) {
    const Json* value = member(package, field);
    if (!is_set(value)) continue;
    if (field == "bin") {
      Json bin = normal_bin(*value, package);
      if (is_set(&bin)) entry["bin"] = std::move(bin);
    } else if (value->is_object() && fits_in_lock(package, field, *value)) {
      entry[std::string(field)] = *value;
    }
  }
  return entry;
}

}  // namespace zyq::npm_profile
