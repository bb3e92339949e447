// The environment of a test's npm runs: npm asks only the test's registry,
// and the user's own settings name a registry that answers nothing, so an
// npm that asks it instead of the one it was given fails.
#pragma once

#include <memory>
#include <vector>

#include "support/local_npm_registry.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::updates_test {

inline std::vector<std::unique_ptr<test::ScopedEnv>> npm_on_test_registry(const test::LocalNpmRegistry& registry,
                                                                          test::TempHome& home) {
  std::vector<std::unique_ptr<test::ScopedEnv>> env;
  for (const auto& [name, value] : registry.npm_client_settings()) {
    env.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }
  const auto user_config = home.write("user.npmrc", "registry=http://127.0.0.1:9/\n");
  env.push_back(std::make_unique<test::ScopedEnv>("npm_config_userconfig", user_config.string()));
  for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"}) {
    env.push_back(std::make_unique<test::ScopedEnv>(name, std::nullopt));
  }
  env.push_back(std::make_unique<test::ScopedEnv>("npm_config_fetch_retries", "0"));
  return env;
}

}  // namespace zyq::updates_test
