// Our npm runs in a profile of many packages (2,000 by default), each
// against a plain `npm install` of the same package in an identical copy of
// the profile, all asking a local registry (verdaccio on 127.0.0.1):
//
//  - install_plugin of a new small package, against
//    `npm install <package> --no-audit --no-fund --legacy-peer-deps --registry R`;
//  - the whole update_plugin run of a plugin whose new version needs a
//    package the profile lacks, so that it goes through npm (download,
//    extraction, the undo copy, npm itself, the backups of what npm took),
//    against `npm install <plugin>@<version>` with the same options.
//
// Then in a profile where one plugin keeps many small data folders (60,000
// by default), where the undo copy has the most entries for the least npm
// work:
//
//  - install_plugin of the new package, against `npm install <package>`;
//  - install_plugin of a name the registry lacks: our install runs npm
//    three times (the first try, the retry, the public registry, here the
//    same registry under another address; our pause between attempts set
//    to nothing), against as many plain `npm install <name>` runs, each of
//    which fails too.
//
// And the disk each undo copy takes of its own: the blocks of its folders,
// links and files no other name shares, against node_modules' blocks.
//
// Every run starts from a fresh copy of the profile as npm installed it,
// checked to be that profile entry for entry and written out to the disk
// (not timed). Each side runs once untimed first, so npm's cache holds the
// new packages for both; then the two take turns. Prints the best of each
// side and the ratios; timings are reported, never judged.
//
// The copy a run keeps is removed after the run's reply: the times of our
// runs end with the reply, and the removal is timed on its own. Each fresh
// profile waits for it first, so it weighs on neither side.
//
// Last, the three comparisons side by side with what we aim at (a ratio
// to plain npm): 2,000 packages within 1.2x, the plugin of many data
// folders within 5x, the name the registry lacks within 3x.
//
// Where our extra time goes: each of our runs notes when its npm started
// (what came before is ours alone; the rest is npm and what follows it),
// and our steps around every npm run are then timed alone on the same
// profile: the listing of its plugins, the undo copy of node_modules, the
// copy's end before the reply and its removal after it.
//
//   updates_npm_runs_bench [rounds] [packages] [data folders]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "bench_support.h"
#include "catalog/catalog_test_support.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/linked_copy.h"
#include "inventory/plugin_scan.h"
#include "npm_runs/npm_taken_plugins.h"
#include "platform/child_process.h"
#include "platform/folder_swap.h"
#include "settling/npm_undo_copy.h"
#include "registry_publish.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/later_removals.h"
#include "support/local_npm_registry.h"
#include "support/recording_event_sink.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/install_uninstall.h"
#include "updates/tree_snapshot.h"
#include "updates/update_run.h"

namespace {

namespace fs = std::filesystem;
using zyq::bench::run_tool;

// The plugin the update takes to 1.1.0, which needs kNewDependency.
constexpr const char* kPlugin = "zyq-bench-notes";
constexpr const char* kNewDependency = "bench-new-dependency";
// The new package the install puts in.
constexpr const char* kNewPackage = "zyq-bench-new-plugin";
// The plugin that keeps many small data folders, and a name no registry has.
constexpr const char* kDataPlugin = "zyq-bench-data";
constexpr const char* kMissingPackage = "zyq-bench-not-published";

bool reached_npm_step(const zyq::test::RecordingEventSink& events) {
  return std::ranges::any_of(events.events(), [](const auto& event) {
    return event.name == "update_progress" && event.payload.find("\"phase\":\"npm\"") != std::string::npos;
  });
}

void expect_installed(const fs::path& profile, const std::string& name, const std::string& side) {
  if (!fs::exists(profile / "node_modules" / name / "package.json")) {
    throw std::runtime_error(side + " did not install " + name);
  }
}

// When npm started in our runs, from each run's start: what our run did
// before it (the best of them).
class NpmStartClock {
 public:
  void run_starts() { start_ = std::chrono::steady_clock::now(); }
  zyq::npm::NpmStarted on_started() {
    return [this](pid_t) {
      const std::chrono::duration<double> before = std::chrono::steady_clock::now() - start_;
      best_ = std::min(best_, before.count());
    };
  }
  double best() const { return best_; }

 private:
  std::chrono::steady_clock::time_point start_;
  double best_ = 1e100;
};

// The disk a tree takes of its own: the blocks of its folders and links and
// of its files that have no other name (a file shared by a hard link costs
// the tree nothing).
std::uint64_t own_disk_bytes(const fs::path& root) {
  std::uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) != 0) continue;
    if (!S_ISREG(info.st_mode) || info.st_nlink == 1) bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
  }
  return bytes;
}

// Every block below the folder, as a whole copy of it would take.
std::uint64_t disk_bytes(const fs::path& root) {
  std::uint64_t bytes = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    if (::lstat(it->path().c_str(), &info) == 0) bytes += static_cast<std::uint64_t>(info.st_blocks) * 512;
  }
  return bytes;
}

// The undo copy kept of the profile, weighed before it goes.
void print_copy_disk(const char* profile_name, const fs::path& real) {
  auto kept = zyq::settling::NpmUndoCopy::keep(real);
  if (!kept) throw std::runtime_error("the undo copy failed: " + zyq::format_updater_error(kept.error()));
  std::printf("  %-34s %9.1f MB of its own (node_modules takes %.1f MB)\n", profile_name,
              static_cast<double>(own_disk_bytes(kept->path())) / 1e6,
              static_cast<double>(disk_bytes(real / "node_modules")) / 1e6);
  if (auto dropped = kept->drop(); !dropped) throw std::runtime_error("the undo copy stayed");
  if (!zyq::test::removals_finished_in(real, std::chrono::minutes(10))) throw std::runtime_error("the undo copy stayed");
}

void print_ratio(const char* what, const char* ours, const std::string& theirs, const zyq::bench::BestOfBoth& best,
                 const NpmStartClock& npm_start, int rounds) {
  std::printf("%s\n", what);
  std::printf("  %-34s %9.1f ms (best of %d)\n", ours, best.ours * 1e3, rounds);
  std::printf("    %-32s %9.1f ms\n", "before npm starts", npm_start.best() * 1e3);
  std::printf("    %-32s %9.1f ms\n", "npm and what follows it", (best.ours - npm_start.best()) * 1e3);
  std::printf("  %-34s %9.1f ms (best of %d)\n", theirs.c_str(), best.theirs * 1e3, rounds);
  std::printf("  %-34s %9.3f\n", "time ratio", best.ours / best.theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
  const int count = std::max(1, argc > 2 ? std::atoi(argv[2]) : 2000);
  const int data_folders = std::max(1, argc > 3 ? std::atoi(argv[3]) : 60000);
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    const zyq::test::TempHome home;
    const zyq::test::DirectConnections direct;
    const zyq::test::LocalNpmRegistry registry(home.root() / "registry");
    auto npm_settings = zyq::bench::npm_settings_for(registry);
    npm_settings.push_back(std::make_unique<zyq::test::ScopedEnv>("npm_config_registry", registry.url()));
    const std::vector<std::string> npm_options = {"--no-audit", "--no-fund", "--legacy-peer-deps", "--registry",
                                                  registry.url()};
    const auto plain_npm_install = [&](const std::string& package, const fs::path& profile) {
      std::vector<std::string> command = {"npm", "install"};
      if (!package.empty()) command.push_back(package);
      command.insert(command.end(), npm_options.begin(), npm_options.end());
      run_tool(command, profile);
    };

    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("bench-package-" + std::to_string(i));
    const fs::path scratch = home.root() / "tarballs";
    fs::create_directories(scratch);
    zyq::bench::publish_all(registry, names, {"1.0.0"}, scratch);
    zyq::bench::send_publishes({
        zyq::bench::publish_request(registry.url(), kNewDependency, "1.0.0", scratch),
        zyq::bench::publish_request(registry.url(), kNewPackage, "1.0.0", scratch),
        zyq::bench::publish_request(registry.url(), kPlugin, "1.0.0", scratch),
        zyq::bench::publish_request(registry.url(), kDataPlugin, "1.0.0", scratch),
    });
    zyq::bench::send_publishes(
        {zyq::bench::publish_request(registry.url(), kPlugin, "1.1.0", scratch, {{kNewDependency, "^1.0.0"}})});

    // The profile as npm installs it: every package and the plugin at 1.0.0.
    const fs::path pristine = home.root() / "pristine";
    fs::create_directories(pristine);
    // Exactly 1.0.0: a range would let npm take 1.1.0 already.
    nlohmann::json dependencies = {{kPlugin, "1.0.0"}};
    for (const std::string& name : names) dependencies[name] = "^1.0.0";
    std::ofstream(pristine / "package.json")
        << nlohmann::json{{"name", "profile"}, {"version", "1.0.0"}, {"private", true}, {"dependencies", dependencies}}
               .dump(2);
    plain_npm_install({}, pristine);
    const zyq::updates_test::Tree pristine_tree = zyq::updates_test::tree_of(pristine);

    // Both sides run in the same place, on a fresh copy each time.
    const fs::path profile = home.root() / "profile";
    const auto fresh_copy_of = [&](const fs::path& from, const zyq::updates_test::Tree& tree) {
      // The last run's copy goes after its reply.
      if (fs::exists(profile) && !zyq::test::removals_finished_in(profile, std::chrono::minutes(10))) {
        throw std::runtime_error("the last run's copy stayed");
      }
      // Many folders go one by one for long on a busy disk; several threads
      // wait on it together.
      if (auto removed = zyq::folder_tools::remove_tree(profile); !removed) {
        throw std::runtime_error("the last profile stayed: " + zyq::format_updater_error(removed.error()));
      }
      fs::copy(from, profile, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      if (zyq::updates_test::tree_of(profile) != tree) {
        throw std::runtime_error("the copy of the profile differs from the profile npm installed");
      }
      // The copy's write-back to the disk then weighs on neither side.
      ::sync();
    };
    const auto fresh_profile = [&] { fresh_copy_of(pristine, pristine_tree); };

    // (a) install_plugin of a new package.
    zyq::AppConfig install_settings;
    install_settings.plugin_directory = profile.string();
    install_settings.install_registry = registry.url();
    NpmStartClock install_npm_start;
    // The program's installer, with npm's fallback source on this registry
    // as well: the bench asks no other host.
    const auto installer_with = [&](NpmStartClock& clock, const std::string& public_registry, int* npm_runs) {
      return [&clock, public_registry, npm_runs](std::string_view name, const fs::path& target, std::string_view source,
                                                 const zyq::npm_runs::AttemptReset& before_retry,
                                                 const zyq::npm::NpmWatch& watch) {
        const zyq::npm::NpmStarted started = clock.on_started();
        return zyq::npm_runs::install_npm_package(
            name, target, source, std::nullopt,
            {.retry_pause = std::chrono::milliseconds(0),
             .public_registry = public_registry,
             .target_lock = zyq::npm_runs::TargetLock::HeldByCaller,
             .on_started = [started, npm_runs](pid_t pid) {
               if (npm_runs) ++*npm_runs;
               started(pid);
             },
             .before_retry = before_retry,
             .watch = watch});
      };
    };
    // install_plugin of the new package against plain npm's install of it,
    // each on a fresh profile made by `prepare`.
    const auto best_new_package_installs = [&](const std::function<void()>& prepare, NpmStartClock& clock) {
      const zyq::updates::PackageInstaller installer = installer_with(clock, registry.url(), nullptr);
      const zyq::bench::Side ours{prepare, [&] {
        clock.run_starts();
        zyq::test::RecordingEventSink events;
        auto reply = zyq::updates::install_plugin(install_settings, kNewPackage, profile.string(), events, installer);
        if (!reply) throw std::runtime_error("install_plugin failed: " + zyq::format_updater_error(reply.error()));
        expect_installed(profile, kNewPackage, "install_plugin");
      }};
      const zyq::bench::Side theirs{prepare, [&] {
        plain_npm_install(kNewPackage, profile);
        expect_installed(profile, kNewPackage, "npm install");
      }};
      return zyq::bench::best_of_both(rounds, ours, theirs);
    };
    const auto install = best_new_package_installs(fresh_profile, install_npm_start);

    // (b) An update through npm.
    zyq::test::FakeHttpServer maker;
    zyq::updates::UpdateRun run;
    NpmStartClock update_npm_start;
    // The scan that offers the update is not part of it.
    const auto prepare_update = [&] {
      fresh_profile();
      auto plugins = zyq::inventory::scan_product_plugins(profile.string());
      if (!plugins) throw std::runtime_error("the scan failed");
      const auto it = std::ranges::find_if(*plugins, [](const zyq::PluginInfo& p) { return p.manifest.id == kPlugin; });
      if (it == plugins->end()) throw std::runtime_error("the scan did not list the plugin");
      run.plugin = *it;
      run.plugin.latest_version = "1.1.0";
      run.plugin.download_url = registry.url() + "/" + kPlugin + "/-/" + kPlugin + "-1.1.0.tgz";
      run.settings.plugin_directory = profile.string();
      run.settings.install_registry = registry.url();
      run.endpoints = zyq::test::loopback_endpoints(maker);
      run.npm.public_registry = registry.url();
      run.npm.on_started = update_npm_start.on_started();
    };
    const zyq::bench::Side update_ours{prepare_update, [&] {
      update_npm_start.run_starts();
      zyq::test::RecordingEventSink events;
      if (auto updated = zyq::updates::run_plugin_update(run, events); !updated) {
        throw std::runtime_error("update_plugin failed: " + zyq::format_updater_error(updated.error()));
      }
      if (!reached_npm_step(events)) throw std::runtime_error("the update did not go through npm");
      expect_installed(profile, kNewDependency, "update_plugin");
    }};
    const zyq::bench::Side update_theirs{fresh_profile, [&] {
      plain_npm_install(std::string(kPlugin) + "@1.1.0", profile);
      expect_installed(profile, kNewDependency, "npm install");
    }};
    const auto update = zyq::bench::best_of_both(rounds, update_ours, update_theirs);

    // (c) A profile where one plugin keeps many small data folders.
    const fs::path pristine_data = home.root() / "pristine-data";
    fs::create_directories(pristine_data);
    std::ofstream(pristine_data / "package.json")
        << nlohmann::json{{"name", "profile"}, {"version", "1.0.0"}, {"private", true},
                          {"dependencies", {{kDataPlugin, "1.0.0"}}}}
               .dump(2);
    plain_npm_install({}, pristine_data);
    for (int i = 0; i < data_folders; ++i) {
      const fs::path folder = pristine_data / "node_modules" / kDataPlugin / "data" / std::to_string(i);
      fs::create_directories(folder);
      std::ofstream(folder / "note.json") << "{\"n\":" << i << "}\n";
    }
    const zyq::updates_test::Tree data_tree = zyq::updates_test::tree_of(pristine_data);
    const auto fresh_data_profile = [&] { fresh_copy_of(pristine_data, data_tree); };
    NpmStartClock data_npm_start;
    const auto data_install = best_new_package_installs(fresh_data_profile, data_npm_start);

    // (d) A name the registry lacks, in that profile. The public registry is
    // this one under another address, so that our install tries it too.
    NpmStartClock missing_npm_start;
    int our_npm_runs = 0;
    const zyq::updates::PackageInstaller missing_installer =
        installer_with(missing_npm_start, registry.url() + "/", &our_npm_runs);
    const zyq::bench::Side missing_ours{fresh_data_profile, [&] {
      our_npm_runs = 0;
      missing_npm_start.run_starts();
      zyq::test::RecordingEventSink events;
      if (zyq::updates::install_plugin(install_settings, kMissingPackage, profile.string(), events, missing_installer)) {
        throw std::runtime_error("install_plugin installed a name the registry lacks");
      }
    }};
    // As many runs as ours made, measured by its untimed first run.
    const auto plain_npm_fails = [&](const std::string& package) {
      std::vector<std::string> arguments = {"install", package};
      arguments.insert(arguments.end(), npm_options.begin(), npm_options.end());
      auto done = zyq::platform::run_child({.program = "npm", .lookup = zyq::platform::ProgramLookup::SearchPath,
                                            .arguments = arguments, .working_dir = profile,
                                            .time_limit = std::chrono::minutes(10)});
      if (!done || done->status.succeeded()) throw std::runtime_error("npm install of a missing name did not fail");
    };
    const zyq::bench::Side missing_theirs{fresh_data_profile, [&] {
      for (int run = 0; run < std::max(1, our_npm_runs); ++run) plain_npm_fails(kMissingPackage);
    }};
    const auto missing = zyq::bench::best_of_both(rounds, missing_ours, missing_theirs);
    const int missing_npm_runs = our_npm_runs;

    // Our steps around every npm run, alone: the listing of the profile's
    // plugins, the undo copy of node_modules and its removal after a run
    // that succeeded.
    fs::path real;
    const auto prepare_steps = [&] {
      fresh_profile();
      real = fs::canonical(profile);
    };
    std::size_t listed = 0;
    const double listing = zyq::bench::best_seconds(rounds, prepare_steps, [&] {
      listed = zyq::npm_runs::plugins_listed_in(real).size();
    });
    // The best times of keeping the undo copy, of dropping it (what the
    // reply waits for) and of its removal after the reply.
    struct CopySteps {
      double keep = 1e100;
      double drop = 1e100;
      double removal = 1e100;
    };
    const auto time_copy_steps = [&](const std::function<void()>& prepare) {
      CopySteps steps;
      for (int r = 0; r < rounds; ++r) {
        std::optional<zyq::settling::NpmUndoCopy> undo;
        steps.keep = std::min(steps.keep, zyq::bench::timed_seconds(prepare, [&] {
          auto kept = zyq::settling::NpmUndoCopy::keep(real);
          if (!kept) throw std::runtime_error("the undo copy failed: " + zyq::format_updater_error(kept.error()));
          undo.emplace(std::move(*kept));
        }));
        const auto dropped_at = std::chrono::steady_clock::now();
        steps.drop = std::min(steps.drop, zyq::bench::timed_seconds([] {}, [&] {
          if (auto dropped = undo->drop(); !dropped) throw std::runtime_error("the undo copy stayed");
        }));
        if (!zyq::test::removals_finished_in(real, std::chrono::minutes(10))) throw std::runtime_error("the undo copy stayed");
        const std::chrono::duration<double> removal = std::chrono::steady_clock::now() - dropped_at;
        steps.removal = std::min(steps.removal, removal.count());
      }
      return steps;
    };
    const CopySteps copy_steps = time_copy_steps(prepare_steps);
    const CopySteps data_copy_steps = time_copy_steps([&] {
      fresh_data_profile();
      real = fs::canonical(profile);
    });

    // The put-back after a run that failed, which restores only what npm
    // changed (here: one package it added) and removes the copy, against the
    // whole swap of node_modules with its copy that an undo used to make,
    // with the removal of the tree swapped out.
    double put_back = 1e100;
    double whole_swap = 1e100;
    for (int r = 0; r < rounds; ++r) {
      std::optional<zyq::settling::NpmUndoCopy> undo;
      put_back = std::min(put_back, zyq::bench::timed_seconds(
                                        [&] {
                                          prepare_steps();
                                          auto kept = zyq::settling::NpmUndoCopy::keep(real);
                                          if (!kept) throw std::runtime_error("the undo copy failed");
                                          undo.emplace(std::move(*kept));
                                          fs::create_directories(real / "node_modules" / "zyq-added-by-npm");
                                        },
                                        [&] {
                                          if (auto put = undo->put_back(); !put) {
                                            throw std::runtime_error("the put-back failed: " +
                                                                     zyq::format_updater_error(put.error()));
                                          }
                                        }));
      const fs::path aside = real / ".whole-swap";
      whole_swap = std::min(whole_swap, zyq::bench::timed_seconds(
                                            [&] {
                                              prepare_steps();
                                              if (!zyq::folder_tools::copy_dir_all(real / "node_modules", aside / "node_modules")) {
                                                throw std::runtime_error("the copy failed");
                                              }
                                            },
                                            [&] {
                                              if (!zyq::platform::exchange_paths(aside / "node_modules", real / "node_modules")) {
                                                throw std::runtime_error("the swap failed");
                                              }
                                              // The tree npm left went with the copy, as the put-back's copy goes.
                                              fs::remove_all(aside);
                                            }));
    }

    std::printf("npm runs in a profile of %d packages, against verdaccio on 127.0.0.1\n", count);
    print_ratio("install of a new package", "install_plugin", std::string("npm install ") + kNewPackage, install,
                install_npm_start, rounds);
    print_ratio("update through npm", "update_plugin", std::string("npm install ") + kPlugin + "@1.1.0", update,
                update_npm_start, rounds);
    std::printf("our steps around npm's run, alone (best of %d)\n", rounds);
    std::printf("  %-34s %9.1f ms (%zu listed)\n", "listing the profile's plugins", listing * 1e3, listed);
    std::printf("  %-34s %9.1f ms\n", "undo copy of node_modules", copy_steps.keep * 1e3);
    std::printf("  %-34s %9.1f ms\n", "dropping it, before the reply", copy_steps.drop * 1e3);
    std::printf("  %-34s %9.1f ms\n", "its removal, after the reply", copy_steps.removal * 1e3);
    std::printf("  %-34s %9.1f ms\n", "the copy, with the data folders", data_copy_steps.keep * 1e3);
    std::printf("  %-34s %9.1f ms\n", "dropping it, before the reply", data_copy_steps.drop * 1e3);
    std::printf("  %-34s %9.1f ms\n", "its removal, after the reply", data_copy_steps.removal * 1e3);
    std::printf("put-back after a failed run: %.1f ms, against the whole swap of node_modules: %.1f ms (ratio %.2f)\n",
                put_back * 1e3, whole_swap * 1e3, put_back / whole_swap);

    std::printf("npm runs in a profile where %s keeps %d data folders\n", kDataPlugin, data_folders);
    print_ratio("install of a new package", "install_plugin", std::string("npm install ") + kNewPackage, data_install,
                data_npm_start, rounds);
    const std::string plain_missing =
        std::to_string(missing_npm_runs) + " x npm install " + kMissingPackage;
    std::printf("(our install ran npm %d times: the first try, the retry, the public registry)\n", missing_npm_runs);
    print_ratio("install of a name the registry lacks", "install_plugin", plain_missing, missing, missing_npm_start,
                rounds);

    std::printf("side by side (best of %d; ratio to plain npm, and what we aim at)\n", rounds);
    const auto side_by_side = [](const std::string& what, const zyq::bench::BestOfBoth& best, double aim) {
      std::printf("  %-44s %9.1f ms %9.1f ms %7.2fx  (aim: within %.1fx)\n", what.c_str(), best.ours * 1e3,
                  best.theirs * 1e3, best.ours / best.theirs, aim);
    };
    std::printf("  %-44s %12s %12s %8s\n", "", "ours", "plain npm", "ratio");
    side_by_side(std::to_string(count) + " packages: install of a new package", install, 1.2);
    side_by_side(std::to_string(data_folders) + " data folders: install of a new package", data_install, 5.0);
    side_by_side(std::to_string(data_folders) + " data folders: a name the registry lacks", missing, 3.0);

    std::printf("the disk an undo copy takes\n");
    prepare_steps();
    print_copy_disk((std::to_string(count) + " packages").c_str(), real);
    fresh_data_profile();
    print_copy_disk((std::to_string(data_folders) + " data folders").c_str(), fs::canonical(profile));
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
