#include "inventory/agent_core_entry.h"

#include <string>
#include <string_view>
#include <system_error>

#include "inventory/file_text.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;

// The product's source repository and web site.
constexpr const char* kAgentCoreRepository = "quillora-ai/zyq";
constexpr const char* kAgentCoreHomepage = "https://github.com/quillora-ai/zyq";

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point that ends at `end` (exclusive) in valid UTF-8.
std::size_t last_code_point_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start;
}

char32_t decode(std::string_view s, std::size_t at, std::size_t* length) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + k])); };
  const char32_t lead = b(0);
  if (lead < 0x80) { *length = 1; return lead; }
  if (lead < 0xE0) { *length = 2; return ((lead & 0x1F) << 6) | (b(1) & 0x3F); }
  if (lead < 0xF0) { *length = 3; return ((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); }
  *length = 4;
  return ((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
}

// Version files are written by hand and by tools alike; any Unicode white
// space around the number is dropped.
std::string trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_white_space(decode(text, begin, &length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_code_point_start(text, end);
    std::size_t length = 0;
    if (!is_unicode_white_space(decode(text, start, &length))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string core_version(const fs::path& root) {
  const fs::path file = root / "VERSION";
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return "0.0.0";
  auto text = read_file_text(file);
  if (!text) return {};
  return trim_white_space(*text);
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
