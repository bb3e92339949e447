// Where npm's records of a plugin may come from when they are read from a
// file that others can plant (records saved beside a backup, a records
// journal): npm downloads what its files name at its next install and runs
// the package's install scripts, so their addresses must name a registry
// this profile already uses, and saved records must lie beside a backup of
// ours.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "npm_profile/npm_record_checks.h"

namespace zyq::npm_profile {

struct RecordSources {
  // Addresses the program itself installs from and downloads through.
  std::vector<std::string> registries;
  // Backup roots of the program's settings, besides each profile's own.
  std::vector<std::filesystem::path> backup_roots;
};

// The origins of the sources' registries, of the registries that the
// profile's and the user's npm configuration (.npmrc) name, and of npm's
// default registry.
RegistryOrigins profile_registry_origins(const std::filesystem::path& profile, const RecordSources& sources);

// Adds the origin of the registry `address` lies in, once, when it has one.
void add_registry_origin(RegistryOrigins& origins, std::string_view address);

}  // namespace zyq::npm_profile
