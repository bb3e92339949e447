/*
 * Pins down how archive entry names become paths. split_entry_path yields typed components,
 * strip_leading_component drops the first one when there are two or more, and sanitize_entry_path
 * refuses what remains unless every part is allowed. The tests also cover the separate ZIP
 * enclosure check, which accepts a climb that stays inside but refuses leaving, roots, prefixes
 * and NUL bytes. Finally, they cover archive_format_for, which matches the exact, case-sensitive
 * ending of the name.
 */
#include "archive/entry_path.h"

#include <gtest/gtest.h>

#include "archive/extract.h"

namespace zyq::archive {
namespace {

// The whole rule: split, strip the first of two or more components, keep
// only normal names and ".". Refused paths have no result.
TEST(EntryPath, StripThenSanitise) {
  const struct {
    std::string entry;
    std::optional<std::string> lands_as;
  } cases[] = {
      {"package/lib/index.js", "lib/index.js"},
      {"package/../evil", std::nullopt},
      {"package/../../x", std::nullopt},
      {"index.js", "index.js"},
      {"./package/x", "package/x"},
      {"/abs/x", "abs/x"},
      {"C:\\abs\\x", std::nullopt},
      {"C:/abs/x", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"//server/share/x", std::nullopt},
      {"pkg\\a\\b.js", "a/b.js"},
      {"pkg/a/./b.js", "a/b.js"},
      {"pkg//a///b.js", "a/b.js"},
      {"pkg/a/../b", std::nullopt},
      {"repo-1.0/", "repo-1.0"},
      {"package/dist/", "dist"},
  };
  for (const auto& c : cases) {
    // Stripping runs before sanitising, which explains the two root cases. For "/abs/x" the strip
    // removes the Root itself, so abs/x survives. For "C:\abs\x" the strip removes only the
    // Prefix, which leaves a Root that sanitising then refuses.
    const auto names = sanitize_entry_path(strip_leading_component(split_entry_path(c.entry)));
    EXPECT_EQ(names ? std::optional(join_names(*names)) : std::nullopt, c.lands_as) << c.entry;
  }
}

TEST(EntryPath, ComponentsKeepTheirKinds) {
  using Kind = PathComponent::Kind;
  // The drive letter and the backslash root come out as separate components, which lets the strip
  // remove one without the other.
  EXPECT_EQ(split_entry_path("C:\\abs\\x"),
            (std::vector<PathComponent>{{Kind::Prefix, "C:"}, {Kind::Root, "\\"}, {Kind::Normal, "abs"}, {Kind::Normal, "x"}}));
  EXPECT_EQ(split_entry_path("./a/../b"),
            (std::vector<PathComponent>{{Kind::Current, "."}, {Kind::Normal, "a"}, {Kind::Parent, ".."}, {Kind::Normal, "b"}}));
  EXPECT_EQ(join_components(strip_leading_component(split_entry_path("package/package.json"))), "package.json");
  // A single component is not stripped: stripping needs at least two.
  EXPECT_EQ(join_components(strip_leading_component(split_entry_path("only"))), "only");
  // An empty component list stays empty instead of failing.
  EXPECT_TRUE(strip_leading_component({}).empty());
}

TEST(EntryPath, ZipEnclosureRefusesRootsPrefixesClimbsAndNul) {
  // A parent step is allowed here because the depth never drops below zero: pkg, a, back to pkg,
  // then b.
  EXPECT_TRUE(zip_name_is_enclosed("pkg/a/../b"));
  EXPECT_TRUE(zip_name_is_enclosed("a/./b"));
  EXPECT_FALSE(zip_name_is_enclosed("../x"));
  // Two parent steps after one name leave the folder.
  EXPECT_FALSE(zip_name_is_enclosed("a/../../x"));
  EXPECT_FALSE(zip_name_is_enclosed("/etc/passwd"));
  // A drive-relative prefix with no separator is still refused.
  EXPECT_FALSE(zip_name_is_enclosed("C:x"));
  // The explicit length keeps the bytes after the NUL, so the check sees the whole name.
  EXPECT_FALSE(zip_name_is_enclosed(std::string_view("a\0b", 3)));
}

TEST(EntryPath, FormatFollowsTheExactEndingOfTheName) {
  EXPECT_EQ(archive_format_for("/tmp/p.tgz"), ArchiveFormat::TarGzip);
  EXPECT_EQ(archive_format_for("/tmp/p-1.0.0.tar.gz"), ArchiveFormat::TarGzip);
  // The ending match is case-sensitive, so the upper-case suffix falls through to ZIP.
  EXPECT_EQ(archive_format_for("/tmp/p.TGZ"), ArchiveFormat::Zip);
  EXPECT_EQ(archive_format_for("/tmp/p.tar.gz.zip"), ArchiveFormat::Zip);
  // An uncompressed .tar has no ending of its own and is also treated as ZIP.
  EXPECT_EQ(archive_format_for("/tmp/p.tar"), ArchiveFormat::Zip);
  EXPECT_EQ(archive_format_for("/tmp/p.zip"), ArchiveFormat::Zip);
}

}  // namespace
}  // namespace zyq::archive
