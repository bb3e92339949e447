#include "npm_profile/platform_fields.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "npm_profile/json_member.h"
#include "platform/node_platform.h"

namespace zyq::npm_profile {
namespace {

using Json = nlohmann::ordered_json;

// npm's rule for a platform field: "any" alone admits every machine; a
// "!name" refuses that one; other names admit only themselves, and a list
// of refusals alone admits the rest.
bool admits(const std::vector<std::string_view>& list, std::string_view machine) {
  if (list.size() == 1 && list.front() == "any") return true;
  bool named = false;
  std::size_t refusals = 0;
  for (std::string_view entry : list) {
    if (entry.starts_with('!')) {
      ++refusals;
      if (entry.substr(1) == machine) return false;
    } else {
      named = named || entry == machine;
    }
  }
  return named || refusals == list.size();
}

}  // namespace

std::optional<std::string> platform_refusal(const Json& package) {
  const platform::NodePlatform machine = platform::node_platform();
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"os", machine.os}, {"cpu", machine.cpu}, {"libc", machine.libc}};
  for (const auto& [field, name] : fields) {
    const Json* value = member_of(package, field);
    // An empty text asks for nothing.
    if (!value || *value == "") continue;
    std::vector<std::string_view> list;
    if (value->is_string()) {
      list.push_back(value->get_ref<const std::string&>());
    } else if (value->is_array() && std::ranges::all_of(*value, [](const Json& item) { return item.is_string(); })) {
      for (const Json& item : *value) list.push_back(item.get_ref<const std::string&>());
    } else {
      return std::string(field) + " 字段格式错误";
    }
    // A machine we cannot name as npm does is admitted only where nothing
    // is asked.
    if (!admits(list, name) || (name.empty() && !list.empty())) {
      return std::string(field) + " 字段不含本机（" + std::string(name.empty() ? "未知" : name) + "）";
    }
  }
  return std::nullopt;
}

}  // namespace zyq::npm_profile
