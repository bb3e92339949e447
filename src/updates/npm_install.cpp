/*
 * Checks an npm package name and version, takes the target's install lock when the settings ask
 * for it, and runs the install through a given runner. The runner is tried twice with a pause
 * between, and once more against the public registry when the configured source said the package
 * was not found. install_npm_package supplies the real npm run with its time limit and start
 * callback. install_source_of checks the configured source address.
 */
#include "updates/npm_install.h"

#include <fmt/format.h>

#include <thread>

#include "diagnostics/log.h"
#include "model/updater_error.h"
#include "net/address_prefix.h"
#include "net/loggable_address.h"
#include "npm/npm_texts.h"
#include "platform/child_process.h"
#include "text/unicode_text.h"
#include "updates/install_lock.h"

namespace zyq::updates {
namespace fs = std::filesystem;

npm::NpmResult install_npm_package_with(const NpmRunner& runner, std::string_view name, const fs::path& target,
                                   std::string_view registry, std::optional<std::string_view> version,
                                   const NpmInstallSettings& settings) {
  // A reference containing '#' gets its own refusal text before the name check runs.
  if (name.find('#') != std::string_view::npos) return std::unexpected(npm::monorepo_reference_text(name));
  if (!npm::is_installable_npm_name(name)) return std::unexpected("「" + std::string(name) + "」不是合法的 npm 包名");
  // A blank or whitespace-only version is not checked and goes to npm_package_argument as given.
  if (version && text::has_visible_text(*version) && !npm::is_installable_npm_version(*version)) {
    return std::unexpected("「" + std::string(*version) + "」不是合法的版本号");
  }
  const std::string package = npm::npm_package_argument(name, version);

  // The lock stays in `held` until the function returns, so it covers every attempt, the
  // public-registry one included.
  std::optional<platform::FileLock> held;
  if (settings.target_lock == TargetLock::Take) {
    auto lock = lock_install_target(target);
    if (!lock) return std::unexpected("无法锁定安装目录: " + format_updater_error(lock.error()));
    held = std::move(*lock);
  }

  auto first = runner(package, target, registry);
  // The second attempt is the same call after settings.retry_pause; only its success counts.
  if (first) return first;
  std::this_thread::sleep_for(settings.retry_pause);
  if (runner(package, target, registry)) return {};

  const std::string_view trimmed = text::trim_white_space(registry);
  // The comparison uses the trimmed registry, and a blank registry never leads to the
  // public-registry attempt.
  if (npm::says_not_found(first.error()) && !trimmed.empty() && trimmed != settings.public_registry) {
    diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Warn,
        fmt::format("[npm] 配置的安装源中未找到 {}，改用 npm 官方源重试", package));
    if (runner(package, target, settings.public_registry)) return {};
  }
  // Every failure path returns the first attempt's error, not a later one.
  return first;
}

npm::NpmResult install_npm_package(std::string_view name, const fs::path& target, std::string_view registry,
                              std::optional<std::string_view> version, const NpmInstallSettings& settings) {
  const NpmRunner runner = [&](const std::string& package, const fs::path& folder, std::string_view source) {
    return npm::run_npm_install(package, folder, source, settings.time_limit, settings.on_started);
  };
  return install_npm_package_with(runner, name, target, registry, version, settings);
}

// Blank input gives an empty string; otherwise the trimmed address must start with an http scheme,
// and the error shows only its loggable form.
Result<std::string> install_source_of(std::string_view install_registry) {
  const std::string registry(text::trim_white_space(install_registry));
  if (!registry.empty() && !net::starts_with_http_scheme(registry)) {
    return std::unexpected(
        UpdaterError::other("安装源地址必须以 http:// 或 https:// 开头: " + net::loggable_address(registry)));
  }
  return registry;
}

}  // namespace zyq::updates
