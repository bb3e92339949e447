#include "platform/contained_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/whole_file.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

std::string content_of(const fs::path& file) { return read_whole_file(file).value_or("(unreadable)"); }

// What stands at a file's name while its new content is being written, and
// after the write is finished or cut short.
TEST(ContainedFolder, AFileKeepsItsOldContentUntilTheNewOneIsFinished) {
  enum class Before { Nothing, File, LinkOut };
  struct Case {
    std::string label;
    Before before;
    bool finished;
    std::string after;  // "" for no entry
  };
  const std::vector<Case> cases = {
      {"new file, finished", Before::Nothing, true, "new content"},
      {"new file, cut short", Before::Nothing, false, ""},
      {"old file, finished", Before::File, true, "new content"},
      {"old file, cut short", Before::File, false, "old content"},
      {"link out, finished", Before::LinkOut, true, "new content"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempHome home;
    const fs::path root = home.path("root");
    home.write("root/p/keep.txt", "kept");
    home.write("outside.txt", "outside");
    const fs::path file = root / "p/f.js";
    if (c.before == Before::File) home.write("root/p/f.js", "old content");
    if (c.before == Before::LinkOut) fs::create_symlink(home.path("outside.txt"), file);

    auto folder = ContainedFolder::open(root);
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    const std::vector<std::string> names = {"p", "f.js"};
    {
      auto made = folder->create_file(names, 0644);
      ASSERT_TRUE(made.has_value()) << made.error().message();
      ASSERT_TRUE(made->write_at(0, "new content"));
      // Mid-write the name still shows what was there.
      EXPECT_EQ(fs::exists(fs::symlink_status(file)), c.before != Before::Nothing);
      if (c.before == Before::File) EXPECT_EQ(content_of(file), "old content");
      if (c.finished) ASSERT_TRUE(made->finish(11));
    }
    EXPECT_EQ(fs::is_symlink(file), false);
    EXPECT_EQ(fs::exists(file) ? content_of(file) : "", c.after);
    EXPECT_EQ(content_of(home.path("outside.txt")), "outside");
    // Nothing but the file and its neighbour: no temporary name stays.
    std::size_t entries = std::distance(fs::directory_iterator(root / "p"), fs::directory_iterator());
    EXPECT_EQ(entries, c.after.empty() ? 1u : 2u);
  }
}

// The folder a user chose may be a link to where it really lives; a link
// below it is never entered.
TEST(ContainedFolder, ARootLinkIsResolvedOnlyWhenAsked) {
  test::TempHome home;
  home.write("real/x.txt", "x");
  fs::create_symlink(home.path("real"), home.path("linked"));
  fs::create_symlink(home.path("real"), home.path("real/inner"));

  auto refused = ContainedFolder::open(home.path("linked"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), std::errc::not_a_directory);

  auto folder = ContainedFolder::open(home.path("linked"), RootLink::resolve);
  ASSERT_TRUE(folder.has_value()) << folder.error().message();
  auto file = folder->create_file(std::vector<std::string>{"y.txt"}, 0644);
  ASSERT_TRUE(file.has_value()) << file.error().message();
  ASSERT_TRUE(file->write_at(0, "y"));
  ASSERT_TRUE(file->finish(1));
  EXPECT_EQ(content_of(home.path("real/y.txt")), "y");
  EXPECT_FALSE(folder->create_file(std::vector<std::string>{"inner", "z.txt"}, 0644).has_value());
  EXPECT_FALSE(fs::exists(home.path("real/z.txt")));
}

}  // namespace
}  // namespace zyq::platform
