#include "snapshots/offline_pack.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "snapshots/offline_unpack.h"
#include "snapshots/pack_fixture.h"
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

// Every file comes back under the same path: no folders, no links, nothing
// of the product's own entry but what its plugins hold.
TEST(OfflinePack, RoundTripGivesTheSameFiles) {
  test::TempHome home;
  const fs::path plugins = snapshots_test::write_pack_fixture(home);
  const std::string archive = home.path("out/pack.zip").string();
  fs::create_directories(home.path("out"));
  home.write("out/pack.zip.tmp", "stale");

  auto packed = write_offline_pack(plugins.string(), archive);
  ASSERT_TRUE(packed.has_value()) << format_updater_error(packed.error());
  EXPECT_EQ(packed->path, archive);
  EXPECT_EQ(packed->plugins, 3u);
  EXPECT_EQ(packed->bytes, fs::file_size(archive));
  EXPECT_FALSE(fs::exists(archive + ".tmp"));

  Tree expected;
  for (const auto& [name, content] : snapshots_test::expected_pack_entries()) {
    expected[name] = "file 644 " + content;
    for (fs::path parent = fs::path(name).parent_path(); !parent.empty(); parent = parent.parent_path()) {
      expected[parent.generic_string()] = "dir 755";
    }
  }
  const fs::path fresh = home.path("fresh");
  for (int round = 0; round < 2; ++round) {
    auto count = extract_offline_pack(archive, fresh.string());
    ASSERT_TRUE(count.has_value()) << format_updater_error(count.error());
    EXPECT_EQ(*count, snapshots_test::expected_pack_entries().size());
    Tree landed = tree_of(fresh);
    landed.erase(".updater-install.lock");
    EXPECT_EQ(landed, expected);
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

}  // namespace
}  // namespace zyq::snapshots
