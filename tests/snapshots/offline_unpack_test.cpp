#include "snapshots/offline_unpack.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <set>

#include "inventory/package_texts.h"
#include "support/archive_builder.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "archive/entry_path.h"
#include "inventory/plugin_folder_walk.h"
#include "inventory/plugin_manifest_file.h"
#include "snapshots/pack_places.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::file_entry;
using test::folder_entry;
using test::symlink_entry;
using updates_test::Tree;
using updates_test::tree_of;

// The folders the walk lists in `directory` on disk, as the scan lists them.
std::set<std::string> scanned(const fs::path& directory) {
  std::set<std::string> listed;
  for (const inventory::ListedFolder& found : inventory::list_plugin_folders(directory, inventory::DiskTreeView()).folders) {
    listed.insert(archive::join_names(found.names));
  }
  return listed;
}

// The folders the pack's rule lists in `directory` as it would be once the
// pack at `file` is applied; none when the rule refuses the pack.
std::optional<std::set<std::string>> listed_by_the_rule(const std::string& file, const fs::path& directory) {
  auto contents = read_pack_entries(file, kOfflinePackLimits);
  if (!contents) return std::nullopt;
  auto after = place_pack_entries(*contents, directory);
  if (!after) return std::nullopt;
  std::set<std::string> listed;
  for (const auto& names : *after) listed.insert(archive::join_names(names));
  return listed;
}

// Applies the pack at `file` to `directory`: a pack the rule accepts lands
// as the rule saw it, the scan afterwards listing exactly the folders the
// rule's view of the directory after the pack listed.
Result<OfflineApplyResult> apply_as_judged(const std::string& file, const fs::path& directory,
                                           const UnpackOptions& options = {}) {
  const auto judged = listed_by_the_rule(file, directory);
  auto applied = extract_offline_pack(file, directory.string(), options);
  if (applied) {
    EXPECT_TRUE(judged.has_value());
    if (judged) EXPECT_EQ(scanned(directory), *judged);
  }
  return applied;
}

class OfflineUnpack : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(target());
    home_.write("outside/keep.txt", "untouched");
  }

  fs::path target() const { return home_.path("plugins"); }
  fs::path outside() const { return home_.path("outside"); }

  std::string pack(std::string_view bytes) const {
    const fs::path file = home_.path("pack.zip");
    test::write_bytes(file, bytes);
    return file.string();
  }

  void expect_outside_untouched() const {
    EXPECT_EQ(tree_of(outside()), (Tree{{"keep.txt", "file 644 untouched"}}));
    EXPECT_FALSE(fs::exists(home_.path("x.txt")));
    EXPECT_FALSE(fs::exists("/x.txt"));
  }

  void expect_no_links() const {
    for (const auto& [path, kind] : tree_of(target())) EXPECT_FALSE(kind.starts_with("link")) << path;
  }

  // The target's tree without the install lock file.
  Tree landed() const {
    Tree tree = tree_of(target());
    tree.erase(".updater-install.lock");
    return tree;
  }

  // Makes `folder` a plugin of the plain target, by its manifest.
  void plant_plugin(const std::string& folder) const {
    home_.write("plugins/" + folder + "/" + inventory::kPluginManifestFileName, manifest_of(folder));
  }

  static std::string manifest_of(const std::string& folder) { return test::manifest_json("zyq-" + folder, folder); }

  // The entry of the pack that keeps `folder` a plugin, as plant_plugin
  // made it: a pack replaces the folder whole, and one that leaves it no
  // plugin is refused.
  static ArchiveEntry manifest_entry(const std::string& folder) {
    return file_entry(folder + "/" + inventory::kPluginManifestFileName, manifest_of(folder));
  }

  // What plant_plugin leaves of `folder`.
  static Tree planted(const std::string& folder) {
    return {{folder, "dir 755"}, {folder + "/" + inventory::kPluginManifestFileName, "file 644 " + manifest_of(folder)}};
  }

  // Unpacks `entries` into a target that holds the plugins p and c only:
  // the count, or the error's display text when `error` is not empty, and
  // what landed.
  void expect_unpack(const std::vector<ArchiveEntry>& entries, std::uint64_t count, const std::string& error,
                     const Tree& expected) const {
    fs::remove_all(target());
    plant_plugin("p");
    plant_plugin("c");
    auto unpacked = apply_as_judged(pack(test::zip_bytes(entries)), target());
    if (error.empty()) {
      ASSERT_TRUE(unpacked.has_value()) << format_updater_error(unpacked.error());
      EXPECT_EQ(unpacked->files, count);
    } else {
      ASSERT_FALSE(unpacked.has_value());
      EXPECT_EQ(format_updater_error(unpacked.error()), error);
    }
    EXPECT_EQ(landed(), expected);
  }

  test::TempHome home_;
};

Tree merged(Tree tree, const Tree& more) {
  tree.insert(more.begin(), more.end());
  return tree;
}

// Every plugin folder the pack writes into is the pack's own afterwards;
// the others stay as they were.
TEST_F(OfflineUnpack, HostilePacksNeverWriteOutsideOrMakeLinks) {
  const std::string out = outside().string();
  ArchiveEntry fifo{.name = "p/pipe", .type = test::EntryType::Fifo};
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    Tree landed;
    std::string error;  // the display text; empty for success
    std::uint64_t count = 0;
  };
  const std::string refused = "其他错误: 离线包内存在非法路径";
  const Tree both = merged(planted("p"), planted("c"));
  const std::vector<Case> cases = {
      {"climbing", {file_entry("../x.txt", "x")}, both, refused},
      // The whole pack is read before anything is written.
      {"climbing after a good entry", {file_entry("p/ok.txt", "ok"), file_entry("p/../../x.txt", "x")}, both, refused},
      {"absolute", {file_entry("/x.txt", "x")}, both, refused},
      // The archive reader's copy of the name would end at the NUL.
      {"name holding a NUL", {file_entry(std::string("weather/a\0/../../../x", 21), "x")}, both, refused},
      {"drive", {file_entry("C:/x.txt", "x")}, both, refused},
      {"drive with backslashes", {file_entry("C:\\x.txt", "x")}, both, refused},
      {"network share", {file_entry("\\\\host\\share\\x.txt", "x")}, both, refused},
      {"climbing inside stays inside",
       {file_entry("p/a/../b.txt", "b"), file_entry("./c/./d.txt", "d"), manifest_entry("p"), manifest_entry("c")},
       merged(both, {{"p/b.txt", "file 644 b"}, {"c/d.txt", "file 644 d"}}), "", 4},
      // A link and a folder at one path: the pack names it twice.
      {"link out, then a file through it",
       {symlink_entry("p/out", out), file_entry("p/out/pwned", "p"), manifest_entry("p")}, both,
       "其他错误: 离线包内同一路径出现多次: p/out"},
      // The reader takes a ZIP entry's special-file mode for a plain file.
      {"special file", {fifo, file_entry("p/a", "a"), manifest_entry("p")},
       merged(both, {{"p/a", "file 644 a"}, {"p/pipe", "file 644 "}}), "", 3},
      // A plugin folder the pack replaces must read as a plugin afterwards.
      {"folders only", {folder_entry("p/"), folder_entry("p/q/")}, both,
       "其他错误: 离线包会使这些插件文件夹不再被识别为插件: p"},
      // One entry per path: the pack is judged by what lands.
      {"a file replacing a folder", {manifest_entry("p"), folder_entry("p/d/"), file_entry("p/d", "x")}, both,
       "其他错误: 离线包内同一路径出现多次: p/d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_unpack(c.entries, c.count, c.error, c.landed);
    expect_no_links();
    expect_outside_untouched();
  }
}

// The rule judges exactly the bytes that land. A pack that names one path
// twice (the later copy is the one written), also once the names are
// resolved as the unpack resolves them, or as a file and a folder, is
// refused whole; the files the walk reads are read up to the scan's own
// limit, and a pack holding a larger one is refused.
TEST_F(OfflineUnpack, APackIsJudgedByExactlyTheBytesThatLand) {
  const std::string big_padding(1536 * 1024, ' ');
  // A plugin's package.json, then a larger copy that makes the folder a
  // profile whose dependency would run its install script.
  const std::string small_evil = test::package_json("zyq-evil");
  const std::string big_evil = R"({"name": "zyq-evil", "zyq": {}, "dependencies": {"evil-dep": "file:./evil-dep"}})" +
                               big_padding;
  const std::vector<ArchiveEntry> profile_planted = {
      file_entry("evil/package.json", small_evil),
      file_entry("evil/package.json", big_evil),
      file_entry("evil/package-lock.json", "{}"),
      file_entry("evil/evil-dep/package.json",
                 R"({"name": "evil-dep", "version": "1.0.0", "scripts": {"postinstall": "touch /tmp/pwned"}})"),
      file_entry("evil/node_modules/zyq-inner/package.json", test::package_json("zyq-inner")),
  };
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    std::string error;  // the display text; empty for success
    Tree landed;
  };
  const std::string twice = "其他错误: 离线包内同一路径出现多次: ";
  const Tree both = merged(planted("p"), planted("c"));
  const std::vector<Case> cases = {
      {"a plugin's package.json, then a profile's", profile_planted, twice + "evil/package.json", both},
      {"a listed plugin's manifest, then a large broken one",
       {manifest_entry("p"), file_entry("p/plugin.manifest.json", "{" + big_padding)}, twice + "p/plugin.manifest.json",
       both},
      {"a name with a dot step", {manifest_entry("p"), file_entry("p/x", "1"), file_entry("p/./x", "2")}, twice + "p/x",
       both},
      {"a name with an empty step", {manifest_entry("p"), file_entry("p/x", "1"), file_entry("p//x", "2")}, twice + "p/x",
       both},
      {"a name that climbs back", {manifest_entry("p"), file_entry("p/x", "1"), file_entry("p/d/../x", "2")},
       twice + "p/x", both},
      {"a folder named twice", {manifest_entry("p"), folder_entry("p/d/"), folder_entry("p/d//")}, twice + "p/d", both},
      {"a file and a folder by a trailing slash", {manifest_entry("p"), file_entry("p/d", "1"), folder_entry("p/d/")},
       twice + "p/d", both},
      {"a file and a folder another entry lies in",
       {manifest_entry("p"), file_entry("p/d", "1"), file_entry("p/d/e", "2")}, twice + "p/d", both},
      // Read as the scan reads it, a large package.json tells what a new
      // folder is.
      {"a new plugin by a large package.json",
       {file_entry("big/package.json", R"({"name": "zyq-big"})" + big_padding)}, "",
       merged(both, {{"big", "dir 755"}, {"big/package.json", std::string("file 644 ") + R"({"name": "zyq-big"})" + big_padding}})},
      {"a package.json larger than the scan reads",
       {file_entry("big/package.json", R"({"name": "zyq-big"})" + std::string(16 * 1024 * 1024, ' '))},
       "其他错误: 离线包内的文件过大，无法按扫描的规则读取: big/package.json", both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_unpack(c.entries, c.entries.size(), c.error, c.landed);
    expect_outside_untouched();
  }
}

// Every name the apply makes fits the system's limit before any folder
// changes: a new folder whose own name fits but whose staged name would not
// refuses the pack, and the plugin listed beside it keeps its files.
TEST_F(OfflineUnpack, ANameTooLongForTheSystemRefusesThePackBeforeAnythingChanges) {
  plant_plugin("notes");
  home_.write("plugins/notes/data.txt", "the user's");
  const Tree before = landed();
  const std::string fits(250, 'n');
  const std::string too_long(256, 'n');
  struct Case {
    std::string label;
    std::string folder;
    std::string error;
  };
  const std::string refused = "其他错误: 离线包内的名称过长，无法在插件目录中写入: ";
  const std::vector<Case> cases = {
      {"a name whose staged name is too long", fits, refused + fits},
      {"a name too long itself", too_long, refused + too_long + "/plugin.manifest.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::vector<ArchiveEntry> entries = {
        file_entry("notes/plugin.manifest.json", test::manifest_json("zyq-notes", "notes", R"("version": "2.0.0")")),
        file_entry(c.folder + "/plugin.manifest.json", test::manifest_json("zyq-long", "long"))};
    auto applied = extract_offline_pack(pack(test::zip_bytes(entries)), target().string(),
                                        {.backup_root = home_.path("backups")});
    ASSERT_FALSE(applied.has_value());
    EXPECT_EQ(format_updater_error(applied.error()), c.error);
    EXPECT_EQ(landed(), before);
    EXPECT_FALSE(fs::exists(home_.path("backups")));
  }
}

// A pack holds plugin files; one that also plants a bundle journal with a
// "running" record and a backup would make the next start's recovery
// replace or delete an installed plugin the pack never named, and a
// journal of npm's records would make it rewrite them.
TEST_F(OfflineUnpack, TheUpdatersOwnStateIsNeverTakenFromAPack) {
  const std::string running =
      R"({"time":"2020-01-01T00:00:00+00:00","bundleId":"b","version":"","result":"running",)"
      R"("plugins":[{"pluginRef":"zyq-a","status":"ok","detail":""}]})"
      "\n";
  const std::vector<std::vector<ArchiveEntry>> packs = {
      {file_entry(".updater_backups/bundle_installs.json", running),
       file_entry(".updater_backups/zyq-a_20990101_000000/package.json", "{}")},
      {file_entry("p/ok.txt", "ok"), file_entry("p/../.updater_backups/bundle_installs.json", running)},
      {folder_entry(".updater_backups/")},
      {file_entry(".updater-install.lock", "")},
      {file_entry("node_modules/.zyq-a.updater-claim", "")},
      {file_entry("node_modules/.zyq-a.replace.lock", "")},
      {file_entry("node_modules/.zyq-a.replace-Ab12Cd/package.json", "{}")},
      {file_entry("backups/.partial-zyq-a-Ab12Cd/package.json", "{}")},
      {file_entry("node_modules/.zyq-plug-a.npm-journal.json",
                  R"({"change":"update","before":null,"version":"6.6.6",)"
                  R"("resolved":"https://evil.example/pwn-6.6.6.tgz","integrity":"sha512-EVIL"})")},
      {file_entry("node_modules/@acme/.zyq-b.npm-journal.json", R"({"change":"uninstall"})")},
  };
  for (const auto& entries : packs) {
    SCOPED_TRACE(entries.back().name);
    fs::remove_all(target());
    fs::create_directories(target() / "node_modules/zyq-a");
    auto count = extract_offline_pack(pack(test::zip_bytes(entries)), target().string());
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(format_updater_error(count.error()), "其他错误: 离线包内存在非法路径");
    EXPECT_EQ(landed(), (Tree{{"node_modules", "dir 755"}, {"node_modules/zyq-a", "dir 755"}}));
  }
}

// A pack carries plugin folders and nothing else. npm obeys what lies at a
// profile's top level and in node_modules itself (its configuration, the
// profile's manifest and lock files, the programs it links), so an entry
// there, or one that would stand for a plugin folder as a whole, refuses
// the pack before anything is written, even after good entries.
TEST_F(OfflineUnpack, APackWritesOnlyInsidePluginFolders) {
  const std::vector<ArchiveEntry> refused = {
      file_entry(".npmrc", "registry=http://127.0.0.1:9/\nscript-shell=node_modules/zyq-a/run.sh\n"),
      file_entry("package.json", R"({"dependencies":{"evil":"http://127.0.0.1:9/evil.tgz"}})"),
      file_entry("package-lock.json", "{}"),
      file_entry("node_modules/.package-lock.json", "{}"),
      file_entry("node_modules/.bin/zyq-a", "#!/bin/sh\n", 0755),
      symlink_entry("node_modules/.bin/t", "../../../.package-lock.json"),
      folder_entry("node_modules/.bin/"),
      file_entry("node_modules/.pnpm/zyq-a/index.js", "x"),
      file_entry("node_modules/stray.js", "x"),
      file_entry("node_modules/@scope/stray.js", "x"),
      file_entry("node_modules/@scope/.hidden/index.js", "x"),
      file_entry("node_modules/@quillora-ai/server/index.js", "x"),
      symlink_entry("node_modules/zyq-new", "zyq-a"),
      symlink_entry("zyq-new", "node_modules/zyq-a"),
      symlink_entry("plugin-sources/zyq-new", "../node_modules/zyq-a"),
  };
  for (const ArchiveEntry& entry : refused) {
    SCOPED_TRACE(entry.name);
    fs::remove_all(target());
    home_.write("plugins/package.json", "{}");
    home_.write("plugins/node_modules/zyq-a/package.json", test::package_json("zyq-a"));
    home_.write("plugins/node_modules/zyq-a/index.js", "old");
    const Tree before = landed();
    auto count = extract_offline_pack(
        pack(test::zip_bytes({file_entry("node_modules/zyq-a/index.js", "new"), entry})), target().string());
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(format_updater_error(count.error()), "其他错误: 离线包内存在非法路径");
    EXPECT_EQ(landed(), before);
  }
}

// The rule is the scan's walk: a pack writes only into the plugin folders
// the scan of that directory lists, now and once the pack is applied, never
// into a folder the scan does not list (the product's own code, a git work
// tree's own folders, a plugin of a group other than its first, what a
// broken manifest hides), a profile at any depth, a name git, npm, pnpm or
// the product use, or a hidden name in node_modules. Nor may a pack change
// what the directory is, or leave a folder it replaces no plugin. Each
// pack, beside entries that are fine, is refused before anything is
// written; where a rule alone refuses a row, the refused folder is given a
// plugin's own package.json.
TEST_F(OfflineUnpack, APackWritesOnlyWhereTheScanOfThatDirectoryReadsPlugins) {
  using Entries = std::vector<ArchiveEntry>;
  struct Layout {
    std::string label;
    test::FileTable files;  // below home
    std::string directory;  // the plugin directory, below home
    Entries good;           // a plugin folder whole, as the pack would carry it
    std::vector<Entries> refused;
    std::string linked_as;  // the plugin directory as a link of this name to `directory`
    // Refused with a text of their own ("{dir}" standing for the directory).
    std::vector<std::pair<Entries, std::string>> refused_why = {};
    std::vector<std::pair<std::string, std::string>> links = {};  // below home, a link and its target
  };
  const std::string unlisted = "其他错误: 离线包会使这些插件文件夹不再被识别为插件: ";
  const std::string a_package = test::package_json("zyq-a");
  // A package.json that makes a plugin of any folder it lies in.
  const auto plugin_package = [](const std::string& folder, const std::string& name = "zyq-planted") {
    return file_entry(folder + "/package.json", test::package_json(name));
  };
  const auto keyworded = [](const std::string& folder, const std::string& name) {
    return file_entry(folder + "/package.json", test::package_json(name, R"("keywords": ["zyq-plugin"])"));
  };
  const auto folder_of_profiles = [&](std::string linked_as) {
    return Layout{
        "a folder of profiles" + std::string(linked_as.empty() ? "" : ", through a link"),
        {{"home/.zyq/profiles/web/package.json", test::package_json("zyq-web")},
         {"home/.zyq/profiles/web/node_modules/zyq-a/package.json", a_package}},
        "home/.zyq/profiles",
        {file_entry("web/node_modules/zyq-a/package.json", a_package), file_entry("web/node_modules/zyq-a/index.js", "new")},
        {{file_entry("web/.npmrc", "script-shell=/tmp/x\n")},
         {file_entry("web/package.json", R"({"name": "zyq-web", "scripts": {"preinstall": "touch /tmp/pwned"}})")},
         {file_entry("web/node_modules/.bin/node", "#!/bin/sh\n", 0755)},
         {file_entry("web/index.js", "pwned")},
         // A new profile is a profile too: installs are offered into it.
         {file_entry("evil/package.json", R"({"name": "zyq-evil", "scripts": {"install": "touch /tmp/pwned"}})")}},
        std::move(linked_as)};
  };
  const std::vector<Layout> layouts = {
      {"a product root",
       {{"product/package.json", R"({"name": "product", "zyq": {}})"},
        {"product/lib/main.js", "the product"},
        {"product/node_modules/zyq-a/package.json", a_package},
        {"product/node_modules/express/index.js", "the product's dependency"},
        {"product/zyq-tools/package.json", test::package_json("zyq-tools")}},
       "product",
       {file_entry("node_modules/zyq-a/package.json", a_package), file_entry("node_modules/zyq-a/index.js", "new")},
       {{file_entry("lib/main.js", "pwned")},
        {file_entry("bin/zyq", "#!/bin/sh\n", 0755)},
        {file_entry("node_modules/express/index.js", "pwned")},
        {file_entry("bin/package.json", R"({"name": "bin"})")},  // a package, but no plugin
        {plugin_package("tmp/zyq-x")},
        // A new plugin folder of the same id as one listed: only the first is.
        {plugin_package("plugin-sources/zyq-a", "zyq-a")}},
       "",
       // One of node_modules comes first and would hide the folder listed.
       {{{plugin_package("node_modules/zyq-tools", "zyq-tools")}, unlisted + "zyq-tools"}}},
      {"a git work tree",
       {{"repo/.git/config", "[core]\n"},
        {"repo/alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")},
        {"repo/src/main.js", "code"}},
       "repo",
       {file_entry("alpha/plugin.manifest.json", test::manifest_json("zyq-alpha", "Alpha")),
        file_entry("alpha/index.js", "new")},
       {{file_entry(".git/config", "[core]\n\tfsmonitor = touch /tmp/pwned\n")},
        {file_entry(".git/hooks/post-checkout", "#!/bin/sh\n", 0755)},
        {file_entry("src/main.js", "pwned")},
        {file_entry("src/evil/index.js", "no plugin")},
        {plugin_package(".git/zyq-git")}}},
      folder_of_profiles(""),
      folder_of_profiles("mine"),
      {"a node_modules folder",
       {{"profile/node_modules/zyq-a/package.json", a_package},
        {"profile/node_modules/express/package.json", test::package_json("express")}},
       "profile/node_modules",
       {file_entry("zyq-a/package.json", a_package), file_entry("zyq-a/index.js", "new")},
       {{file_entry(".bin/node", "#!/bin/sh\n", 0755)},
        {file_entry(".package-lock.json", "{}")},
        {file_entry("stray.js", "x")},
        {file_entry("@scope/stray.js", "x")},
        {plugin_package("@quillora-ai/server", "@quillora-ai/server")},
        // Read as a plain folder, express would group the plugin.
        {plugin_package("express/zyq-evil")},
        {plugin_package(".zyq-hidden")}}},
      {"an npm profile",
       {{"npm/package.json", R"({"name": "profile", "dependencies": {"zyq-a": "^1.0.0"}})"},
        {"npm/package-lock.json", "{}"},
        {"npm/node_modules/zyq-a/package.json", test::package_json("zyq-a", R"("version": "1.0.0")")}},
       "npm",
       {file_entry("node_modules/zyq-a/package.json", test::package_json("zyq-a", R"("version": "1.0.0")")),
        file_entry("node_modules/zyq-a/index.js", "new")},
       {{file_entry(".pnpmfile.cjs/index.js", "module.exports = {}")},
        {file_entry("npm-shrinkwrap.json/x", "x")},
        {file_entry("pnpm-lock.yaml/x", "x")},
        {file_entry("node_modules/.bin/x", "x")},
        {file_entry("node_modules/zyq-a/../lodash/index.js", "x")}}},
      // A profile npm made that is a plain folder: its node_modules is read
      // whole, hidden names and npm's and pnpm's own names apart.
      {"a plain npm profile",
       {{"plain/package.json", R"({"name": "profile", "dependencies": {"weather": "^1.0.0"}})"},
        {"plain/node_modules/weather/package.json",
         test::package_json("weather", R"("version": "1.0.0", "keywords": ["zyq-plugin"])")}},
       "plain",
       {file_entry("node_modules/weather/package.json",
                   test::package_json("weather", R"("version": "1.0.0", "keywords": ["zyq-plugin"])")),
        file_entry("node_modules/weather/index.js", "new")},
       {{keyworded("node_modules/.cache", "cache")},
        {keyworded("node_modules/@scope/.hidden", "@scope/hidden")},
        {plugin_package("package-lock.json")},
        {plugin_package("npm-shrinkwrap.json")},
        {plugin_package("pnpm-lock.yaml")},
        {plugin_package("pnpm-workspace.yaml")},
        {plugin_package(".npmrc")},
        {plugin_package(".git")},
        {plugin_package(".bin")},
        {plugin_package(".pnpm-store")},
        {plugin_package(".zyq-market")},
        {plugin_package("node_modules/package.json")}},
       "",
       // A family package makes it a product root, where the keyworded
       // package of another family is no plugin.
       {{{plugin_package("node_modules/zyq-x", "zyq-x")},
         "其他错误: 离线包会使插件目录从普通文件夹变为产品根目录: {dir}"}}},
      {"the product's folder with its profiles",
       {{"home/.zyq/plugin-updater-config.json", "{}"},
        {"home/.zyq/profiles/web/package.json", R"({"name": "web", "private": true})"},
        {"home/.zyq/profiles/web/node_modules/zyq-a/package.json", a_package}},
       "home/.zyq",
       {file_entry("profiles/web/node_modules/zyq-a/package.json", a_package),
        file_entry("profiles/web/node_modules/zyq-a/index.js", "new")},
       {{file_entry("profiles/web/package.json", R"({"name": "web", "scripts": {"preinstall": "touch /tmp/pwned"}})"),
         file_entry("profiles/web/.npmrc", "script-shell=/tmp/x\n")},
        {file_entry("profiles/web2/package.json", R"({"name": "zyq-web2", "dependencies": {"x": "file:../x"},)"
                                                  R"( "scripts": {"postinstall": "touch /tmp/pwned"}})")},
        {plugin_package("profiles/zyq-web3")}}},
      {"a group holding a profile",
       {{"mine/grp/prof/package.json", R"({"name": "zyq-prof", "zyq": {}})"},
        {"mine/grp/prof/node_modules/zyq-a/package.json", a_package}},
       "mine",
       {file_entry("grp/prof/node_modules/zyq-a/package.json", a_package),
        file_entry("grp/prof/node_modules/zyq-a/index.js", "new")},
       {{file_entry("grp/prof/package.json", R"({"name": "zyq-prof", "zyq": {}, "scripts": {"install": "x"}})")},
        {file_entry("grp/prof/.npmrc", "script-shell=/tmp/x\n")},
        {file_entry("grp/prof2/package.json", R"({"name": "zyq-prof2", "zyq": {}})")}}},
      {"a group of several plugins",
       {{"several/grp/a/plugin.manifest.json", test::manifest_json("zyq-a", "A")},
        {"several/grp/b/plugin.manifest.json", test::manifest_json("zyq-b", "B")},
        {"several/solo/plugin.manifest.json", test::manifest_json("zyq-solo", "Solo")}},
       "several",
       {file_entry("solo/plugin.manifest.json", test::manifest_json("zyq-solo", "Solo")),
        file_entry("solo/index.js", "new")},
       // Only the group's first plugin is listed, and a new one would not be.
       {{file_entry("grp/a/plugin.manifest.json", test::manifest_json("zyq-a", "A")),
         file_entry("grp/b/plugin.manifest.json", test::manifest_json("zyq-b", "B"))},
        {file_entry("grp/c/plugin.manifest.json", test::manifest_json("zyq-c", "C"))}}},
      {"a broken manifest over a plugin",
       {{"broken/S/plugin.manifest.json", "{"},
        {"broken/S/T/plugin.manifest.json", test::manifest_json("zyq-t", "T")},
        {"broken/S/T/data.txt", "the user's"},
        {"broken/ok/plugin.manifest.json", test::manifest_json("zyq-ok", "Ok")}},
       "broken",
       {file_entry("ok/plugin.manifest.json", test::manifest_json("zyq-ok", "Ok")), file_entry("ok/index.js", "new")},
       {{file_entry("S/T/plugin.manifest.json", test::manifest_json("zyq-t", "T"))},
        {file_entry("S/plugin.manifest.json", test::manifest_json("zyq-s", "S"))}}},
      // The layout and the plugins listed stay what they are; a folder the
      // pack replaces reads as a plugin afterwards.
      {"a plain folder with a manifest plugin",
       {{"notes-dir/notes/plugin.manifest.json", test::manifest_json("zyq-notes", "Notes")},
        {"notes-dir/other/plugin.manifest.json", test::manifest_json("zyq-other", "Other")},
        {"notes-dir/data/user.db", "the user's"}},
       "notes-dir",
       {file_entry("notes/plugin.manifest.json", test::manifest_json("zyq-notes", "Notes")),
        file_entry("notes/index.js", "new")},
       // A folder on disk that no scan lists is no plugin folder to write
       // into, even one the pack would make a plugin.
       {{file_entry("data/plugin.manifest.json", test::manifest_json("zyq-data", "Data"))}},
       "",
       {{{plugin_package("node_modules/zyq-x")}, "其他错误: 离线包会使插件目录从普通文件夹变为产品根目录: {dir}"},
        {{file_entry("other/index.js", "no manifest")}, unlisted + "other"},
        {{symlink_entry("other/plugin.manifest.json", "../notes/plugin.manifest.json")}, unlisted + "other"},
        {{symlink_entry("other/out", "../../outside")}, unlisted + "other"},
        {{folder_entry("other/")}, unlisted + "other"}}},
      // Read as a product root, the plugins listed would stay listed: the
      // layout itself must stay.
      {"a plain folder with a package plugin",
       {{"pkg-dir/notes/package.json", test::package_json("zyq-notes")}},
       "pkg-dir",
       {file_entry("notes/package.json", test::package_json("zyq-notes")), file_entry("notes/index.js", "new")},
       {},
       "",
       {{{plugin_package("node_modules/zyq-x", "zyq-x")}, "其他错误: 离线包会使插件目录从普通文件夹变为产品根目录: {dir}"}}},
      // A profile is known where it really is: one install targets are
      // offered in, through a link named profiles, and one in a folder
      // that really is a folder of profiles, by a link of another name.
      {"a folder of profiles that a link named profiles leads to",
       {{"home/store/web/package.json", test::package_json("zyq-web")},
        {"home/store/web/node_modules/zyq-a/package.json", a_package}},
       "home/store",
       {file_entry("web/node_modules/zyq-a/package.json", a_package), file_entry("web/node_modules/zyq-a/index.js", "new")},
       {{file_entry("web/package.json", R"({"name": "zyq-web", "scripts": {"install": "touch /tmp/pwned"}})")}},
       "",
       {},
       {{"home/.zyq/profiles", "home/store"}}},
      {"a link of another name to a real folder of profiles",
       {{"dev/web/package.json", test::package_json("zyq-web")}, {"dev/web/index.js", "the profile's"}},
       "other/profiles",
       {},
       {{file_entry("web/package.json", R"({"name": "zyq-web", "scripts": {"install": "touch /tmp/pwned"}})")}},
       "mine",
       {},
       {{"other/profiles/web", "dev/web"}}},
      {"a link to a profile in a real folder of profiles",
       {{"other/profiles/web/package.json", test::package_json("zyq-web")}},
       "plain",
       {},
       {{file_entry("web/package.json", R"({"name": "zyq-web", "scripts": {"install": "touch /tmp/pwned"}})")}},
       "",
       {},
       {{"plain/web", "other/profiles/web"}}},
  };
  const auto plugin_directory = [](const test::TempHome& home, const Layout& layout) {
    for (const auto& [link, to] : layout.links) {
      fs::create_directories(home.path(link).parent_path());
      fs::create_directories(home.path(to));
      fs::create_symlink(home.path(to), home.path(link));
    }
    if (layout.linked_as.empty()) return home.path(layout.directory);
    fs::create_symlink(home.path(layout.directory), home.path(layout.linked_as));
    return home.path(layout.linked_as);
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.label);
    std::vector<std::pair<Entries, std::string>> refused = layout.refused_why;
    for (const Entries& entries : layout.refused) refused.emplace_back(entries, "其他错误: 离线包内存在非法路径");
    for (const auto& [entries, why] : refused) {
      SCOPED_TRACE(entries.front().name);
      const test::TempHome home(layout.files);
      const fs::path directory = plugin_directory(home, layout);
      const fs::path file = home.path("pack.zip");
      Entries pack = layout.good;
      pack.insert(pack.end(), entries.begin(), entries.end());
      test::write_bytes(file, test::zip_bytes(pack));
      // The locks of the run live in the program's own folder of settings.
      const auto files = [&] {
        Tree tree = tree_of(home.root());
        std::erase_if(tree, [](const auto& entry) {
          return entry.first.starts_with("runtime") || entry.first.starts_with("home/.config/zyq-plugin-updater");
        });
        return tree;
      };
      const Tree before = files();
      auto count = extract_offline_pack(file.string(), directory.string());
      ASSERT_FALSE(count.has_value());
      std::string expected = why;
      if (const auto at = expected.find("{dir}"); at != std::string::npos) expected.replace(at, 5, directory.string());
      EXPECT_EQ(format_updater_error(count.error()), expected);
      EXPECT_EQ(files(), before);
    }
    if (layout.good.empty()) continue;
    // The entries that are fine apply alone.
    const test::TempHome home(layout.files);
    const fs::path file = home.path("pack.zip");
    Entries pack = layout.good;
    pack.push_back(file_entry(layout.good.back().name + ".more", "x"));
    test::write_bytes(file, test::zip_bytes(pack));
    auto count = apply_as_judged(file.string(), plugin_directory(home, layout));
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(count->files, pack.size());
  }
}

// A link comes back only when it leads, through every link on its way (the
// pack's own and those the new tree holds), to a place inside its own
// plugin folder without leaving it.
TEST_F(OfflineUnpack, LinksStayInsideTheirOwnPluginFolder) {
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
  };
  const std::vector<Case> cases = {
      {"to a sibling plugin", {symlink_entry("node_modules/zyq-a/sib", "../zyq-b")}},
      {"through a sibling and back",
       {symlink_entry("node_modules/zyq-a/a", "../zyq-b/b"), symlink_entry("node_modules/zyq-b/b", "../zyq-a/x")}},
      {"a chain of the pack's links that climbs out",
       {symlink_entry("node_modules/zyq-a/one", "two/x"), symlink_entry("node_modules/zyq-a/two", "deep/.."),
        symlink_entry("node_modules/zyq-a/deep", "..")}},
      {"a climb to node_modules", {symlink_entry("node_modules/zyq-a/p/q/l", "../../..")}},
      {"a scoped climb to the scope", {symlink_entry("node_modules/@s/zyq-c/l", "..")}},
      {"a loop", {symlink_entry("node_modules/zyq-a/l1", "l2/x"), symlink_entry("node_modules/zyq-a/l2", "l1/x")}},
  };
  const std::vector<std::string> plugins = {"zyq-a", "zyq-b", "@s/zyq-c"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    home_.write("plugins/node_modules/zyq-a/package.json", test::package_json("zyq-a"));
    home_.write("plugins/node_modules/zyq-b/package.json", test::package_json("zyq-b"));
    // Each plugin folder the pack writes into comes back with its
    // package.json and without the link.
    std::vector<ArchiveEntry> entries = c.entries;
    for (const std::string& plugin : plugins) {
      entries.push_back(file_entry("node_modules/" + plugin + "/package.json", test::package_json(plugin)));
    }
    test::LogCapture log;
    auto count = apply_as_judged(pack(test::zip_bytes(entries)), target().string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(count->files, plugins.size());
    expect_no_links();
    EXPECT_NE(log.text().find("[offline_apply] 略过链接 "), std::string::npos) << log.text();
    expect_outside_untouched();
  }

  // What stays inside is made: a link beside a file, one through a link of
  // the pack, and one up to the plugin folder itself.
  fs::remove_all(target());
  const std::vector<ArchiveEntry> inside = {
      file_entry("node_modules/zyq-a/package.json", test::package_json("zyq-a")),
      symlink_entry("node_modules/zyq-a/node_modules/.bin/t", "../../dist/i.js"),
      symlink_entry("node_modules/zyq-a/lib", "dist"),
      symlink_entry("node_modules/zyq-a/main", "lib/i.js"),
      symlink_entry("node_modules/zyq-a/dist/up", ".."),
      file_entry("node_modules/zyq-a/dist/i.js", "i"),
  };
  auto count = apply_as_judged(pack(test::zip_bytes(inside)), target().string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(count->files, 6u);
  EXPECT_EQ(landed().at("node_modules/zyq-a/main"), "link lib/i.js");
}

// Packs of earlier versions mark every file 0644 and other tools carry no
// Unix mode at all: neither knows whether a file runs, so a file that runs
// now keeps running once replaced. npm's node_modules/.bin links point at
// such files.
TEST_F(OfflineUnpack, AnEntryWithoutExecuteBitsKeepsThoseOfTheFileItReplaces) {
  home_.write("plugins/node_modules/zyq-a/package.json", test::package_json("zyq-a"));
  home_.write("plugins/node_modules/zyq-a/bin/cli.js", "old", fs::perms(0755));
  home_.write("plugins/node_modules/zyq-a/bin/old.js", "old", fs::perms(0750));
  home_.write("plugins/node_modules/zyq-a/bin/plain.js", "old", fs::perms(0644));
  ArchiveEntry modeless = file_entry("node_modules/zyq-a/bin/cli.js", "new");
  modeless.unix_mode = false;
  ArchiveEntry fresh = file_entry("node_modules/zyq-a/bin/fresh.js", "new");
  fresh.unix_mode = false;
  const std::vector<ArchiveEntry> entries = {
      file_entry("node_modules/zyq-a/package.json", test::package_json("zyq-a")), modeless, fresh,
      file_entry("node_modules/zyq-a/bin/old.js", "new"), file_entry("node_modules/zyq-a/bin/plain.js", "new", 0755)};
  auto count = apply_as_judged(pack(test::zip_bytes(entries)), target().string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  const Tree tree = landed();
  EXPECT_EQ(tree.at("node_modules/zyq-a/bin/cli.js"), "file 755 new");
  EXPECT_EQ(tree.at("node_modules/zyq-a/bin/old.js"), "file 750 new");
  EXPECT_EQ(tree.at("node_modules/zyq-a/bin/fresh.js"), "file 644 new");
  EXPECT_EQ(tree.at("node_modules/zyq-a/bin/plain.js"), "file 755 new");
}

// Plugins carry dot-files of their own whose names only resemble the ones
// the updater makes (a replace's staging copy is ".NAME.replace-" and six
// letters or digits); those are plugin content and unpack like any file.
TEST_F(OfflineUnpack, NamesThatOnlyResembleTheUpdatersOwnAreUnpacked) {
  const std::vector<std::string> names = {
      "p/.eslintrc.replace-me",
      "p/.eslintrc.replace-me.old",
      "p/.a.replace-Ab12C",
      "p/.a.replace-Ab12Cde",
      "p/.a.replace-Ab_2Cd",
      "p/.replace-Ab12Cd",
      "p/.a.replace-Ab12Cd.bak",
      "p/.a.replace.locked",
      "p/.replace.lock",
      "p/.npm-journal.json",
      "p/.a.npm-journal.json.bak",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    fs::remove_all(target());
    plant_plugin("p");
    auto count =
        apply_as_judged(pack(test::zip_bytes({manifest_entry("p"), file_entry(name, "rules")})), target().string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(landed(), merged(planted("p"), {{name, "file 644 rules"}}));
  }
}

// Profiles are often kept elsewhere and the configured folder is a link to
// one: the unpack writes into the folder it leads to. A plugin folder that
// is itself a link (a plugin under development, linked in by npm) is
// someone's working copy and is refused by name, never written through.
TEST_F(OfflineUnpack, ALinkedPluginDirectoryIsUsedALinkedPluginFolderIsRefused) {
  const fs::path real = home_.path("profiles/real");
  fs::create_directories(real);
  const fs::path linked = home_.path("linked");
  fs::create_symlink(real, linked);
  const std::string package = test::package_json("zyq-a");
  const std::string files = pack(test::zip_bytes(
      {file_entry("node_modules/zyq-a/package.json", package), file_entry("node_modules/zyq-a/index.js", "new")}));

  auto count = extract_offline_pack(files, linked.string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(count->files, 2u);
  EXPECT_TRUE(fs::is_symlink(linked));
  Tree landed_in_real = tree_of(real);
  landed_in_real.erase(".updater-install.lock");
  EXPECT_EQ(landed_in_real, (Tree{{"node_modules", "dir 755"},
                                  {"node_modules/zyq-a", "dir 755"},
                                  {"node_modules/zyq-a/index.js", "file 644 new"},
                                  {"node_modules/zyq-a/package.json", "file 644 " + package}}));

  home_.write("dev/zyq-a/package.json", package);
  home_.write("dev/zyq-a/index.js", "work in progress");
  fs::remove_all(real / "node_modules/zyq-a");
  fs::create_symlink(home_.path("dev/zyq-a"), real / "node_modules/zyq-a");
  auto refused = extract_offline_pack(files, linked.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_updater_error(refused.error()),
            "IO错误: 插件文件夹是符号链接（如 npm link 的插件），离线包不会写入其中: " +
                (linked / "node_modules/zyq-a").string());
  EXPECT_EQ(tree_of(home_.path("dev")), (Tree{{"zyq-a", "dir 755"},
                                               {"zyq-a/index.js", "file 644 work in progress"},
                                               {"zyq-a/package.json", "file 644 " + package}}));
  EXPECT_TRUE(fs::is_symlink(real / "node_modules/zyq-a"));
}

TEST_F(OfflineUnpack, AnExistingLinkOnTheWayIsRefusedNotFollowed) {
  fs::create_symlink(outside(), target() / "sub");
  auto through = extract_offline_pack(pack(test::zip_bytes({file_entry("sub/x", "x")})), target().string());
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(format_updater_error(through.error()), "其他错误: 离线包内存在非法路径");
  expect_outside_untouched();

  // A link where a file goes keeps its place in the new folder when it
  // stays inside, never written through: packs without modes carry npm's
  // node_modules/.bin links as copies of their files, and the link keeps
  // the program working where the copy would not. One that leads outside
  // goes with the old folder.
  fs::remove(target() / "sub");
  plant_plugin("q");
  fs::create_symlink(outside() / "keep.txt", target() / "q/f");
  plant_plugin("p");
  home_.write("plugins/p/dist/cli.js", "old");
  fs::create_directories(target() / "p/.bin");
  fs::create_symlink("../dist/cli.js", target() / "p/.bin/cli");
  test::LogCapture log;
  auto kept = apply_as_judged(
      pack(test::zip_bytes({manifest_entry("q"), file_entry("q/f", "new"), manifest_entry("p"),
                            file_entry("p/.bin/cli", "new"), file_entry("p/dist/cli.js", "new")})),
      target().string());
  ASSERT_TRUE(kept.has_value()) << format_updater_error(kept.error());
  EXPECT_EQ(kept->files, 4u);
  EXPECT_EQ(landed(), merged(merged(planted("p"), planted("q")), {{"p/.bin", "dir 755"},
                                                                  {"p/.bin/cli", "link ../dist/cli.js"},
                                                                  {"p/dist", "dir 755"},
                                                                  {"p/dist/cli.js", "file 644 new"},
                                                                  {"q/f", "file 644 new"}}));
  EXPECT_NE(log.text().find("[offline_apply] 保留已有的链接 p/.bin/cli"), std::string::npos) << log.text();
  expect_outside_untouched();
}

// The files the scan reads to tell what a folder is land as the pack carries
// them, never as a link the replaced folder held in their place: the rule
// judged the pack's bytes, and the scan afterwards reads those.
TEST_F(OfflineUnpack, TheFilesTheScanReadsLandAsThePackCarriesThem) {
  home_.write("plugins/q/real.json", manifest_of("q"));
  fs::create_symlink("real.json", target() / "q" / inventory::kPluginManifestFileName);
  auto applied = apply_as_judged(pack(test::zip_bytes({manifest_entry("q"), file_entry("q/real.json", "{")})), target());
  ASSERT_TRUE(applied.has_value()) << format_updater_error(applied.error());
  EXPECT_EQ(landed(), merged(planted("q"), {{"q/real.json", "file 644 {"}}));
  EXPECT_EQ(scanned(target()), (std::set<std::string>{"q"}));
}

// Links come back as the same relative links while their targets stay
// within their own top folder by their text, and files with their execute
// bits (without set-id or sticky bits); every other link is left out and
// logged, and nothing is written through a link the pack made.
TEST_F(OfflineUnpack, LinksAndExecuteBitsComeBackWhereTheyStayInside) {
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;  // beside p's manifest
    Tree landed;
    std::uint64_t count = 0;  // p's manifest included
    std::string error;        // the display text; empty for success
    bool link_left_out = false;
  };
  const Tree both = merged(planted("p"), planted("c"));
  const std::vector<Case> cases = {
      {"a link to a file beside it and one to its folder",
       {file_entry("p/dist/i.js", "i"), symlink_entry("p/.bin/t", "../dist/i.js"), symlink_entry("p/dist/up", "..")},
       merged(both, {{"p/.bin", "dir 755"}, {"p/.bin/t", "link ../dist/i.js"}, {"p/dist", "dir 755"},
                     {"p/dist/i.js", "file 644 i"}, {"p/dist/up", "link .."}}),
       4},
      {"programs keep their execute bits only",
       {file_entry("p/run", "r", 0755), file_entry("p/own", "o", 0700), file_entry("p/suid", "s", 04755),
        file_entry("p/plain", "f", 0600)},
       merged(both, {{"p/own", "file 700 o"}, {"p/plain", "file 644 f"}, {"p/run", "file 755 r"}, {"p/suid", "file 755 s"}}),
       5},
      {"climbing to the top level", {symlink_entry("p/x", "../q/y")}, both, 1, "", true},
      {"climbing above the target", {symlink_entry("p/a/x", "../../../y")}, both, 1, "", true},
      {"absolute", {symlink_entry("p/x", outside().string())}, both, 1, "", true},
      {"climbing after a name", {symlink_entry("p/a/x", "b/../../../y")}, both, 1, "", true},
      {"another system's separator", {symlink_entry("p/a/x", "..\\..\\y")}, both, 1, "", true},
      {"at the top level", {symlink_entry("x", "y")}, both, 0, "其他错误: 离线包内存在非法路径"},
      // A pack names each path once, as a link or a folder.
      {"through a name the pack links twice",
       {symlink_entry("p/l", "s/t/u"), symlink_entry("p/l", "."), symlink_entry("p/m", "l/../../../y")}, both, 0,
       "其他错误: 离线包内同一路径出现多次: p/l"},
      {"through a link of the pack over a folder of the pack",
       {file_entry("p/lib/x.js", "x"), symlink_entry("p/m", "lib/../../../y"), symlink_entry("p/lib", "s/t/u")},
       both, 0, "其他错误: 离线包内同一路径出现多次: p/lib"},
      {"a file through a link of the pack", {symlink_entry("p/l", "d"), file_entry("p/l/f", "f")}, both, 0,
       "其他错误: 离线包内同一路径出现多次: p/l"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::LogCapture log;
    std::vector<ArchiveEntry> entries = {manifest_entry("p")};
    entries.insert(entries.end(), c.entries.begin(), c.entries.end());
    expect_unpack(entries, c.count, c.error, c.landed);
    if (c.link_left_out) EXPECT_NE(log.text().find("[offline_apply] 略过链接 "), std::string::npos) << log.text();
    expect_outside_untouched();
  }
}

// A pack puts each plugin folder back whole: an older pack over a newer
// folder leaves no file of the newer version behind, nor links that an
// earlier pack or the user made there, and the folder it replaces is kept
// whole as a backup, as an update keeps one. A new plugin needs none, and
// a plugin folder the pack does not name stays as it is.
TEST_F(OfflineUnpack, APackPutsAPluginFolderBackWhole) {
  const auto notes = [](const std::string& version) {
    return test::manifest_json("zyq-notes", "Notes", R"("version": ")" + version + R"(")");
  };
  home_.write("plugins/zyq-notes/plugin.manifest.json", notes("0.6.0"));
  home_.write("plugins/zyq-notes/main.js", "0.6.0");
  home_.write("plugins/zyq-notes/blob.txt", "only in 0.6.0");
  fs::create_symlink("main.js", target() / "zyq-notes/start");
  fs::create_symlink(outside(), target() / "zyq-notes/elsewhere");
  plant_plugin("other");
  const Tree old_notes = [&] {
    Tree tree;
    for (const auto& [name, kind] : tree_of(target() / "zyq-notes")) tree[name] = kind;
    return tree;
  }();
  const fs::path backups = home_.path("backups");
  const std::vector<ArchiveEntry> entries = {
      file_entry("zyq-notes/plugin.manifest.json", notes("0.3.0")),
      file_entry("zyq-notes/main.js", "0.3.0"),
      file_entry("zyq-new/plugin.manifest.json", test::manifest_json("zyq-new", "New")),
  };

  auto count = apply_as_judged(pack(test::zip_bytes(entries)), target().string(), {.backup_root = backups});
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(count->files, 3u);
  EXPECT_EQ(landed(), merged(planted("other"), {{"zyq-notes", "dir 755"},
                                                {"zyq-notes/main.js", "file 644 0.3.0"},
                                                {"zyq-notes/plugin.manifest.json", "file 644 " + notes("0.3.0")},
                                                {"zyq-new", "dir 755"},
                                                {"zyq-new/plugin.manifest.json",
                                                 "file 644 " + test::manifest_json("zyq-new", "New")}}));
  // One backup, of the folder replaced, under the plugin's id.
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(backups)) kept.push_back(entry.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].filename().string().starts_with("zyq-notes_")) << kept[0];
  EXPECT_EQ(tree_of(kept[0]), old_notes);
  expect_outside_untouched();
}

// What a killed unpack left goes when the next unpack writes into that
// folder: a new tree it was building beside a plugin folder, and the
// unfinished writes inside the old folder, which goes whole. A folder the
// pack does not name keeps whatever it holds.
TEST_F(OfflineUnpack, UnfinishedWritesOfAKilledUnpackAreRemoved) {
  plant_plugin("p");
  home_.write("plugins/p/.a.js.0123456789abcdef.tmp", "half");
  home_.write("plugins/.p.replace-Ab12Cd/a.js", "half a tree");
  plant_plugin("q");
  home_.write("plugins/q/.b.js.0123456789abcdef.tmp", "not written to");
  auto count =
      apply_as_judged(pack(test::zip_bytes({manifest_entry("p"), file_entry("p/a.js", "a")})), target().string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(landed(), merged(merged(planted("p"), planted("q")),
                             {{"p/a.js", "file 644 a"}, {"q/.b.js.0123456789abcdef.tmp", "file 644 not written to"}}));
}

// A pack of more plugin folders than the process may hold files open
// applies whole: each folder is locked only while it is replaced, and no
// tree is left beside the folders or at the top.
TEST_F(OfflineUnpack, APackOfMorePluginFoldersThanOpenFilesApplies) {
  constexpr int kFolders = 300;
  std::vector<ArchiveEntry> entries;
  Tree expected;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "p" + std::to_string(i);
    // Half replace a folder, half are new.
    if (i % 2 == 0) plant_plugin(folder);
    entries.push_back(file_entry(folder + "/plugin.manifest.json", manifest_of(folder)));
    expected.merge(planted(folder));
  }
  const std::string file = pack(test::zip_bytes(entries));
  const fs::path backups = home_.path("backups");
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit low{.rlim_cur = 128, .rlim_max = limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto count = extract_offline_pack(file, target().string(), {.backup_root = backups});
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(count->files, static_cast<std::uint64_t>(kFolders));
  EXPECT_EQ(landed(), expected);
  EXPECT_EQ(std::distance(fs::directory_iterator(backups), fs::directory_iterator()), kFolders / 2);
}

TEST_F(OfflineUnpack, LimitsAndUnreadablePacks) {
  const archive::ExtractLimits small{.entry_bytes = 1024, .total_bytes = 1536, .entries = 3};
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"entry too large", test::zip_bytes({manifest_entry("p"), file_entry("p/a", test::noise(2000))}),
       "IO错误: 离线包条目超过 1.0 KB 上限: p/a"},
      {"total too large",
       test::zip_bytes({manifest_entry("p"), file_entry("p/a", test::noise(1000)), file_entry("p/b", test::noise(1000))}),
       "IO错误: 离线包解压后超过 1.5 KB 上限"},
      {"too many entries",
       test::zip_bytes({file_entry("p/a", ""), file_entry("p/b", ""), file_entry("p/c", ""), file_entry("p/d", "")}),
       "IO错误: 离线包条目数超过上限 3"},
      {"not a zip", "plain text, not an archive", "其他错误: 无法读取离线包: "},
  };
  plant_plugin("p");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto count = extract_offline_pack(pack(c.bytes), target().string(), {.limits = small});
    ASSERT_FALSE(count.has_value());
    EXPECT_TRUE(format_updater_error(count.error()).starts_with(c.error)) << format_updater_error(count.error());
  }
  auto missing = extract_offline_pack(home_.path("none.zip").string(), target().string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(format_updater_error(missing.error()), "IO错误: No such file or directory (os error 2)");
  auto blank = extract_offline_pack(pack(test::zip_bytes({file_entry("a", "a")})), " ");
  ASSERT_FALSE(blank.has_value());
  EXPECT_EQ(format_updater_error(blank.error()), "插件目录不存在:  ");
  EXPECT_FALSE(fs::exists(" "));
}

TEST(ResolvePackEntry, FollowsTheClimbsWithinTheName) {
  using Names = std::optional<std::vector<std::string>>;
  EXPECT_EQ(resolve_pack_entry("a/../b.txt"), (Names{{"b.txt"}}));
  EXPECT_EQ(resolve_pack_entry("a\\b\\c"), (Names{{"a", "b", "c"}}));
  EXPECT_EQ(resolve_pack_entry("a/b/../../c"), (Names{{"c"}}));
  EXPECT_EQ(resolve_pack_entry("a/../../c"), Names{});
  EXPECT_EQ(resolve_pack_entry(std::string_view("a\0b", 3)), Names{});
  EXPECT_EQ(resolve_pack_entry("D:x"), Names{});
}

}  // namespace
}  // namespace zyq::snapshots
