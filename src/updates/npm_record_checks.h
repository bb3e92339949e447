// What a restore may put back into npm's files from the records saved
// beside a backup: only what take_npm_records saves of that package. The
// file lies in the backup folder, where anyone who can write there can
// plant one, and npm runs what its files name.
#pragma once

#include <nlohmann/json.hpp>

namespace zyq::updates {

struct NpmPlace;

// The part of `records` that this program would have saved for the
// package: its own key in the dependency groups npm installs from, with a
// version range or a tag; lock entries at its own path and below it, with
// the fields npm writes, a registry tarball address and a well-formed
// integrity. Every other piece is left out and logged.
nlohmann::ordered_json accepted_npm_records(const NpmPlace& place, const nlohmann::ordered_json& records);

}  // namespace zyq::updates
