/*
 * Sets up real npm packages for the install-run tests. It publishes a small set into a local
 * registry: a good package in two versions, a broken one whose second version fails in preinstall,
 * a scoped package, and a slow one whose install script waits. It can also build a profile folder
 * with the older good and broken versions already installed, and replace a folder tree with a copy
 * of another.
 */
#include "bundles/bundle_packages.h"

#include <fstream>
#include <stdexcept>

#include "platform/child_process.h"

namespace zyq::bundles_test {
namespace {

namespace fs = std::filesystem;

// Writes name@version under scratch with a package.json and an index.js exporting "name version",
// then publishes that folder. scripts is spliced into the JSON unchanged, so it must be empty or
// start with a comma.
void publish(const test::LocalNpmRegistry& registry, const fs::path& scratch, const std::string& name,
             const std::string& version, const std::string& scripts = "") {
  const fs::path folder = scratch / (name + "@" + version);
  fs::create_directories(folder);
  std::ofstream(folder / "package.json") << R"({"name":")" << name << R"(","version":")" << version
                                          << R"(","main":"index.js")" << scripts << "}";
  std::ofstream(folder / "index.js") << "module.exports = '" << name << " " << version << "';\n";
  registry.publish(folder);
}

}  // namespace

void publish_bundle_packages(const test::LocalNpmRegistry& registry, const fs::path& scratch) {
  publish(registry, scratch, "zyq-good", "1.0.0");
  publish(registry, scratch, "zyq-good", "1.1.0");
  publish(registry, scratch, "zyq-broken", "1.0.0");
  publish(registry, scratch, "zyq-broken", "1.1.0", R"(,"scripts":{"preinstall":"exit 1"})");
  publish(registry, scratch, "@zyq-test/other", "2.0.0");
  publish(registry, scratch, "zyq-slow", "1.0.0",
          R"(,"scripts":{"install":"node -e \"setTimeout(() => {}, 1500)\""})");
}

void make_profile_before(const test::LocalNpmRegistry& registry, const fs::path& profile) {
  fs::remove_all(profile);
  fs::create_directories(profile);
  std::ofstream(profile / "package.json")
      << R"({"name":"profile","version":"1.0.0","private":true,"zyq":{"version":"2.0.0"}})";
  auto installed = platform::run_captured({"npm", "install", "--prefix", profile.string(), "--registry",
                                           registry.url(), "zyq-good@1.0.0", "zyq-broken@1.0.0"},
                                          std::chrono::seconds(120));
  if (!installed || !installed->status.succeeded()) {
    throw std::runtime_error("npm install of the profile failed: " +
                             (installed ? installed->err : installed.error().message()));
  }
}

// Deletes the destination first so nothing stale survives, and makes sure its parent exists.
// Symlinks are copied as links, not followed.
void copy_tree_over(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::create_directories(to.parent_path());
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace zyq::bundles_test
