// What the install-run tests share: a profile folder, the maker's API on a
// loopback server, the product's MCP file and preset folder in a temporary
// home, and a run of one bundle with its events and journal.
#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bundles/install_journal.h"
#include "bundles/install_run.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::bundles_test {

// Keeps every event and lets a test act on one as it is emitted (to cancel
// at a chosen moment).
class HookedEvents final : public EventSink {
 public:
  // Called after the line is stored and outside the lock. A hook can therefore call lines() or set
  // a cancel flag without deadlocking on the non-recursive mutex.
  std::function<void(const nlohmann::json& payload)> on_event;

  // The event name is ignored. The payload must parse as JSON with string stage and message and
  // integer percent, or this throws.
  void emit(std::string_view, std::string payload_json) override {
    const nlohmann::json payload = nlohmann::json::parse(payload_json);
    {
      std::lock_guard lock(mutex_);
      // Stored as "stage percent message", e.g. "install 40 text".
      lines_.push_back(payload["stage"].get<std::string>() + " " + std::to_string(payload["percent"].get<int>()) +
                       " " + payload["message"].get<std::string>());
    }
    if (on_event) on_event(payload);
  }

  // Returns a copy taken under the lock, so a test can read while a run still emits from another
  // thread.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // Mutable so the const lines() can still lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

class BundleHome {
 public:
  // The environment overrides point the MCP file and the preset folder into the temporary home.
  // They can use home because home is declared, and so constructed, before mcp_ and presets_.
  BundleHome()
      : mcp_("ZYQ_MCP_PATH", home.path("home/.zyq/zyq-mcp.json").string()),
        presets_("ZYQ_PRESET_DIR", home.path("presets").string()) {
    home.write("profile/package.json", R"({"name":"profile","version":"1.0.0","private":true,"zyq":{"version":"2.0.0"}})");
    settings.plugin_directory = profile().string();
    endpoints.api_base = api.base_url();
  }

  std::filesystem::path profile() const { return home.path("profile"); }

  // Each call replaces the route. The bundle is always served with status 200 as JSON.
  void serve_bundle(const nlohmann::json& bundle) {
    api.route("GET", "/api/bundle", test::FakeReply{200, {{"Content-Type", "application/json"}}, bundle.dump()});
  }

  // Serves the bundle, then runs the install for its "id", or an empty id if it has none. The run
  // id is fixed and all services refer to this fixture's members.
  Result<bundles::BundleInstallResult> install(const nlohmann::json& bundle) {
    serve_bundle(bundle);
    const bundles::BundleRunServices services{endpoints, verifier, events, npm};
    return bundles::run_bundle_install(bundle.value("id", std::string()), "bundle-20260301091502512", settings, cancel,
                                       services);
  }

  // Reads the profile's journal as one JSON record per line and returns nothing if the file does
  // not exist.
  std::vector<nlohmann::json> journal() const {
    std::vector<nlohmann::json> records;
    const auto path = bundles::journal_path(profile());
    if (!std::filesystem::exists(path)) return records;
    const std::string text = home.read(std::filesystem::relative(path, home.root()).string());
    for (std::size_t start = 0; start < text.size();) {
      const auto end = text.find('\n', start);
      records.push_back(nlohmann::json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return records;
  }

  // "result status,status,..." for each journal record.
  std::vector<std::string> journal_summary() const {
    std::vector<std::string> lines;
    for (const auto& record : journal()) {
      std::string line = record["result"].get<std::string>() + " ";
      // Each status is followed by a comma, the last one included.
      for (const auto& plugin : record["plugins"]) line += plugin["status"].get<std::string>() + ",";
      lines.push_back(line);
    }
    return lines;
  }

  test::TempHome home;
  test::FakeHttpServer api;
  AppConfig settings;
  net::Endpoints endpoints;
  catalog::SignatureVerifier verifier;
  HookedEvents events;
  // No pause between npm retries, so retried installs do not slow the tests.
  npm_runs::NpmInstallSettings npm{.retry_pause = std::chrono::milliseconds(0)};
  // Passed to every run, so an on_event hook can set it to cancel at a chosen event.
  std::atomic<bool> cancel{false};

 private:
  test::ScopedEnv mcp_;
  test::ScopedEnv presets_;
};

}  // namespace zyq::bundles_test
