/*
 * Reads a profile's npm JSON files into NpmFile values, lets callers apply span edits, and writes
 * a file back only when its text changed. After each edit the text is checked again so later edits
 * can be taken from it. load_npm_file is the single reader: read_npm_file logs its refusal, while
 * unreadable_npm_file reports the first refused record file and the reason. Members are looked up
 * last-first, matching npm's reading of a repeated key.
 */
#include "npm_profile/npm_files.h"

#include <expected>
#include <string>
#include <system_error>

#include "diagnostics/log.h"
#include "inventory/file_text.h"
#include "platform/whole_file.h"
#include "text/path_text.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;

void log_left_alone(const fs::path& path, std::string_view why) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn,
      "未改动 " + text::path_text(path) + ": " + std::string(why));
}

// The file, none when it does not exist, or why it cannot be read.
std::expected<std::optional<NpmFile>, std::string> load_npm_file(const fs::path& path) {
  std::error_code ec;
  // symlink_status lets a dangling link count as present, so it is read and refused rather than
  // taken as missing. A failed status has type none and reads as missing.
  if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
  auto text = inventory::read_file_text(path, npm::kNpmFileEditLimit);
  if (!text) return std::unexpected(format_updater_error(text.error()));
  auto top = json::check_document(*text);
  if (!top) return std::unexpected(top.error());
  if (!json::is_object(*text, *top)) return std::unexpected("不是 JSON 对象");
  NpmFile file{path, std::move(*text), *top, {}};
  file.layout = json::layout_of(file.text, file.top);
  return file;
}

bool is_over_limit(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  // The regular-file test on the link's own status keeps links out. The !ec test is needed because
  // file_size gives the largest uintmax_t on error, which would otherwise read as over the limit.
  return fs::is_regular_file(status) && fs::file_size(path, ec) > npm::kNpmFileEditLimit && !ec;
}

}  // namespace

std::optional<NpmFile> read_npm_file(const fs::path& path) {
  auto file = load_npm_file(path);
  if (!file) {
    log_left_alone(path, file.error());
    return std::nullopt;
  }
  return std::move(*file);
}

std::optional<UnreadableNpmFile> unreadable_npm_file(const fs::path& profile) {
  for (std::string_view name : npm::kNpmRecordFiles) {
    const fs::path path = profile / name;
    if (auto file = load_npm_file(path); !file) {
      // When a refused file is also oversized, the size is named rather than the reader's error.
      return UnreadableNpmFile{path, is_over_limit(path) ? over_limit_text() : file.error()};
    }
  }
  return std::nullopt;
}

std::optional<fs::path> oversized_npm_file(const fs::path& profile) {
  for (std::string_view name : npm::kNpmRecordFiles) {
    if (is_over_limit(profile / name)) return profile / name;
  }
  return std::nullopt;
}

// The limit is in bytes; shifting right by 20 gives whole MiB, rounded down.
std::string over_limit_text() { return "大于 " + std::to_string(npm::kNpmFileEditLimit >> 20) + " MiB"; }

void apply_npm_edits(NpmFile& file, std::vector<json::Edit> edits) {
  if (edits.empty()) return;
  file.text = json::apply_edits(file.text, std::move(edits));
  // What we insert is laid out by the same rules, so this never fails;
  // should it, the top stays where it was seen last.
  if (auto top = json::check_document(file.text)) file.top = *top;
}

Result<void> write_npm_file(const NpmFile& file, std::string_view before) {
  // Comparing with the text as first read skips rewriting a file that no edit changed.
  if (file.text == before) return {};
  // A linked file is written where it lies, as npm writes it: the link
  // stays, and whoever shares the file sees the change.
  auto written = platform::replace_file(file.path, file.text,
                                        {.mode = platform::FileMode::keep, .link = platform::AtLink::write_through});
  if (written) return {};
  const std::string message = "无法写入 " + text::path_text(file.path) + ": " + written.error().message();
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error, message);
  return std::unexpected(UpdaterError::io_message(message));
}

const json::Member* find_member(const std::vector<json::Member>& members, std::string_view key) {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::optional<ObjectAt> object_at(const NpmFile& file, const std::vector<json::Member>& holder, std::string_view key) {
  const json::Member* member = find_member(holder, key);
  // A member whose value is no object gives none, just as a missing member does.
  if (!member || !json::is_object(file.text, member->value)) return std::nullopt;
  return ObjectAt{member->value, json::object_members(file.text, member->value)};
}

}  // namespace zyq::npm_profile
