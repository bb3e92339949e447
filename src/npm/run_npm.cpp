#include "npm/run_npm.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "model/updater_error.h"
#include "npm/locate_npm.h"
#include "npm/npm_login_file.h"
#include "npm/npm_texts.h"
#include "npm/registry_login.h"
#include "platform/child_process.h"
#include "platform/file_times.h"
#include "platform/program_search.h"
#include "text/path_text.h"

namespace zyq::npm {

namespace fs = std::filesystem;

namespace {

// npm is "node npm-cli.js", or a program found on PATH that runs on the
// Node.js found there.
NpmInstallation installation_of(const std::vector<std::string>& command) {
  if (command.size() == 2) return {fs::path(command[0]), fs::path(command[1])};
  return {platform::find_program("node"), std::nullopt};
}

// One npm process with the arguments `tail` gives for the registry's bare
// address, working in `folder` when it exists.
NpmResult run_npm(const std::function<std::vector<std::string>(std::string_view address)>& tail,
                  const fs::path& folder, std::string_view registry, std::chrono::milliseconds time_limit,
                  const NpmStarted& on_started, const NpmWatch& watch) {
  platform::ChildRequest request;
  request.time_limit = time_limit;
  request.on_started = on_started;
  request.watch = watch;
  auto command = npm_command();
  if (!command) {
    // Never a bare "npm": it would be looked for in the working folder.
    return std::unexpected(npm_start_failure_text(UpdaterError::io_from_errno(ENOENT).payload));
  }
  request.program = command->front();
  request.arguments.assign(command->begin() + 1, command->end());

  // A login in the registry address would stand in npm's command line, which
  // every user can read, and in npm's own logs: npm gets the bare address,
  // and the login through a private configuration file.
  const SplitRegistry split = split_registry_login(registry);
  std::optional<NpmLoginFile> login_file;
  if (split.login) {
    auto written = NpmLoginFile::write(*split.login, installation_of(*command));
    if (!written) return std::unexpected(npm_start_failure_text(UpdaterError::io(written.error()).payload));
    login_file.emplace(std::move(*written));
    request.environment = login_file->npm_environment();
  }
  const std::vector<std::string> arguments = tail(split.address);
  request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
  std::error_code ec;
  if (fs::is_directory(folder, ec)) request.working_dir = folder;

  auto outcome = platform::run_child(request);
  // The keeper has marked the end of this npm: the program, which goes on,
  // beats past that mark, so that what it does next is not taken for later
  // work.
  if (watch) platform::touch_file(watch->beat);
  if (!outcome) return std::unexpected(npm_start_failure_text(UpdaterError::io(outcome.error()).payload));
  const std::string folder_text = text::path_text(folder);
  switch (outcome->status.end) {
    case platform::ChildEnd::TimedOut: return std::unexpected(std::string(kNpmTimeoutText));
    case platform::ChildEnd::Signalled:
      return std::unexpected(npm_exit_failure_text(-1, outcome->out, outcome->err, folder_text));
    case platform::ChildEnd::Exited:
      if (outcome->status.code != 0) {
        return std::unexpected(npm_exit_failure_text(outcome->status.code, outcome->out, outcome->err, folder_text));
      }
      // npm goes on past a file it could not write (a full disk) and
      // exits 0: the run is no success then.
      for (const std::string* output : {&outcome->err, &outcome->out}) {
        if (auto report = unwritten_tar_entry(*output)) {
          return std::unexpected(unwritten_tar_entry_text(*report, folder_text));
        }
      }
      return {};
  }
  return {};
}

}  // namespace

NpmResult run_npm_install(const std::vector<std::string>& packages, const fs::path& target, std::string_view registry,
                          std::chrono::milliseconds time_limit, const NpmStarted& on_started, InstallOptions options,
                          const NpmWatch& watch) {
  return run_npm(
      [&](std::string_view address) { return npm_install_arguments(packages, target.string(), address, options); },
      target, registry, time_limit, on_started, watch);
}

NpmResult run_npm_install(const std::string& package, const fs::path& target, std::string_view registry,
                          std::chrono::milliseconds time_limit, const NpmStarted& on_started, const NpmWatch& watch) {
  return run_npm_install(std::vector<std::string>{package}, target, registry, time_limit, on_started, {}, watch);
}

NpmResult run_npm_rebuild(const std::vector<fs::path>& folders, const fs::path& prefix,
                          std::chrono::milliseconds time_limit, const NpmStarted& on_started, const NpmWatch& watch) {
  std::vector<std::string> named;
  for (const fs::path& folder : folders) named.push_back(folder.string());
  return run_npm([&](std::string_view) { return npm_rebuild_arguments(named, prefix.string()); }, prefix, {},
                 time_limit, on_started, watch);
}

}  // namespace zyq::npm
