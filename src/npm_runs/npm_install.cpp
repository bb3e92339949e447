/*
 * Checks each requested name and version, turns them into npm install arguments, can lock the
 * target folder, and runs the install through a runner the caller supplies. A failed first run
 * gets one retry after a pause, unless it timed out under GiveUp. The before_retry hook may reset
 * the folder before a retry, or stop the retries. When the first failure says a package was not
 * found on a configured registry other than the public one, a further run goes to the public
 * registry. The single-package forms and the plain forms all end in install_npm_packages_with.
 */
#include "npm_runs/npm_install.h"

#include <fmt/format.h>

#include <thread>

#include "diagnostics/log.h"
#include "folder_tools/install_lock.h"
#include "model/updater_error.h"
#include "net/address_prefix.h"
#include "net/loggable_address.h"
#include "npm/npm_texts.h"
#include "platform/child_process.h"
#include "text/unicode_text.h"

namespace zyq::npm_runs {
namespace fs = std::filesystem;

npm::NpmResult install_npm_packages_with(const NpmListRunner& runner, const std::vector<NpmPackageRequest>& packages,
                                         const fs::path& target, std::string_view registry,
                                         const NpmInstallSettings& settings) {
  std::vector<std::string> arguments;
  for (const NpmPackageRequest& request : packages) {
    const std::string_view name = request.name;
    const std::optional<std::string_view> version = request.version;
    // A name holding '#' gets the monorepo-reference message rather than the invalid-name one.
    if (name.find('#') != std::string_view::npos) return std::unexpected(npm::monorepo_reference_text(name));
    if (!npm::is_installable_npm_name(name)) return std::unexpected("「" + std::string(name) + "」不是合法的 npm 包名");
    // A version that is missing or has no visible text is not checked, and is passed on to
    // npm_package_argument as given.
    if (version && text::has_visible_text(*version) && !npm::is_installable_npm_version(*version)) {
      return std::unexpected("「" + std::string(*version) + "」不是合法的版本号");
    }
    arguments.push_back(npm::npm_package_argument(name, version));
  }

  // The lock lives in `held` until the function returns, so it covers the first run, the retry and
  // any public-registry run.
  std::optional<platform::FileLock> held;
  if (settings.target_lock == TargetLock::Take) {
    auto lock = folder_tools::lock_install_target(target);
    if (!lock) return std::unexpected("无法锁定安装目录: " + format_updater_error(lock.error()));
    held = std::move(*lock);
  }

  auto first = runner(arguments, target, registry);
  if (first) return first;
  // Under GiveUp a timeout is returned at once; any other failure gets the retry.
  if (settings.after_time_out == AfterTimeOut::GiveUp && first.error() == npm::kNpmTimeoutText) return first;
  // A further attempt starts where the first one did, never on what a failed
  // attempt left half written.
  const auto reset = [&](const std::string& failure) -> std::optional<std::string> {
    // Without a hook the retry simply goes ahead. The hook returns nothing to allow it, an empty
    // text to stop with the first failure alone, or a text that is joined to the first failure
    // after "；". The error returned always starts from the first attempt's failure.
    if (!settings.before_retry) return std::nullopt;
    auto unsettled = settings.before_retry(failure);
    if (unsettled && !unsettled->empty()) return first.error() + "；" + *unsettled;
    if (unsettled) return first.error();
    return std::nullopt;
  };
  // The pause comes only before the second run; the public-registry run follows with no pause.
  std::this_thread::sleep_for(settings.retry_pause);
  if (auto unsettled = reset(first.error())) return std::unexpected(*unsettled);
  auto second = runner(arguments, target, registry);
  // The retry's own failure is never returned: at worst the caller gets the first error.
  if (second) return {};

  const std::string_view trimmed = text::trim_white_space(registry);
  // The fallback depends on the first failure alone, and a blank registry never qualifies.
  if (npm::says_not_found(first.error()) && !trimmed.empty() && trimmed != settings.public_registry) {
    std::string named;
    // Joins the arguments with single spaces for the log, e.g. "a" and "b@1" give "a b@1".
    for (const std::string& argument : arguments) named += (named.empty() ? "" : " ") + argument;
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("[npm] 配置的安装源中未找到 {}，改用 npm 官方源重试", named));
    if (auto unsettled = reset(second.error())) return std::unexpected(*unsettled);
    // A failed public-registry run is dropped, and the first failure is returned.
    if (runner(arguments, target, settings.public_registry)) return {};
  }
  return first;
}

npm::NpmResult install_npm_package_with(const NpmRunner& runner, std::string_view name, const fs::path& target,
                                   std::string_view registry, std::optional<std::string_view> version,
                                   const NpmInstallSettings& settings) {
  // Only the first argument is passed on; one request always yields exactly one argument.
  const NpmListRunner one = [&](const std::vector<std::string>& packages, const fs::path& folder,
                                std::string_view source) { return runner(packages.front(), folder, source); };
  return install_npm_packages_with(
      one, {{.name = std::string(name), .version = version ? std::optional<std::string>(*version) : std::nullopt}},
      target, registry, settings);
}

npm::NpmResult install_npm_packages(const std::vector<NpmPackageRequest>& packages, const fs::path& target,
                                    std::string_view registry, const NpmInstallSettings& settings) {
  const NpmListRunner runner = [&](const std::vector<std::string>& arguments, const fs::path& folder,
                                   std::string_view source) {
    // The runner captures settings by reference, so it must not outlive this call.
    return npm::run_npm_install(arguments, folder, source, settings.time_limit, settings.on_started, {}, settings.watch);
  };
  return install_npm_packages_with(runner, packages, target, registry, settings);
}

npm::NpmResult install_npm_package(std::string_view name, const fs::path& target, std::string_view registry,
                              std::optional<std::string_view> version, const NpmInstallSettings& settings) {
  const NpmRunner runner = [&](const std::string& package, const fs::path& folder, std::string_view source) {
    return npm::run_npm_install(package, folder, source, settings.time_limit, settings.on_started, settings.watch);
  };
  return install_npm_package_with(runner, name, target, registry, version, settings);
}

Result<void> check_install_target(const std::string& target_dir) {
  std::error_code ec;
  // A filesystem error is caught in ec and read as "no", so an unreadable folder is reported as
  // not found.
  if (!fs::is_directory(target_dir, ec)) return std::unexpected(UpdaterError::plugin_dir_not_found(target_dir));
  if (!fs::is_regular_file(fs::path(target_dir) / "package.json", ec)) {
    return std::unexpected(UpdaterError::other("目标目录不是 ZYQ profile（缺少 package.json）: " + target_dir));
  }
  return {};
}

Result<std::string> install_source_of(std::string_view install_registry) {
  const std::string registry(text::trim_white_space(install_registry));
  if (!registry.empty() && !net::starts_with_http_scheme(registry)) {
    return std::unexpected(
        UpdaterError::other("安装源地址必须以 http:// 或 https:// 开头: " + net::loggable_address(registry)));
  }
  return registry;
}

}  // namespace zyq::npm_runs
