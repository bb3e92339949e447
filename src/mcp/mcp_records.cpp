/*
 * Turns both reply records into compact JSON through the field tables declared beside them.
 */
#include "mcp/mcp_records.h"

#include "json/json.h"

namespace zyq::mcp {

std::string mcp_list_result_to_json(const McpListResult& result) { return json::write_compact(result); }

std::string mcp_probe_result_to_json(const McpProbeResult& result) { return json::write_compact(result); }

}  // namespace zyq::mcp
