/*
 * Checks the shared application state: the values make_app_state starts with, that changes made
 * through `with` from many threads do not interleave, and that OperationGate lets a restart be
 * claimed only while no operation runs and holds new operations until the claim is dropped.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zyq::app {
namespace {

TEST(AppState, StartsWithTheDocumentedValues) {
  AppConfig config;
  config.plugin_directory = "/srv/plugins";
  auto state = make_app_state(config);
  EXPECT_TRUE(state->plugins.copy().empty());
  EXPECT_EQ(state->config.copy().plugin_directory, "/srv/plugins");
  EXPECT_TRUE(state->cancel_flags.copy().empty());
  const AutoUpdateState update = state->auto_update.copy();
  EXPECT_FALSE(update.available);
  EXPECT_EQ(update.current_version, "1.14.1");
  EXPECT_EQ(update.download_phase, "idle");
  EXPECT_EQ(update.temp_path, std::nullopt);
  const CatalogTrust trust = state->catalog_trust.copy();
  EXPECT_EQ(trust.sig_valid, std::nullopt);
  EXPECT_EQ(trust.source, "none");
}

TEST(AppState, GuardedChangesDoNotInterleave) {
  auto state = make_app_state(AppConfig{});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        state->cancel_flags.with([](CancelFlags& flags) {
          // The id comes from the current size, so interleaved changes would produce duplicate ids
          // and leave fewer than 8000 entries.
          const std::string id = "task-" + std::to_string(flags.size());
          flags.emplace(id, std::make_shared<std::atomic<bool>>(false));
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // 8 threads times 1000 changes each.
  EXPECT_EQ(state->cancel_flags.copy().size(), 8000u);
}

// A restart is claimed only while no operation runs, and an operation that
// starts meanwhile waits until the claim is dropped (a failed restart).
TEST(OperationGate, ARestartWaitsForOperationsAndHoldsOffNewOnes) {
  OperationGate gate;
  {
    const auto running = gate.enter();
    EXPECT_TRUE(gate.busy());
    EXPECT_FALSE(gate.claim_restart());
  }
  EXPECT_FALSE(gate.busy());
  auto claim = gate.claim_restart();
  ASSERT_TRUE(claim);
  EXPECT_FALSE(gate.claim_restart());
  std::atomic<bool> entered{false};
  std::thread operation([&] {
    const auto pass = gate.enter();
    entered = true;
  });
  // The pause gives the thread time to pass the gate if it were not held back by the claim.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered);
  // Dropping the claim releases the waiting enter.
  claim.reset();
  operation.join();
  EXPECT_TRUE(entered);
  // Once the operation's pass is gone, a restart can be claimed again.
  EXPECT_TRUE(gate.claim_restart());
}

}  // namespace
}  // namespace zyq::app
