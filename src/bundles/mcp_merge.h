// Adding a bundle's MCP servers to the product's MCP file.
#pragma once

#include <vector>

#include "model/bundle_def.h"
#include "model/updater_error.h"

namespace zyq::bundles {

// Adds an entry for every server whose trimmed id the file does not list yet;
// never changes an existing entry. Holds the MCP files' lock from the read to
// the write. A file whose "mcpServers" is present but not an object is left
// as it is and the merge fails. Nothing is written when nothing is added.
Result<void> merge_bundle_mcp_servers(const std::vector<BundleMcpServerDef>& servers);

}  // namespace zyq::bundles
