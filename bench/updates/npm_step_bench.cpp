// An update's npm step in a profile of many packages (2,000 by default),
// against a plain `npm install` of the same new version in the same
// profile, both asking a local registry (verdaccio on 127.0.0.1). The update
// is the whole update_plugin run of a plugin whose new version needs a
// package the profile lacks: download, extraction, the copy of the profile
// npm runs on, npm itself and the swap. Each round starts from a fresh copy
// of the profile as npm installed it (not timed); prints the best of each
// side and the ratio. Timings are reported, never judged.
//
//   updates_npm_step_bench [rounds] [packages]
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "bench_support.h"
#include "registry_publish.h"
#include "catalog/catalog_test_support.h"
#include "inventory/plugin_scan.h"
#include "model/event_sink.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/update_run.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kPlugin = "zyq-bench-notes";

// Counts the runs that reached npm's step.
class NpmStepEvents final : public zyq::EventSink {
 public:
  explicit NpmStepEvents(int& npm_steps) : npm_steps_(npm_steps) {}
  void emit(std::string_view, std::string payload) override {
    if (payload.find("\"phase\":\"npm\"") != std::string::npos) ++npm_steps_;
  }

 private:
  int& npm_steps_;
};

void copy_profile(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 3);
  const int count = std::max(1, argc > 2 ? std::atoi(argv[2]) : 2000);
  try {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    const zyq::test::TempHome home;
    const zyq::test::DirectConnections direct;
    const zyq::test::LocalNpmRegistry registry(home.root() / "registry");
    auto npm_settings = zyq::bench::npm_settings_for(registry);
    npm_settings.push_back(std::make_unique<zyq::test::ScopedEnv>("npm_config_registry", registry.url()));

    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("bench-package-" + std::to_string(i));
    const fs::path scratch = home.root() / "tarballs";
    fs::create_directories(scratch);
    zyq::bench::publish_all(registry, names, {"1.0.0"}, scratch);
    zyq::bench::send_publishes({
        zyq::bench::publish_request(registry.url(), "bench-new-dependency", "1.0.0", scratch),
        zyq::bench::publish_request(registry.url(), kPlugin, "1.0.0", scratch),
    });
    zyq::bench::send_publishes({zyq::bench::publish_request(registry.url(), kPlugin, "1.1.0", scratch,
                                                             {{"bench-new-dependency", "^1.0.0"}})});

    // The profile as npm installs it: every package and the plugin at 1.0.0.
    const fs::path pristine = home.root() / "pristine";
    fs::create_directories(pristine);
    // Exactly 1.0.0: a range would let npm take 1.1.0 already.
    nlohmann::json dependencies = {{kPlugin, "1.0.0"}};
    for (const std::string& name : names) dependencies[name] = "^1.0.0";
    std::ofstream(pristine / "package.json")
        << nlohmann::json{{"name", "profile"}, {"version", "1.0.0"}, {"private", true}, {"dependencies", dependencies}}
               .dump(2);
    zyq::bench::run_tool({"npm", "install", "--no-audit", "--no-fund", "--legacy-peer-deps", "--registry",
                          registry.url()},
                         pristine);

    const fs::path profile = home.root() / "profile";
    zyq::test::FakeHttpServer maker;
    const auto prepare = [&] { copy_profile(pristine, profile); };
    zyq::updates::UpdateRun run;
    // The scan that offers the update is not part of it.
    const auto prepare_ours = [&] {
      prepare();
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
    };
    const auto ours = [&] {
      int updated_through_npm = 0;
      NpmStepEvents events(updated_through_npm);
      if (auto updated = zyq::updates::run_plugin_update(run, events); !updated) {
        throw std::runtime_error("update_plugin failed: " + zyq::format_updater_error(updated.error()));
      }
      if (updated_through_npm == 0 || !fs::exists(profile / "node_modules" / "bench-new-dependency")) {
        throw std::runtime_error("the update did not install the new dependency through npm's step");
      }
    };
    const auto theirs = [&] {
      zyq::bench::run_tool({"npm", "install", std::string(kPlugin) + "@1.1.0", "--no-audit", "--no-fund",
                            "--legacy-peer-deps", "--registry", registry.url()},
                           profile);
    };
    const double our_best = zyq::bench::best_seconds(rounds, prepare_ours, ours);
    const double their_best = zyq::bench::best_seconds(rounds, prepare, theirs);
    std::printf("update's npm step in a profile of %d packages, against verdaccio on 127.0.0.1\n", count);
    std::printf("  update_plugin:  %8.1f ms (best of %d)\n", our_best * 1e3, rounds);
    std::printf("  npm install:    %8.1f ms (best of %d)\n", their_best * 1e3, rounds);
    std::printf("  time ratio:     %8.3f\n", our_best / their_best);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
