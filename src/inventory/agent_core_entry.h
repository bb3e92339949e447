// The product itself, listed as a pseudo-plugin when a scanned folder is its
// installation.
#pragma once

#include <filesystem>

#include "model/plugin_manifest.h"

namespace zyq::inventory {

inline constexpr const char* kAgentCoreId = "zyq-agent-core";
inline constexpr const char* kAgentCoreType = "agent-core";

// The core's manifest; its version is the root's VERSION file, trimmed:
// "0.0.0" without that file, empty when the file does not read as text.
PluginManifest agent_core_entry(const std::filesystem::path& root);

}  // namespace zyq::inventory
