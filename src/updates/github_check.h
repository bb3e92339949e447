// The check of one installed plugin against its repository's latest GitHub
// release, through the maker's GitHub proxy or GitHub's REST API.
#pragma once

#include <string>
#include <string_view>

#include "model/api_client.h"
#include "model/plugin_info.h"
#include "model/updater_error.h"

namespace zyq::updates {

// The proxy's download address of one release asset.
std::string github_asset_url(const ApiClient& client, std::string_view repo, std::string_view tag,
                             std::string_view asset);

// The version without its leading "v"s, as tags and some answers write it.
std::string_view without_leading_v(std::string_view version);

// Whether `latest` is newer than `installed`, each without its leading "v"s:
// by semantic-version order when both parse, else as byte strings.
bool is_newer_version(std::string_view installed, std::string_view latest);

// Whether `repo` is "owner/name" made of letters, digits, "-", "_" and "."
// without a "." or ".." component, so it cannot change the address it goes
// into.
bool is_github_repo_name(std::string_view repo);

// Fills the release's version, page, notes and archive address into a copy
// of `plugin` and decides whether it is an update. An archive address taken
// from the release replaces the record's digest with none: the digest
// belonged to another file. A release without a ".zip" or ".tar.gz" asset
// leaves the record as it was. `github_api_base` is GitHub's REST API
// without a trailing "/".
Result<PluginInfo> check_github_release(const ApiClient& client, const std::string& github_api_base,
                                        PluginInfo plugin);

}  // namespace zyq::updates
