// A plugin directory for the pack tests: the product's own entry, a scoped
// npm plugin, a plugin with a non-ASCII name, an empty folder and links
// (to files inside and outside, to folders, a loop, to nothing), and where
// each file must land in the pack.
#pragma once

#include <algorithm>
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
      {"node_modules/@scope/zyq-scoped/node_modules/.bin/scoped", "module.exports = 1;\n"},
      {"node_modules/@scope/zyq-scoped/package.json", test::package_json("@scope/zyq-scoped", R"("version": "1.2.3")")},
      {"alpha/file-link", std::string(5000, 'a')},
      {"alpha/index.js", std::string(5000, 'a')},
      {"alpha/lib/a/x.js", "x"},
      {"alpha/lib/a.js", ""},
      {"alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")},
      {"天气/plugin.manifest.json", test::manifest_json("zyq-weather", "天气")},
      {"天气/说明.md", "晴"},
  };
}

// Entries of the pack that are links to files inside their plugin folder,
// with the links' targets: each packs as the file it leads to.
inline std::vector<std::pair<std::string, std::string>> packed_links() {
  return {
      {"node_modules/@scope/zyq-scoped/node_modules/.bin/scoped", "../../dist/index.js"},
      {"alpha/file-link", "index.js"},
  };
}

// Links the pack leaves out: to folders (never followed, so a loop cannot
// trap the walk), out of their plugin folder, and to nothing.
inline std::vector<std::string> left_out_links() {
  return {"alpha/outside-link", "alpha/lib/loop", "alpha/secret-link", "alpha/dangling"};
}

// Writes the tree under home/plugins and returns that folder.
inline std::filesystem::path write_pack_fixture(const test::TempHome& home) {
  namespace fs = std::filesystem;
  home.write("plugins/VERSION", "1.0.0");
  const fs::path plugins = home.path("plugins");
  const auto links = packed_links();
  for (const auto& [name, content] : expected_pack_entries()) {
    const auto link = std::ranges::find(links, name, &std::pair<std::string, std::string>::first);
    if (link == links.end()) {
      home.write("plugins/" + name, content);
    } else {
      fs::create_directories((plugins / name).parent_path());
      fs::create_symlink(link->second, plugins / name);
    }
  }
  fs::create_directories(plugins / "alpha/empty/deeper");
  home.write("outside/secret.txt", "never packed");
  fs::create_symlink(home.path("outside"), plugins / "alpha/outside-link");
  fs::create_symlink("..", plugins / "alpha/lib/loop");
  fs::create_symlink(home.path("outside/secret.txt"), plugins / "alpha/secret-link");
  fs::create_symlink("missing.js", plugins / "alpha/dangling");
  return plugins;
}

}  // namespace zyq::snapshots_test
