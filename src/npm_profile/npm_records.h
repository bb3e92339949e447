// What npm records of one installed plugin in a profile: its dependency in
// the profile's package.json and its entries in npm's lock files
// (npm-shrinkwrap.json, package-lock.json, node_modules/.package-lock.json).
// npm trusts these records over the folders it finds, so whatever we do to a
// plugin folder inside node_modules must be told to them too, or npm's next
// install in that profile undoes it. Every
// function here expects the caller to hold the profile's install lock.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/updater_error.h"
#include "npm_profile/npm_place.h"
#include "npm_profile/record_sources.h"

namespace zyq::npm_profile {

// The place when the folder is node_modules/NAME or node_modules/@scope/NAME
// of a folder that holds package.json and whose packages npm has installed
// (it holds one of npm's lock files).
std::optional<NpmPlace> npm_place_of(const std::filesystem::path& plugin_folder);

// Whether the folder is node_modules/NAME or node_modules/@scope/NAME: a
// package that npm and the scan know by its package.json.
bool is_modules_package(const std::filesystem::path& plugin_folder);

// The folder whose install lock covers writes to `plugin_folder`: the folder
// that holds the node_modules it sits in, else the profile two levels above
// it (pnpm's, see pnpm_profile_folder_of); none when it is in no profile.
std::optional<std::filesystem::path> install_target_of(const std::filesystem::path& plugin_folder);

// After an update: the dependency becomes "^{version}" (only a plain
// version or range, and only for a semantic version), and npm's lock
// entries of the package name the new version, address and integrity. A
// user and password in the address are never written: npm's files are
// readable by all, and npm takes a registry's login from its configuration.
// Files that do not exist or do not parse are left alone. Every file is
// tried; the first one that cannot be written is the error (`Io`).
Result<void> record_npm_update(const NpmPlace& place, const InstalledArchive& installed);

// The package's records as they stand, as a JSON object keyed by file; an
// empty object when npm records nothing of it.
nlohmann::ordered_json take_npm_records(const NpmPlace& place);

// Makes the profile's files record exactly `records` (as take_npm_records
// gave them) for the package: entries it does not hold are removed, so an
// empty object removes the package from npm's records. An entry that is
// there now keeps its place; one that comes back goes after the key it
// followed, or where npm would sort it when that key is gone. Records that
// accepted_npm_records refuses against record_origins count as none: npm's
// files stay as they are and the log says why. Every file is tried; the
// first one that cannot be written is the error (`Io`).
Result<void> put_npm_records(const NpmPlace& place, const nlohmann::ordered_json& records, const RecordSources& sources);

// What a restore of `backup` into the package's folder makes npm's files
// say: the records saved beside the backup, when accepted_npm_records takes
// them and they hold something of the package; otherwise (refused, which is
// logged as an error, empty or missing) the restored folder's own version
// alone, as record_npm_update writes it, so that npm keeps the folder we
// restored; lock files that name that version already stay as they are. A
// restore never takes the package out of npm's files.
Result<void> put_restored_records(const NpmPlace& place, const std::filesystem::path& backup,
                                  const RecordSources& sources);

// The origins that addresses in the package's records may name: those of
// profile_registry_origins and those its entries in the lock files name now.
RegistryOrigins record_origins(const NpmPlace& place, const RecordSources& sources);

// A backup's records live beside it, named after it with this suffix.
inline constexpr std::string_view kNpmRecordsSuffix = ".npm-records.json";

std::filesystem::path npm_records_file_of(const std::filesystem::path& backup);

// Writes the records beside the backup; `Io` when that fails.
Result<void> save_npm_records(const std::filesystem::path& backup, const nlohmann::ordered_json& records);

// The records saved beside the backup, or none.
std::optional<nlohmann::ordered_json> load_npm_records(const std::filesystem::path& backup);

}  // namespace zyq::npm_profile
