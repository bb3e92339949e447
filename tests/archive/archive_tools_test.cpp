// Archives made by the real tools (GNU tar, bsdtar, zip), extracted by the
// library and by the extract-archive tool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/extract.h"
#include "platform/child_process.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::archive {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

// Looks up argv[0] on PATH and runs it in folder with the remaining arguments. A child that cannot
// be started throws and aborts the test, while a nonzero exit is returned in the outcome for the
// caller to check.
platform::ChildOutcome run(std::vector<std::string> argv, const fs::path& folder) {
  platform::ChildRequest request{.program = argv.front(), .lookup = platform::ProgramLookup::SearchPath,
                                 .working_dir = folder};
  request.arguments.assign(argv.begin() + 1, argv.end());
  auto outcome = platform::run_child(request);
  if (!outcome) throw std::runtime_error("cannot start " + argv.front() + ": " + outcome.error().message());
  return *outcome;
}

// Builds src/package holding a JSON file, a nested script, an executable, a folder and file with
// non-ASCII names, and a relative symlink into dist, so every tool archives the same tree.
class ArchiveTools : public testing::Test {
 protected:
  void SetUp() override {
    home_.write("src/package/package.json", R"({"name":"p","version":"1.0.0"})");
    home_.write("src/package/dist/index.js", "module.exports = 1;\n");
    home_.write("src/package/bin/cli", "#!/usr/bin/env node\n");
    ::chmod(home_.path("src/package/bin/cli").c_str(), 0755);
    home_.write("src/package/文档/说明.md", "中文\n");
    // A relative link inside the package; expected() drops it because extraction creates no links.
    fs::create_symlink("../dist/index.js", home_.path("src/package/bin/link"));
  }

  // Worked example: {"tar", "-czf", "gnu.tgz"} runs as tar -czf <home>/out/gnu.tgz package inside
  // src. A nonzero exit only fails the expectation; the archive path is still returned.
  fs::path make(std::vector<std::string> argv) {
    const fs::path archive = home_.path("out") / argv.back();
    fs::create_directories(archive.parent_path());
    argv.back() = archive.string();
    // Tools take the archive's name last here; the content is the package
    // folder of src/.
    argv.push_back("package");
    const auto made = run(argv, home_.path("src"));
    EXPECT_EQ(made.status.code, 0) << made.err;
    return archive;
  }

  // Starts from the source tree itself, so any change to SetUp flows into the expected result.
  Tree expected(bool modes_kept) const {
    Tree tree = tree_of(home_.path("src/package"));
    tree.erase("bin/link");  // links are never created
    // The tools also store the wrapping folder itself, a one-component
    // entry that is kept as an empty folder.
    tree["package"] = "dir 755";
    // ZIP extraction gives files no mode from the archive, so the script lands as 644 with the
    // same content.
    if (!modes_kept) tree["bin/cli"] = "file 644 #!/usr/bin/env node\n";
    return tree;
  }

  test::TempHome home_;
};

TEST_F(ArchiveTools, RealArchivesExtractToTheirContentWithoutLinks) {
  const struct {
    std::vector<std::string> make;
    bool modes_kept;
  } cases[] = {
      {{"tar", "-czf", "gnu.tgz"}, true},
      {{"bsdtar", "-czf", "bsd.tar.gz"}, true},
      {{"zip", "-qry", "plain.zip"}, false},
      {{"zip", "-qry", "-Z", "bzip2", "bzip2.zip"}, false},
      {{"bsdtar", "--format", "zip", "-cf", "bsd.zip"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.make.back());
    const fs::path archive = make(c.make);
    const fs::path dest = home_.path("dest") / archive.filename();
    // extract_archive chooses the format by the name's ending alone, so .tgz and .tar.gz are read
    // as tar and every other case here is read as ZIP.
    auto done = extract_archive(archive, dest);
    ASSERT_TRUE(done) << format_updater_error(done.error());
    EXPECT_EQ(tree_of(dest), expected(c.modes_kept));
  }
}

TEST_F(ArchiveTools, TheToolPrintsNothingOnSuccessAndTheErrorTextOnFailure) {
  const fs::path archive = make({"tar", "-czf", "p.tgz"});
  // The tool takes the archive and then the destination; on success it must print nothing to
  // stdout.
  const auto ok = run({EXTRACT_ARCHIVE_TOOL, archive.string(), home_.path("dest").string()}, home_.root());
  EXPECT_EQ(ok.status.code, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(tree_of(home_.path("dest")), expected(true));

  home_.write("out/broken.zip", "not a zip");
  const auto broken = run({EXTRACT_ARCHIVE_TOOL, home_.path("out/broken.zip").string(), home_.path("d2").string()},
                          home_.root());
  // A damaged archive exits with 1 and puts the error text on stdout, starting with the ZIP error
  // prefix.
  EXPECT_EQ(broken.status.code, 1);
  EXPECT_TRUE(broken.out.starts_with("Zip解压错误: ")) << broken.out;

  // Called with no arguments at all, the tool exits with 2, which keeps wrong usage apart from a
  // failed extraction.
  const auto usage = run({EXTRACT_ARCHIVE_TOOL}, home_.root());
  EXPECT_EQ(usage.status.code, 2);
}

TEST_F(ArchiveTools, EncryptedZipEntriesFailAsZipErrors) {
  // The -P option encrypts the entries, and the failure must be reported as a Zip error, not an Io
  // error.
  const fs::path archive = make({"zip", "-qr", "-P", "secret", "locked.zip"});
  auto done = extract_archive(archive, home_.path("dest"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, UpdaterError::Kind::Zip);
}

}  // namespace
}  // namespace zyq::archive
