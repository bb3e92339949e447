// One run of the user's npm: "npm install" of one package into one folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "npm/npm_texts.h"
#include "platform/child_tree.h"

namespace zyq::npm {

// Success, or the failure text shown to the user.
using NpmResult = std::expected<void, std::string>;

// Told the process id of each npm right after it started; the id is also
// its process group's.
using NpmStarted = std::function<void(pid_t group)>;

// What the keeper of npm's process tree keeps for the caller's record of
// the run (platform::ChildTreeWatch): nothing when the run has no record.
using NpmWatch = std::optional<platform::ChildTreeWatch>;

// One npm process: "node npm-cli.js install PACKAGE --prefix TARGET ..." (or
// npm from PATH when no script was found), working in the target folder
// when it exists, stdin on /dev/null, output collected. A user name and
// password in the registry's address never reach npm's command line: npm
// gets the address without them and the login in a private configuration
// file that is removed when npm has ended, however it ended.
NpmResult run_npm_install(const std::string& package, const std::filesystem::path& target, std::string_view registry,
                          std::chrono::milliseconds time_limit, const NpmStarted& on_started = {},
                          const NpmWatch& watch = {});

// The same run for several packages at once: npm installs them all or,
// failing, none of them. With no packages, npm installs what the target's
// own files name.
NpmResult run_npm_install(const std::vector<std::string>& packages, const std::filesystem::path& target,
                          std::string_view registry, std::chrono::milliseconds time_limit,
                          const NpmStarted& on_started = {}, InstallOptions options = {},
                          const NpmWatch& watch = {});

// "npm rebuild" of the package folders (absolute paths) in the tree of
// `prefix`: npm runs their install scripts where they stand and links
// their programs, fetching nothing. Its failure reads as an install's.
NpmResult run_npm_rebuild(const std::vector<std::filesystem::path>& folders, const std::filesystem::path& prefix,
                          std::chrono::milliseconds time_limit, const NpmStarted& on_started = {},
                          const NpmWatch& watch = {});

}  // namespace zyq::npm
