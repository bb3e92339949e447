// A plugin directory for the pack tests: the product's own entry, a scoped
// npm plugin, a plugin with a non-ASCII name, an empty folder and links
// (one of them a loop), and where each file must land in the pack.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "inventory/package_texts.h"
#include "support/temp_home.h"

namespace zyq::snapshots_test {

// Entry names in pack order, with their contents.
using PackEntries = std::vector<std::pair<std::string, std::string>>;

inline PackEntries expected_pack_entries() {
  return {
      {"node_modules/@scope/zyq-scoped/dist/index.js", "module.exports = 1;\n"},
      {"node_modules/@scope/zyq-scoped/package.json", test::package_json("@scope/zyq-scoped", R"("version": "1.2.3")")},
      {"alpha/index.js", std::string(5000, 'a')},
      {"alpha/lib/a/x.js", "x"},
      {"alpha/lib/a.js", ""},
      {"alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")},
      {"天气/plugin.manifest.json", test::manifest_json("zyq-weather", "天气")},
      {"天气/说明.md", "晴"},
  };
}

// Writes the tree under home/plugins and returns that folder.
inline std::filesystem::path write_pack_fixture(const test::TempHome& home) {
  namespace fs = std::filesystem;
  home.write("plugins/VERSION", "1.0.0");
  for (const auto& [name, content] : expected_pack_entries()) home.write("plugins/" + name, content);
  const fs::path plugins = home.path("plugins");
  fs::create_directories(plugins / "alpha/empty/deeper");
  home.write("outside/secret.txt", "never packed");
  fs::create_symlink(home.path("outside"), plugins / "alpha/outside-link");
  fs::create_symlink("index.js", plugins / "alpha/file-link");
  fs::create_symlink("..", plugins / "alpha/lib/loop");
  return plugins;
}

}  // namespace zyq::snapshots_test
