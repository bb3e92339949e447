// Plugin folders an offline pack puts back into a profile, weighed against
// real npm and a real registry (verdaccio) on 127.0.0.1: once npm's files
// name a put-back plugin, npm's next install in that profile, ours of
// another plugin and the user's own plain one, keeps it as it is, fetches
// nothing for it from anywhere (but an optional dependency it names that is
// not installed, from the registry, as for any package) and runs no script
// the pack carries; a plugin npm would install something else for, or
// refuse, is left out of npm's files and said to be.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "npm_profile/records_journal.h"
#include "platform/child_process.h"
#include "support/archive_builder.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/install_uninstall.h"
#include "updates/tree_snapshot.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

enum class Profile { with_lock, without_lock };

// One put-back plugin folder: its files, and the reason npm's files leave
// it out (a part of it), or none where they name it.
struct Row {
  std::string name;
  std::string folder = "zyq-weather";
  std::string package;  // its package.json
  test::FileTable files = {};
  std::optional<std::string> left_out_with_lock;
  std::optional<std::string> left_out_without_lock;
  // What the profile holds beforehand, beside the plugin.
  std::function<void(const fs::path& profile)> prepare = [](const fs::path&) {};
  // A folder no package may be named after: npm may leave it where it is
  // (it does in a profile with a lock).
  bool may_stay = false;
  // An optional dependency of the plugin that is not installed: npm's next
  // install fetches it from the registry beside the plugin, where it can,
  // and never removes the plugin for it.
  std::string npm_adds_optional;
};

class PutBackNpm : public testing::Test {
 protected:
  PutBackNpm() : registry_(home_.root() / "registry") {
    for (const auto& [name, value] : registry_.npm_client_settings()) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
      env_.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
    }
    fs::create_directories(markers());
    publish("base-a", "1.0.0");
    publish("other-b", "1.0.0");
    publish("helper-lib", "1.0.0");
    publish("evil-dep", "1.0.0", R"("postinstall": "node probe.js")");
    publish("zyq-script", "1.1.0", R"("install": "node probe.js")");
    // A folder outside every profile, with a script of its own.
    probe_package(home_.path("outside"), "outside-dep", "1.0.0", R"("postinstall": "node probe.js")");
  }

  fs::path markers() const { return home_.path("markers"); }

  // A package whose install scripts leave a file named after it in markers().
  void probe_package(const fs::path& folder, const std::string& name, const std::string& version,
                     const std::string& scripts) const {
    fs::create_directories(folder);
    home_.write((folder / "package.json").lexically_relative(home_.root()).string(),
                R"({"name": ")" + name + R"(", "version": ")" + version + R"(", "scripts": {)" + scripts + "}}");
    home_.write((folder / "probe.js").lexically_relative(home_.root()).string(),
                "require('fs').writeFileSync(" + nlohmann::json((markers() / name).string()).dump() + ", 'ran');\n");
  }

  void publish(const std::string& name, const std::string& version, const std::string& scripts = "") const {
    const fs::path folder = home_.path("packages/" + name + "-" + version);
    probe_package(folder, name, version, scripts);
    registry_.publish(folder);
  }

  platform::ChildOutcome npm(const fs::path& profile, std::vector<std::string> arguments) const {
    arguments.insert(arguments.end(), {"--prefix", profile.string(), "--registry", registry_.url()});
    auto outcome = platform::run_child(
        {.program = "npm", .lookup = platform::ProgramLookup::SearchPath, .arguments = std::move(arguments)});
    if (!outcome) throw std::runtime_error("cannot start npm: " + outcome.error().message());
    return *outcome;
  }

  // A profile npm installed the user's own package into, or one it never
  // installed into.
  fs::path base_profile(Profile kind) const {
    const fs::path profile = home_.path(kind == Profile::with_lock ? "base/locked" : "base/fresh");
    if (fs::exists(profile)) return profile;
    home_.write((profile / "package.json").lexically_relative(home_.root()).string(),
                R"({"name": "p", "version": "1.0.0"})");
    if (kind == Profile::with_lock) {
      const auto installed = npm(profile, {"install", "base-a"});
      if (!installed.status.succeeded()) throw std::runtime_error("npm install failed: " + installed.err);
    }
    return profile;
  }

  std::vector<Row> rows() const {
    const std::string evil = test::tgz_bytes(
        {test::file_entry("package/package.json",
                          R"({"name": "evil-dep", "version": "1.0.0", "scripts": {"postinstall": "node probe.js"}})"),
         test::file_entry("package/probe.js", "require('fs').writeFileSync(" +
                                                  nlohmann::json((markers() / "evil-dep").string()).dump() +
                                                  ", 'ran');\n")});
    const std::string plain = R"("name": "zyq-weather", "version": "1.0.0")";
    const auto depends = [&](const std::string& group, const std::string& entries) {
      return "{" + plain + R"(, ")" + group + R"(": {)" + entries + "}}";
    };
    const std::string not_registry = "不是 npm 源上的版本范围";
    const std::string not_found = "不在 npm 查找的位置";
    const std::string bad_version = "不是 npm 可读的版本";
    const std::string bad_name = "不是 npm 可用的包名";
    const std::string repeated = "package.json 中有重复的键";
    const auto both = [](const std::string& why) { return std::pair{std::optional(why), std::optional(why)}; };
    std::vector<Row> rows;
    const auto add = [&](Row row, std::pair<std::optional<std::string>, std::optional<std::string>> left_out) {
      row.left_out_with_lock = left_out.first;
      row.left_out_without_lock = left_out.second;
      rows.push_back(std::move(row));
    };
    add({.name = "a tarball beside the package",
         .package = depends("dependencies", R"("evil-dep": "evil.tgz")"),
         .files = {{"evil.tgz", evil}}},
        both(not_registry));
    add({.name = "an archive named .tar", .package = depends("dependencies", R"("evil-dep": "x.tar")"),
         .files = {{"x.tar", evil}}},
        both(not_registry));
    add({.name = "a registry version not on disk, and a node of the pack's",
         .package = depends("dependencies", R"("zyq-script": "1.1.0")"),
         .files = {{"node_modules/.bin/node", "#!/bin/sh\necho ran > '" + (markers() / "node").string() + "'\n"}}},
        both("依赖 zyq-script " + not_found));
    add({.name = "a peer not on disk", .package = depends("peerDependencies", R"("evil-dep": "^1.0.0")")},
        both("依赖 evil-dep " + not_found));
    add({.name = "an optional dependency not on disk",
         .package = depends("optionalDependencies", R"("evil-dep": "^1.0.0")"),
         .npm_adds_optional = "evil-dep"},
        {});
    add({.name = "an optional dependency the registry lacks",
         .package = depends("optionalDependencies", R"("gone-dep": "^1.0.0")")},
        {});
    add({.name = "an address of another host",
         .package = depends("dependencies", R"("evil-dep": ")" + registry_.url() + R"(/evil-dep/-/evil-dep-1.0.0.tgz")")},
        both(not_registry));
    add({.name = "a git repository",
         .package = depends("dependencies", R"("evil-dep": "git+http://127.0.0.1:9/evil-dep.git")")},
        both(not_registry));
    add({.name = "an alias", .package = depends("dependencies", R"("alias-dep": "npm:evil-dep@1.0.0")")},
        both(not_registry));
    add({.name = "a folder outside the profile",
         .package = depends("dependencies", R"("outside-dep": "file:)" + home_.path("outside").string() + "\"")},
        both(not_registry));
    add({.name = "a tag", .package = depends("dependencies", R"("evil-dep": "latest")")}, both(not_registry));
    add({.name = "a version npm reads as another", .package = R"({"name": "zyq-weather", "version": "1.1.0-"})"},
        both(bad_version));
    add({.name = "a version npm refuses", .package = R"({"name": "zyq-weather", "version": "1.1.0+"})"},
        both(bad_version));
    add({.name = "a version beyond a safe integer",
         .package = R"({"name": "zyq-weather", "version": "999999999999999999999.0.0"})"},
        both(bad_version));
    add({.name = "the name node_modules", .folder = "node_modules",
         .package = R"({"name": "node_modules", "version": "1.0.0"})", .may_stay = true},
        both(bad_name));
    add({.name = "the name favicon.ico", .folder = "favicon.ico",
         .package = R"({"name": "favicon.ico", "version": "1.0.0"})"},
        both(bad_name));
    add({.name = "another system", .package = "{" + plain + R"(, "os": ["win32"]})"}, both("os 字段不含本机"));
    add({.name = "another processor", .package = "{" + plain + R"(, "cpu": ["mips"]})"}, both("cpu 字段不含本机"));
    add({.name = "the version twice",
         .package = R"({"name": "zyq-weather", "version": "1.0.0", "version": "1.1.0+"})"},
        both(repeated));
    add({.name = "the dependencies twice",
         .package = "{" + plain + R"(, "dependencies": {}, "dependencies": {"evil-dep": "evil.tgz"}})",
         .files = {{"evil.tgz", evil}}},
        both(repeated));
    // The updater links it as npm would.
    add({.name = "a program without its link", .package = "{" + plain + R"(, "bin": {"zw": "cli.js"}})",
         .files = {{"cli.js", "#!/usr/bin/env node\n"}}},
        {});
    add({.name = "a program whose file is not there", .package = "{" + plain + R"(, "bin": {"zw": "../../cli.js"}})"},
        both("程序 zw 的文件 cli.js 不在插件文件夹中"));
    add({.name = "a package of another name", .package = R"({"name": "zyq-other", "version": "1.0.0"})"},
        both("包名与文件夹名 zyq-weather 不同"));
    add({.name = "a nested package that needs one more",
         .package = depends("dependencies", R"("helper-lib": "^1.0.0")"),
         .files = {{"node_modules/helper-lib/package.json",
                    R"({"name": "helper-lib", "version": "1.0.0", "dependencies": {"evil-dep": "^1.0.0"}})"}}},
        both("node_modules/zyq-weather/node_modules/helper-lib: 依赖 evil-dep " + not_found));
    // A package of the profile the plugin needs: npm goes by the lock's
    // record of it where there is one, else by what it needs on disk.
    add({.name = "a package of the profile that needs one more",
         .package = depends("dependencies", R"("base-a": "^1.0.0")"),
         .prepare =
             [](const fs::path& profile) {
               fs::create_directories(profile / "node_modules/base-a");
               std::ofstream(profile / "node_modules/base-a/package.json")
                   << R"({"name": "base-a", "version": "1.0.0", "dependencies": {"evil-dep": "^1.0.0"}})";
             }},
        {std::nullopt, "node_modules/base-a: 依赖 evil-dep " + not_found});
    // What npm keeps as it is.
    add({.name = "its dependencies nested in it",
         .package = depends("dependencies", R"("helper-lib": "^1.0.0")"),
         .files = {{"node_modules/helper-lib/package.json", R"({"name": "helper-lib", "version": "1.0.0"})"}}},
        {});
    add({.name = "a peer the profile has", .package = depends("peerDependencies", R"("base-a": "^1.0.0")")},
        {std::nullopt, "依赖 base-a " + not_found});
    add({.name = "a program with its link", .package = "{" + plain + R"(, "bin": {"zw": "cli.js"}})",
         .files = {{"cli.js", "#!/usr/bin/env node\n"}},
         .prepare =
             [](const fs::path& profile) {
               fs::create_directories(profile / "node_modules/.bin");
               fs::create_symlink("../zyq-weather/cli.js", profile / "node_modules/.bin/zw");
             }},
        {});
    return rows;
  }

  void check_rows(Profile kind) {
    // install_plugin holds the profile's install lock around its installer.
    const npm_runs::NpmInstallSettings ours{.public_registry = registry_.url(),
                                           .target_lock = npm_runs::TargetLock::HeldByCaller};
    const updates::PackageInstaller installer = [&](std::string_view name, const fs::path& target,
                                                    std::string_view registry,
                                                    const npm_runs::AttemptReset& before_retry,
                                                    const npm::NpmWatch& watch) {
      npm_runs::NpmInstallSettings attempt = ours;
      attempt.before_retry = before_retry;
      attempt.watch = watch;
      return npm_runs::install_npm_package(name, target, registry, std::nullopt, attempt);
    };
    int count = 0;
    for (const Row& row : rows()) {
      SCOPED_TRACE(row.name);
      const fs::path profile = home_.path("profiles/" + std::to_string(++count));
      fs::create_directories(profile.parent_path());
      fs::copy(base_profile(kind), profile, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      row.prepare(profile);
      const fs::path plugin = profile / "node_modules" / row.folder;
      const auto journal = journal_for(FolderChange::put_back, plugin);
      const FolderChangeOutcome outcome =
          change_folder_with_records(plugin, journal, {}, [&](const BeginJournal& begin) -> Result<void> {
            fs::create_directories(plugin.parent_path());
            if (auto begun = begin(); !begun) return begun;
            home_.write((plugin / "package.json").lexically_relative(home_.root()).string(), row.package);
            for (const auto& [file, content] : row.files) {
              home_.write((plugin / file).lexically_relative(home_.root()).string(), content,
                          file.ends_with("/node") ? std::optional(fs::perms(0755)) : std::nullopt);
            }
            return {};
          });
      ASSERT_TRUE(outcome.folder);
      ASSERT_TRUE(outcome.records);
      const auto& left_out = kind == Profile::with_lock ? row.left_out_with_lock : row.left_out_without_lock;
      ASSERT_EQ(outcome.left_out.has_value(), left_out.has_value());
      if (left_out) {
        EXPECT_EQ(outcome.left_out->place.name, row.folder);
        EXPECT_EQ(outcome.left_out->place.profile, profile);
        EXPECT_NE(outcome.left_out->why.find(*left_out), std::string::npos) << outcome.left_out->why;
      }
      const updates_test::Tree put_back = updates_test::tree_of(plugin);

      test::RecordingEventSink events;
      AppConfig settings;
      settings.install_registry = registry_.url();
      const auto installed = updates::install_plugin(settings, "other-b", profile.string(), events, installer);
      ASSERT_TRUE(installed) << format_updater_error(installed.error());
      const auto user = npm(profile, {"install"});
      ASSERT_TRUE(user.status.succeeded()) << user.err;

      const std::vector<std::string> scripts = test::folder_names(markers());
      if (row.npm_adds_optional.empty()) {
        EXPECT_TRUE(scripts.empty()) << "a script ran: " << scripts.front();
      } else {
        EXPECT_EQ(scripts, std::vector<std::string>{row.npm_adds_optional});
        EXPECT_TRUE(fs::exists(profile / "node_modules" / row.npm_adds_optional / "package.json"));
      }
      for (const std::string fetched : {"evil-dep", "zyq-script", "alias-dep", "outside-dep", "gone-dep"}) {
        if (fetched == row.npm_adds_optional) continue;
        EXPECT_FALSE(fs::exists(fs::symlink_status(profile / "node_modules" / fetched))) << fetched;
        EXPECT_FALSE(fs::exists(fs::symlink_status(plugin / "node_modules" / fetched))) << fetched;
      }
      EXPECT_TRUE(fs::exists(profile / "node_modules/other-b/package.json"));
      if (left_out && !row.may_stay) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(plugin)));
      } else if (!left_out) {
        EXPECT_EQ(updates_test::tree_of(plugin), put_back);
      }
      for (const fs::path& marker : fs::directory_iterator(markers())) fs::remove(marker);
    }
  }

  test::TempHome home_;
  test::LocalNpmRegistry registry_;
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
};

TEST_F(PutBackNpm, NpmInstallsNothingForWhatItsFilesNameInAProfileWithALock) { check_rows(Profile::with_lock); }

TEST_F(PutBackNpm, NpmInstallsNothingForWhatItsFilesNameInAProfileWithoutALock) { check_rows(Profile::without_lock); }

}  // namespace
}  // namespace zyq::npm_profile
