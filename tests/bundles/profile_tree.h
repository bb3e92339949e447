// A profile folder as one comparable value, without what the updater keeps
// beside the plugins for itself (backups, journal, lock files).
#pragma once

#include <filesystem>

#include "updates/tree_snapshot.h"

namespace zyq::bundles_test {

inline updates_test::Tree profile_tree(const std::filesystem::path& profile) {
  updates_test::Tree tree = updates_test::tree_of(profile, ".updater_backups");
  std::erase_if(tree, [](const auto& entry) {
    const std::string& key = entry.first;
    return key == ".updater-install.lock" || key.ends_with(".replace.lock");
  });
  return tree;
}

}  // namespace zyq::bundles_test
