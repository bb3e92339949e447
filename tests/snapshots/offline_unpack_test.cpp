#include "snapshots/offline_unpack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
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

  // Unpacks `entries` into an empty target: the count, or the error's
  // display text when `error` is not empty, and what landed.
  void expect_unpack(const std::vector<ArchiveEntry>& entries, std::uint64_t count, const std::string& error,
                     const Tree& expected) const {
    fs::remove_all(target());
    fs::create_directories(target());
    auto unpacked = extract_offline_pack(pack(test::zip_bytes(entries)), target().string());
    if (error.empty()) {
      ASSERT_TRUE(unpacked.has_value()) << format_updater_error(unpacked.error());
      EXPECT_EQ(*unpacked, count);
    } else {
      ASSERT_FALSE(unpacked.has_value());
      EXPECT_EQ(format_updater_error(unpacked.error()), error);
    }
    EXPECT_EQ(landed(), expected);
  }

  test::TempHome home_;
};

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
  const std::vector<Case> cases = {
      {"climbing", {file_entry("../x.txt", "x")}, {}, refused},
      // The whole pack is read before anything is written.
      {"climbing after a good entry", {file_entry("p/ok.txt", "ok"), file_entry("p/../../x.txt", "x")}, {}, refused},
      {"absolute", {file_entry("/x.txt", "x")}, {}, refused},
      // The archive reader's copy of the name would end at the NUL.
      {"name holding a NUL", {file_entry(std::string("weather/a\0/../../../x", 21), "x")}, {}, refused},
      {"drive", {file_entry("C:/x.txt", "x")}, {}, refused},
      {"drive with backslashes", {file_entry("C:\\x.txt", "x")}, {}, refused},
      {"network share", {file_entry("\\\\host\\share\\x.txt", "x")}, {}, refused},
      {"climbing inside stays inside", {file_entry("p/a/../b.txt", "b"), file_entry("./c/./d.txt", "d")},
       {{"p", "dir 755"}, {"p/b.txt", "file 644 b"}, {"c", "dir 755"}, {"c/d.txt", "file 644 d"}}, "", 2},
      {"link out, then a file through it", {symlink_entry("p/out", out), file_entry("p/out/pwned", "p")},
       {{"p", "dir 755"}, {"p/out", "dir 755"}, {"p/out/pwned", "file 644 p"}}, "", 1},
      // The reader takes a ZIP entry's special-file mode for a plain file.
      {"special file", {fifo, file_entry("p/a", "a")},
       {{"p", "dir 755"}, {"p/a", "file 644 a"}, {"p/pipe", "file 644 "}}, "", 2},
      {"folders only", {folder_entry("p/"), folder_entry("p/q/")}, {{"p", "dir 755"}, {"p/q", "dir 755"}}, "", 0},
      {"a file replacing a folder", {folder_entry("p/d/"), file_entry("p/d", "x")}, {{"p", "dir 755"}, {"p/d", "dir 755"}},
       "IO错误: Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    expect_unpack(c.entries, c.count, c.error, c.landed);
    expect_no_links();
    expect_outside_untouched();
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
  };
  for (const ArchiveEntry& entry : refused) {
    SCOPED_TRACE(entry.name);
    fs::remove_all(target());
    home_.write("plugins/package.json", "{}");
    home_.write("plugins/node_modules/zyq-a/index.js", "old");
    const Tree before = landed();
    auto count = extract_offline_pack(
        pack(test::zip_bytes({file_entry("node_modules/zyq-a/index.js", "new"), entry})), target().string());
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(format_updater_error(count.error()), "其他错误: 离线包内存在非法路径");
    EXPECT_EQ(landed(), before);
  }
}

// A link comes back only when it leads, through every link on its way (the
// pack's own and those already on disk), to a place inside its own plugin
// folder without leaving it, and is no plugin folder itself.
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
      {"through the user's link that leads elsewhere", {symlink_entry("node_modules/zyq-a/cfg", "elsewhere/keep.txt")}},
      {"a plugin folder of plugin-sources", {symlink_entry("plugin-sources/zyq-new", "../node_modules/zyq-a")}},
      {"a loop", {symlink_entry("node_modules/zyq-a/l1", "l2/x"), symlink_entry("node_modules/zyq-a/l2", "l1/x")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    home_.write("plugins/node_modules/zyq-a/index.js", "a");
    home_.write("plugins/node_modules/zyq-b/index.js", "b");
    fs::create_symlink(outside(), target() / "node_modules/zyq-a/elsewhere");
    const Tree before = landed();
    auto count = extract_offline_pack(pack(test::zip_bytes(c.entries)), target().string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(*count, 0u);
    EXPECT_EQ(landed(), before);
    expect_outside_untouched();
  }

  // What stays inside is made: a link beside a file, one through a link of
  // the pack, and one up to the plugin folder itself.
  fs::remove_all(target());
  const std::vector<ArchiveEntry> inside = {
      symlink_entry("node_modules/zyq-a/node_modules/.bin/t", "../../dist/i.js"),
      symlink_entry("node_modules/zyq-a/lib", "dist"),
      symlink_entry("node_modules/zyq-a/main", "lib/i.js"),
      symlink_entry("node_modules/zyq-a/dist/up", ".."),
      file_entry("node_modules/zyq-a/dist/i.js", "i"),
  };
  auto count = extract_offline_pack(pack(test::zip_bytes(inside)), target().string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(*count, 5u);
  EXPECT_EQ(landed().at("node_modules/zyq-a/main"), "link lib/i.js");
}

// Packs of earlier versions mark every file 0644 and other tools carry no
// Unix mode at all: neither knows whether a file runs, so a file that runs
// now keeps running once replaced. npm's node_modules/.bin links point at
// such files.
TEST_F(OfflineUnpack, AnEntryWithoutExecuteBitsKeepsThoseOfTheFileItReplaces) {
  home_.write("plugins/node_modules/zyq-a/bin/cli.js", "old", fs::perms(0755));
  home_.write("plugins/node_modules/zyq-a/bin/old.js", "old", fs::perms(0750));
  home_.write("plugins/node_modules/zyq-a/bin/plain.js", "old", fs::perms(0644));
  ArchiveEntry modeless = file_entry("node_modules/zyq-a/bin/cli.js", "new");
  modeless.unix_mode = false;
  ArchiveEntry fresh = file_entry("node_modules/zyq-a/bin/fresh.js", "new");
  fresh.unix_mode = false;
  const std::vector<ArchiveEntry> entries = {
      modeless, fresh, file_entry("node_modules/zyq-a/bin/old.js", "new"),
      file_entry("node_modules/zyq-a/bin/plain.js", "new", 0755)};
  auto count = extract_offline_pack(pack(test::zip_bytes(entries)), target().string());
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
    fs::create_directories(target());
    auto count = extract_offline_pack(pack(test::zip_bytes({file_entry(name, "rules")})), target().string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(landed(), (Tree{{"p", "dir 755"}, {name, "file 644 rules"}}));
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
  const std::string files = pack(test::zip_bytes({file_entry("node_modules/zyq-a/index.js", "new")}));

  auto count = extract_offline_pack(files, linked.string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(*count, 1u);
  EXPECT_TRUE(fs::is_symlink(linked));
  Tree landed_in_real = tree_of(real);
  landed_in_real.erase(".updater-install.lock");
  EXPECT_EQ(landed_in_real, (Tree{{"node_modules", "dir 755"},
                                  {"node_modules/zyq-a", "dir 755"},
                                  {"node_modules/zyq-a/index.js", "file 644 new"}}));

  home_.write("dev/zyq-a/index.js", "work in progress");
  fs::remove_all(real / "node_modules/zyq-a");
  fs::create_symlink(home_.path("dev/zyq-a"), real / "node_modules/zyq-a");
  auto refused = extract_offline_pack(files, linked.string());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(format_updater_error(refused.error()),
            "IO错误: 插件文件夹是符号链接（如 npm link 的插件），离线包不会写入其中: " +
                (linked / "node_modules/zyq-a").string());
  EXPECT_EQ(tree_of(home_.path("dev")),
            (Tree{{"zyq-a", "dir 755"}, {"zyq-a/index.js", "file 644 work in progress"}}));
  EXPECT_TRUE(fs::is_symlink(real / "node_modules/zyq-a"));
}

TEST_F(OfflineUnpack, AnExistingLinkOnTheWayIsRefusedNotFollowed) {
  fs::create_symlink(outside(), target() / "sub");
  auto through = extract_offline_pack(pack(test::zip_bytes({file_entry("sub/x", "x")})), target().string());
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error().kind, UpdaterError::Kind::Io);
  expect_outside_untouched();

  // A link where a file goes stays as it is, never written through: packs
  // without modes carry npm's node_modules/.bin links as copies of their
  // files, and the link keeps the program working where the copy would not.
  fs::remove(target() / "sub");
  fs::create_directories(target() / "q");
  fs::create_symlink(outside() / "keep.txt", target() / "q/f");
  home_.write("plugins/p/dist/cli.js", "old");
  fs::create_directories(target() / "p/.bin");
  fs::create_symlink("../dist/cli.js", target() / "p/.bin/cli");
  test::LogCapture log;
  auto kept = extract_offline_pack(
      pack(test::zip_bytes({file_entry("q/f", "new"), file_entry("p/.bin/cli", "new"), file_entry("p/dist/cli.js", "new")})),
      target().string());
  ASSERT_TRUE(kept.has_value()) << format_updater_error(kept.error());
  EXPECT_EQ(*kept, 1u);
  EXPECT_EQ(landed(), (Tree{{"p", "dir 755"},
                            {"p/.bin", "dir 755"},
                            {"p/.bin/cli", "link ../dist/cli.js"},
                            {"p/dist", "dir 755"},
                            {"p/dist/cli.js", "file 644 new"},
                            {"q", "dir 755"},
                            {"q/f", "link " + (outside() / "keep.txt").string()}}));
  EXPECT_NE(log.text().find("[offline_apply] 保留已有的链接 p/.bin/cli"), std::string::npos) << log.text();
  expect_outside_untouched();
}

// Links come back as the same relative links while their targets stay
// within their own top folder by their text, and files with their execute
// bits (without set-id or sticky bits); every other link is left out and
// logged, and nothing is written through a link the pack made.
TEST_F(OfflineUnpack, LinksAndExecuteBitsComeBackWhereTheyStayInside) {
  struct Case {
    std::string label;
    std::vector<ArchiveEntry> entries;
    Tree landed;
    std::uint64_t count = 0;
    std::string error;  // the display text; empty for success
  };
  const std::vector<Case> cases = {
      {"a link to a file beside it and one to its folder",
       {file_entry("p/dist/i.js", "i"), symlink_entry("p/.bin/t", "../dist/i.js"), symlink_entry("p/dist/up", "..")},
       {{"p", "dir 755"}, {"p/.bin", "dir 755"}, {"p/.bin/t", "link ../dist/i.js"}, {"p/dist", "dir 755"},
        {"p/dist/i.js", "file 644 i"}, {"p/dist/up", "link .."}},
       3},
      {"programs keep their execute bits only",
       {file_entry("p/run", "r", 0755), file_entry("p/own", "o", 0700), file_entry("p/suid", "s", 04755),
        file_entry("p/plain", "f", 0600)},
       {{"p", "dir 755"}, {"p/own", "file 700 o"}, {"p/plain", "file 644 f"}, {"p/run", "file 755 r"},
        {"p/suid", "file 755 s"}},
       4},
      {"climbing to the top level", {symlink_entry("p/x", "../q/y")}, {}},
      {"climbing above the target", {symlink_entry("p/a/x", "../../../y")}, {}},
      {"absolute", {symlink_entry("p/x", outside().string())}, {}},
      {"climbing after a name", {symlink_entry("p/a/x", "b/../../../y")}, {}},
      {"another system's separator", {symlink_entry("p/a/x", "..\\..\\y")}, {}},
      {"at the top level", {symlink_entry("x", "y")}, {}, 0, "其他错误: 离线包内存在非法路径"},
      // Whichever of the two links stays on disk, a chain through their
      // name cannot be told from the pack alone.
      {"through a name the pack links twice",
       {symlink_entry("p/l", "s/t/u"), symlink_entry("p/l", "."), symlink_entry("p/m", "l/../../../y")},
       {{"p", "dir 755"}, {"p/l", "link ."}}, 2},
      // The folder stays, so the later link is never made; the first must
      // stay inside through what is on disk as well.
      {"through a link of the pack not made yet",
       {file_entry("p/lib/x.js", "x"), symlink_entry("p/m", "lib/../../../y"), symlink_entry("p/lib", "s/t/u")},
       {{"p", "dir 755"}, {"p/lib", "dir 755"}, {"p/lib/x.js", "file 644 x"}}, 1, "IO错误: Is a directory (os error 21)"},
      {"a file through a link of the pack", {symlink_entry("p/l", "d"), file_entry("p/l/f", "f")},
       {{"p", "dir 755"}, {"p/l", "link d"}}, 1,
       "IO错误: 插件文件夹是符号链接（如 npm link 的插件），离线包不会写入其中: " + (target() / "p/l").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::LogCapture log;
    expect_unpack(c.entries, c.count, c.error, c.landed);
    if (c.landed.empty() && c.error.empty()) {
      EXPECT_NE(log.text().find("[offline_apply] 略过链接 "), std::string::npos) << log.text();
    }
    expect_outside_untouched();
  }
}

// A link of a later pack is left out when it would lead a link already on
// disk in its plugin folder, which stays inside now, outside of it: the
// links of an earlier pack and the user's own keep leading where they did.
// A link on disk that leads outside already stays as it is and stops
// nothing.
TEST_F(OfflineUnpack, ALaterPackNeverLeadsALinkOnDiskOutside) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, std::string>> users;  // made before either pack
    std::vector<ArchiveEntry> first;
    std::vector<ArchiveEntry> second;
    Tree landed;
    std::uint64_t count = 0;  // of the second pack
  };
  const std::vector<Case> cases = {
      {"a link the chain passes through, re-pointed",
       {},
       {symlink_entry("node_modules/zyq-a/p", "s/t/u"), symlink_entry("node_modules/zyq-a/q", "p/../../x")},
       {symlink_entry("node_modules/zyq-a/p", ".")},
       {{"node_modules", "dir 755"}, {"node_modules/zyq-a", "dir 755"}, {"node_modules/zyq-a/p", "link s/t/u"},
        {"node_modules/zyq-a/q", "link p/../../x"}}},
      {"a link the chain passes through, newly made",
       {},
       {symlink_entry("p/d/q", "l/../../y")},
       {symlink_entry("p/d/l", ".")},
       {{"p", "dir 755"}, {"p/d", "dir 755"}, {"p/d/q", "link l/../../y"}}},
      {"the user's link", {{"p/q", "l/../y"}}, {}, {symlink_entry("p/l", "d/..")}, {{"p", "dir 755"}, {"p/q", "link l/../y"}}},
      {"re-pointed where the chain stays inside",
       {},
       {symlink_entry("p/l", "s/t/u"), symlink_entry("p/q", "l/../y")},
       {symlink_entry("p/l", "s/t")},
       {{"p", "dir 755"}, {"p/l", "link s/t"}, {"p/q", "link l/../y"}},
       1},
      {"beside the user's link that leads outside already",
       {{"p/elsewhere", outside().string()}},
       {},
       {symlink_entry("p/l", ".")},
       {{"p", "dir 755"}, {"p/elsewhere", "link " + outside().string()}, {"p/l", "link ."}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(target());
    fs::create_directories(target());
    for (const auto& [name, to] : c.users) {
      fs::create_directories((target() / name).parent_path());
      fs::create_symlink(to, target() / name);
    }
    if (!c.first.empty()) {
      auto first = extract_offline_pack(pack(test::zip_bytes(c.first)), target().string());
      ASSERT_TRUE(first.has_value()) << format_updater_error(first.error());
    }
    test::LogCapture log;
    auto second = extract_offline_pack(pack(test::zip_bytes(c.second)), target().string());
    ASSERT_TRUE(second.has_value()) << format_updater_error(second.error());
    EXPECT_EQ(*second, c.count);
    EXPECT_EQ(landed(), c.landed);
    EXPECT_EQ(log.text().find("[offline_apply] 略过链接 ") != std::string::npos, c.count == 0) << log.text();
    expect_outside_untouched();
  }
}

// What a killed unpack left beside the files it wrote goes when the next
// unpack writes into that folder: regular files of that exact shape only.
TEST_F(OfflineUnpack, UnfinishedWritesOfAKilledUnpackAreRemoved) {
  home_.write("plugins/p/.a.js.0123456789abcdef.tmp", "half");
  home_.write("plugins/p/.a.js.0123456789abcdeF.tmp", "user's");
  home_.write("plugins/p/.a.js.tmp", "user's");
  home_.write("plugins/p/.d.0123456789abcdef.tmp/inside", "user's");
  fs::create_symlink("a.js", target() / "p/.l.0123456789abcdef.tmp");
  home_.write("plugins/q/.b.js.0123456789abcdef.tmp", "not written to");
  auto count = extract_offline_pack(pack(test::zip_bytes({file_entry("p/a.js", "a")})), target().string());
  ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
  EXPECT_EQ(landed(), (Tree{{"p", "dir 755"},
                            {"p/.a.js.0123456789abcdeF.tmp", "file 644 user's"},
                            {"p/.a.js.tmp", "file 644 user's"},
                            {"p/.d.0123456789abcdef.tmp", "dir 755"},
                            {"p/.d.0123456789abcdef.tmp/inside", "file 644 user's"},
                            {"p/.l.0123456789abcdef.tmp", "link a.js"},
                            {"p/a.js", "file 644 a"},
                            {"q", "dir 755"},
                            {"q/.b.js.0123456789abcdef.tmp", "file 644 not written to"}}));
}

TEST_F(OfflineUnpack, LimitsAndUnreadablePacks) {
  const archive::ExtractLimits small{.entry_bytes = 1024, .total_bytes = 1536, .entries = 3};
  struct Case {
    std::string label;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"entry too large", test::zip_bytes({file_entry("p/a", test::noise(2000))}), "IO错误: 离线包条目超过 1.0 KB 上限: p/a"},
      {"total too large", test::zip_bytes({file_entry("p/a", test::noise(1000)), file_entry("p/b", test::noise(1000))}),
       "IO错误: 离线包解压后超过 1.5 KB 上限"},
      {"too many entries",
       test::zip_bytes({file_entry("p/a", ""), file_entry("p/b", ""), file_entry("p/c", ""), file_entry("p/d", "")}),
       "IO错误: 离线包条目数超过上限 3"},
      {"not a zip", "plain text, not an archive", "其他错误: 无法读取离线包: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto count = extract_offline_pack(pack(c.bytes), target().string(), small);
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
