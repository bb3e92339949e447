/*
 * Drives extract and extract_archive with archives built in memory by the support builder. Each
 * test checks what lands in a destination that sits beside an outside folder, which must keep its
 * one file unchanged. A global environment sends spdlog's default logger to an in-memory stream at
 * warning level, so one test can compare the records that refused paths leave. Cases cover
 * climbing, rooted and prefixed names, links, special files, size and count limits, damaged
 * streams, edited ZIP central directories, and the choice to strip or keep the leading folder.
 * Because extraction adds and replaces files but never removes them, each case rebuilds its
 * destination first.
 */
#include "archive/extract.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "diagnostics/log.h"
#include "support/archive_builder.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::archive {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::EntryType;
using updates_test::Tree;
using updates_test::tree_of;

// Every warning record of the process, captured from the default logger
// that the file utilities' logger is made from.
std::ostringstream& records() {
  // A function-local static, so the stream exists before the environment's SetUp hands it to a
  // sink, and it outlives every test.
  static std::ostringstream text;
  return text;
}

class CaptureRecords : public testing::Environment {
 public:
  void SetUp() override {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(records());
    // Logger name, level and message only: the exact line form the records test compares against.
    sink->set_pattern("%n %l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    // Warning level keeps lower records out of the stream, so the comparison sees only refusals.
    logger->set_level(spdlog::level::warn);
    spdlog::set_default_logger(logger);
    // Loggers made later take their pattern from here.
    spdlog::set_pattern("%n %l %v");
  }
};
// Registered at namespace scope, so its SetUp runs before any test; gtest owns the environment
// from then on.
const auto* const kCapture = testing::AddGlobalTestEnvironment(new CaptureRecords);

// A destination with a sibling folder that nothing may ever reach.
class Extraction : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dest());
    fs::create_directories(outside());
    home_.write("outside/keep.txt", "untouched");
  }

  fs::path dest() const { return home_.path("work/dest"); }
  fs::path outside() const { return home_.path("outside"); }

  fs::path archive(std::string_view name, std::string_view bytes) const {
    const fs::path file = home_.path("work") / name;
    test::write_bytes(file, bytes);
    return file;
  }

  // Besides the destination, work may hold only the archive the case just wrote.
  void expect_outside_untouched() const {
    EXPECT_EQ(tree_of(outside()), (Tree{{"keep.txt", "file 644 untouched"}}));
    EXPECT_EQ(tree_of(home_.path("work"), "dest").size(), 1u) << "only the archive beside the destination";
  }

  void expect_no_links() const {
    // Any entry whose kind text starts with "link" is a symlink that extraction created.
    for (const auto& [path, kind] : tree_of(dest())) EXPECT_FALSE(kind.starts_with("link")) << path;
  }

  test::TempHome home_;
};

// One archive and its expected outcome. skipped is compared only on success, and error is compared
// only on failure.
struct HostileCase {
  std::string label;
  std::vector<ArchiveEntry> entries;
  test::ZipMethod zip = test::ZipMethod::Deflated;
  bool as_zip = false;
  Tree landed;                      // what the destination holds afterwards
  std::string error;                // display text prefix; empty for success
  std::vector<std::string> skipped;  // entries left out
  test::ZipEnd zip_end = test::ZipEnd::Classic;
};

std::vector<HostileCase> hostile_cases(const std::string& outside) {
  using test::file_entry;
  using test::folder_entry;
  using test::hardlink_entry;
  using test::symlink_entry;
  ArchiveEntry fifo{.name = "package/pipe", .type = EntryType::Fifo};
  ArchiveEntry device{.name = "package/tty", .type = EntryType::CharDevice};
  ArchiveEntry huge = file_entry("package/big", "x");
  // A declared size of 8 GiB against one real byte of content; extraction must stop on the
  // declaration, over the cap named in the error text.
  huge.declared_size = std::uint64_t{8} << 30;
  ArchiveEntry huge_zip = file_entry("pkg/big", "x");
  // A declared size of 3 GiB, also over the cap; the case stores it uncompressed.
  huge_zip.declared_size = std::uint64_t{3} << 30;
  // The reader's copy of a name stops at a NUL; the name itself does not.
  const std::string nul_name("pkg/evil.txt\0/../../x", 21);
  ArchiveEntry other_local = file_entry("pkg/central.txt", "c");
  // The local header carries a different name from the central directory; the case expects the
  // directory's name to win.
  other_local.local_name = "pkg/local.txt";
  // Fields run as label, entries, ZIP method, ZIP or not, resulting tree, error prefix, skipped
  // names and end-record kind. In the link cases the link is skipped, so the file that follows
  // creates a real folder inside the destination instead of writing through the link.
  return {
      {"climbing", {file_entry("package/../../escape.txt", "x"), file_entry("package/ok.txt", "ok")}, {}, false,
       {{"ok.txt", "file 644 ok"}}, "", {"package/../../escape.txt"}},
      {"absolute root is stripped", {file_entry("/abs/x", "a")}, {}, false,
       {{"abs", "dir 755"}, {"abs/x", "file 644 a"}}, "", {}},
      {"drive prefix", {file_entry("C:\\abs\\x", "a"), file_entry("C:/abs/y", "b")}, {}, false, {}, "",
       {"C:\\abs\\x", "C:/abs/y"}},
      {"network prefix", {file_entry("\\\\host\\share\\x", "a")}, {}, false, {}, "", {"\\\\host\\share\\x"}},
      {"link out, then a file through it",
       {symlink_entry("package/out", outside), file_entry("package/out/pwned", "p")}, {}, false,
       {{"out", "dir 755"}, {"out/pwned", "file 644 p"}}, "", {"package/out"}},
      {"relative link climbing out", {symlink_entry("package/up", "../../outside"), file_entry("package/up/k", "k")},
       {}, false, {{"up", "dir 755"}, {"up/k", "file 644 k"}}, "", {"package/up"}},
      {"hard link to a file outside", {hardlink_entry("package/h", outside + "/keep.txt")}, {}, false, {}, "",
       {"package/h"}},
      {"special files", {fifo, device, file_entry("package/a", "a")}, {}, false, {{"a", "file 644 a"}}, "",
       {"package/pipe", "package/tty"}},
      {"duplicate names: the last wins", {file_entry("package/a", "one"), file_entry("package/a", "two")}, {}, false,
       {{"a", "file 644 two"}}, "", {}},
      {"a file replacing a folder",
       {folder_entry("package/d/"), file_entry("package/d/x", "x"), file_entry("package/d", "file")}, {}, false,
       {{"d", "dir 755"}, {"d/x", "file 644 x"}}, "IO错误: Is a directory (os error 21)", {}},
      {"a folder replacing a file", {file_entry("package/f", "f"), folder_entry("package/f/")}, {}, false,
       {{"f", "file 644 f"}}, "IO错误: Not a directory (os error 20)", {}},
      {"huge declared size", {file_entry("package/small", "s"), huge}, {}, false, {{"small", "file 644 s"}},
       "IO错误: 压缩包条目超过 1.00 GB 上限: package/big", {}},
      {"zip climbing is skipped without a record", {file_entry("../x", "x"), file_entry("pkg/a/../b", "b")}, {}, true,
       {}, "", {"../x", "pkg/a/../b"}},
      {"zip absolute and drive names", {file_entry("/etc/x", "x"), file_entry("C:\\x\\y", "y")}, {}, true, {}, "",
       {"/etc/x", "C:\\x\\y"}},
      {"zip name holding a NUL is skipped whole", {file_entry(nul_name, "e"), file_entry("pkg/ok", "ok")}, {}, true,
       {{"ok", "file 644 ok"}}, "", {nul_name}},
      {"zip local header naming another file: the directory rules", {other_local}, {}, true,
       {{"central.txt", "file 644 c"}}, "", {}},
      {"zip with the large-archive end records", {file_entry(nul_name, "e"), file_entry("pkg/a/b", "b")}, {}, true,
       {{"a", "dir 755"}, {"a/b", "file 644 b"}}, "", {nul_name}, test::ZipEnd::Zip64},
      {"zip link out, then a file through it",
       {symlink_entry("pkg/out", outside), file_entry("pkg/out/pwned", "p")}, {}, true,
       {{"out", "dir 755"}, {"out/pwned", "file 644 p"}}, "", {"pkg/out"}},
      {"zip huge declared size", {huge_zip}, test::ZipMethod::Stored, true, {},
       "IO错误: 压缩包条目超过 1.00 GB 上限: pkg/big", {}},
  };
}

TEST_F(Extraction, HostileArchivesNeverWriteOutsideOrMakeLinks) {
  for (const HostileCase& c : hostile_cases(outside().string())) {
    SCOPED_TRACE(c.label);
    // A fresh destination for every case, since extraction never removes files from an earlier
    // one.
    fs::remove_all(dest());
    fs::create_directories(dest());
    const fs::path file = c.as_zip ? archive("hostile.zip", test::zip_bytes(c.entries, c.zip, c.zip_end))
                                   : archive("hostile.tgz", test::tgz_bytes(c.entries));
    ExtractOptions options;
    options.format = c.as_zip ? ArchiveFormat::Zip : ArchiveFormat::TarGzip;
    auto done = extract(file, dest(), options);
    if (c.error.empty()) {
      ASSERT_TRUE(done.has_value()) << format_updater_error(done.error());
      // skipped lists the refused entry names in archive order.
      EXPECT_EQ(done->skipped, c.skipped);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(format_updater_error(done.error()), c.error);
    }
    // The tree is checked even on failure: entries extracted before the failing one stay in place.
    EXPECT_EQ(tree_of(dest()), c.landed);
    expect_no_links();
    expect_outside_untouched();
    // Removing the archive leaves work holding only the destination for the next case's outside
    // check.
    fs::remove(file);
  }
}

TEST_F(Extraction, LinksAlreadyInTheDestinationAreNeverFollowed) {
  // A folder on the way that is a link: refused, nothing written through it.
  fs::create_symlink(outside(), dest() / "sub");
  // The destination's sub is a link to outside, so writing package/sub/x must fail with Io instead
  // of following it.
  auto through = extract(archive("a.tgz", test::tgz_bytes({test::file_entry("package/sub/x", "x")})), dest(),
                         {.format = ArchiveFormat::TarGzip});
  ASSERT_FALSE(through.has_value());
  EXPECT_EQ(through.error().kind, UpdaterError::Kind::Io);
  expect_outside_untouched();

  // A link where the file goes: the link itself is replaced by the file.
  fs::remove(dest() / "sub");
  fs::create_symlink(outside() / "keep.txt", dest() / "f");
  // Dropping the first archive leaves b.zip as the only file beside the destination.
  fs::remove(home_.path("work/a.tgz"));
  auto replaced = extract(archive("b.zip", test::zip_bytes({test::file_entry("pkg/f", "new")})), dest(),
                          {.format = ArchiveFormat::Zip});
  ASSERT_TRUE(replaced.has_value()) << format_updater_error(replaced.error());
  // The link at f is replaced by a regular file, while the file it pointed to keeps its content.
  EXPECT_EQ(tree_of(dest()), (Tree{{"f", "file 644 new"}}));
  EXPECT_EQ(updates_test::file_content(outside() / "keep.txt"), "untouched");
}

TEST_F(Extraction, RefusedPathsLeaveTheirRecordAndZipEnclosureSkipsSilently) {
  // Clears the shared stream, so only this test's records are compared.
  records().str("");
  ASSERT_TRUE(extract(archive("a.tgz", test::tgz_bytes({test::file_entry("package/../../x", "x"),
                                                         test::symlink_entry("package/l", "/")})),
                      dest(), {.format = ArchiveFormat::TarGzip}));
  ASSERT_TRUE(extract(archive("b.zip", test::zip_bytes({test::file_entry("../x", "x"),
                                                         test::file_entry("pkg/a/../b", "b")})),
                      dest(), {.format = ArchiveFormat::Zip}));
  diagnostics::flush_log();
  // Both the diagnostics log and the file-operations logger are flushed, since buffered records
  // would otherwise be missing from the stream.
  if (auto logger = spdlog::get(std::string(diagnostics::kFileOpsLogTarget))) logger->flush();
  // The ZIP name "../x" leaves no record, because the enclosure check skips it silently.
  // "pkg/a/../b" passes enclosure but is refused by the path rule, so it is logged, and so is the
  // link to the root.
  EXPECT_EQ(records().str(),
            "zyq_plugin_updater::file_ops warning [tgz] 拒绝可疑路径条目并跳过: package/../../x\n"
            "zyq_plugin_updater::file_ops warning [tgz] 拒绝可疑路径条目并跳过: package/l\n"
            "zyq_plugin_updater::file_ops warning [zip] 拒绝可疑路径条目并跳过: pkg/a/../b\n");
}

TEST_F(Extraction, NpmTarballsAndReleaseZipsLoseTheirWrappingFolder) {
  // The npm-style package/ folder is stripped, and the tar entry's 0755 mode is kept.
  ASSERT_TRUE(extract_archive(archive("p-1.0.0.tgz", test::tgz_bytes({test::file_entry("package/package.json", "{}"),
                                                                      test::file_entry("package/dist/x.js", "x", 0755)})),
                              dest()));
  EXPECT_EQ(tree_of(dest()),
            (Tree{{"package.json", "file 644 {}"}, {"dist", "dir 755"}, {"dist/x.js", "file 755 x"}}));

  fs::remove_all(dest());
  ASSERT_TRUE(extract_archive(archive("release.zip", test::zip_bytes({test::folder_entry("repo-1.0/"),
                                                                      test::file_entry("repo-1.0/a.js", "a", 0755)})),
                              dest()));
  // The folder entry has a single component and is kept; ZIP files get no
  // permissions from the archive.
  EXPECT_EQ(tree_of(dest()), (Tree{{"repo-1.0", "dir 755"}, {"a.js", "file 644 a"}}));
}

TEST_F(Extraction, AddsAndReplacesButNeverRemoves) {
  home_.write("work/dest/mine.txt", "mine");
  home_.write("work/dest/index.js", "old");
  ASSERT_TRUE(extract_archive(archive("p.tar.gz", test::tgz_bytes({test::file_entry("package/index.js", "new")})),
                              dest()));
  // mine.txt, which the archive does not name, stays; index.js is overwritten.
  EXPECT_EQ(tree_of(dest()), (Tree{{"mine.txt", "file 644 mine"}, {"index.js", "file 644 new"}}));
}

TEST_F(Extraction, FormatIsChosenByNameOnly) {
  const std::string tarball = test::tgz_bytes({test::file_entry("package/a", "a")});
  // The upper-case ending selects the ZIP reader for gzip bytes, which fails as a Zip error.
  auto as_zip = extract_archive(archive("p.TGZ", tarball), dest());
  ASSERT_FALSE(as_zip.has_value());
  EXPECT_EQ(as_zip.error().kind, UpdaterError::Kind::Zip);

  // ZIP bytes read as a gzip stream fail as an Io error instead.
  auto as_tar = extract_archive(archive("p.tgz", test::zip_bytes({test::file_entry("pkg/a", "a")})), dest());
  ASSERT_FALSE(as_tar.has_value());
  EXPECT_EQ(as_tar.error().kind, UpdaterError::Kind::Io);

  auto missing = extract_archive(home_.path("work/none.zip"), dest());
  ASSERT_FALSE(missing.has_value());
  // A missing archive reports the operating system's own error text under the Io prefix.
  EXPECT_EQ(format_updater_error(missing.error()), "IO错误: No such file or directory (os error 2)");
}

TEST_F(Extraction, DamagedGzipAfterThreeGoodEntries) {
  std::string bytes = test::tgz_bytes({test::file_entry("package/a", "a"), test::file_entry("package/b", "b"),
                                       test::file_entry("package/c", "c"),
                                       test::file_entry("package/d", test::noise(256 * 1024))});
  // Cuts the last 64 KiB of the compressed stream. Since a, b and c are tiny and come first, the
  // cut falls after their data.
  bytes.resize(bytes.size() - 64 * 1024);
  auto done = extract_archive(archive("cut.tgz", bytes), dest());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, UpdaterError::Kind::Io);
  // The file being written when the stream broke does not stay half-written.
  EXPECT_EQ(tree_of(dest()), (Tree{{"a", "file 644 a"}, {"b", "file 644 b"}, {"c", "file 644 c"}}));
}

TEST_F(Extraction, DamagedZipsFailAsZipErrors) {
  auto garbage = extract_archive(archive("g.zip", "this is not a zip archive at all"), dest());
  ASSERT_FALSE(garbage.has_value());
  EXPECT_EQ(garbage.error().kind, UpdaterError::Kind::Zip);
}

// The reader reports a checksum mismatch only as a warning; the bytes are
// still wrong, so the entry fails and no file of it stays behind.
TEST_F(Extraction, ZipEntryWithWrongChecksumFails) {
  // Stored, so the file's bytes appear unchanged in the archive and can be found and altered.
  std::string bytes = test::zip_bytes({test::file_entry("pkg/a.js", "module.exports = 1;\n")}, test::ZipMethod::Stored);
  const auto at = bytes.find("module.exports = 1;");
  ASSERT_NE(at, std::string::npos);
  // Index 17 is the "1" after "module.exports = ", so the content changes while the stored
  // checksum does not.
  bytes[at + 17] = '2';
  auto done = extract_archive(archive("crc.zip", bytes), dest());
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().kind, UpdaterError::Kind::Io);
  EXPECT_TRUE(tree_of(dest()).empty());
}

TEST_F(Extraction, LimitsOnEntriesAndTotalSize) {
  const std::string five = test::tgz_bytes({test::file_entry("package/1", "12345678"), test::file_entry("package/2", "12345678"),
                                            test::file_entry("package/3", "1"), test::file_entry("package/4", "1"),
                                            test::file_entry("package/5", "1")});
  const fs::path file = archive("five.tgz", five);
  // Five entries against a limit of three fail with a count error.
  auto counted = extract(file, dest(), {.format = ArchiveFormat::TarGzip, .limits = {.entries = 3}});
  ASSERT_FALSE(counted.has_value());
  EXPECT_EQ(format_updater_error(counted.error()), "IO错误: 压缩包条目数超过上限 3");

  fs::remove_all(dest());
  // The total limit is 12 bytes. The first file brings the total to 8 and lands; the second would
  // bring it to 16 and fails, so only file 1 remains.
  auto total = extract(file, dest(), {.format = ArchiveFormat::TarGzip, .limits = {.total_bytes = 12}});
  ASSERT_FALSE(total.has_value());
  EXPECT_EQ(format_updater_error(total.error()), "IO错误: 压缩包解压后超过 12 B 上限");
  EXPECT_EQ(tree_of(dest()), (Tree{{"1", "file 644 12345678"}}));

  // A header that understates the size: the bytes really written count.
  fs::remove_all(dest());
  ArchiveEntry liar = test::file_entry("pkg/liar", std::string(64, 'x'));
  // The header declares 4 bytes but holds 64. The 16-byte entry limit counts the bytes actually
  // written, so the entry fails and nothing of it stays.
  liar.declared_size = 4;
  auto lied = extract(archive("liar.zip", test::zip_bytes({liar}, test::ZipMethod::Deflated)), dest(),
                      {.format = ArchiveFormat::Zip, .limits = {.entry_bytes = 16}});
  ASSERT_FALSE(lied.has_value());
  EXPECT_TRUE(fs::is_empty(dest()));
}

// The central directory's records of a ZIP made by zip_bytes, edited and
// put back; the end record is made to match.
std::string with_directory(const std::string& zip, const std::function<void(std::vector<std::string>&)>& edit) {
  // Little-endian readers over the ZIP bytes: two bytes for u16, and two u16 values for u32.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned char>(zip[at]) | static_cast<unsigned char>(zip[at + 1]) << 8; };
  auto u32 = [&](std::size_t at) { return static_cast<std::size_t>(u16(at)) | static_cast<std::size_t>(u16(at + 2)) << 16; };
  // The end record is 22 bytes long when the archive has no comment, and offset 16 within it holds
  // the directory's start.
  const std::size_t end = zip.size() - 22;
  const std::size_t start = u32(end + 16);
  std::vector<std::string> records;
  for (std::size_t at = start; at < end;) {
    // Each central record is 46 fixed bytes plus the name, extra-field and comment lengths stored
    // at offsets 28, 30 and 32.
    const std::size_t length = 46 + u16(at + 28) + u16(at + 30) + u16(at + 32);
    records.push_back(zip.substr(at, length));
    at += length;
  }
  edit(records);
  std::string out = zip.substr(0, start);
  for (const std::string& record : records) out += record;
  std::string tail = zip.substr(end);
  // Sets both entry counts of the end record, at offsets 8 and 10, writing the low byte and
  // zeroing the high byte.
  for (int i = 0; i < 2; ++i) {
    tail[8 + 2 * i] = static_cast<char>(records.size());
    tail[9 + 2 * i] = 0;
  }
  return out + tail;
}

// The directory's names go with the entries the reader visits, which it
// takes by the position of their local headers, and of records that share
// a position only the first.
TEST_F(Extraction, DirectoryNamesFollowTheEntriesTheReaderVisits) {
  const std::string zip = test::zip_bytes(
      {test::file_entry("pkg/a", "a"), test::file_entry("pkg/b", "b"), test::file_entry("pkg/c", "c")});
  struct Case {
    std::string label;
    std::function<void(std::vector<std::string>&)> edit;
    Tree landed;
  };
  const std::vector<Case> cases = {
      {"listed backwards", [](std::vector<std::string>& records) { std::ranges::reverse(records); },
       {{"a", "file 644 a"}, {"b", "file 644 b"}, {"c", "file 644 c"}}},
      {"two records for one header",
       [](std::vector<std::string>& records) {
         std::string twin = records[1];
         // Offset 42 is the record's local header position; zero points at a's header, which comes
         // first in the archive.
         twin.replace(42, 4, std::string(4, '\0'));  // b's record now points at a's header
         records[1] = records[0];
         // The twin now comes first, so for a's header the reader takes the name pkg/b. a's own
         // record is ignored, and b's header, with no record left, is never visited.
         records[0] = twin;
       },
       {{"b", "file 644 a"}, {"c", "file 644 c"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dest());
    fs::create_directories(dest());
    auto done = extract(archive("edited.zip", with_directory(zip, c.edit)), dest(), {.format = ArchiveFormat::Zip});
    ASSERT_TRUE(done.has_value()) << format_updater_error(done.error());
    EXPECT_EQ(tree_of(dest()), c.landed);
  }
}

TEST_F(Extraction, KeepingTheLeadingFolderForPacksOfFolders) {
  auto done = extract(archive("pack.zip", test::zip_bytes({test::file_entry("plugin-a/index.js", "a"),
                                                           test::file_entry("plugin-b/index.js", "b")})),
                      dest(), {.format = ArchiveFormat::Zip, .leading = LeadingFolder::Keep});
  ASSERT_TRUE(done.has_value());
  // files counts the two regular files; the folders created for them are not counted.
  EXPECT_EQ(done->files, 2u);
  EXPECT_EQ(tree_of(dest()), (Tree{{"plugin-a", "dir 755"},
                                   {"plugin-a/index.js", "file 644 a"},
                                   {"plugin-b", "dir 755"},
                                   {"plugin-b/index.js", "file 644 b"}}));
}

}  // namespace
}  // namespace zyq::archive
