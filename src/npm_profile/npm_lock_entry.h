// A lock file's entry for a package as npm writes it from the package's own
// package.json, so that npm's next install trusts what the entry says of
// the package's dependencies, programs and needs.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace zyq::npm_profile {

struct InstalledArchive;

// Whether npm runs a script when it installs the package: a preinstall,
// install or postinstall of `package`, or the build of binding.gyp, which
// `gyp_file` says the package holds.
bool has_install_script(const nlohmann::ordered_json& package, bool gyp_file);

// The entry for the installed archive: its version, address and integrity,
// what npm takes from `package` (the new package.json), and what only the
// package's place in the tree decides (dev, optional, peer, ...) from the
// old entry. `gyp_file` tells whether the package holds binding.gyp, which
// npm builds at install time when no install script says otherwise.
nlohmann::ordered_json npm_lock_entry(const nlohmann::ordered_json& old_entry, const nlohmann::ordered_json& package,
                                      const InstalledArchive& installed, bool gyp_file);

}  // namespace zyq::npm_profile
