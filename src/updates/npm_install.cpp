#include "updates/npm_install.h"

#include <spdlog/spdlog.h>

#include <cerrno>
#include <thread>

#include "catalog/unicode_text.h"
#include "model/updater_error.h"
#include "platform/child_process.h"
#include "updates/install_lock.h"
#include "updates/locate_npm.h"
#include "updates/npm_texts.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

std::string without_trailing_slashes(std::string_view address) {
  while (!address.empty() && address.back() == '/') address.remove_suffix(1);
  return std::string(address);
}

}  // namespace

std::string public_npm_registry() { return without_trailing_slashes(ZYQ_NPM_REGISTRY); }

NpmResult run_npm_install(const std::string& package, const fs::path& target, std::string_view registry,
                          std::chrono::milliseconds time_limit, const NpmStarted& on_started) {
  platform::ChildRequest request;
  request.time_limit = time_limit;
  request.on_started = on_started;
  auto command = npm_command();
  if (!command) {
    // Never a bare "npm": it would be looked for in the working folder.
    return std::unexpected(npm_start_failure_text(UpdaterError::io_from_errno(ENOENT).payload));
  }
  request.program = command->front();
  request.arguments.assign(command->begin() + 1, command->end());
  const std::vector<std::string> tail = npm_install_arguments(package, target.string(), registry);
  request.arguments.insert(request.arguments.end(), tail.begin(), tail.end());
  std::error_code ec;
  if (fs::is_directory(target, ec)) request.working_dir = target;

  auto outcome = platform::run_child(request);
  if (!outcome) return std::unexpected(npm_start_failure_text(UpdaterError::io(outcome.error()).payload));
  switch (outcome->status.end) {
    case platform::ChildEnd::TimedOut: return std::unexpected(std::string(kNpmTimeoutText));
    case platform::ChildEnd::Signalled: return std::unexpected(npm_exit_failure_text(-1, outcome->out, outcome->err));
    case platform::ChildEnd::Exited:
      if (outcome->status.code == 0) return {};
      return std::unexpected(npm_exit_failure_text(outcome->status.code, outcome->out, outcome->err));
  }
  return {};
}

NpmResult install_npm_package_with(const NpmRunner& runner, std::string_view name, const fs::path& target,
                                   std::string_view registry, std::optional<std::string_view> version,
                                   const NpmInstallSettings& settings) {
  if (name.find('#') != std::string_view::npos) return std::unexpected(monorepo_reference_text(name));
  if (!is_installable_npm_name(name)) return std::unexpected("「" + std::string(name) + "」不是合法的 npm 包名");
  if (version && catalog::has_visible_text(*version) && !is_installable_npm_version(*version)) {
    return std::unexpected("「" + std::string(*version) + "」不是合法的版本号");
  }
  const std::string package = npm_package_argument(name, version);

  std::optional<platform::FileLock> held;
  if (settings.target_lock == TargetLock::Take) {
    auto lock = lock_install_target(target);
    if (!lock) return std::unexpected("无法锁定安装目录: " + format_updater_error(lock.error()));
    held = std::move(*lock);
  }

  auto first = runner(package, target, registry);
  if (first) return first;
  std::this_thread::sleep_for(settings.retry_pause);
  if (runner(package, target, registry)) return {};

  const std::string_view trimmed = catalog::trim_white_space(registry);
  if (says_not_found(first.error()) && !trimmed.empty() && trimmed != settings.public_registry) {
    spdlog::warn("[npm] 配置的安装源中未找到 {}，改用 npm 官方源重试", package);
    if (runner(package, target, settings.public_registry)) return {};
  }
  return first;
}

NpmResult install_npm_package(std::string_view name, const fs::path& target, std::string_view registry,
                              std::optional<std::string_view> version, const NpmInstallSettings& settings) {
  const NpmRunner runner = [&](const std::string& package, const fs::path& folder, std::string_view source) {
    return run_npm_install(package, folder, source, settings.time_limit, settings.on_started);
  };
  return install_npm_package_with(runner, name, target, registry, version, settings);
}

}  // namespace zyq::updates
