// The keys by which npm's lock names the package folders of a profile:
// "node_modules/a", "node_modules/a/node_modules/@s/b"; "" is the profile.
#pragma once

#include <string>
#include <string_view>

namespace zyq::npm_profile {

// The key of the package that holds the package at `key`: "" for the
// profile's own packages.
inline std::string holder_of(std::string_view key) {
  const std::size_t at = key.rfind("/node_modules/");
  return at == std::string_view::npos ? std::string() : std::string(key.substr(0, at));
}

// The package a key names: what follows its last "node_modules/".
inline std::string package_of_key(std::string_view key) {
  constexpr std::string_view kModules = "node_modules/";
  const std::size_t at = key.rfind(kModules);
  return std::string(at == std::string_view::npos ? key : key.substr(at + kModules.size()));
}

// The key of the package `name` in the node_modules of `holder`.
inline std::string modules_key(const std::string& holder, std::string_view name) {
  return (holder.empty() ? std::string() : holder + "/") + "node_modules/" + std::string(name);
}

}  // namespace zyq::npm_profile
