// Adding a bundle's MCP servers to the product's MCP file.
#pragma once

#include <vector>

#include "model/bundle_def.h"
#include "model/updater_error.h"

namespace zyq::bundles {

// Refuses, with Other naming it, the first server whose trimmed id is one
// that a plain JavaScript object already has ("__proto__", "constructor",
// "toString", "hasOwnProperty" and every other name of Object.prototype) or
// "prototype": the product and the page read MCP servers into plain objects,
// where such a key changes the object or seems listed before it is.
Result<void> check_bundle_server_ids(const std::vector<BundleMcpServerDef>& servers);

// Adds an entry for every server whose trimmed id the file does not list yet;
// never changes an existing entry. Holds the MCP files' lock from the read to
// the write. A file whose "mcpServers" is present but not an object is left
// as it is and the merge fails, as it does, before reading the file, for a
// server id that check_bundle_server_ids refuses. Nothing is written, and
// neither the file's folder nor its lock file is created, when nothing is
// added.
Result<void> merge_bundle_mcp_servers(const std::vector<BundleMcpServerDef>& servers);

}  // namespace zyq::bundles
