// The put-back of an npm run on what the disk shows: a folder a script of
// the run made read-only is opened for as long as the put-back needs and
// gets its mode back; an entry that took over a removed package's inode
// number is not taken for that package; the `.bin` links come back as they
// were; a folder npm retired comes back only whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "folder_tools/digests.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "settling/npm_undo_copy.h"
#include "settling/settle_undo_copies.h"
#include "support/temp_home.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUnprivileged = 65534;

// The child's checks, as its exit code: 0 when all held.
// Mode bits hold only for a user other than root, so this runs in a child
// that, started as root, becomes an unprivileged user.
int put_back_in_read_only_modules(const fs::path& profile) {
  auto undo = settling::NpmUndoCopy::keep(profile);
  if (!undo) return 10;
  // What the run did: npm added a package, and a script made node_modules
  // read-only.
  fs::create_directories(profile / "node_modules" / "b");
  std::ofstream(profile / "node_modules" / "b" / "package.json") << R"({"name":"b","version":"1.0.0"})";
  fs::permissions(profile / "node_modules", fs::perms(0555), fs::perm_options::replace);
  if (::access((profile / "node_modules").c_str(), W_OK) == 0) return 11;  // modes do not hold here

  if (auto put = undo->put_back(); !put) return 12;
  std::error_code ec;
  if (fs::exists(profile / "node_modules" / "b", ec)) return 13;
  if (!fs::exists(profile / "node_modules" / "a" / "package.json", ec)) return 14;
  if ((fs::status(profile / "node_modules").permissions() & fs::perms::all) != fs::perms(0555)) return 15;
  for (const auto& entry : fs::directory_iterator(profile)) {
    if (entry.path().filename().string().starts_with(".npm-stage-")) return 16;
  }
  return 0;
}

TEST(NpmUndoPutBack, AFolderAScriptMadeReadOnlyIsOpenedForThePutBackAndGetsItsModeBack) {
  test::TempHome home;
  const fs::path profile = home.root() / "p";
  home.write("p/package.json", R"({"name":"profile","private":true})");
  home.write("p/node_modules/a/package.json", R"({"name":"a","version":"1.0.0"})");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0) {
      for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
        if (::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged) != 0) ::_exit(20);
      }
      if (::chown(home.root().c_str(), kUnprivileged, kUnprivileged) != 0) ::_exit(20);
      if (::setgid(kUnprivileged) != 0 || ::setuid(kUnprivileged) != 0) ::_exit(21);
    }
    ::_exit(put_back_in_read_only_modules(profile));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 11) GTEST_SKIP() << "mode bits do not refuse this user";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's check that failed (see the code)";
  fs::permissions(profile / "node_modules", fs::perms(0755), fs::perm_options::replace);
}

// npm removed a package folder and a file it wrote next took over the freed
// inode number: the put-back tells the two apart by birth time, brings the
// folder back from the copy and leaves the file as it is.
TEST(NpmUndoPutBack, AnEntryThatTookOverAPackagesInodeNumberIsNotThatPackage) {
  test::TempHome home;
  const fs::path profile = home.root() / "p";
  const std::string lock = R"({"lockfileVersion":3})";
  home.write("p/node_modules/.package-lock.json", lock);
  home.write("p/.npm-stage-Ab12Cd/node_modules/zyq-gone/package.json", R"({"name":"zyq-gone","version":"1.0.0"})");
  const fs::path copy = profile / ".npm-stage-Ab12Cd";
  const auto born = platform::birth_time_ns(profile / "node_modules/.package-lock.json");
  if (!born) GTEST_SKIP() << "this file system records no birth times";
  const auto reused = platform::file_identity(profile / "node_modules/.package-lock.json");
  const auto modules = platform::file_identity(copy / "node_modules");
  const auto kept = platform::file_identity(copy / "node_modules/zyq-gone");
  const auto kept_born = platform::birth_time_ns(copy / "node_modules/zyq-gone");
  home.write("p/.npm-stage-Ab12Cd/undo-journal.json",
             nlohmann::json{{"modules", {modules->device, modules->inode}},
                            {"packages", {{{"path", "node_modules/zyq-gone"},
                                           {"live", {reused->device, reused->inode}},
                                           {"live_born", *born - 1'000'000'000},
                                           {"copy", {kept->device, kept->inode}},
                                           {"copy_born", *kept_born}}}},
                            {"files", {{"package.json", nullptr},
                                       {"package-lock.json", nullptr},
                                       {"npm-shrinkwrap.json", nullptr},
                                       {"node_modules/.package-lock.json", {{"sha256", folder_tools::sha256_text(lock)}}}}}}
                 .dump());

  EXPECT_TRUE(settle_npm_undo_copies(profile));

  EXPECT_TRUE(fs::is_directory(profile / "node_modules/zyq-gone"));
  EXPECT_TRUE(fs::exists(profile / "node_modules/zyq-gone/package.json"));
  EXPECT_EQ(home.read("p/node_modules/.package-lock.json"), lock);
  EXPECT_FALSE(fs::exists(copy));
}

// npm removed a package's program link and made one of its own: the
// put-back makes the first again with its target and removes the second;
// a link the user made before the run stays.
TEST(NpmUndoPutBack, TheBinLinksComeBackAsTheyWere) {
  test::TempHome home;
  const fs::path profile = home.root() / "p";
  const fs::path bin = profile / "node_modules" / ".bin";
  home.write("p/package.json", R"({"name":"profile","private":true})");
  home.write("p/node_modules/zyq-tool/package.json", R"({"name":"zyq-tool","version":"1.0.0"})");
  home.write("p/node_modules/zyq-tool/cli.js", "#!/usr/bin/env node\n");
  fs::create_directories(bin);
  fs::create_symlink("../zyq-tool/cli.js", bin / "zyq-tool");
  fs::create_symlink("../zyq-tool/cli.js", bin / "users-own");
  auto undo = NpmUndoCopy::keep(profile);
  ASSERT_TRUE(undo) << format_updater_error(undo.error());
  fs::remove(bin / "zyq-tool");
  fs::create_symlink("../zyq-new/cli.js", bin / "zyq-new");

  ASSERT_TRUE(undo->put_back());

  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(bin / "zyq-tool")));
  EXPECT_EQ(fs::read_symlink(bin / "zyq-tool"), fs::path("../zyq-tool/cli.js"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin / "zyq-new")));
  EXPECT_EQ(fs::read_symlink(bin / "users-own"), fs::path("../zyq-tool/cli.js"));
}

// npm retired a plugin folder under its hidden name and had begun deleting
// it when the run was stopped: what is left of it stays aside and the
// copy's folder comes back whole. A retired folder that is whole comes back
// itself, with what was written into it meanwhile.
TEST(NpmUndoPutBack, ARetiredFolderComesBackOnlyWhole) {
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "half deleted");
    test::TempHome home;
    const fs::path profile = home.root() / "p";
    const fs::path plugin = profile / "node_modules" / "zyq-hand";
    home.write("p/package.json", R"({"name":"profile","private":true})");
    home.write("p/node_modules/zyq-hand/package.json", R"({"name":"zyq-hand","version":"0.3.0"})");
    home.write("p/node_modules/zyq-hand/index.js", "module.exports = 'hand';\n");
    home.write("p/node_modules/zyq-hand/cache/data.json", "{}");
    auto undo = NpmUndoCopy::keep(profile);
    ASSERT_TRUE(undo) << format_updater_error(undo.error());
    const fs::path retired = profile / "node_modules" / ".zyq-hand-Ab12Cd34";
    fs::rename(plugin, retired);
    home.write("p/node_modules/.zyq-hand-Ab12Cd34/cache/later.json", "{}");
    if (!whole) {
      fs::remove(retired / "package.json");
      fs::remove(retired / "index.js");
    }

    ASSERT_TRUE(undo->put_back());

    EXPECT_EQ(home.read("p/node_modules/zyq-hand/package.json"), R"({"name":"zyq-hand","version":"0.3.0"})");
    EXPECT_EQ(home.read("p/node_modules/zyq-hand/index.js"), "module.exports = 'hand';\n");
    EXPECT_EQ(fs::exists(plugin / "cache" / "later.json"), whole);
    EXPECT_FALSE(fs::exists(retired));
  }
}

}  // namespace
}  // namespace zyq::settling
