// The web folder and node lookups. They run inside the test's namespaces,
// where /opt is an empty folder of the test's own.
#include "runtime/web_locations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;

// Writes an empty relative/apps/cli/lib/bin.js, which is enough for the lookups to accept relative
// as a web folder.
void make_web(const TempHome& home, const std::string& relative) { home.write(relative + "/apps/cli/lib/bin.js", ""); }

TEST(WebLocations, TheEnvironmentVariableComesFirstAndIsNotRemembered) {
  TempHome home;
  make_web(home, "web");
  make_web(home, "home/Quillora_Harness");
  ScopedEnv web("ZYQ_WEB_DIR", home.path("web").string());
  // The variable's folder wins over the home candidate, and no web-dir file is written for it.
  EXPECT_EQ(find_web_dir(home.home()), home.path("web").string());
  EXPECT_FALSE(fs::exists(home.path("home/.zyq/web-dir")));
  // Without a home folder nothing else is tried.
  EXPECT_EQ(find_web_dir(std::nullopt), home.path("web").string());
}

TEST(WebLocations, TheRememberedFolderIsTrimmedAndLeftAsItIs) {
  TempHome home;
  make_web(home, "remembered");
  make_web(home, "home/Quillora_Harness");
  // The variable points at a folder without apps/cli, so it is passed over and the remembered
  // folder is used.
  ScopedEnv web("ZYQ_WEB_DIR", home.path("no-cli-here").string());
  const std::string text = home.path("remembered").string() + "\n  ";
  home.write("home/.zyq/web-dir", text);
  EXPECT_EQ(find_web_dir(home.home()), home.path("remembered").string());
  // The remembered file keeps its newline and blanks; the search does not rewrite it.
  EXPECT_EQ(home.read("home/.zyq/web-dir"), text);
}

TEST(WebLocations, AnUnreadableRememberedFileEndsTheSearch) {
  TempHome home;
  make_web(home, "home/Quillora_Harness");
  ScopedEnv web("ZYQ_WEB_DIR", std::nullopt);
  home.write("home/.zyq/web-dir", "\xff\xfe/some/where");
  // A remembered file whose text cannot be used ends the search with no result, even though a home
  // candidate exists.
  EXPECT_EQ(find_web_dir(home.home()), std::nullopt);
}

// An empty, blank, relative or stale remembered text is passed over, and
// the folder found under the home folder is remembered for the next start.
TEST(WebLocations, TheHomeCandidatesInOrder) {
  for (const std::string remembered : {"", "  \n", "relative/web", "/stale/web"}) {
    TempHome home;
    // Both home candidates exist; the first is chosen over the one named with (x86).
    make_web(home, "home/Program Files/Quillora Harness");
    make_web(home, "home/Program Files (x86)/Quillora Harness");
    ScopedEnv web("ZYQ_WEB_DIR", std::nullopt);
    home.write("home/.zyq/web-dir", remembered);
    const std::string expected = home.path("home/Program Files/Quillora Harness").string();
    EXPECT_EQ(find_web_dir(home.home()), expected) << remembered;
    // The found folder is written back as the remembered text, replacing the empty, blank,
    // relative or stale entry.
    EXPECT_EQ(home.read("home/.zyq/web-dir"), expected);
    // The next search ends at the remembered folder.
    make_web(home, "home/Quillora_Harness");
    // A candidate that would come earlier now exists, yet the remembered folder is still returned.
    EXPECT_EQ(find_web_dir(home.home()), expected);
  }
}

TEST(WebLocations, TheSystemWideInstallationIsRememberedLiterally) {
  TempHome home;
  ScopedEnv web("ZYQ_WEB_DIR", std::nullopt);
  EXPECT_EQ(find_web_dir(home.home()), std::nullopt);
  // A folder with only apps/cli, and no bin.js, is enough to be found.
  fs::create_directories("/opt/Quillora_Harness/apps/cli");
  // Makes sure home/.zyq exists before the search writes web-dir into it.
  home.write("home/.zyq/keep", "");
  EXPECT_EQ(find_web_dir(home.home()), "/opt/Quillora_Harness");
  EXPECT_EQ(home.read("home/.zyq/web-dir"), "/opt/Quillora_Harness");
  // Removed so later tests see /opt empty again.
  fs::remove_all("/opt/Quillora_Harness");
}

TEST(WebLocations, NodeFromTheVariableThenTheGreatestVersionFolder) {
  TempHome home;
  const std::string versions = "home/.plovantix/binaries/node/versions/";
  for (const std::string version : {"20.11.1", "22.9.0", "22.12.0", "v22.1.0"}) {
    home.write(versions + version + "/bin/node", "");
  }
  ScopedEnv path("PATH", home.path("path-a").string());
  home.write("path-a/node", "");

  {
    ScopedEnv node("ZYQ_NODE_PATH", home.path("custom/node").string());
    // A path that does not exist is passed over.
    EXPECT_EQ(find_node_exe(home.home()), home.path(versions + "22.9.0/bin/node").string());
    home.write("custom/node", "");
    EXPECT_EQ(find_node_exe(home.home()), home.path("custom/node").string());
  }
  ScopedEnv node("ZYQ_NODE_PATH", std::nullopt);
  // Byte order puts 22.9.0 last; without its node, 22.12.0 is not tried.
  fs::remove(home.path(versions + "22.9.0/bin/node"));
  // With 22.9.0 empty, the search falls through to PATH rather than trying 22.12.0.
  EXPECT_EQ(find_node_exe(home.home()), home.path("path-a/node").string());

  auto dirs = node_version_dirs(home.path(versions));
  std::sort(dirs.begin(), dirs.end());
  // Only 22.12.0 and 22.9.0 are listed; 20.11.1 and v22.1.0 are left out.
  EXPECT_EQ(dirs, (std::vector<fs::path>{home.path(versions + "22.12.0"), home.path(versions + "22.9.0")}));
}

TEST(WebLocations, NodeOnPathThenTheFixedPlaces) {
  TempHome home;
  ScopedEnv node("ZYQ_NODE_PATH", std::nullopt);
  home.write("home/.zyq/node", "");
  home.write("b/node", "");
  // Empty and relative entries would mean the working folder: never used.
  const fs::path working = fs::current_path();
  // The working folder is home/.zyq, which holds a node, so choosing it would show up as a wrong
  // result.
  fs::current_path(home.path("home/.zyq"));
  {
    // "::.:" gives two empty entries and ".", and all are skipped. a has no node, so b's node is
    // returned.
    ScopedEnv path("PATH", "::.:" + home.path("a").string() + ":" + home.path("b").string());
    EXPECT_EQ(find_node_exe(home.home()), home.path("b/node").string());
  }
  fs::current_path(working);
  ScopedEnv path("PATH", home.path("a").string());
  fs::create_directories("/opt/nodejs/bin");
  { std::ofstream("/opt/nodejs/bin/node") << ""; }
  // With no node on PATH, /opt/nodejs/bin/node is used.
  EXPECT_EQ(find_node_exe(home.home()), "/opt/nodejs/bin/node");
  fs::remove_all("/opt/nodejs");
  // Without a home folder, the fixed places are tried in order, /usr/local/bin then /usr/bin, and
  // then the bare name "node".
  EXPECT_EQ(find_node_exe(std::nullopt), fs::exists("/usr/local/bin/node") ? "/usr/local/bin/node"
                                         : fs::exists("/usr/bin/node")     ? "/usr/bin/node"
                                                                           : "node");
}

TEST(WebLocations, TheWebProfileFolder) {
  EXPECT_EQ(profile_web_dir(fs::path("/home/u")), fs::path("/home/u/.zyq/profiles/web"));
  // Without a home folder, the result is the same relative path, with no root.
  EXPECT_EQ(profile_web_dir(std::nullopt), fs::path(".zyq/profiles/web"));
}

}  // namespace
}  // namespace zyq::runtime
