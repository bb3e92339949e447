#include "updates/npm_stage.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "inventory/own_work_names.h"
#include "npm_profile/folder_entry.h"
#include "platform/file_identity.h"
#include "platform/folder_swap.h"
#include "platform/private_files.h"
#include "platform/whole_file.h"
#include "text/path_text.h"
#include "updates/copy_tree.h"
#include "updates/digests.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::string_view kModules = "node_modules";
// npm's files at the top of a profile that its install writes; the hidden
// lock inside node_modules moves with it.
constexpr std::array<std::string_view, 3> kTopFiles = {"package.json", "package-lock.json", "npm-shrinkwrap.json"};
// What npm reads at its prefix beside them and never writes.
constexpr std::string_view kNpmConfig = ".npmrc";
// The new folder of the package, until the copy of node_modules is made.
constexpr std::string_view kNewPackage = "new-package";
constexpr std::string_view kJournal = "swap-journal.json";
// The profile's node_modules, moved aside where the file system cannot
// swap two folders in one step.
constexpr std::string_view kOldModules = "node_modules.old";
constexpr std::uint64_t kJournalLimit = 64 * 1024;

void warn(const std::string& message) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, message);
}

Json identity_json(const std::optional<platform::FileIdentity>& identity) {
  return identity ? Json{{"device", identity->device}, {"inode", identity->inode}} : Json(nullptr);
}

std::optional<platform::FileIdentity> identity_at(const Json& journal, const char* key) {
  const auto it = journal.find(key);
  if (it == journal.end() || !it->is_object()) return std::nullopt;
  const auto device = it->find("device");
  const auto inode = it->find("inode");
  if (device == it->end() || inode == it->end() || !device->is_number_unsigned() || !inode->is_number_unsigned()) {
    return std::nullopt;
  }
  return platform::FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_top_file(std::string_view name) { return std::ranges::find(kTopFiles, name) != kTopFiles.end(); }

// The journal's record of the swap, as read back: the identities of the
// profile's node_modules before it and of the copy's, and the digest of
// each of npm's files the copy holds for the profile.
struct SwapJournal {
  platform::FileIdentity before;
  platform::FileIdentity after;
  std::vector<std::pair<std::string, std::string>> files;
};

std::optional<SwapJournal> parse_swap_journal(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  const auto before = identity_at(value, "before");
  const auto after = identity_at(value, "after");
  const auto files = value.find("files");
  if (!before || !after || files == value.end() || !files->is_object()) return std::nullopt;
  SwapJournal journal{.before = *before, .after = *after, .files = {}};
  for (const auto& [name, digest] : files->items()) {
    if (!is_top_file(name) || !digest.is_string() || !is_sha256_hex(digest.get<std::string>())) return std::nullopt;
    journal.files.emplace_back(name, digest.get<std::string>());
  }
  return journal;
}

bool has_digest(const fs::path& file, const std::string& digest) {
  if (!npm_profile::is_real_file(file)) return false;
  const auto actual = sha256_file(file);
  return actual && *actual == digest;
}

// Renames each of npm's files the journal names from the copy over the
// profile's, when the copy's has the digest written before the swap.
void move_npm_files(const fs::path& stage, const fs::path& profile, const SwapJournal& journal) {
  for (const auto& [name, digest] : journal.files) {
    const fs::path from = stage / name;
    const fs::path to = profile / name;
    std::error_code ec;
    if (platform::is_own_regular_file(from) && has_digest(from, digest)) {
      fs::rename(from, to, ec);
      if (ec) warn("无法将 " + text::path_text(from) + " 移到 " + text::path_text(to) + ": " + ec.message());
    } else if (!has_digest(to, digest)) {
      warn("npm 安装副本中的 " + name + " 与日志不符，" + text::path_text(to) + " 未改动");
    }
  }
}

// What the start does with one copy nobody holds: finishes a swap that had
// begun; the copy itself is removed by the caller either way.
void settle_stage(const fs::path& profile, const fs::path& stage) {
  const fs::path file = stage / kJournal;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  if (!platform::is_own_regular_file(file)) return warn("已拒绝 " + text::path_text(file) + ": 不是本用户的普通文件");
  const auto text = platform::read_whole_file(file, kJournalLimit);
  const auto journal = text ? parse_swap_journal(*text) : std::nullopt;
  if (!journal) return warn("无法读取 " + text::path_text(file) + "，已移除 npm 安装副本");
  const fs::path live = profile / kModules;
  const fs::path staged = stage / kModules;
  const auto now = platform::file_identity(live);
  if (!now && platform::file_identity(staged) == journal->after) {
    // Stopped between moving the old tree aside and the new one in.
    fs::rename(staged, live, ec);
    if (ec) return warn("无法将 " + text::path_text(staged) + " 移入配置: " + ec.message());
  } else if (now != journal->after) {
    if (now != journal->before) warn("配置的 node_modules 既不是 npm 安装前的也不是安装后的，已移除 npm 安装副本");
    return;
  }
  move_npm_files(stage, profile, *journal);
}

// The copies of our own shape at the top of `profile`.
std::vector<fs::path> stages_in(const fs::path& profile) {
  std::vector<fs::path> stages;
  std::error_code ec;
  fs::directory_iterator it(profile, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (inventory::is_npm_stage_name(it->path().filename().string()) && npm_profile::is_real_folder(it->path())) {
      stages.push_back(it->path());
    }
  }
  return stages;
}

}  // namespace

NpmStage::NpmStage(fs::path profile, fs::path path, platform::FileLock hold)
    : profile_(std::move(profile)), path_(std::move(path)), hold_(std::move(hold)) {}

NpmStage::NpmStage(NpmStage&& other) noexcept
    : profile_(std::move(other.profile_)), path_(std::move(other.path_)), hold_(std::move(other.hold_)) {
  other.path_.clear();
}

NpmStage::~NpmStage() {
  if (path_.empty()) return;
  make_removable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) warn("无法移除 npm 安装副本 " + text::path_text(path_) + ": " + ec.message());
}

Result<NpmStage> NpmStage::begin(const fs::path& profile) {
  auto made = platform::make_private_folder(profile, inventory::kNpmStagePrefix);
  if (!made) return std::unexpected(UpdaterError::io(made.error()));
  auto hold = platform::FileLock::hold_folder(*made, std::chrono::milliseconds(0));
  if (!hold) {
    std::error_code ec;
    fs::remove(*made, ec);
    return std::unexpected(UpdaterError::io(hold.error()));
  }
  return NpmStage(profile, std::move(*made), std::move(*hold));
}

Result<void> NpmStage::keep_new_package(const fs::path& tree) {
  return copy_dir_all(tree, path_ / kNewPackage, CopySkips::Fail);
}

Result<void> NpmStage::fill(const std::string& name) {
  std::error_code ec;
  for (std::string_view file : kTopFiles) {
    if (!npm_profile::is_real_file(profile_ / file)) continue;
    fs::copy_file(profile_ / file, path_ / file, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
  }
  if (npm_profile::is_real_file(profile_ / kNpmConfig)) {
    fs::copy_file(profile_ / kNpmConfig, path_ / kNpmConfig, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
  }
  if (auto copied = copy_dir_all(profile_ / kModules, path_ / kModules, CopySkips::Fail); !copied) return copied;
  const fs::path package = path_ / kModules / name;
  make_removable(package);
  fs::remove_all(package, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  fs::create_directories(package.parent_path(), ec);
  if (!ec) fs::rename(path_ / kNewPackage, package, ec);
  if (ec) return std::unexpected(UpdaterError::io(ec));
  return {};
}

Result<void> NpmStage::put_in_place() {
  const fs::path live = profile_ / kModules;
  const fs::path staged = path_ / kModules;
  Json files = Json::object();
  for (std::string_view file : kTopFiles) {
    if (!npm_profile::is_real_file(path_ / file)) continue;
    auto digest = sha256_file(path_ / file);
    if (!digest) return std::unexpected(digest.error());
    files[std::string(file)] = *digest;
  }
  const Json journal = {{"before", identity_json(platform::file_identity(live))},
                        {"after", identity_json(platform::file_identity(staged))},
                        {"files", files}};
  // Flushed with its folder: the journal must outlast a crash after the swap.
  if (auto written = platform::replace_file(path_ / kJournal, journal.dump(2) + "\n",
                                            {.folder = platform::FolderSync::after_rename});
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  if (auto swapped = platform::exchange_paths(staged, live); !swapped) {
    if (!platform::swap_refused(swapped.error())) return std::unexpected(UpdaterError::io(swapped.error()));
    std::error_code ec;
    fs::rename(live, path_ / kOldModules, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
    fs::rename(staged, live, ec);
    if (ec) {
      std::error_code ignored;
      fs::rename(path_ / kOldModules, live, ignored);
      return std::unexpected(UpdaterError::io(ec));
    }
  }
  // From here on the new tree is in place, and the next start finishes
  // what a stop leaves of the rest.
  for (const auto& [file, digest] : files.items()) {
    std::error_code ec;
    fs::rename(path_ / file, profile_ / file, ec);
    if (ec) return std::unexpected(UpdaterError::io(ec));
  }
  std::error_code ec;
  fs::remove(path_ / kJournal, ec);
  return {};
}

bool has_npm_stage(const fs::path& profile) { return !stages_in(profile).empty(); }

void settle_npm_stages(const fs::path& profile) {
  std::error_code ec;
  for (const fs::path& stage : stages_in(profile)) {
    // Held while we settle and remove it, so a copy starting now cannot
    // take it up; one a running copy holds is left alone.
    auto hold = platform::FileLock::hold_folder(stage, std::chrono::milliseconds(0));
    if (!hold) continue;
    settle_stage(profile, stage);
    make_removable(stage);
    fs::remove_all(stage, ec);
    if (ec) warn("无法移除 npm 安装副本 " + text::path_text(stage) + ": " + ec.message());
  }
}

}  // namespace zyq::updates
