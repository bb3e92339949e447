// A plugin directory for the pack tests: the product's own entry, a scoped
// npm plugin, a plugin with a non-ASCII name, an empty folder, a program
// with its execute bits, links (relative ones inside their plugin, an
// absolute one to a file inside, and to folders and files outside, a loop,
// to nothing), names the updater makes, and what each entry of the pack
// comes back as.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "inventory/package_texts.h"
#include "support/temp_home.h"

namespace zyq::snapshots_test {

// Entry names in pack order, each with what it comes back as once unpacked,
// as updates_test::tree_of shows it: "file MODE CONTENT" or "link TARGET".
using PackEntries = std::vector<std::pair<std::string, std::string>>;

inline PackEntries expected_pack_entries() {
  const std::string index = std::string(5000, 'a');
  return {
      {"node_modules/@scope/zyq-scoped/dist/index.js", "file 644 module.exports = 1;\n"},
      {"node_modules/@scope/zyq-scoped/node_modules/.bin/scoped", "link ../../dist/index.js"},
      {"node_modules/@scope/zyq-scoped/package.json",
       "file 644 " + test::package_json("@scope/zyq-scoped", R"("version": "1.2.3")")},
      {"alpha/absolute-link", "file 644 " + index},
      {"alpha/bin/run.sh", "file 755 #!/bin/sh\nexit 0\n"},
      {"alpha/file-link", "link index.js"},
      {"alpha/index.js", "file 644 " + index},
      {"alpha/lib/a/x.js", "file 644 x"},
      {"alpha/lib/a.js", "file 644 "},
      {"alpha/lib/loop", "link .."},
      {"alpha/plugin.manifest.json", "file 644 " + test::manifest_json("zyq-alpha", "Alpha")},
      {"天气/plugin.manifest.json", "file 644 " + test::manifest_json("zyq-weather", "天气")},
      {"天气/说明.md", "file 644 晴"},
  };
}

// Links that the pack leaves out: out of their plugin folder (to a folder,
// to a file, and by a relative path), and to nothing.
inline std::vector<std::string> left_out_links() {
  return {"alpha/outside-link", "alpha/secret-link", "alpha/lib/climbing-out", "alpha/dangling"};
}

// Files the updater's own work leaves among plugin files, never packed: a
// write that a killed run left unfinished, a backup folder, a lock of an
// earlier version.
inline std::vector<std::string> updater_made_files() {
  return {"alpha/lib/.a.js.0123456789abcdef.tmp", "alpha/.updater_backups/x/index.js", "天气/.updater-install.lock"};
}

// Writes the tree under home/plugins and returns that folder.
inline std::filesystem::path write_pack_fixture(const test::TempHome& home) {
  namespace fs = std::filesystem;
  home.write("plugins/VERSION", "1.0.0");
  const fs::path plugins = home.path("plugins");
  for (const auto& [name, landed] : expected_pack_entries()) {
    const fs::path path = plugins / name;
    if (landed.starts_with("link ")) {
      fs::create_directories(path.parent_path());
      fs::create_symlink(landed.substr(5), path);
    } else if (name != "alpha/absolute-link") {
      const std::string mode = landed.substr(5, 3);
      home.write("plugins/" + name, landed.substr(9));
      ::chmod(path.c_str(), static_cast<mode_t>(std::stoul(mode, nullptr, 8)));
    }
  }
  fs::create_symlink(plugins / "alpha/index.js", plugins / "alpha/absolute-link");
  fs::create_directories(plugins / "alpha/empty/deeper");
  home.write("outside/secret.txt", "never packed");
  fs::create_symlink(home.path("outside"), plugins / "alpha/outside-link");
  fs::create_symlink(home.path("outside/secret.txt"), plugins / "alpha/secret-link");
  fs::create_symlink("../../../outside/secret.txt", plugins / "alpha/lib/climbing-out");
  fs::create_symlink("missing.js", plugins / "alpha/dangling");
  for (const std::string& name : updater_made_files()) home.write("plugins/" + name, "ours");
  return plugins;
}

}  // namespace zyq::snapshots_test
