// Adding a bundle's MCP servers to the product's MCP file.
#pragma once

#include <vector>

#include "model/bundle_def.h"
#include "model/updater_error.h"

namespace zyq::bundles {

// Refuses, with Other naming it, the first server whose trimmed id is one
// that a JavaScript object uses for itself ("__proto__", "constructor",
// "prototype"): the product may read its MCP file into a plain object, where
// such a key changes the object instead of naming a server.
Result<void> check_bundle_server_ids(const std::vector<BundleMcpServerDef>& servers);

// Adds an entry for every server whose trimmed id the file does not list yet;
// never changes an existing entry. Holds the MCP files' lock from the read to
// the write. A file whose "mcpServers" is present but not an object is left
// as it is and the merge fails, as it does, before reading the file, for a
// server id that check_bundle_server_ids refuses. Nothing is written when
// nothing is added.
Result<void> merge_bundle_mcp_servers(const std::vector<BundleMcpServerDef>& servers);

}  // namespace zyq::bundles
