// What a restore may put back into npm's files from the records saved
// beside a backup, and what a records journal may make them say: only what
// this program would have written of that package. Both files lie where
// anyone who can write there can plant one, and npm runs what its files
// name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zyq::npm_profile {

struct NpmPlace;

// Origins of registries, "scheme://host" with ":port" when it is not the
// scheme's own, in lower case.
using RegistryOrigins = std::vector<std::string>;

// The origin of an http or https address as npm reads it; none for any
// other address.
std::optional<std::string> registry_origin(std::string_view address);

// Whether `key` of a lock file's "packages" is the package's own folder or
// lies below it, as npm nests what it installs for it.
bool is_owned_key(std::string_view key, std::string_view name);

// A version as npm's files hold it: letters, digits, ".", "-" and "+".
bool is_recorded_version(std::string_view version);

// The one rule for an address in npm's files, whether we are about to write
// it or read it back: a tarball of that very package at that version over
// http(s) from one of `origins`, with no user or password, no query or
// fragment, and a path laid out as npm's registries lay it out,
// ".../NAME/-/BASE-VERSION.tgz" (BASE: NAME without its scope; a scoped NAME
// as "@scope/name" or "@scope%2fname", after no other scope, escaped or
// not). A file of the same name that another package holds is not the
// package's own. An archive whose address fails this is recorded by its
// version alone.
bool is_registry_tarball(std::string_view address, std::string_view name, std::string_view version,
                         const RegistryOrigins& origins);

// One or more "sha512-" (or sha384, sha256, sha1) digests in base64,
// space-separated.
bool is_integrity(std::string_view text);

// The part of `records` that this program would have saved for the
// package: its own key in the dependency groups npm installs from, with a
// version range or a tag; lock entries at its own path and below it, with
// the fields npm writes, a tarball address from one of `origins` and a
// well-formed integrity. A field that npm does not write, or holds what npm
// would not write, is left out and logged. Any other piece refuses the
// records as a whole (none, logged): putting back a part of them would drop
// the rest of the package from npm's files.
std::optional<nlohmann::ordered_json> accepted_npm_records(const NpmPlace& place,
                                                           const nlohmann::ordered_json& records,
                                                           const RegistryOrigins& origins);

}  // namespace zyq::npm_profile
