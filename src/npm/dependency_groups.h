// The groups of a package.json that name packages with their ranges. Each
// group's name is written here once; a caller that weighs only some groups
// takes a named set below, or names the groups it maps one by one.
#pragma once

#include <array>
#include <string_view>

namespace zyq::npm {

inline constexpr std::string_view kDependencies = "dependencies";
inline constexpr std::string_view kOptionalDependencies = "optionalDependencies";
inline constexpr std::string_view kDevDependencies = "devDependencies";
inline constexpr std::string_view kPeerDependencies = "peerDependencies";

// Every group: a package the profile's own package.json names in any of
// them is one the user asked for.
inline constexpr std::array<std::string_view, 4> kDependencyGroups = {kDependencies, kOptionalDependencies,
                                                                      kDevDependencies, kPeerDependencies};

// The groups of the profile's own package.json (and of the lock's root
// entry) that our records of a package take, in this order: a package
// named in one of them is one npm installs into the profile.
inline constexpr std::array<std::string_view, 3> kProfileInstallGroups = {kDependencies, kDevDependencies,
                                                                          kOptionalDependencies};

}  // namespace zyq::npm
