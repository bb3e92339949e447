// The update check of 200 installed plugins, every one answered by a local
// npm registry (verdaccio on 127.0.0.1), against npm-check-updates (`ncu`)
// checking a package.json that lists the same 200 packages at the same old
// version on the same registry. The maker's batch check is a loopback server
// that knows none of them, so every plugin goes to npm. Both sides run
// alternately in the same run; prints the median of each and the ratio
// (goal: at most 0.5).
//
// The first round of each side is a warm-up: it loads the catalog the check
// keeps for ten minutes (as the program does at start-up) and lets the
// registry and node read their files once.
//
//   updates_check_bench [rounds] [plugins]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "bench_support.h"
#include "catalog/catalog_test_support.h"
#include "catalog/refresh_catalog.h"
#include "folder_tools/digests.h"
#include "registry_publish.h"
#include "support/direct_connections.h"
#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/update_check.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOldVersion = "1.0.0";
constexpr const char* kNewVersion = "1.1.0";

// npm-check-updates as bench/updates/ncu/package-lock.json pins it.
const fs::path kNcu = fs::path(NCU_PACKAGE_DIR) / "node_modules" / "npm-check-updates" / "build" / "cli.js";

zyq::PluginInfo installed(const std::string& name) {
  zyq::PluginInfo plugin;
  plugin.manifest.id = name;
  plugin.manifest.name = name;
  plugin.manifest.current_version = kOldVersion;
  plugin.install_path = "/plugins/" + name;
  return plugin;
}

void check_ours(zyq::catalog::CatalogService& catalog, const std::vector<zyq::PluginInfo>& plugins) {
  const auto checked = zyq::updates::check_updates(catalog, zyq::AppConfig{}, plugins);
  const auto found = std::ranges::count_if(
      checked, [](const zyq::PluginInfo& p) { return p.update_available && p.latest_version == kNewVersion; });
  if (found != static_cast<long>(plugins.size())) {
    throw std::runtime_error("check_updates found " + std::to_string(found) + " of " +
                             std::to_string(plugins.size()) + " updates");
  }
}

void check_theirs(const std::string& registry, const fs::path& package_json, std::size_t expected) {
  zyq::platform::ChildRequest request{.program = "node",
                                      .lookup = zyq::platform::ProgramLookup::SearchPath,
                                      .arguments = {kNcu.string(), "--registry", registry, "--packageFile",
                                                    package_json.string(), "--jsonUpgraded"},
                                      .time_limit = std::chrono::minutes(5)};
  auto done = zyq::platform::run_child(request);
  if (!done) throw std::runtime_error("cannot start node: " + done.error().message());
  if (!done->status.succeeded()) {
    throw std::runtime_error("ncu failed: " + done->err);
  }
  const nlohmann::json upgraded = nlohmann::json::parse(done->out, nullptr, false);
  const auto found = upgraded.is_object() ? std::ranges::count_if(upgraded.items(), [](const auto& item) {
    return item.value() == kNewVersion;
  })
                                          : 0;
  if (found != static_cast<long>(expected)) {
    throw std::runtime_error("ncu found " + std::to_string(found) + " of " + std::to_string(expected) +
                             " updates:\n" + done->out + done->err);
  }
}

double seconds(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
  const int count = std::max(1, argc > 2 ? std::atoi(argv[2]) : 200);
  try {
    if (!fs::exists(kNcu)) throw std::runtime_error("npm-check-updates is not installed in " NCU_PACKAGE_DIR "; run scripts/setup");
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    const zyq::test::TempHome home;
    const zyq::test::DirectConnections direct;
    const zyq::test::LocalNpmRegistry registry(home.root() / "registry");
    // ncu reads npm's settings: keep it on an empty user configuration.
    const auto npm_settings = zyq::bench::npm_settings_for(registry);

    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("zyq-bench-plugin-" + std::to_string(i));
    const fs::path scratch = home.root() / "tarballs";
    fs::create_directories(scratch);
    const double publishing = seconds([&] {
      zyq::bench::publish_all(registry, names, {kOldVersion, kNewVersion}, scratch);
    });

    // The maker's services on loopback: a signed catalog that lists none of
    // the packages, and a batch check that answers for nobody.
    const zyq::test::TestSigner signer;
    zyq::test::FakeHttpServer maker;
    maker.route("GET", "/api/plugins", zyq::test::signed_reply(signer, zyq::test::catalog_page(1, 3, 3)));
    maker.route("POST", "/api/updater/batch-check", zyq::test::json_reply(R"({"results":[]})"));
    zyq::catalog::CatalogService catalog;
    catalog.setup.endpoints = zyq::test::loopback_endpoints(maker);
    catalog.setup.endpoints.npm_registries = {registry.url()};
    catalog.setup.verifier = signer.verifier();

    std::vector<zyq::PluginInfo> plugins;
    nlohmann::ordered_json dependencies = nlohmann::ordered_json::object();
    for (const std::string& name : names) {
      plugins.push_back(installed(name));
      dependencies[name] = kOldVersion;
    }
    const fs::path project = home.root() / "project";
    fs::create_directories(project);
    const fs::path package_json = project / "package.json";
    std::ofstream(package_json) << nlohmann::ordered_json{{"name", "bench-project"},
                                                           {"version", "1.0.0"},
                                                           {"dependencies", dependencies}}
                                       .dump(2);

    const auto ours = [&] { check_ours(catalog, plugins); };
    const auto theirs = [&] { check_theirs(registry.url(), package_json, names.size()); };
    ours();
    theirs();
    std::vector<double> our_times;
    std::vector<double> their_times;
    for (int round = 0; round < rounds; ++round) {
      our_times.push_back(seconds(ours));
      their_times.push_back(seconds(theirs));
    }

    const double our_median = median(our_times);
    const double their_median = median(their_times);
    std::printf("update check of %d plugins against verdaccio on 127.0.0.1 (%d packages published in %.2f s)\n",
                count, count, publishing);
    std::printf("  check_updates: %8.1f ms (median of %d)\n", our_median * 1e3, rounds);
    std::printf("  ncu:           %8.1f ms (median of %d)\n", their_median * 1e3, rounds);
    std::printf("  time ratio:    %8.3f (goal: at most 0.5)\n", our_median / their_median);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
    return 1;
  }
}
