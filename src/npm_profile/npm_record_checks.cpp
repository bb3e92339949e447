#include "npm_profile/npm_record_checks.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/log.h"
#include "net/whatwg_url.h"
#include "npm/dependency_groups.h"
#include "npm/npm_own_files.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/dependency_range.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_place.h"
#include "npm_profile/tree_keys.h"

namespace zyq::npm_profile {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kModules = "node_modules/";

void log_refusal(std::string_view where, std::string_view why) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
      "已拒绝备份旁 npm 记录中的 " + std::string(where) + ": " + std::string(why));
}

// One reading of saved records: what refuses them as a whole, and the
// origins their addresses may name.
struct Check {
  const RegistryOrigins& origins;
  bool refused = false;

  void refuse(std::string_view where, std::string_view why) {
    log_refusal(where, why);
    refused = true;
  }
};

bool is_text(const Json& value) { return value.is_string(); }

// A flag field of a lock entry: true or false, whichever npm wrote.
bool is_flag(const Json& value) { return value.is_boolean(); }

bool is_text_list(const Json& value) {
  return value.is_array() && std::ranges::all_of(value, [](const Json& item) { return item.is_string(); });
}

// What a dependency may ask for: a version range or a tag of the registry,
// never an address, a path or a git repository.
bool is_registry_request(const Json& value) {
  if (!value.is_string()) return false;
  const auto& wanted = value.get_ref<const std::string&>();
  if (is_plain_version_range(wanted)) return true;
  return !wanted.empty() && wanted.size() <= 64 && std::isalpha(static_cast<unsigned char>(wanted.front())) &&
         std::ranges::all_of(wanted, [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
         });
}

bool is_dependency_map(const Json& value) {
  if (!value.is_object()) return false;
  return std::ranges::all_of(value.items(), [](const auto& item) {
    return npm::is_recorded_npm_name(item.key()) && is_registry_request(item.value());
  });
}

bool is_version(const Json& value) { return value.is_string() && is_recorded_version(value.get_ref<const std::string&>()); }

bool is_relative_inside(std::string_view path) {
  if (path.empty() || path.starts_with('/') || path.find('\\') != std::string_view::npos) return false;
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t end = path.find('/', from);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(from, end - from) == "..") return false;
    from = end + 1;
  }
  return true;
}

bool is_bin(const Json& value) {
  if (!value.is_object()) return false;
  return std::ranges::all_of(value.items(), [](const auto& item) {
    return npm::is_recorded_npm_name(item.key()) && item.value().is_string() &&
           is_relative_inside(item.value().template get_ref<const std::string&>());
  });
}

bool is_text_map(const Json& value) {
  return value.is_object() && std::ranges::all_of(value, [](const Json& item) { return item.is_string(); });
}

bool is_funding(const Json& value) {
  auto one = [](const Json& item) { return item.is_string() || is_text_map(item); };
  if (value.is_array()) return std::ranges::all_of(value, one);
  return one(value);
}

bool is_peer_meta(const Json& value) {
  if (!value.is_object()) return false;
  return std::ranges::all_of(value.items(), [](const auto& item) {
    return npm::is_recorded_npm_name(item.key()) && item.value().is_object() &&
           std::ranges::all_of(item.value(), [](const Json& flag) { return flag.is_boolean(); });
  });
}

using FieldCheck = bool (*)(const Json&);

// The fields npm writes in an entry of "packages", and what each holds.
constexpr std::array<std::pair<std::string_view, FieldCheck>, 23> kEntryFields = {{
    {"version", is_version},
    {"license", is_text},
    {"deprecated", is_text},
    {"dev", is_flag},
    {"optional", is_flag},
    {"devOptional", is_flag},
    {"peer", is_flag},
    {"inBundle", is_flag},
    {"extraneous", is_flag},
    {"hasInstallScript", is_flag},
    {"hasShrinkwrap", is_flag},
    {"os", is_text_list},
    {"cpu", is_text_list},
    {"libc", is_text_list},
    {"bundleDependencies", is_text_list},
    {"dependencies", is_dependency_map},
    {"optionalDependencies", is_dependency_map},
    {"peerDependencies", is_dependency_map},
    {"acceptDependencies", is_dependency_map},
    {"peerDependenciesMeta", is_peer_meta},
    {"bin", is_bin},
    {"engines", is_text_map},
    {"funding", is_funding},
}};

// An entry is refused (and with it the records) when it would fetch from
// anywhere but a tarball of the profile's registries, or when no name of it
// can be told; a field that npm does not write, or holds something npm
// would not write, is left out.
std::optional<Json> accepted_entry(Check& check, const Json& entry, std::string_view name, const std::string& where) {
  if (!entry.is_object()) {
    check.refuse(where, "不是对象");
    return std::nullopt;
  }
  const auto field = [&](std::string_view key) -> const Json* {
    auto it = entry.find(std::string(key));
    return it == entry.end() ? nullptr : &*it;
  };
  std::string package(name);
  if (const Json* alias = field("name")) {
    if (!alias->is_string() || !npm::is_recorded_npm_name(alias->get_ref<const std::string&>())) {
      check.refuse(where + " › name", "不是包名");
      return std::nullopt;
    }
    package = alias->get<std::string>();
  }
  const Json* version = field("version");
  const Json* resolved = field("resolved");
  const Json* integrity = field("integrity");
  if (resolved && (!version || !resolved->is_string() || !version->is_string() ||
                   !is_registry_tarball(resolved->get_ref<const std::string&>(), package,
                                        version->get_ref<const std::string&>(), check.origins))) {
    check.refuse(where + " › resolved", "不是该包该版本在本配置所用 npm 源上的 tarball 地址");
    return std::nullopt;
  }
  if (integrity && (!integrity->is_string() || !is_integrity(integrity->get_ref<const std::string&>()))) {
    check.refuse(where + " › integrity", "格式错误");
    return std::nullopt;
  }
  Json out = Json::object();
  for (const auto& [key, value] : entry.items()) {
    if (key == "name" || key == "resolved" || key == "integrity") {
      out[key] = value;
      continue;
    }
    const auto rule = std::ranges::find_if(kEntryFields, [&](const auto& known) { return known.first == key; });
    if (rule == kEntryFields.end()) {
      log_refusal(where + " › " + key, "不是 npm 写入的字段");
    } else if (!rule->second(value)) {
      log_refusal(where + " › " + key, "内容不合 npm 的格式");
    } else {
      out[key] = value;
    }
  }
  return out;
}

// An entry of a lock file of npm 6 and before: the same rules, with its
// own nested packages checked one by one, without recursion.
std::optional<Json> accepted_old_entry(Check& check, const Json& entry, const std::string& name,
                                       const std::string& where) {
  struct Pending {
    const Json* entry;
    std::string name;
    std::string where;
    Json* parent;  // the "dependencies" object it goes into, or none for the top
  };
  Json top;
  std::vector<Pending> pending{{&entry, name, where, nullptr}};
  while (!pending.empty()) {
    Pending item = std::move(pending.back());
    pending.pop_back();
    Json flat = Json::object();
    const Json* nested = nullptr;
    if (item.entry->is_object()) {
      for (const auto& [key, value] : item.entry->items()) {
        if (key == "dependencies") {
          nested = &value;
        } else if (key == "requires") {
          if (is_dependency_map(value)) {
            flat[key] = value;
          } else {
            log_refusal(item.where + " › requires", "内容不合 npm 的格式");
          }
        } else if (key == "bundled") {
          if (value.is_boolean()) flat[key] = value;
        } else {
          flat[key] = value;
        }
      }
    }
    auto accepted = accepted_entry(check, flat, item.name, item.where);
    if (!accepted) continue;
    Json* placed = nullptr;
    if (item.parent) {
      (*item.parent)[item.name] = std::move(*accepted);
      placed = &(*item.parent)[item.name];
    } else {
      top = std::move(*accepted);
      placed = &top;
    }
    if (nested && nested->is_object()) {
      (*placed)["dependencies"] = Json::object();
      Json* holder = &(*placed)["dependencies"];
      for (const auto& [key, value] : nested->items()) {
        if (!npm::is_recorded_npm_name(key)) {
          check.refuse(item.where + " › dependencies › " + key, "不是包名");
          continue;
        }
        pending.push_back({&value, key, item.where + " › dependencies › " + key, holder});
      }
    }
  }
  if (top.is_null()) return std::nullopt;
  return top;
}

// The package's own entry in each dependency group (the group's name and
// the entry's text), with a range or a tag, and where it stood among its
// neighbours.
Json accepted_groups(Check& check, const Json& groups, const std::string& where) {
  Json out = Json::object();
  if (!groups.is_object()) {
    check.refuse(where, "不是对象");
    return out;
  }
  for (const auto& [group, wanted] : groups.items()) {
    const std::string here = where + " › " + group;
    if (group == "after") {
      if (!wanted.is_object()) {
        check.refuse(here, "不是对象");
        continue;
      }
      for (const auto& [hinted, before] : wanted.items()) {
        if (std::ranges::find(npm::kProfileInstallGroups, hinted) != npm::kProfileInstallGroups.end() &&
            before.is_string()) {
          out["after"][hinted] = before;
        } else {
          check.refuse(here + " › " + hinted, "不是依赖分组的位置");
        }
      }
    } else if (std::ranges::find(npm::kProfileInstallGroups, group) == npm::kProfileInstallGroups.end()) {
      check.refuse(here, "不是 npm 安装所用的依赖分组");
    } else if (!is_registry_request(wanted)) {
      check.refuse(here, "不是版本范围或标签");
    } else {
      out[group] = wanted;
    }
  }
  return out;
}

// The segment of the registry's own path right before a package's name.
// Registries and the servers before them decode a segment before they route
// it, so what it decodes to counts: never a scope ("%40evil" is "@evil"),
// and never more than one segment or a step up ("a%2f..%2f@evil").
bool is_registry_path_segment(std::string_view segment) {
  const std::string decoded = net::percent_decode(segment);
  return !decoded.starts_with('@') && decoded.find_first_of("/\\") == std::string::npos && decoded != "." &&
         decoded != "..";
}

// npm's layout of a package's tarball in a registry: ".../NAME/-/BASE-VERSION.tgz",
// BASE being NAME without its scope and a scoped NAME written "@scope/name"
// or "@scope%2fname". What stands before NAME is the registry's own path and
// never a scope: "/@evil/NAME/-/..." is a file of another package.
bool names_package_tarball(const std::vector<std::string>& segments, std::string_view name, std::string_view version) {
  const std::string base(npm::unscoped_name(name));
  const std::size_t count = segments.size();
  if (count < 3 || segments[count - 1] != base + "-" + std::string(version) + ".tgz" || segments[count - 2] != "-") {
    return false;
  }
  std::size_t first = count - 3;  // where the package's name begins
  if (base.size() == name.size()) {
    if (segments[first] != name) return false;
  } else {
    const std::string scope(name.substr(0, name.size() - base.size() - 1));
    const bool escaped = segments[first] == scope + "%2f" + base || segments[first] == scope + "%2F" + base;
    if (!escaped) {
      if (segments[first] != base || first == 0 || segments[first - 1] != scope) return false;
      --first;
    }
  }
  return first == 0 || is_registry_path_segment(segments[first - 1]);
}

}  // namespace

std::optional<std::string> registry_origin(std::string_view address) {
  const auto url = net::parse_whatwg_url(address);
  if (!url || (url->scheme != "http" && url->scheme != "https") || !url->host || url->host->empty()) {
    return std::nullopt;
  }
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

bool is_owned_key(std::string_view key, std::string_view name) {
  const std::string own = std::string(kModules) + std::string(name);
  return key == own || (key.starts_with(own + "/") && key.substr(own.size()).starts_with("/node_modules/") &&
                        key.find("/../") == std::string_view::npos && !key.ends_with("/.."));
}

bool is_recorded_version(std::string_view version) {
  return !version.empty() && version.size() <= 256 && std::ranges::all_of(version, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+';
  });
}

bool is_registry_tarball(std::string_view address, std::string_view name, std::string_view version,
                         const RegistryOrigins& origins) {
  // npm's own addresses hold no spaces, controls or backslashes; a reader
  // drops or turns them, so the address read would not be the one written.
  if (std::ranges::any_of(address, [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '\\'; })) {
    return false;
  }
  if (!is_recorded_version(version)) return false;
  const auto url = net::parse_whatwg_url(address);
  if (!url || !url->username.empty() || !url->password.empty() || url->query || url->fragment || url->opaque_path ||
      url->segments.empty()) {
    return false;
  }
  // npm's tarball addresses have no empty step; a server that merges
  // slashes would read the step before it as the one before the name.
  if (std::ranges::any_of(url->segments, [](const std::string& step) { return step.empty(); })) return false;
  const auto origin = registry_origin(address);
  if (!origin || std::ranges::find(origins, *origin) == origins.end()) return false;
  return names_package_tarball(url->segments, name, version);
}

// "sha512-" and the base64 of the digest, or several such, space-separated.
bool is_integrity(std::string_view text) {
  if (text.empty()) return false;
  constexpr std::array<std::pair<std::string_view, std::size_t>, 4> kDigests = {
      {{"sha512-", 88}, {"sha384-", 64}, {"sha256-", 44}, {"sha1-", 28}}};
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t end = text.find(' ', from);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view token = text.substr(from, end - from);
    const bool known = std::ranges::any_of(kDigests, [&](const auto& digest) {
      if (!token.starts_with(digest.first) || token.size() != digest.first.size() + digest.second) return false;
      const std::string_view body = token.substr(digest.first.size());
      const std::size_t padding = body.find('=');
      return std::ranges::all_of(body.substr(0, padding), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
             }) &&
             (padding == std::string_view::npos || body.substr(padding).find_first_not_of('=') == std::string_view::npos);
    });
    if (!known) return false;
    from = end + 1;
  }
  return true;
}

std::optional<Json> accepted_npm_records(const NpmPlace& place, const Json& records, const RegistryOrigins& origins) {
  Check check{.origins = origins};
  Json out = Json::object();
  if (!records.is_object()) {
    check.refuse("记录", "不是对象");
    return std::nullopt;
  }
  for (const auto& [file, held] : records.items()) {
    if (file == npm::kNpmPackageFile) {
      Json groups = accepted_groups(check, held, file);
      if (!groups.empty()) out[file] = std::move(groups);
      continue;
    }
    if (std::ranges::find(npm::kNpmLockFiles, file) == npm::kNpmLockFiles.end() || !held.is_object()) {
      check.refuse(file, "不是 npm 的文件");
      continue;
    }
    Json lock = Json::object();
    for (const auto& [part, value] : held.items()) {
      const std::string where = file + " › " + part;
      if (part == "root") {
        Json groups = accepted_groups(check, value, where);
        if (!groups.empty()) lock["root"] = std::move(groups);
      } else if (part == "packages" && value.is_object()) {
        Json packages = Json::object();
        for (const auto& [key, entry] : value.items()) {
          if (!is_owned_key(key, place.name)) {
            check.refuse(where + " › " + key, "不在该插件的目录之下");
            continue;
          }
          const std::string package = package_of_key(key);
          if (!npm::is_recorded_npm_name(package)) {
            check.refuse(where + " › " + key, "不是包名");
            continue;
          }
          if (auto accepted = accepted_entry(check, entry, package, where + " › " + key)) {
            packages[key] = std::move(*accepted);
          }
        }
        if (!packages.empty()) lock["packages"] = std::move(packages);
      } else if (part == "dependencies") {
        if (auto accepted = accepted_old_entry(check, value, place.name, where)) {
          lock["dependencies"] = std::move(*accepted);
        }
      } else {
        check.refuse(where, "不是本程序保存的内容");
      }
    }
    if (!lock.empty()) out[file] = std::move(lock);
  }
  if (check.refused) return std::nullopt;
  return out;
}

}  // namespace zyq::npm_profile
