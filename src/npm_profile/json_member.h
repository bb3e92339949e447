// A member of a JSON value read from npm's files or a package's package.json.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zyq::npm_profile {

// The member named `key` (the first of a repeated key), or none; none too
// when `holder` is no object.
inline const nlohmann::ordered_json* member_of(const nlohmann::ordered_json& holder, std::string_view key) {
  if (!holder.is_object()) return nullptr;
  auto it = holder.find(std::string(key));
  return it == holder.end() ? nullptr : &*it;
}

}  // namespace zyq::npm_profile
