#include "inventory/agent_core_entry.h"

#include <string>
#include <string_view>
#include <system_error>

#include "inventory/file_text.h"
#include "text/unicode_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

// The product's source repository and web site.
constexpr const char* kAgentCoreRepository = "quillora-ai/zyq";
constexpr const char* kAgentCoreHomepage = "https://github.com/quillora-ai/zyq";

std::string core_version(const fs::path& root) {
  const fs::path file = root / "VERSION";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return "0.0.0";
  auto content = read_file_text(file);
  if (!content) return {};
  // Version files are written by hand and by tools alike; any Unicode white
  // space around the number is dropped.
  return std::string(text::trim_white_space(*content));
}

}  // namespace

PluginManifest agent_core_entry(const fs::path& root) {
  PluginManifest manifest;
  manifest.id = kAgentCoreId;
  manifest.name = "ZYQ Agent 本体";
  manifest.description = "ZYQ Agent 核心程序，提供基础运行环境与能力调度";
  manifest.github_repo = kAgentCoreRepository;
  manifest.current_version = core_version(root);
  manifest.enabled = true;
  manifest.type = kAgentCoreType;
  manifest.author = "ZYQ Team";
  manifest.homepage = kAgentCoreHomepage;
  return manifest;
}

}  // namespace zyq::inventory
