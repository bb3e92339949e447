// The npm packages the install tests use, published into a local registry,
// and the profile an install starts from.
//
//   zyq-good     1.0.0 and 1.1.0
//   zyq-broken   1.0.0, and 1.1.0 whose preinstall script fails
//   @zyq-test/other 2.0.0
//   zyq-slow     1.0.0, whose install script takes a while (a wide window to
//                stop npm in)
#pragma once

#include <filesystem>
#include <string>

#include "support/local_npm_registry.h"

namespace zyq::bundles_test {

void publish_bundle_packages(const test::LocalNpmRegistry& registry, const std::filesystem::path& scratch);

// A product profile (package.json with the product's version) holding
// zyq-good 1.0.0 and zyq-broken 1.0.0, installed by npm from the registry.
void make_profile_before(const test::LocalNpmRegistry& registry, const std::filesystem::path& profile);

// Replaces `to` by a copy of `from`.
void copy_tree_over(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zyq::bundles_test
