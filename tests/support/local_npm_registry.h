// A real npm registry (verdaccio) on 127.0.0.1 for one test, with its own
// storage and npm cache. Under ctest the registry comes from the test
// program's registry host (ZYQ_TEST_NPM_REGISTRY_HOST names its state file)
// and closes when the object goes; run by hand, the object starts a host of
// its own for this one registry and stops it by its process id.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace zyq::test {

class LocalNpmRegistry {
 public:
  // Opens the registry with everything it keeps under `root` and waits until
  // it answers. Throws std::runtime_error with the registry's log when it does not.
  explicit LocalNpmRegistry(std::filesystem::path root);
  ~LocalNpmRegistry();
  LocalNpmRegistry(const LocalNpmRegistry&) = delete;
  LocalNpmRegistry& operator=(const LocalNpmRegistry&) = delete;

  // "http://127.0.0.1:PORT", without a trailing slash.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Runs `npm publish` in the package folder against this registry. Throws
  // with npm's output when it fails.
  void publish(const std::filesystem::path& package_folder) const;

  // Publishes `archive` (npm's gzip-compressed tar) as the package `name`
  // at `version`, whatever the package.json in it says, through the
  // registry's own publish request: a registry that serves other files
  // under a name than those that name. `record` adds to (or replaces) the
  // members of the version's record, such as another "name". Throws with
  // the registry's answer when it refuses.
  void publish_archive(const std::string& name, const std::string& version, const std::string& archive,
                       const nlohmann::json& record = nlohmann::json::object()) const;

  // Every request the registry has answered so far, "METHOD PATH", oldest
  // first.
  std::vector<std::string> requests() const;

  // Closes the registry: from now on a connection to it is refused.
  void close();

  // The npm settings (environment variable and value) that keep an npm the
  // test starts itself on this registry's own cache and an empty user
  // configuration.
  std::vector<std::pair<std::string, std::string>> npm_client_settings() const;

 private:
  void start_own();
  void open_from_host(const std::filesystem::path& state_file);
  void stop();

  std::filesystem::path root_;
  int port_ = 0;
  pid_t pid_ = -1;
  // The connection to the registry host; the host closes this registry when
  // it closes.
  int host_connection_ = -1;
};

}  // namespace zyq::test
