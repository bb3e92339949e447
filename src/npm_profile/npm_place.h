// The plain records that npm's profile files are read and written for: a
// package's place in a profile, and the archive an update installed there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zyq::npm_profile {

// A plugin folder's place in a profile whose packages npm manages.
struct NpmPlace {
  // The folder holding package.json and node_modules.
  std::filesystem::path profile;
  // The package name, "name" or "@scope/name".
  std::string name;
};

// The archive that an update put in place.
struct InstalledArchive {
  std::string version;
  // Where it came from and npm's integrity of its bytes; both absent when
  // the archive is no npm tarball, which npm could not install again.
  std::optional<std::string> resolved;
  std::optional<std::string> integrity;
};

}  // namespace zyq::npm_profile
