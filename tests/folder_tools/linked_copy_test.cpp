/*
 * Tests link_tree and remove_tree on real trees. tree_of records each entry's kind, mode and
 * content or link target, and platform::file_identity tells whether two paths are the same file.
 * Copied regular files must share the source's identity, except those named for a copy of their
 * own; folders must not share it; links are remade with their target text.
 */
#include "folder_tools/linked_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/file_identity.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::folder_tools {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

class LinkedCopy : public testing::Test {
 protected:
  // A package-like tree: nested folders, a link, a folder its owner cannot
  // write to, and enough data folders that the work is shared out.
  void make_tree(const std::string& root) {
    home_.write(root + "/a/index.js", "a", fs::perms(0750));
    home_.write(root + "/a/lock.json", "{}");
    home_.write(root + "/a/node_modules/b/index.js", "b");
    fs::create_directories(home_.path(root + "/.bin"));
    fs::create_symlink("../a/index.js", home_.path(root + "/.bin/a"));
    fs::create_symlink("/nonexistent/target", home_.path(root + "/dangling"));
    for (int i = 0; i < 300; ++i) home_.write(root + "/a/data/" + std::to_string(i) + "/note.txt", std::to_string(i));
    home_.write(root + "/ro/file.txt", "r", fs::perms(0444));
    // Made read-only after its file is written, so the copy has to place an entry in a folder
    // whose mode is 0555 and still come out with that mode.
    fs::permissions(home_.path(root + "/ro"), fs::perms(0555));
  }

  test::TempHome home_;
};

TEST_F(LinkedCopy, SharesEveryFilesDataButTheNamedOnesAndRemakesFoldersAndLinks) {
  make_tree("src");
  ::mkfifo(home_.path("src/pipe").c_str(), 0644);
  Tree expected = tree_of(home_.path("src"));
  // The pipe is left out of the expected tree because special files are not copied.
  expected.erase("pipe");

  // The third argument lists, relative to the source, the files that get data of their own instead
  // of sharing it.
  ASSERT_TRUE(link_tree(home_.path("src"), home_.path("copy"), {"a/lock.json"}));

  EXPECT_EQ(tree_of(home_.path("copy")), expected);
  for (const auto& entry : fs::recursive_directory_iterator(home_.path("src"))) {
    const fs::path relative = entry.path().lexically_relative(home_.path("src"));
    const fs::path copied = home_.path("copy") / relative;
    if (!entry.is_symlink() && entry.is_directory()) {
      EXPECT_NE(platform::file_identity(copied), platform::file_identity(entry.path())) << relative;
    } else if (!entry.is_symlink() && entry.is_regular_file()) {
      const bool shared = platform::file_identity(copied) == platform::file_identity(entry.path());
      EXPECT_EQ(shared, relative != "a/lock.json") << relative;
    }
  }
  // Writing to the source's lock file then leaves the copy's unchanged, which only holds if the
  // two are separate files.
  home_.write("src/a/lock.json", "{\"changed\":true}");
  EXPECT_EQ(home_.read("copy/a/lock.json"), "{}");
}

TEST_F(LinkedCopy, KeepsASingleFileOrLinkAsTheTreeWould) {
  home_.write("src/file.txt", "f");
  fs::create_symlink("file.txt", home_.path("src/link"));
  ASSERT_TRUE(link_tree(home_.path("src/file.txt"), home_.path("file.txt")));
  ASSERT_TRUE(link_tree(home_.path("src/link"), home_.path("link")));
  EXPECT_EQ(platform::file_identity(home_.path("file.txt")), platform::file_identity(home_.path("src/file.txt")));
  EXPECT_EQ(fs::read_symlink(home_.path("link")), "file.txt");
}

// Entries far below the top, and a link whose target is longer than a
// first read of it takes, are copied as they are.
TEST_F(LinkedCopy, KeepsDeepFoldersAndLongLinkTargets) {
  std::string deep = "src";
  for (int i = 0; i < 40; ++i) deep += "/d" + std::to_string(i);
  home_.write(deep + "/leaf.txt", "leaf");
  // Three characters of ../ plus a thousand, so the target is 1003 characters long.
  const std::string long_target = "../" + std::string(1000, 't');
  fs::create_symlink(long_target, home_.path(deep + "/long"));
  fs::create_symlink(long_target, home_.path("src/long"));
  const Tree expected = tree_of(home_.path("src"));

  ASSERT_TRUE(link_tree(home_.path("src"), home_.path("copy")));

  EXPECT_EQ(tree_of(home_.path("copy")), expected);
  EXPECT_EQ(fs::read_symlink(home_.path("copy/long")), long_target);
  // substr(3) drops the leading src, so the same nested path is looked up under copy.
  const std::string deep_copy = "copy" + deep.substr(3);
  EXPECT_EQ(fs::read_symlink(home_.path(deep_copy + "/long")), long_target);
  EXPECT_EQ(platform::file_identity(home_.path(deep_copy + "/leaf.txt")), platform::file_identity(home_.path(deep + "/leaf.txt")));
}

// Removing a copy leaves the files it shared as they were, modes included;
// a link is removed, not what it leads to.
TEST_F(LinkedCopy, RemovesTheWholeTreeAndNothingItSharesOrLinksTo) {
  make_tree("src");
  ASSERT_TRUE(link_tree(home_.path("src"), home_.path("copy")));
  // Absolute links to src, one inside the copy and one standing alone, check that removal never
  // follows a link into what it points at.
  fs::create_symlink(home_.path("src"), home_.path("copy/a/outside"));
  fs::create_symlink(home_.path("src"), home_.path("link-to-src"));
  const Tree before = tree_of(home_.path("src"));

  EXPECT_TRUE(remove_tree(home_.path("copy")));
  EXPECT_TRUE(remove_tree(home_.path("link-to-src")));
  EXPECT_TRUE(remove_tree(home_.path("never-there")));

  // symlink_status is used so that a dangling link left behind would still count as present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.path("copy"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home_.path("link-to-src"))));
  EXPECT_EQ(tree_of(home_.path("src")), before);
  // Gives the read-only folder its write bit back so its file can be deleted afterwards.
  fs::permissions(home_.path("src/ro"), fs::perms(0755));
}

}  // namespace
}  // namespace zyq::folder_tools
