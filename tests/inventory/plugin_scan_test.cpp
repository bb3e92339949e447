#include "inventory/plugin_scan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "inventory/package_texts.h"
#include "support/temp_home.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;
using test::FileTable;
using test::manifest_json;
using test::package_json;
using test::TempHome;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> ids(const std::vector<PluginInfo>& plugins) {
  std::vector<std::string> out;
  for (const auto& info : plugins) out.push_back(info.manifest.id);
  return out;
}

// Install paths relative to the fixture's root.
std::vector<std::string> places(const TempHome& home, const std::vector<PluginInfo>& plugins) {
  std::vector<std::string> out;
  const std::string prefix = home.root().string() + "/";
  for (const auto& info : plugins) {
    out.push_back(info.install_path.starts_with(prefix) ? info.install_path.substr(prefix.size()) : info.install_path);
  }
  return out;
}

std::vector<PluginInfo> scan(const TempHome& home, std::string_view root) {
  auto plugins = scan_product_plugins(home.path(root).string());
  EXPECT_TRUE(plugins) << (plugins ? "" : format_updater_error(plugins.error()));
  return plugins ? *plugins : std::vector<PluginInfo>{};
}

// The names in `folder` in the order in which the system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

TEST(PluginScan, ARootThatIsNoFolderIsTheOnlyError) {
  TempHome home(test::FileTable{{"file", "x"}});
  for (const std::string& root : {home.path("missing").string(), home.path("file").string(), std::string("")}) {
    const auto plugins = scan_product_plugins(root);
    ASSERT_FALSE(plugins);
    EXPECT_EQ(format_updater_error(plugins.error()), "插件目录不存在: " + root);
  }
}

TEST(PluginScan, AgentCoreEntryMarksTheProductsOwnInstallation) {
  struct Case {
    const char* label;
    FileTable files;
    std::vector<std::string> ids;
    const char* version;
  };
  const Case cases[] = {
      {"empty folder", {{"root/.keep", ""}}, {}, ""},
      {"VERSION", {{"root/VERSION", " 1.2.3\n"}}, {"zyq-agent-core"}, "1.2.3"},
      {"VERSION with Unicode blanks", {{"root/VERSION", "\u3000\u00a02.0.0\u2028"}}, {"zyq-agent-core"}, "2.0.0"},
      {"VERSION not text", {{"root/VERSION", "1.\xff"}}, {"zyq-agent-core"}, ""},
      {"Windows executable only", {{"root/zyq-agent.exe", ""}}, {"zyq-agent-core"}, "0.0.0"},
      {"executable as a folder", {{"root/zyq-agent/bin", ""}}, {"zyq-agent-core"}, "0.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempHome home(c.files);
    const auto plugins = scan(home, "root");
    EXPECT_EQ(ids(plugins), c.ids);
    if (plugins.empty()) continue;
    const auto& core = plugins.front();
    EXPECT_EQ(core.manifest.current_version, c.version);
    EXPECT_EQ(core.manifest.name, "ZYQ Agent 本体");
    EXPECT_EQ(core.manifest.type, "agent-core");
    EXPECT_EQ(core.manifest.author, "ZYQ Team");
    EXPECT_TRUE(core.manifest.homepage.starts_with("https://"));
    EXPECT_NE(core.manifest.github_repo.find('/'), std::string::npos);
    EXPECT_EQ(core.install_path, home.path("root").string());
    EXPECT_FALSE(core.bundled);
  }
}

TEST(PluginScan, ProductRootReadsFamilyPackagesAndKeepsTheFirstOfEachId) {
  TempHome home({
      {"root/cordis.yml", ""},
      {"root/VERSION", "9.9.9"},  // never the core entry in a product root
      {"root/package.json", R"({"dependencies": {"zyq-weather": "^1.0.0", "tool": "1"}})"},
      {"root/node_modules/zyq-weather/package.json", package_json("zyq-weather", R"("version": "1.0.0")")},
      {"root/node_modules/zyqmarket/package.json", package_json("zyqmarket", R"("keywords": ["zyq-plugin"])")},
      // Qualifies only by its keywords: not read from a product root's node_modules.
      {"root/node_modules/@acme/tool/package.json", package_json("@acme/tool", R"("keywords": ["zyq-plugin"])")},
      {"root/node_modules/@quillora-ai/zyq/package.json", package_json("@quillora-ai/zyq", R"("keywords": ["zyq-plugin"])")},
      {"root/node_modules/keyworded/package.json", package_json("keyworded", R"("keywords": ["zyq-plugin"])")},
      {"root/plugin-sources/weather-src/package.json", package_json("zyq-weather", R"("version": "2.0.0")")},
      {"root/plugin-sources/zyq-notes/package.json", package_json("zyq-notes")},
      {"root/own/package.json", package_json("zyq-own")},
      {"root/tmp/package.json", package_json("zyq-tmp")},
      {"root/.git/package.json", package_json("zyq-git")},
      {"root/.zyq-market/package.json", package_json("zyq-market-cache")},
      {"root/.pnpm-store/package.json", package_json("zyq-store")},
  });
  const auto plugins = scan(home, "root");
  EXPECT_THAT(ids(plugins), ElementsAre("zyqmarket", "@acme/tool", "zyq-notes", "zyq-own", "zyq-weather"));
  EXPECT_THAT(places(home, plugins),
              ElementsAre("root/node_modules/zyqmarket", "root/node_modules/@acme/tool", "root/plugin-sources/zyq-notes",
                          "root/own", "root/node_modules/zyq-weather"));
  EXPECT_EQ(plugins.back().manifest.current_version, "1.0.0");
  // Every package asks the same enclosing package.json, by its folder's name.
  std::vector<bool> bundled;
  for (const auto& info : plugins) bundled.push_back(info.bundled);
  EXPECT_THAT(bundled, ElementsAre(false, false, false, false, true));
}

// npm and node read a package.json that begins with a byte order mark as
// if it had none, and so does the scan: a plugin's own, the product root's
// that says which packages it bundles, and a folder's that makes it a
// product root.
TEST(PluginScan, APackageJsonWithAByteOrderMarkIsRead) {
  const std::string bom = "\xEF\xBB\xBF";
  TempHome home({
      {"root/cordis.yml", ""},
      {"root/package.json", bom + R"({"dependencies": {"zyq-weather": "^1.0.0"}})"},
      {"root/node_modules/zyq-weather/package.json", bom + package_json("zyq-weather", R"("version": "1.0.0")")},
      {"root/plugin-sources/notes/package.json", bom + package_json("zyq-notes", R"("version": "2.0.0")")},
      {"folder/package.json", bom + R"({"name": "p", "zyq": {}})"},
      {"folder/node_modules/keyworded/package.json", bom + package_json("keyworded", R"("keywords": ["zyq-plugin"])")},
  });
  const auto plugins = scan(home, "root");
  EXPECT_THAT(ids(plugins), ElementsAre("zyq-notes", "zyq-weather"));
  EXPECT_THAT(places(home, plugins), ElementsAre("root/plugin-sources/notes", "root/node_modules/zyq-weather"));
  std::vector<std::string> versions;
  std::vector<bool> bundled;
  for (const auto& info : plugins) {
    versions.push_back(info.manifest.current_version);
    bundled.push_back(info.bundled);
  }
  EXPECT_THAT(versions, ElementsAre("2.0.0", "1.0.0"));
  EXPECT_THAT(bundled, ElementsAre(false, true));
  // A product root reads only family packages of its node_modules.
  EXPECT_THAT(ids(scan(home, "folder")), IsEmpty());
}

TEST(PluginScan, ProductRootTestsTakeTheFirstThatHolds) {
  struct Case {
    const char* label;
    FileTable files;
    bool product_root;
  };
  // A product root lists root/zyq-x/ but never adds the core entry for
  // VERSION; a plain folder does both.
  const Case cases[] = {
      {"configuration file", {{"root/cordis.yml/x", ""}}, true},
      {"package with a zyq key", {{"root/package.json", R"({"name": "p", "zyq": null})"}}, true},
      {"package without a zyq key", {{"root/package.json", R"({"name": "p", "dependencies": {"zyq": "1"}})"}}, false},
      {"broken package, family package installed", {{"root/package.json", "{"}, {"root/node_modules/zyq-file", ""}}, true},
      {"node_modules without family packages", {{"root/node_modules/left-pad/index.js", ""}}, false},
      {"profile folder", {{"profiles/root/cordis.yml", ""}, {"profiles/root/web/.keep", ""}}, false},
      {"profiles parent without a client folder", {{"profiles/root/cordis.yml", ""}, {"profiles/root/webx/.keep", ""}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    FileTable files = c.files;
    const std::string root = files.front().first.substr(0, files.front().first.find("root") + 4);
    files.push_back({root + "/VERSION", "1.0.0"});
    files.push_back({root + "/zyq-x/package.json", package_json("zyq-x")});
    TempHome home(files);
    const auto plugins = scan(home, root);
    if (c.product_root) {
      EXPECT_THAT(ids(plugins), ElementsAre("zyq-x"));
    } else {
      EXPECT_THAT(ids(plugins), ElementsAre("zyq-agent-core", "zyq-x"));
    }
  }
}

// The parent's name comes from the folder the path leads to, however the
// path ends.
TEST(PluginScan, ProfileFolderIsRecognisedHoweverThePathEnds) {
  TempHome home(test::FileTable{{"profiles/web/cordis.yml", ""}, {"profiles/web/web/.keep", ""}, {"profiles/web/VERSION", "3.0"}});
  for (const char* ending : {"", "/", "//", "/.", "/./", "/./."}) {
    SCOPED_TRACE(ending);
    const auto plugins = scan_product_plugins(home.path("profiles/web").string() + ending);
    ASSERT_TRUE(plugins);
    EXPECT_THAT(ids(*plugins), ElementsAre("zyq-agent-core"));
  }
}

TEST(PluginScan, TheManifestCountsOnlyInAFolderScan) {
  const FileTable plugin = {
      {"zyq-switch/package.json", package_json("zyq-switch")},
      {"zyq-switch/plugin.manifest.json", manifest_json("zyq-switch", "Switch", R"("enabled": false)")},
  };
  FileTable product = {{"product/cordis.yml", ""}};
  FileTable folder = {{"folder/.keep", ""}};
  for (const auto& [path, text] : plugin) {
    product.push_back({"product/" + path, text});
    folder.push_back({"folder/" + path, text});
  }
  TempHome product_home(product);
  TempHome folder_home(folder);
  const auto from_product = scan(product_home, "product");
  const auto from_folder = scan(folder_home, "folder");
  ASSERT_EQ(from_product.size(), 1u);
  ASSERT_EQ(from_folder.size(), 1u);
  EXPECT_TRUE(from_product[0].manifest.enabled);
  EXPECT_EQ(from_product[0].manifest.name, "zyq-switch");
  EXPECT_FALSE(from_folder[0].manifest.enabled);
  EXPECT_EQ(from_folder[0].manifest.name, "Switch");
}

TEST(PluginScan, FolderScanReadsManifestsPackagesAndNodeModules) {
  // No zyq- package in node_modules, or the folder would be a product root.
  TempHome home({
      {"root/a/plugin.manifest.json", manifest_json("same", "A")},
      {"root/b/plugin.manifest.json", manifest_json("same", "B")},
      // A broken manifest hides the folder's package.json.
      {"root/broken/plugin.manifest.json", R"({"name": "no id"})"},
      {"root/broken/package.json", package_json("zyq-broken")},
      {"root/pkg/package.json", package_json("zyq-pkg")},
      {"root/not-a-plugin/package.json", package_json("left-pad")},
      {"root/node_modules/keyworded/package.json", package_json("keyworded", R"("keywords": ["zyq-plugin"])")},
      {"root/node_modules/@acme/zyq-scoped/package.json", package_json("@acme/zyq-scoped")},
      {"root/node_modules/@quillora-ai/zyq/package.json", package_json("@quillora-ai/zyq", R"("keywords": ["zyq-plugin"])")},
      {"root/node_modules/left-pad/package.json", package_json("left-pad")},
  });
  const auto plugins = scan(home, "root");
  EXPECT_THAT(ids(plugins), ElementsAre("@acme/zyq-scoped", "same", "same", "keyworded", "zyq-pkg"));
  const auto where = places(home, plugins);
  EXPECT_EQ(where[1], "root/a");
  EXPECT_EQ(where[2], "root/b");
  for (const auto& info : plugins) EXPECT_FALSE(info.bundled) << info.manifest.id;
}

TEST(PluginScan, AGroupingFolderGivesItsFirstPluginOnly) {
  TempHome home({
      {"root/group/one/plugin.manifest.json", manifest_json("one", "One")},
      {"root/group/two/package.json", package_json("zyq-two")},
      {"root/group/three/package.json", package_json("left-pad")},
      // A broken manifest one level down still lets the package speak.
      {"root/other/inner/plugin.manifest.json", "{"},
      {"root/other/inner/package.json", package_json("zyq-inner")},
  });
  const auto plugins = scan(home, "root");
  std::string first;
  for (const auto& name : listing(home.path("root/group"))) {
    if (name != "three") {
      first = name;
      break;
    }
  }
  const std::string expected = first == "one" ? "One" : "zyq-two";
  ASSERT_EQ(plugins.size(), 2u);
  std::vector<std::string> names = {plugins[0].manifest.name, plugins[1].manifest.name};
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(expected, "zyq-inner"));
  for (const auto& info : plugins) {
    if (info.manifest.name == "zyq-inner") {
      EXPECT_EQ(info.install_path, home.path("root/other/inner").string());
    }
  }
}

TEST(PluginScan, CoreRecordsComeFirstThenNamesAsBytes) {
  TempHome home({
      {"root/1/plugin.manifest.json", manifest_json("b", "beta")},
      {"root/2/plugin.manifest.json", manifest_json("a1", "alpha")},
      {"root/3/plugin.manifest.json", manifest_json("z", "Zed", R"("type": "agent-core")")},
      {"root/4/plugin.manifest.json", manifest_json("a2", "Alpha")},
      {"root/5/plugin.manifest.json", manifest_json("a3", "Alpha2")},
      {"root/6/plugin.manifest.json", manifest_json("c", "中文")},
  });
  EXPECT_THAT(ids(scan(home, "root")), ElementsAre("z", "a2", "a3", "a1", "b", "c"));
}

TEST(PluginScan, InstallPathsJoinTheRootAsGiven) {
  TempHome home(test::FileTable{{"root/zyq-a/package.json", package_json("zyq-a")}});
  const std::string root = home.path("root").string();
  fs::create_directories(home.path("root") / "bad\xff" / "x");
  {
    std::ofstream(home.path("root") / "bad\xff" / "plugin.manifest.json") << manifest_json("bad", "Bad");
  }
  fs::create_symlink(home.path("root/zyq-a"), home.path("root/linked"));

  const auto plugins = scan_product_plugins(root + "/");
  ASSERT_TRUE(plugins);
  std::vector<std::string> paths;
  for (const auto& info : *plugins) paths.push_back(info.install_path);
  EXPECT_THAT(paths, ::testing::UnorderedElementsAre(root + "/bad\uFFFD", root + "/zyq-a", root + "/linked"));
}

// Backups are copies of plugins with the same ids; an update, an uninstall
// or a switch must never find one in the list.
TEST(PluginScan, TheBackupFolderIsNeverEntered) {
  const FileTable backups = {
      {".updater_backups/zyq-a_20240101_120000/package.json", package_json("zyq-a", R"("version": "0.9.0")")},
      {".updater_backups/b_20240101_120000/plugin.manifest.json", manifest_json("b", "B")},
  };
  for (const char* marker : {"folder/.keep", "product/cordis.yml"}) {
    SCOPED_TRACE(marker);
    const std::string root = std::string(marker).substr(0, std::string(marker).find('/'));
    FileTable files = {{marker, ""}, {root + "/zyq-a/package.json", package_json("zyq-a", R"("version": "1.0.0")")}};
    for (const auto& [path, text] : backups) files.push_back({root + "/" + path, text});
    TempHome home(files);
    const auto plugins = scan(home, root);
    EXPECT_THAT(places(home, plugins), ElementsAre(root + "/zyq-a"));
  }
}

// A killed replace leaves its staged copy (or, where folders cannot be
// swapped in one step, the old folder moved aside) beside the plugin, a
// killed backup its unfinished copy, and an update's npm step its copy of
// the profile (the start may keep that aside, or what its undo took out),
// and an update with install scripts the old folder it keeps and what its
// put-back kept aside, with the plugin's id: the scan lists the plugin once, at its
// own place, in a plain folder, in node_modules and in a scope alike.
TEST(PluginScan, OurOwnLeftoversAreNeverListed) {
  for (const std::string row : {"folder", "folder/node_modules", "folder/node_modules/@s"}) {
    SCOPED_TRACE(row);
    FileTable files = {{"folder/.keep", ""}};
    for (const std::string name : {"zyq-a", ".zyq-a.replace-Ab12Cd", ".zyq-a.replace-Xy34Zw.old", ".partial-zyq-a-Ab12Cd",
                                   ".npm-stage-Ab12Cd", ".npm-undo-kept-Ab12Cd", ".zyq-a.update-old",
                                   ".zyq-a.update-kept-Ab12Cd", ".npm-kept-aside-Ab12Cd", ".updater-removing-Ab12Cd"}) {
      files.push_back({row + "/" + name + "/plugin.manifest.json", manifest_json("zyq-a", "A")});
      files.push_back({row + "/" + name + "/package.json", package_json("zyq-a", R"("version": "1.0.0")")});
    }
    TempHome home(files);
    EXPECT_THAT(places(home, scan(home, "folder")), ElementsAre(row + "/zyq-a"));
  }
}

// The walk passes over the names git, npm, pnpm and the product use, even
// when such a folder holds a plugin's own package.json: at a plain folder's
// top, in a group, and in node_modules, where every hidden name is npm's own.
// A profile, at the top or in a group, is no plugin: its own plugins are
// listed instead. A folder named node_modules is read as npm's.
TEST(PluginScan, NamesOfGitNpmPnpmAndTheProductAndProfilesAreNoPluginFolders) {
  FileTable files = {
      {"root/ok/package.json", package_json("zyq-ok")},
      {"root/node_modules/.cache/package.json", package_json("cache", R"("keywords": ["zyq-plugin"])")},
      {"root/node_modules/@s/.hidden/package.json", package_json("@s/zyq-hidden")},
      {"root/node_modules/package.json/package.json", package_json("zyq-named-like-a-file")},
      {"root/grp/prof/package.json", package_json("zyq-prof", R"("zyq": {})")},
      {"root/grp/prof/node_modules/zyq-in/package.json", package_json("zyq-in")},
      {"root/product/cordis.yml", ""},
      {"root/product/package.json", package_json("zyq-product")},
      {"root/product/zyq-p/package.json", package_json("zyq-p")},
      {"modules/node_modules/zyq-a/package.json", package_json("zyq-a")},
      {"modules/node_modules/express/package.json", package_json("express")},
      {"modules/node_modules/express/zyq-grouped/package.json", package_json("zyq-grouped")},
  };
  for (const std::string name : {".git", ".bin", ".npmrc", "package-lock.json", "npm-shrinkwrap.json", "pnpm-lock.yaml",
                                 "pnpm-workspace.yaml", ".pnpm-store", ".zyq-market"}) {
    files.push_back({"root/" + name + "/package.json", package_json("zyq-top")});
    files.push_back({"root/group/" + name + "/package.json", package_json("zyq-grouped")});
  }
  // At the top these would mark the folder as the product's own.
  for (const std::string name : {"cordis.yml", "VERSION", "zyq-agent"}) {
    files.push_back({"root/group/" + name + "/package.json", package_json("zyq-grouped")});
  }
  TempHome home(files);
  const auto plugins = scan(home, "root");
  EXPECT_THAT(places(home, plugins), ElementsAre("root/grp/prof/node_modules/zyq-in", "root/ok", "root/product/zyq-p"));
  EXPECT_THAT(places(home, scan(home, "modules/node_modules")), ElementsAre("modules/node_modules/zyq-a"));
}

// Anyone who can write a plugin folder can plant a pipe or a link to a device
// under a file's name: the scan neither blocks nor fills its memory, and
// treats such an entry as an unreadable file.
TEST(PluginScan, PlantedPipesAndDevicesReadAsUnreadableFiles) {
  TempHome home({
      {"root/zyq-ok/package.json", package_json("zyq-ok")},
      {"root/manifest-fifo/package.json", package_json("zyq-manifest-fifo")},
      {"root/manifest-zero/package.json", package_json("zyq-manifest-zero")},
      {"root/package-zero/.keep", ""},
      {"root/node_modules/listed/package.json", package_json("listed", R"("keywords": ["zyq-plugin"])")},
      {"product/node_modules/zyq-p/package.json", package_json("zyq-p")},
  });
  const auto fifo = [&](std::string_view relative) {
    fs::create_directories(home.path(relative).parent_path());
    ASSERT_EQ(::mkfifo(home.path(relative).c_str(), 0600), 0);
  };
  fifo("root/VERSION");
  fifo("root/package-fifo/package.json");
  fifo("root/manifest-fifo/plugin.manifest.json");
  fs::create_symlink("/dev/zero", home.path("root/manifest-zero/plugin.manifest.json"));
  fs::create_symlink("/dev/zero", home.path("root/package-zero/package.json"));
  // The enclosing package of node_modules/listed.
  fifo("root/package.json");
  fs::create_symlink("/dev/zero", home.path("product/package.json"));

  const auto plugins = scan(home, "root");
  EXPECT_THAT(ids(plugins), ElementsAre("zyq-agent-core", "listed", "zyq-ok"));
  ASSERT_FALSE(plugins.empty());
  EXPECT_EQ(plugins[0].manifest.current_version, "");
  for (const auto& info : plugins) EXPECT_FALSE(info.bundled) << info.manifest.id;
  // The product root is still found by its family package.
  EXPECT_THAT(ids(scan(home, "product")), ElementsAre("zyq-p"));
}

}  // namespace
}  // namespace zyq::inventory
