/*
 * Tests the whole-file helpers: replace_file puts new content at a path as ReplaceOptions direct,
 * and read_whole_file returns a file's bytes or the reason it refused them. Each test works in a
 * fresh folder under a TempHome, which SetUp creates. The fixture's helpers write raw bytes, read
 * back through the code under test, count folder entries and read permission bits with stat. The
 * cases cover round trips, error codes passed on from the system, the refusal of non-regular or
 * oversized files, permission modes, symbolic links, and cleanup of temporary files after success
 * and after failure.
 */
#include "platform/whole_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

class WholeFile : public ::testing::Test {
 protected:
  // root_ must exist before any test writes into it. create_directories also succeeds when the
  // folder is already there.
  void SetUp() override { fs::create_directories(root_); }

  // Binary mode writes bytes such as NUL unchanged. The temporary stream closes at the end of the
  // statement, so the file is complete before the next line runs.
  void put(const fs::path& file, const std::string& content) { std::ofstream(file, std::ios::binary) << content; }
  // Reads back through read_whole_file rather than a stream, so every content check also exercises
  // the reader.
  std::string get(const fs::path& file) { return read_whole_file(file).value(); }
  // Counts only the direct entries of root_. Tests use it to show that no temporary file is left
  // beside the target.
  std::size_t entries() { return std::distance(fs::directory_iterator(root_), fs::directory_iterator()); }
  // Returns a value, so it uses EXPECT rather than ASSERT, which only works in functions returning
  // void. The 07777 mask drops the file-type bits: a regular file's 0100640 becomes 0640.
  static unsigned mode_of(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
  }

  // Declared before root_ because members are built in declaration order, and root_'s initialiser
  // calls home_.path.
  test::TempHome home_;
  const fs::path root_ = home_.path("files");
};

TEST_F(WholeFile, WritesTruncatesAndReadsBack) {
  const auto file = root_ / "f.json";
  const std::string big(200 * 1024, 'x');  // more than one read buffer
  // The middle string gets an explicit length of 7 so that the embedded NUL and the trailing x are
  // kept. The order big, short, empty makes each write truncate what the previous one left, down
  // to zero bytes.
  const std::string contents[] = {big, std::string("short\0x", 7), ""};
  for (const auto& content : contents) {
    ASSERT_TRUE(replace_file(file, content, {.mode = FileMode::keep, .link = AtLink::write_through}));
    const auto back = read_whole_file(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, content);
  }
}

// Errors are compared with std::errc values, so the system's own cause must come through, not a
// generic failure.
TEST_F(WholeFile, ReportsTheSystemError) {
  fs::create_directory(root_ / "dir");
  EXPECT_EQ(replace_file(root_ / "dir", "x",
                         {.mode = FileMode::keep, .link = AtLink::write_through}).error(), std::errc::is_a_directory);
  // A missing parent folder is reported, not created.
  EXPECT_EQ(replace_file(root_ / "none" / "f", "x", {.mode = FileMode::keep, .link = AtLink::write_through}).error(),
            std::errc::no_such_file_or_directory);
  EXPECT_EQ(read_whole_file(root_ / "dir").error(), std::errc::is_a_directory);
  EXPECT_EQ(read_whole_file(root_ / "missing").error(), std::errc::no_such_file_or_directory);
}

// Anyone who can write a plugin folder can plant these; none may block the
// reader or fill its memory.
TEST_F(WholeFile, ReadsOnlyRegularFilesUpToTheLimit) {
  // A fifo with no writer and /dev/zero, which never ends, test the two dangers. The links show
  // that the kind of a link's final target decides, not the link itself.
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero");
  fs::create_symlink(root_ / "fifo", root_ / "to-fifo");
  { std::ofstream(root_ / "at-limit"); }
  // resize_file sets the length directly, filled with zeros. The limit itself must be accepted and
  // one byte more refused.
  fs::resize_file(root_ / "at-limit", kWholeFileLimit);
  { std::ofstream(root_ / "over-limit"); }
  fs::resize_file(root_ / "over-limit", kWholeFileLimit + 1);
  fs::create_symlink(root_ / "over-limit", root_ / "to-over-limit");

  for (const char* name : {"fifo", "zero", "to-fifo"}) {
    SCOPED_TRACE(name);
    const auto read = read_whole_file(root_ / name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), FileReadError::not_regular);
    EXPECT_EQ(read.error().message(), "not a regular file");
  }
  for (const char* name : {"over-limit", "to-over-limit"}) {
    SCOPED_TRACE(name);
    const auto read = read_whole_file(root_ / name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), FileReadError::too_large);
    EXPECT_EQ(read.error().message(), "file is larger than 16 MiB");
  }
  // The limit is inclusive: a file of exactly kWholeFileLimit bytes is read whole.
  EXPECT_EQ(read_whole_file(root_ / "at-limit").value().size(), kWholeFileLimit);
}

// Files whose size the system reports as 0 are still read to their end.
TEST_F(WholeFile, ReadsFilesThatClaimNoSize) {
  // Files under /proc report a size of 0 but have content, so the reader must read to end of file
  // rather than trusting the reported size.
  const auto status = read_whole_file("/proc/self/status");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("Pid:"), std::string::npos);
}

TEST_F(WholeFile, ReplaceKeepsTheModeOrMakesTheFileOwnerOnly) {
  const auto file = root_ / "f.json";
  put(file, "old");
  fs::permissions(file, fs::perms(0640));
  // FileMode::keep leaves the existing 0640 in place across the replacement.
  ASSERT_TRUE(replace_file(file, "new", {.mode = FileMode::keep, .link = AtLink::write_through}));
  EXPECT_EQ(get(file), "new");
  EXPECT_EQ(mode_of(file), 0640u);

  fs::permissions(file, fs::perms(0644));
  // FileMode::owner_only overrides the existing 0644 with 0600.
  ASSERT_TRUE(replace_file(file, "secret", {.mode = FileMode::owner_only, .link = AtLink::write_through}));
  EXPECT_EQ(get(file), "secret");
  EXPECT_EQ(mode_of(file), 0600u);

  // A file that did not exist before also gets 0600 under owner_only.
  ASSERT_TRUE(replace_file(root_ / "fresh", "x", {.mode = FileMode::owner_only, .link = AtLink::write_through}));
  EXPECT_EQ(mode_of(root_ / "fresh"), 0600u);
  // The two entries are f.json and fresh.
  EXPECT_EQ(entries(), 2u);  // no temporary file stays
}

TEST_F(WholeFile, ReplaceWritesThroughLinksAndKeepsThem) {
  fs::create_directory(root_ / "real");
  put(root_ / "real" / "target", "old");
  fs::permissions(root_ / "real" / "target", fs::perms(0604));
  // The relative target "real/target" resolves against the link's own folder, root_. The next line
  // makes a two-step chain: link to hop to real/target.
  fs::create_symlink("real/target", root_ / "hop");
  fs::create_symlink(root_ / "hop", root_ / "link");
  fs::create_symlink("real/later", root_ / "dangling");

  ASSERT_TRUE(replace_file(root_ / "link", "new", {.mode = FileMode::keep, .link = AtLink::write_through}));
  EXPECT_TRUE(fs::is_symlink(root_ / "link"));
  EXPECT_TRUE(fs::is_symlink(root_ / "hop"));
  EXPECT_EQ(get(root_ / "real" / "target"), "new");
  // Both links are still links, and the final target keeps its own mode 0604.
  EXPECT_EQ(mode_of(root_ / "real" / "target"), 0604u);

  // A dangling link is followed too: the file is created where it points, real/later.
  ASSERT_TRUE(replace_file(root_ / "dangling", "created", {.mode = FileMode::keep, .link = AtLink::write_through}));
  EXPECT_TRUE(fs::is_symlink(root_ / "dangling"));
  EXPECT_EQ(get(root_ / "real" / "later"), "created");
  // real holds exactly target and later, so no temporary file was left next to the final target.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "real"), fs::directory_iterator()), 2);

  // Without .link set, the link itself is replaced by a regular file and the old target keeps
  // "new".
  ASSERT_TRUE(replace_file(root_ / "link", "own", {.mode = FileMode::keep}));
  EXPECT_FALSE(fs::is_symlink(root_ / "link"));
  EXPECT_EQ(get(root_ / "link"), "own");
  EXPECT_EQ(get(root_ / "real" / "target"), "new");

  // A link that points at itself makes resolution fail with too_many_symbolic_link_levels.
  fs::create_symlink("loop", root_ / "loop");
  EXPECT_EQ(replace_file(root_ / "loop", "x",
                         {.mode = FileMode::keep, .link = AtLink::write_through}).error(), std::errc::too_many_symbolic_link_levels);
}

TEST_F(WholeFile, FailedReplaceLeavesTheTargetAndNoTemporaryFile) {
  fs::create_directory(root_ / "dir");
  put(root_ / "dir" / "inner", "kept");
  // The rename fails: a non-empty folder cannot be replaced by a file.
  EXPECT_EQ(replace_file(root_ / "dir", "x",
                         {.mode = FileMode::keep, .link = AtLink::write_through}).error(), std::errc::is_a_directory);
  // Only dir remains in root_, so the temporary file was removed after the failed rename.
  EXPECT_EQ(entries(), 1u);
  EXPECT_EQ(replace_file(root_ / "none" / "f", "x",
                         {.mode = FileMode::keep, .link = AtLink::write_through}).error(), std::errc::no_such_file_or_directory);
}

// The overload with a caller's limit: the 10-byte file passes at 10 and fails at 9. Here the size
// error is std::errc::file_too_large.
TEST_F(WholeFile, ReadsOnlyRegularFilesUpToTheCallersLimit) {
  const fs::path file = root_ / "f.json";
  std::ofstream(file) << "0123456789";
  EXPECT_EQ(read_whole_file(file, 10).value_or("failed"), "0123456789");
  EXPECT_EQ(read_whole_file(file, 9).error(), std::errc::file_too_large);
  EXPECT_EQ(read_whole_file(root_, 10).error(), std::errc::is_a_directory);
  EXPECT_EQ(read_whole_file(root_ / "missing", 10).error(), std::errc::no_such_file_or_directory);

  const fs::path fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The one-second bound shows that the fifo is refused without waiting for a writer.
  const auto start = std::chrono::steady_clock::now();
  auto read = read_whole_file(fifo, 10);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), FileReadError::not_regular);
  EXPECT_EQ(read.error().message(), "not a regular file");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// A file whose format names its temporary file: whatever stands at that
// name is replaced, never written through.
TEST_F(WholeFile, ReplaceThroughANamedTemporaryFile) {
  const fs::path target = root_ / "servers.json";
  const fs::path temporary = root_ / "servers.json.tmp";
  // With .temporary set, the content goes to that exact name first. FolderSync::after_rename is
  // passed as well.
  const ReplaceOptions options{.mode = FileMode::owner_only, .folder = FolderSync::after_rename, .temporary = temporary};
  put(target, "old");
  fs::permissions(target, fs::perms(0644));
  // A link left at the temporary name must not lead the write elsewhere.
  fs::create_symlink(root_ / "outside", temporary);

  ASSERT_TRUE(replace_file(target, "new", options));
  EXPECT_EQ(get(target), "new");
  EXPECT_EQ(mode_of(target), 0600u);
  // symlink_status looks at the link itself, not its target: the link at the temporary name is
  // gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  // outside was never created, so the write did not follow the planted link.
  EXPECT_FALSE(fs::exists(root_ / "outside"));

  // A failed replacement keeps the target and removes the temporary file.
  const fs::path folder = root_ / "folder";
  fs::create_directories(folder / "inside");
  const fs::path folder_temporary = root_ / "folder.json.tmp";
  // The rename onto a non-empty folder fails. The folder and its content survive, and the
  // temporary file is removed.
  ASSERT_FALSE(replace_file(folder, "new", {.mode = FileMode::owner_only, .temporary = folder_temporary}));
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_FALSE(fs::exists(folder_temporary));
}

}  // namespace
}  // namespace zyq::platform
