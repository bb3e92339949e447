// Installing one npm package into a folder with the user's npm.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/updater_error.h"
#include "net/endpoints.h"
#include "npm/run_npm.h"

namespace zyq::npm_runs {

// Whether the install takes the target's install lock itself, or runs
// inside a longer operation that already holds it (the lock cannot be taken
// twice).
enum class TargetLock { Take, HeldByCaller };

// Whether an attempt that ran out of time is followed by the second one
// after the pause, or ends the install: a step that tells the user it waited
// one time limit must not wait two.
enum class AfterTimeOut { TryAgain, GiveUp };

// Called before each attempt after the first, given the failed attempt's
// text (which tells how npm ended: npm::ending_of_failure): an error text
// when the target cannot be brought back to where the first attempt
// started, which ends the install with the first attempt's failure and that
// text (an empty text: with the first attempt's failure alone, where the
// caller says why).
using AttemptReset = std::function<std::optional<std::string>(const std::string& failure)>;

struct NpmInstallSettings {
  // One npm process may run this long; then its whole process group is
  // killed before anything else happens.
  std::chrono::milliseconds time_limit{300'000};
  std::chrono::milliseconds retry_pause{800};
  // Where a package that a configured registry does not have is looked for.
  std::string public_registry = net::public_npm_registry();
  TargetLock target_lock = TargetLock::Take;
  AfterTimeOut after_time_out = AfterTimeOut::TryAgain;
  npm::NpmStarted on_started;
  AttemptReset before_retry;
  // Kept by the keeper of each npm's process tree for the run's undo copy
  // (NpmUndoCopy::watch); none outside such a run.
  npm::NpmWatch watch;
};

// One package of an install: its name and, when it has visible text, the
// version or range npm is to install.
struct NpmPackageRequest {
  std::string name;
  std::optional<std::string> version;
};

// Runs one attempt; npm::run_npm_install in the program, a recorder in tests.
using NpmRunner =
    std::function<npm::NpmResult(const std::string& package, const std::filesystem::path& target, std::string_view registry)>;
// The same for an attempt that installs several packages in one npm run.
using NpmListRunner = std::function<npm::NpmResult(const std::vector<std::string>& packages,
                                                   const std::filesystem::path& target, std::string_view registry)>;

// Installs `name` (and `version` when it has visible text) into `target`:
// refuses GitHub monorepo references, names npm could take for options or
// paths and versions that are not plain versions or ranges without starting
// npm; holds the target's install lock throughout (unless the caller holds
// it already); tries once more after a pause; and when the first failure
// says "not found" on a configured registry other than the public one,
// tries the public registry last. The
// failure reported is always the first attempt's.
npm::NpmResult install_npm_package(std::string_view name, const std::filesystem::path& target, std::string_view registry,
                              std::optional<std::string_view> version, const NpmInstallSettings& settings = {});

npm::NpmResult install_npm_package_with(const NpmRunner& runner, std::string_view name,
                                   const std::filesystem::path& target, std::string_view registry,
                                   std::optional<std::string_view> version, const NpmInstallSettings& settings);

// install_npm_package for several packages that one npm run installs
// together, so that they are all installed or, failing, none: each name and
// version is checked as there before npm starts, and every attempt names
// them all.
npm::NpmResult install_npm_packages(const std::vector<NpmPackageRequest>& packages, const std::filesystem::path& target,
                                    std::string_view registry, const NpmInstallSettings& settings = {});

npm::NpmResult install_npm_packages_with(const NpmListRunner& runner, const std::vector<NpmPackageRequest>& packages,
                                         const std::filesystem::path& target, std::string_view registry,
                                         const NpmInstallSettings& settings);

// The folder an install goes into, as the install command takes it: an
// existing folder (else `PluginDirNotFound` naming it as given) that is a
// profile, holding a package.json (else `Other`
// "目标目录不是 ZYQ profile（缺少 package.json）: {target_dir}"). npm would
// make any other folder a profile of its own, and the plugins listed there
// would no longer be.
Result<void> check_install_target(const std::string& target_dir);

// The install source as the install command takes it from the settings
// (trimmed); `Other` with the install command's text when it is neither
// empty nor an http or https address.
Result<std::string> install_source_of(std::string_view install_registry);

}  // namespace zyq::npm_runs
