// Whether a package's "os", "cpu" and "libc" fields admit this machine, as
// npm weighs them before it installs the package or keeps it installed.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zyq::npm_profile {

// Why the fields of `package` (a package.json, or a lock's entry of one)
// refuse this machine, in a few words for the reply; none when they admit it.
std::optional<std::string> platform_refusal(const nlohmann::ordered_json& package);

}  // namespace zyq::npm_profile
