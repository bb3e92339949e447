// What npm's cache shows of a package folder, with real npm filling its
// cache from a registry (verdaccio) on 127.0.0.1: a folder is npm's
// extraction only where every file in it begins the file at its place in a
// cached tarball of its name whose content matches its integrity.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "npm/npm_cache_folder.h"
#include "platform/child_process.h"
#include "settling/npm_cached_packages.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::npm_runs {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Each test gets a fresh TempHome, a registry stored inside it, and environment settings that
// point real npm at that registry for as long as the fixture lives.
class NpmCachedPackages : public testing::Test {
 protected:
  // The registry's folder is taken from home_, which works only because home_ is declared first
  // and so is built first.
  NpmCachedPackages() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      // Each ScopedEnv sits behind a unique_ptr so the vector can grow without moving one, and all
      // are undone when the fixture ends.
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
  }

  // Every package is published once, at version 1.0.0, and a file name may carry subfolders, as
  // "lib/data.txt" does.
  void publish(const std::string& name, const std::map<std::string, std::string>& files) {
    const std::string folder = "packages/" + name;
    home_.write(folder + "/package.json", Json{{"name", name}, {"version", "1.0.0"}}.dump());
    for (const auto& [file, content] : files) home_.write(folder + "/" + file, content);
    registry_.publish(home_.path(folder));
  }

  // Installs the packages with real npm into a folder of its own.
  void npm_install(const std::vector<std::string>& packages) {
    // A private package.json makes npm install into "installed" itself, not into a folder above
    // it, and each call writes it again.
    home_.write("installed/package.json", R"({"name":"installed","private":true})");
    std::vector<std::string> arguments = {"install"};
    arguments.insert(arguments.end(), packages.begin(), packages.end());
    // The explicit --registry sends every fetch to the local registry, and the two flags keep npm
    // from making extra requests after the install.
    arguments.insert(arguments.end(), {"--no-audit", "--no-fund", "--registry", registry_.url()});
    const auto ran = platform::run_child({.program = "npm",
                                          .lookup = platform::ProgramLookup::SearchPath,
                                          .arguments = arguments,
                                          .working_dir = home_.path("installed"),
                                          .time_limit = std::chrono::seconds(120)});
    // A fatal failure here ends only this helper, and the message shows npm's stderr or says that
    // the process never started.
    ASSERT_TRUE(ran && ran->status.succeeded()) << (ran ? ran->err : "npm did not start");
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(NpmCachedPackages, AFolderIsNpmsOnlyWhereACachedTarballOfItsNameHoldsEveryFile) {
  // Twenty thousand bytes leave room to cut the file to 7000 bytes and still have a strict prefix
  // of the cached copy.
  const std::string data(20000, 'd');
  publish("zyq-cached", {{"index.js", "module.exports = 'cached';\n"}, {"lib/data.txt", data}});
  publish("@zyq/scoped", {{"index.js", "module.exports = 'scoped';\n"}});
  npm_install({"zyq-cached", "@zyq/scoped"});

  const auto cache = npm::npm_cache_folder(home_.path("profile"));
  ASSERT_TRUE(cache);
  // The cache is expected under the registry's folder, not the profile's, so the lookup must land
  // where the installs actually wrote.
  EXPECT_EQ(*cache, home_.root() / "registry" / "npm-cache" / "_cacache");
  const settling::CacheIndex index = settling::read_cache_index(*cache);
  EXPECT_FALSE(settling::cached_tarballs_of(index, "zyq-cached").empty());
  EXPECT_FALSE(settling::cached_tarballs_of(index, "@zyq/scoped").empty());
  // A name that was never published has no cached tarballs at all.
  EXPECT_TRUE(settling::cached_tarballs_of(index, "zyq-other").empty());

  const fs::path installed = home_.path("installed/node_modules/zyq-cached");
  struct Case {
    std::string name;
    // What is done to a copy of the folder npm extracted.
    std::function<void(const fs::path& folder)> change;
    // npms is the expected answer, and package names the tarballs the folder is judged against; it
    // defaults to the name the folder was installed under.
    bool npms;
    std::string package = "zyq-cached";
  };
  const std::vector<Case> cases = {
      {"as npm extracted it", [](const fs::path&) {}, true},
      {"a file cut short and one not yet written",
       [](const fs::path& folder) {
         // Seven thousand of the 20000 bytes is still how the cached file begins, and a missing
         // index.js counts as not written yet, so the folder still counts as npm's.
         fs::resize_file(folder / "lib/data.txt", 7000);
         fs::remove(folder / "index.js");
       },
       true},
      {"only folders",
       [](const fs::path& folder) {
         fs::remove_all(folder);
         // Folders that hold no files contradict no tarball, even "deeper", which no tarball
         // contains.
         fs::create_directories(folder / "lib" / "deeper");
       },
       true},
      {"a file added after extraction", [](const fs::path& folder) { std::ofstream(folder / "built.txt") << "ok"; },
       false},
      {"a file of other bytes",
       [](const fs::path& folder) { std::ofstream(folder / "index.js") << "module.exports = 'CACHED';\n"; }, false},
      {"a link", [](const fs::path& folder) { fs::create_symlink("index.js", folder / "main.js"); }, false},
      {"a nested package and its .bin link",
       [](const fs::path& folder) {
         fs::create_directories(folder / "node_modules/.bin");
         fs::create_directories(folder / "node_modules/@zyq/inner");
         std::ofstream(folder / "node_modules/@zyq/inner/index.js") << "judged on its own";
         // A nested package and the .bin link to it are judged on their own and not as part of the
         // folder, so this folder stays npm's.
         fs::create_symlink("../@zyq/inner/index.js", folder / "node_modules/.bin/inner");
       },
       true},
      {"a file in its node_modules",
       [](const fs::path& folder) {
         fs::create_directories(folder / "node_modules");
         // A plain file directly under node_modules, outside any package folder, belongs to no
         // tarball, so the folder is not npm's.
         std::ofstream(folder / "node_modules/notes.txt") << "the user's";
       },
       false},
      {"under another name", [](const fs::path&) {}, false, "zyq-other"},
      {"under the name of another cached package", [](const fs::path&) {}, false, "@zyq/scoped"},
  };
  // Each case works on its own copy under judged/<case name>, so one change never reaches another
  // case, and the case name has to be usable as a folder name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = home_.path("judged/" + c.name);
    fs::create_directories(folder.parent_path());
    fs::copy(installed, folder, fs::copy_options::recursive);
    c.change(folder);
    // The tarballs come from c.package, so the last two cases judge an untouched copy against the
    // tarballs of another name, or against none at all.
    EXPECT_EQ(settling::holds_only_extracted(folder, settling::cached_tarballs_of(index, c.package)), c.npms);
  }
  // The scoped package's own installed folder is shown by its own tarball.
  EXPECT_TRUE(settling::holds_only_extracted(home_.path("installed/node_modules/@zyq/scoped"), settling::cached_tarballs_of(index, "@zyq/scoped")));

  // A tarball whose content does not match its integrity shows nothing.
  const std::vector<settling::CachedTarball> tarballs = settling::cached_tarballs_of(index, "zyq-cached");
  // This comes last because it spoils the cached content that every earlier check relied on.
  for (const settling::CachedTarball& tarball : tarballs) {
    // Owner write is added first so that the append can open the content file.
    fs::permissions(tarball.content, fs::perms::owner_write, fs::perm_options::add);
    // One extra byte is enough to make the content stop matching its integrity.
    std::ofstream(tarball.content, std::ios::app) << "x";
  }
  // The installed folder itself is unchanged, yet it no longer counts as npm's.
  EXPECT_FALSE(settling::holds_only_extracted(installed, tarballs));
}

// A tarball address is read as <name>/-/<base>-<version>.tgz, where a scoped name's base is the
// part after its slash; "%2f" stands for that slash, and any leading path segments and the query
// are ignored.
TEST(NpmCachedTarballs, TheNameComesFromAnAddressAsRegistriesLayItOut) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://127.0.0.1:4873/zyq-a/-/zyq-a-1.0.0.tgz", "zyq-a"},
      {"http://127.0.0.1:4873/@zyq/inner/-/inner-2.1.0.tgz", "@zyq/inner"},
      {"http://127.0.0.1:4873/@zyq%2finner/-/inner-2.1.0.tgz", "@zyq/inner"},
      {"http://127.0.0.1:4873/mirror/zyq-a/-/zyq-a-1.0.0.tgz?token=1", "zyq-a"},
      {"http://127.0.0.1:4873/zyq-a/-/zyq-b-1.0.0.tgz", std::nullopt},
      {"http://127.0.0.1:4873/zyq-a", std::nullopt},
      {"http://127.0.0.1:4873/zyq-a/-/zyq-a-1.0.0.zip", std::nullopt},
  };
  // The base must match the name and the address must end in .tgz, so the last three addresses
  // give no name.
  for (const auto& [address, name] : cases) EXPECT_EQ(settling::tarball_package_name(address), name) << address;
  const std::vector<std::pair<std::string, std::optional<std::string>>> records = {
      {"http://127.0.0.1:4873/zyq-a", "zyq-a"},
      {"http://127.0.0.1:4873/@zyq%2finner", "@zyq/inner"},
      {"http://127.0.0.1:4873/mirror/@zyq%2Finner", "@zyq/inner"},
      {"http://127.0.0.1:4873/", std::nullopt},
      {"http://127.0.0.1:4873/@zyq", std::nullopt},
  };
  // A record address names the package by its last segment, or by scope plus name, in either case
  // of the escaped slash; a bare host or a bare scope gives no name.
  for (const auto& [address, name] : records) EXPECT_EQ(settling::record_package_name(address), name) << address;
}

// An alias's folder holds the package its package.json names, and a bundled
// package comes inside the tarball of the package that bundles it: npm's
// cache shows both for npm's by that tarball, and nothing else it holds.
TEST_F(NpmCachedPackages, AnAliasAndABundledPackageAreShownByTheTarballTheyCameIn) {
  publish("zyq-real", {{"index.js", "module.exports = 'real';\n"}});
  // zyq-bundling is written by hand with its own node_modules/zyq-inner and lists it in
  // bundleDependencies, so zyq-inner exists only inside zyq-bundling's tarball and is never
  // published alone.
  home_.write("packages/zyq-bundling/package.json",
              Json{{"name", "zyq-bundling"},
                   {"version", "1.0.0"},
                   {"dependencies", {{"zyq-inner", "1.0.0"}}},
                   {"bundleDependencies", {"zyq-inner"}}}
                  .dump());
  home_.write("packages/zyq-bundling/index.js", "module.exports = require('zyq-inner');\n");
  home_.write("packages/zyq-bundling/node_modules/zyq-inner/package.json",
              Json{{"name", "zyq-inner"}, {"version", "1.0.0"}}.dump());
  home_.write("packages/zyq-bundling/node_modules/zyq-inner/index.js", "module.exports = 'inner';\n");
  registry_.publish(home_.path("packages/zyq-bundling"));
  // The alias spec installs zyq-real under the folder name zyq-alias.
  npm_install({"zyq-alias@npm:zyq-real@1.0.0", "zyq-bundling"});
  // This checks that npm really laid out the bundled copy before anything is judged.
  ASSERT_EQ(home_.read("installed/node_modules/zyq-bundling/node_modules/zyq-inner/index.js"), "module.exports = 'inner';\n");

  const auto cache = npm::npm_cache_folder(home_.path("profile"));
  ASSERT_TRUE(cache);
  const settling::CacheIndex index = settling::read_cache_index(*cache);
  struct Case {
    std::string name;
    std::string path;
    std::function<void(const fs::path& folder)> change;
    bool npms;
  };
  // Paths are relative to the root that shown_extracted is given.
  const std::string alias = "node_modules/zyq-alias";
  const std::string inner = "node_modules/zyq-bundling/node_modules/zyq-inner";
  const std::vector<Case> cases = {
      {"the alias as npm extracted it", alias, [](const fs::path&) {}, true},
      {"the alias with a file of other bytes", alias,
       [](const fs::path& folder) { std::ofstream(folder / "index.js") << "module.exports = 'REAL';\n"; }, false},
      {"the bundled package as npm extracted it", inner, [](const fs::path&) {}, true},
      {"the bundled package cut short", inner, [](const fs::path& folder) { fs::resize_file(folder / "index.js", 3); },
       true},
      {"the bundled package with a file added", inner,
       [](const fs::path& folder) { std::ofstream(folder / "notes.txt") << "the user's"; }, false},
      {"the bundled package copied to the top", "node_modules/zyq-inner",
       [](const fs::path& folder) {
         // The top-level copy is named zyq-inner, but no tarball of that name was ever cached,
         // since zyq-inner only arrived inside zyq-bundling.
         fs::copy(folder.parent_path() / "zyq-bundling/node_modules/zyq-inner", folder, fs::copy_options::recursive);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = home_.path("judged/" + c.name);
    fs::create_directories(root);
    // The whole node_modules is copied, not just the judged folder, so the parent package and
    // every package.json sit as npm left them.
    fs::copy(home_.path("installed/node_modules"), root / "node_modules", fs::copy_options::recursive);
    c.change(root / c.path);
    EXPECT_EQ(settling::shown_extracted(index, root, c.path), c.npms);
  }
}

}  // namespace
}  // namespace zyq::npm_runs
