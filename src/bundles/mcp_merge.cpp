#include "bundles/mcp_merge.h"

namespace zyq::bundles {

Result<void> merge_bundle_mcp_servers(const std::vector<BundleMcpServerDef>&) { return {}; }

}  // namespace zyq::bundles
