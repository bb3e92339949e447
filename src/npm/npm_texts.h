// The install package, npm's command line and the texts of npm failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::npm {

// The refusal of a GitHub monorepo reference ("owner/repo#packages/x"),
// which names a folder of a repository, not an npm package.
std::string monorepo_reference_text(std::string_view name);

// Whether npm may be handed the name: a valid npm package name as written
// (no white space around it) that npm cannot take for an option or a path
// (no leading "-" or ".").
bool is_installable_npm_name(std::string_view name);

// Whether the (trimmed) version is a plain version, range or dist-tag:
// digits, letters, white space and ".-+^~<>=|*_" only, not starting with
// "-". Nothing that npm would read as a URL, path, alias or git reference.
bool is_installable_npm_version(std::string_view version);

// The name, or the name, "@" and the trimmed version when a version with
// visible text is given.
std::string npm_package_argument(std::string_view name, std::optional<std::string_view> version);

// Whether npm runs the install scripts of what it installs, or only places
// the packages (their scripts then run through `npm rebuild`).
enum class InstallScripts { run, skip };
// Whether npm leaves peers out (--legacy-peer-deps: a profile's runs, where
// what needs a peer is named beside the package), or installs them as the
// folder's own npm configuration says, as the user's `npm install` there
// would.
enum class InstallPeers { left_out, as_configured };
struct InstallOptions {
  InstallScripts scripts = InstallScripts::run;
  InstallPeers peers = InstallPeers::left_out;
};

// npm's arguments from "install" on; "--registry" and the trimmed registry
// are added when it has visible text.
std::vector<std::string> npm_install_arguments(const std::string& package, const std::string& target,
                                               std::string_view registry);

// The same for several packages that npm installs in one run, one argument
// each after "install" (none: npm installs what the folder's own files
// name).
std::vector<std::string> npm_install_arguments(const std::vector<std::string>& packages, const std::string& target,
                                               std::string_view registry, InstallOptions options = {});

// npm's arguments from "rebuild" on: the install scripts of the package
// folders named (absolute paths, which npm matches exactly), run in the
// tree of `prefix`.
std::vector<std::string> npm_rebuild_arguments(const std::vector<std::string>& folders, const std::string& prefix);

// The package npm's failure says it could not get ("name@range" as npm
// names it): a registry that does not have it, or no version of it that
// the range takes. None when the failure names none.
std::optional<std::string> package_npm_could_not_get(std::string_view failure);

// Whether npm's output says that the package or version does not exist.
bool says_not_found(std::string_view failure);

// The failure of an npm run into `folder` (its path text) that exited with
// `exit_code`. Where npm itself failed on a full disk ("npm error code
// ENOSPC"), the same text as a tar entry it could not write for that reason
// (unwritten_tar_entry_text), with what npm said of it. Otherwise the last
// 600 characters of its trimmed stderr, else of its trimmed stdout, or a
// hint when both are empty. npm's warnings ("npm warn ..." lines) are left
// out: npm runs at the warning level only so that we see a tar entry it
// could not write, and its failure says why without them.
std::string npm_exit_failure_text(int exit_code, std::string_view out, std::string_view err, std::string_view folder);

// What npm's own failure on a full disk in `output` says of it: the message
// that follows "npm error code ENOSPC" ("ENOSPC: no space left on device,
// write" from "npm error nospc ENOSPC: ..."), or "ENOSPC" when it gives
// none. None when npm failed otherwise.
std::optional<std::string> npm_disk_full(std::string_view output);

// What npm says of the first tar entry it could not write in `output`
// ("ENOSPC: no space left on device, write" from "npm warn tar
// TAR_ENTRY_ERROR ENOSPC: ..."), or "TAR_ENTRY_ERROR" when it says nothing
// more. npm counts such an entry as a warning and exits 0, leaving the
// file empty or missing. None when no line of npm's own says so.
std::optional<std::string> unwritten_tar_entry(std::string_view output);

// The failure of an npm run into `folder` (its path text) that exited 0
// after such an entry; for a full disk (ENOSPC) it says so.
std::string unwritten_tar_entry_text(std::string_view report, std::string_view folder);

inline constexpr std::string_view kNpmTimeoutText = "npm install 超时（5 分钟）";

// npm could not be started; `reason` is the system's error text.
std::string npm_start_failure_text(std::string_view reason);

}  // namespace zyq::npm
