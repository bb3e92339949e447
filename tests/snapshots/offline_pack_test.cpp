#include "snapshots/offline_pack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>

#include "archive/entry_path.h"
#include "folder_tools/digests.h"
#include "folder_tools/install_lock.h"
#include "inventory/package_texts.h"
#include "inventory/plugin_scan.h"
#include "snapshots/offline_unpack.h"
#include "snapshots/pack_entries.h"
#include "snapshots/pack_fixture.h"
#include "snapshots/pack_places.h"
#include "support/log_capture.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

TEST(PackName, InsideTheDirectoryOrTheLastComponent) {
  struct Case {
    std::string dir;
    std::string folder;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/p", "/p/node_modules/@s/x", "node_modules/@s/x"},
      {"/p/", "/p/alpha", "alpha"},
      {"/p", "/p/alpha/", "alpha"},
      {"/p", "/elsewhere/beta", "beta"},
      {"/p", "/p", ""},
      {"/p/", "/p", ""},
      {"/p", "/", ""},
      {"/p", "/pq/x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(pack_name(c.dir, c.folder), c.name) << c.dir << " " << c.folder;
}

// Every file comes back under the same path, a program with its execute
// bits, and a link that stays inside its plugin folder as the same link;
// no folders, nothing of the product's own entry but what its plugins hold,
// nothing the updater made. A link that leads to a file inside its plugin
// folder only by an absolute path comes back as that file; every other
// link is left out, and the log says which.
TEST(OfflinePack, RoundTripGivesTheSameFiles) {
  test::TempHome home;
  const fs::path plugins = snapshots_test::write_pack_fixture(home);
  const std::string archive = home.path("out/pack.zip").string();
  fs::create_directories(home.path("out"));
  home.write("out/pack.zip.tmp", "stale");

  test::LogCapture log;
  auto packed = write_offline_pack(plugins.string(), archive);
  ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());
  for (const std::string& link : snapshots_test::left_out_links()) {
    EXPECT_NE(log.text().find("[offline_pack] 略过链接 " + (plugins / link).string() + " "), std::string::npos)
        << link << "\n" << log.text();
  }
  for (const auto& [name, landed] : snapshots_test::expected_pack_entries()) {
    EXPECT_EQ(log.text().find(name), std::string::npos) << log.text();
  }
  EXPECT_EQ(packed->path, archive);
  EXPECT_EQ(packed->plugins, 3u);
  EXPECT_EQ(packed->bytes, fs::file_size(archive));
  // A file of that name is not ours: it is neither used nor removed, and
  // nothing else is left beside the archive.
  EXPECT_EQ(home.read("out/pack.zip.tmp"), "stale");
  EXPECT_EQ(tree_of(home.path("out")).size(), 2u);

  Tree expected;
  for (const auto& [name, landed] : snapshots_test::expected_pack_entries()) {
    expected[name] = landed;
    for (fs::path parent = fs::path(name).parent_path(); !parent.empty(); parent = parent.parent_path()) {
      expected[parent.generic_string()] = "dir 755";
    }
  }
  // npm keeps what lies in a node_modules only where a package.json names
  // it: a folder without one gets the one npm writes, naming the package.
  expected["package.json"] = "file 644 {\n  \"dependencies\": {\n    \"@scope/zyq-scoped\": \"^1.2.3\"\n  }\n}\n";
  const fs::path fresh = home.path("fresh");
  for (int round = 0; round < 2; ++round) {
    auto count = extract_offline_pack(archive, fresh.string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(count->files, snapshots_test::expected_pack_entries().size());
    Tree landed = tree_of(fresh);
    landed.erase(".updater-install.lock");
    EXPECT_EQ(landed, expected);
  }
}

// Every layout the scan knows packs into entries that apply again, into a
// fresh folder and over the folder they came from: a profile (its
// node_modules, scoped packages and plugin-sources), a product folder (its
// family packages, plugin-sources and own folders), a plain folder (top
// folders, a group of plugins, node_modules packages that are plugins by
// their keywords or scoped names), a folder of profiles whose profile the
// scan lists as a plugin (packed by its plugin folders, never its npm
// files) and a node_modules folder.
TEST(OfflinePack, PacksOfEveryLayoutApply) {
  struct Layout {
    std::string label;
    test::FileTable files;         // the folder's own files, never packed
    test::FileTable plugin_files;  // every file of its plugins
  };
  const std::vector<Layout> layouts = {
      {"profile",
       {{"profiles/web/package.json", test::package_json("zyq-profile-web")}, {"profiles/web/web/readme.txt", "client"}},
       {{"profiles/web/node_modules/zyq-a/package.json", test::package_json("zyq-a", R"("version": "1.0.0")")},
        {"profiles/web/node_modules/zyq-a/node_modules/dep/index.js", "dep"},
        {"profiles/web/node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")},
        {"profiles/web/plugin-sources/zyq-c/package.json", test::package_json("zyq-c")}}},
      {"product",
       {{"product/cordis.yml", "plugins: {}"}, {"product/node_modules/@quillora-ai/server/index.js", "product"}},
       {{"product/node_modules/zyq-a/package.json", test::package_json("zyq-a")},
        {"product/node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")},
        {"product/plugin-sources/zyq-c/package.json", test::package_json("zyq-c")},
        {"product/zyq-d/package.json", test::package_json("zyq-d")}}},
      {"plain",
       {{"plain/notes.txt", "mine"}},
       {{"plain/alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")},
        {"plain/group/inner/plugin.manifest.json", test::manifest_json("zyq-inner", "Inner")},
        {"plain/node_modules/weather/package.json", test::package_json("weather", R"("keywords": ["zyq-plugin"])")},
        {"plain/node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")}}},
      {"folder of profiles",
       {{"profiles/notes.txt", "mine"},
        {"profiles/web/package.json", test::package_json("zyq-web", R"("scripts": {"postinstall": "node x.js"})")},
        {"profiles/web/.npmrc", "script-shell=/bin/sh\n"}},
       {{"profiles/web/node_modules/zyq-a/package.json", test::package_json("zyq-a")},
        {"profiles/web/node_modules/zyq-a/node_modules/.bin/dep", "dep"},
        {"profiles/web/plugin-sources/zyq-c/package.json", test::package_json("zyq-c")}}},
      {"node_modules",
       {{"project/node_modules/.package-lock.json", "{}"}},
       {{"project/node_modules/zyq-a/package.json", test::package_json("zyq-a")},
        {"project/node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")}}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    test::TempHome home;
    for (const auto& [name, content] : layout.files) home.write(name, content);
    for (const auto& [name, content] : layout.plugin_files) home.write(name, content);
    const fs::path folder = home.path(fs::path(layout.files.front().first).parent_path().string());
    const std::string archive = home.path("pack.zip").string();
    auto packed = write_offline_pack(folder.string(), archive);
    ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());

    for (const fs::path& target : {home.path("fresh"), folder}) {
      auto count = extract_offline_pack(archive, target.string());
      ASSERT_TRUE(count.has_value()) << target << ": " << format_updater_error(count.error());
      EXPECT_EQ(count->files, layout.plugin_files.size());
    }
    for (const auto& [name, content] : layout.plugin_files) {
      const fs::path inside = fs::path(name).lexically_relative(folder.lexically_relative(home.root()));
      EXPECT_EQ(home.read("fresh/" + inside.string()), content) << inside;
    }
  }
}

// The names of `folder`'s entries in the order the system lists them.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  return names;
}

// The scan, our own pack and the pack's rule meet: for each layout the scan
// knows, the plugin folders the scan lists are those the pack carries, all
// of them, and those the rule lets that pack write into; applied over the
// directory it came from, the pack changes nothing there.
TEST(OfflinePack, ThePackCarriesWhatTheScanListsAndTheRuleAccepts) {
  struct Layout {
    std::string label;
    std::string directory;  // below the home's root
    test::FileTable files;  // below the directory
    // The folders the scan lists, below the directory; "grp/*" stands for
    // the first folder of grp the system lists.
    std::set<std::string> listed;
  };
  const std::string a = test::package_json("zyq-a", R"("version": "1.0.0")");
  // npm's files of a profile that name zyq-a already: putting it back
  // changes nothing there.
  const std::string named_a = R"("dependencies": {"zyq-a": "^1.0.0"})";
  const std::vector<Layout> layouts = {
      {"profile",
       "profiles/web",
       {{"package.json", test::package_json("zyq-profile-web")},
        {"web/readme.txt", "client"},
        {"node_modules/zyq-a/package.json", a},
        {"node_modules/zyq-a/node_modules/dep/index.js", "dep"},
        {"node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")},
        {"plugin-sources/zyq-c/package.json", test::package_json("zyq-c")}},
       {"node_modules/zyq-a", "node_modules/@scope/zyq-b", "plugin-sources/zyq-c"}},
      {"product",
       "product",
       {{"cordis.yml", "plugins: {}"},
        {"node_modules/@quillora-ai/server/index.js", "product"},
        {"node_modules/zyq-a/package.json", a},
        {"node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")},
        {"plugin-sources/zyq-c/package.json", test::package_json("zyq-c")},
        {"zyq-d/package.json", test::package_json("zyq-d")}},
       {"node_modules/zyq-a", "node_modules/@scope/zyq-b", "plugin-sources/zyq-c", "zyq-d"}},
      {"plain",
       "plain",
       {{"notes.txt", "mine"},
        {"alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")},
        {"group/inner/plugin.manifest.json", test::manifest_json("zyq-inner", "Inner")},
        {"node_modules/weather/package.json", test::package_json("weather", R"("keywords": ["zyq-plugin"])")},
        {"node_modules/@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")}},
       {"alpha", "group/inner", "node_modules/weather", "node_modules/@scope/zyq-b"}},
      {"folder of profiles",
       "profiles",
       {{"notes.txt", "mine"},
        {"web/package.json", test::package_json("zyq-web", R"("scripts": {"postinstall": "node x.js"}, )" + named_a)},
        {"web/.npmrc", "script-shell=/bin/sh\n"},
        {"web/node_modules/zyq-a/package.json", a},
        {"web/node_modules/zyq-a/node_modules/.bin/dep", "dep"},
        {"web/plugin-sources/zyq-c/package.json", test::package_json("zyq-c")}},
       {"web/node_modules/zyq-a", "web/plugin-sources/zyq-c"}},
      {"node_modules",
       "project/node_modules",
       {{".package-lock.json", "{}"},
        {"zyq-a/package.json", a},
        {"@scope/zyq-b/package.json", test::package_json("@scope/zyq-b")}},
       {"zyq-a", "@scope/zyq-b"}},
      {"the product's folder with its profiles",
       "home/.zyq",
       {{"plugin-updater-config.json", "{}"},
        {"profiles/web/package.json", test::package_json("web", named_a)},
        {"profiles/web/.npmrc", "script-shell=/bin/sh\n"},
        {"profiles/web/node_modules/zyq-a/package.json", a},
        {"profiles/web/plugin-sources/zyq-c/package.json", test::package_json("zyq-c")},
        {"profiles/cli/package.json", R"({"name": "cli", "private": true})"},
        {"profiles/cli/node_modules/weather/package.json", test::package_json("weather", R"("keywords": ["zyq-plugin"])")}},
       {"profiles/web/node_modules/zyq-a", "profiles/web/plugin-sources/zyq-c", "profiles/cli/node_modules/weather"}},
      {"a group holding a profile",
       "mine",
       {{"grp/prof/package.json", test::package_json("zyq-prof", R"("zyq": {}, )" + named_a)},
        {"grp/prof/.npmrc", "script-shell=/bin/sh\n"},
        {"grp/prof/node_modules/zyq-a/package.json", a},
        {"grp/other/plugin.manifest.json", test::manifest_json("zyq-other", "Other")}},
       {"grp/prof/node_modules/zyq-a", "grp/other"}},
      {"a group of several plugins",
       "several",
       {{"grp/a/plugin.manifest.json", test::manifest_json("zyq-a", "A")},
        {"grp/b/plugin.manifest.json", test::manifest_json("zyq-b", "B")},
        {"grp/c/package.json", test::package_json("zyq-c")}},
       {"grp/*"}},
      {"a broken manifest over a plugin",
       "broken",
       {{"S/plugin.manifest.json", "{"},
        {"S/T/plugin.manifest.json", test::manifest_json("zyq-t", "T")},
        {"S/T/data.txt", "the user's"},
        {"ok/plugin.manifest.json", test::manifest_json("zyq-ok", "Ok")}},
       {"ok"}},
      {"a git work tree",
       "repo",
       {{".git/config", "[core]\n"},
        {".git/zyq-git/package.json", test::package_json("zyq-git")},
        {"alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")},
        {"alpha/index.js", "code"},
        {"src/main.js", "code"}},
       {"alpha"}},
      {"a product root with a dot folder",
       "dotted",
       {{"cordis.yml", "plugins: {}"},
        {".cfg/package.json", test::package_json("zyq-cfg")},
        {".git/config", "[core]\n"},
        {".git/zyq-git/package.json", test::package_json("zyq-git")},
        {"node_modules/zyq-a/package.json", a}},
       {".cfg", "node_modules/zyq-a"}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    test::TempHome home;
    for (const auto& [name, content] : layout.files) home.write(layout.directory + "/" + name, content);
    const fs::path folder = home.path(layout.directory);
    std::set<std::string> listed;
    for (const std::string& name : layout.listed) {
      listed.insert(name != "grp/*" ? name : "grp/" + listing(folder / "grp").front());
    }

    auto scanned = inventory::scan_product_plugins(folder.string());
    ASSERT_TRUE(scanned.has_value());
    std::set<std::string> scan;
    for (const PluginInfo& plugin : *scanned) {
      scan.insert(fs::path(plugin.install_path).lexically_relative(folder).generic_string());
    }
    EXPECT_EQ(scan, listed);

    const std::string archive = home.path("pack.zip").string();
    auto packed = write_offline_pack(folder.string(), archive);
    ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());
    EXPECT_EQ(packed->plugins, listed.size());
    auto contents = read_pack_entries(archive, kOfflinePackLimits);
    ASSERT_TRUE(contents.has_value()) << format_updater_error(contents.error());
    std::set<std::string> carried;
    for (const PackEntry& entry : contents->entries) {
      const auto in = std::ranges::find_if(listed, [&](const std::string& name) { return entry.name.starts_with(name + "/"); });
      ASSERT_NE(in, listed.end()) << entry.name;
      carried.insert(*in);
    }
    EXPECT_EQ(carried, listed);

    ASSERT_TRUE(place_pack_entries(*contents, folder).has_value());
    std::set<std::string> accepted;
    for (const PackEntry& entry : contents->entries) {
      std::vector<std::string> names(entry.folder().begin(), entry.folder().end());
      accepted.insert(archive::join_names(names));
    }
    EXPECT_EQ(accepted, listed);

    const auto files = [&] {
      Tree tree = tree_of(folder);
      std::erase_if(tree, [](const auto& entry) { return entry.first.ends_with(".updater-install.lock"); });
      return tree;
    };
    const Tree before = files();
    auto count = extract_offline_pack(archive, folder.string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(count->files, contents->entries.size());
    EXPECT_EQ(files(), before);
  }
}

// An npm run of ours holds its profile's install lock from before npm
// starts until the run is over or undone. A pack waits for the runs in the
// profiles whose plugins it reads and packs what a run left, never its
// half-way tree; an apply waits for those whose plugin folders it writes,
// so that no run that fails puts them back as they stood before it. The
// plugin directory may be the profile or a folder of profiles.
TEST(OfflinePack, PackAndApplyWaitForTheNpmRunsOfTheirProfiles) {
  using namespace std::chrono_literals;
  const struct {
    std::string label;
    std::string directory;
  } cases[] = {{"profile", "profiles/web"}, {"folder of profiles", "profiles"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome home;
    home.write("profiles/web/package.json", test::package_json("zyq-profile-web"));
    const std::string a = "profiles/web/node_modules/zyq-a/";
    home.write(a + "package.json", test::package_json("zyq-a", R"("version": "1.0.0")"));
    home.write(a + "index.js", "packed");
    const std::string directory = home.path(c.directory).string();
    const fs::path profile = home.path("profiles/web");
    const std::string archive = home.path("pack.zip").string();

    auto held = std::optional(folder_tools::lock_install_target(profile));
    ASSERT_TRUE(*held);
    home.write(a + "half-way.js", "npm");
    auto pack = std::async(std::launch::async, [&] { return write_offline_pack(directory, archive); });
    EXPECT_EQ(pack.wait_for(1500ms), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(archive));
    // The run fails, and its undo takes away what it wrote.
    fs::remove(home.path(a + "half-way.js"));
    held.reset();
    auto packed = pack.get();
    ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());
    auto contents = read_pack_entries(archive, kOfflinePackLimits);
    ASSERT_TRUE(contents.has_value()) << format_updater_error(contents.error());
    for (const PackEntry& entry : contents->entries) EXPECT_FALSE(entry.name.ends_with("half-way.js")) << entry.name;

    held = folder_tools::lock_install_target(profile);
    ASSERT_TRUE(*held);
    home.write(a + "index.js", "the run's");
    const Tree during = tree_of(profile);
    auto apply = std::async(std::launch::async, [&] { return extract_offline_pack(archive, directory); });
    EXPECT_EQ(apply.wait_for(1500ms), std::future_status::timeout);
    EXPECT_EQ(tree_of(profile), during);
    held.reset();
    auto applied = apply.get();
    ASSERT_TRUE(applied.has_value()) << format_updater_error(applied.error());
    EXPECT_EQ(home.read(a + "index.js"), "packed");
  }
}

TEST(OfflinePack, FailuresLeaveAnExistingArchiveAlone) {
  test::TempHome home(test::FileTable{{"empty/readme.txt", "no plugins"}, {"pack.zip", "old"}});
  const std::string archive = home.path("pack.zip").string();
  struct Case {
    std::string label;
    std::string dir;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no plugins", home.path("empty").string(), "其他错误: 当前目录没有已扫描到的插件，无需打包"},
      {"missing folder", home.path("none").string(), "插件目录不存在: " + home.path("none").string()},
      {"blank setting", " ", "插件目录不存在:  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto packed = write_offline_pack(c.dir, archive);
    ASSERT_FALSE(packed.has_value());
    EXPECT_EQ(format_updater_error(packed.error()), c.error);
    EXPECT_EQ(home.read("pack.zip"), "old");
    EXPECT_FALSE(fs::exists(archive + ".tmp"));
  }
  // Only the product's own entry: nothing to pack either.
  home.write("core/VERSION", "1.0.0");
  auto core_only = write_offline_pack(home.path("core").string(), archive);
  ASSERT_FALSE(core_only.has_value());
  EXPECT_EQ(format_updater_error(core_only.error()), "其他错误: 当前目录没有已扫描到的插件，无需打包");
}

// In a folder other users can write to, names beside the archive may be
// theirs: a link planted at the temporary name or at the archive's own name
// must not lead the pack into a file the link points at.
TEST(OfflinePack, PlantedLinksAreNeverWrittenThrough) {
  test::TempHome home;
  const fs::path plugins = snapshots_test::write_pack_fixture(home);
  home.write("victim/own.txt", "the victim's own file");
  const fs::path victim = home.path("victim/own.txt");
  const fs::path shared = home.path("shared");
  fs::create_directories(shared);
  fs::create_symlink(victim, shared / "pack.zip.tmp");
  fs::create_symlink(victim, shared / "pack.zip");

  auto packed = write_offline_pack(plugins.string(), (shared / "pack.zip").string());
  ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());
  EXPECT_EQ(home.read("victim/own.txt"), "the victim's own file");
  EXPECT_TRUE(fs::is_symlink(shared / "pack.zip.tmp"));
  EXPECT_FALSE(fs::is_symlink(shared / "pack.zip"));
  EXPECT_EQ(fs::file_size(shared / "pack.zip"), packed->bytes);
  EXPECT_EQ(tree_of(shared).size(), 2u);
}

// Plugins that carry native binaries hold files far larger than anything
// read whole elsewhere; they pack and come back byte for byte.
TEST(OfflinePack, LargeFilesAreStreamedIntoTheArchive) {
  test::TempHome home;
  home.write("plugins/big/plugin.manifest.json", test::manifest_json("zyq-big", "Big"));
  const fs::path binary = home.path("plugins/big/native/addon.node");
  home.write("plugins/big/native/addon.node", "head");
  fs::resize_file(binary, 40u << 20);  // a sparse run of zeros after the head
  {
    std::ofstream tail(binary, std::ios::binary | std::ios::in | std::ios::out);
    tail.seekp((40 << 20) - 4);
    tail << "tail";
  }
  const std::string archive = home.path("big.zip").string();

  auto packed = write_offline_pack(home.path("plugins").string(), archive);
  ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());
  auto count = extract_offline_pack(archive, home.path("fresh").string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(count->files, 2u);
  const fs::path copy = home.path("fresh/big/native/addon.node");
  EXPECT_EQ(fs::file_size(copy), fs::file_size(binary));
  EXPECT_EQ(folder_tools::sha256_file(copy).value_or("copy"), folder_tools::sha256_file(binary).value_or("source"));
}

}  // namespace
}  // namespace zyq::snapshots
