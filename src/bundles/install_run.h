// One bundle install: load the definition, check the profile and the
// product's version, plan each plugin against the registries, back up what
// will be replaced, install with npm one plugin after another, verify, write
// the journal, then merge the MCP servers or write a preset suggestion. A run
// that stops after installs began undoes its own changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "bundles/install_plan.h"
#include "catalog/signature.h"
#include "json/record.h"
#include "model/app_config.h"
#include "model/event_sink.h"
#include "model/updater_error.h"
#include "net/endpoints.h"
#include "npm_runs/npm_install.h"

namespace zyq::bundles {

// What a run reaches outside itself.
struct BundleRunServices {
  const net::Endpoints& endpoints;
  const catalog::SignatureVerifier& verifier;
  EventSink& events;
  // The npm install's limits; the run always holds the target's lock
  // itself, whatever `target_lock` says.
  npm_runs::NpmInstallSettings npm = {};
};

// The payload of "bundle_progress".
struct BundleProgressPayload {
  std::string task_id;
  std::string bundle_id;
  std::string stage;
  std::uint8_t percent = 0;
  std::string message;
};

void emit_bundle_progress(EventSink& events, std::string_view task_id, std::string_view bundle_id,
                          std::string_view stage, std::uint8_t percent, std::string_view message);

// Runs the whole install of `bundle_id` into the profile of `settings`,
// holding the profile's install lock from planning to the end. `cancel` is
// looked at before planning, before each backup and before each install. A
// result is "committed" or "cancelled"; every other end is an `Other` error
// carrying the closing message.
Result<BundleInstallResult> run_bundle_install(std::string_view bundle_id, std::string_view task_id,
                                               const AppConfig& settings, const std::atomic<bool>& cancel,
                                               const BundleRunServices& services);

}  // namespace zyq::bundles

template <>
struct zyq::json::Record<zyq::bundles::BundleProgressPayload> {
  using S = zyq::bundles::BundleProgressPayload;
  static constexpr auto fields =
      std::make_tuple(required("taskId", &S::task_id), required("bundleId", &S::bundle_id), required("stage", &S::stage),
                      required("percent", &S::percent), required("message", &S::message));
};
