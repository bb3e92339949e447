#include "updates/npm_undo_copy.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "inventory/entry_kinds.h"
#include "inventory/own_work_names.h"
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
// npm's files at the top of a profile that its install writes; its hidden
// lock inside node_modules goes with node_modules.
constexpr std::array<std::string_view, 3> kTopFiles = {"package.json", "package-lock.json", "npm-shrinkwrap.json"};
constexpr std::string_view kJournal = "undo-journal.json";
// What npm left in node_modules, moved into the copy where the file system
// cannot swap two folders in one step, or where the profile had none.
constexpr std::string_view kNpmTree = "npm-tree";
constexpr std::uint64_t kJournalLimit = 64 * 1024;
// npm's lock of a large profile runs to tens of megabytes.
constexpr std::uint64_t kNpmFileLimit = 512ull * 1024 * 1024;

void warn(const std::string& message) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, message);
}

UpdaterError io_error(const std::string& what, const std::error_code& ec) {
  return UpdaterError::io_message(what + ": " + ec.message());
}

bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool is_top_file(std::string_view name) { return std::ranges::find(kTopFiles, name) != kTopFiles.end(); }

bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

bool has_digest(const fs::path& file, const std::string& digest) {
  const auto actual = sha256_file(file);
  return actual && *actual == digest;
}

// Why a put-back stopped: the copy does not hold what the journal names
// (it can undo nothing), or a move failed (a later try may succeed).
enum class PutBackStop { mismatch, io };
struct PutBackError {
  PutBackStop stop;
  UpdaterError error;
};
using PutBack = std::expected<void, PutBackError>;

std::unexpected<PutBackError> stopped_by_io(const std::string& what, const std::error_code& ec) {
  return std::unexpected(PutBackError{PutBackStop::io, io_error(what, ec)});
}

std::unexpected<PutBackError> mismatch(const std::string& what) {
  return std::unexpected(PutBackError{PutBackStop::mismatch, UpdaterError::io_message(what)});
}

// One of npm's files as it stood: absent, a file with its digest, or a link
// (kept as a link: npm writes through it) whose file had that digest.
struct KeptFile {
  std::string name;
  bool existed = false;
  std::optional<std::string> sha256;
  std::optional<std::string> link;
};

// The journal as read back: the copy's node_modules (none when the profile
// had none) and npm's files.
struct UndoJournal {
  std::optional<platform::FileIdentity> modules;
  std::vector<KeptFile> files;
  std::string owner;
};

Json journal_json(const UndoJournal& journal) {
  Json files = Json::object();
  for (const KeptFile& file : journal.files) {
    if (!file.existed) {
      files[file.name] = nullptr;
      continue;
    }
    Json entry = Json::object();
    if (file.sha256) entry["sha256"] = *file.sha256;
    if (file.link) entry["link"] = *file.link;
    files[file.name] = std::move(entry);
  }
  const Json modules = journal.modules ? Json{{"device", journal.modules->device}, {"inode", journal.modules->inode}}
                                       : Json(nullptr);
  Json journal_value = {{"modules", modules}, {"files", files}};
  if (!journal.owner.empty()) journal_value["owner"] = journal.owner;
  return journal_value;
}

std::optional<UndoJournal> parse_journal(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object() || !value.contains("modules") || !value.contains("files")) return std::nullopt;
  UndoJournal journal;
  const Json& modules = value.at("modules");
  if (modules.is_object()) {
    const auto device = modules.find("device");
    const auto inode = modules.find("inode");
    if (device == modules.end() || inode == modules.end() || !device->is_number_unsigned() ||
        !inode->is_number_unsigned()) {
      return std::nullopt;
    }
    journal.modules = platform::FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
  } else if (!modules.is_null()) {
    return std::nullopt;
  }
  if (const auto owner = value.find("owner"); owner != value.end()) {
    if (!owner->is_string()) return std::nullopt;
    journal.owner = owner->get<std::string>();
  }
  const Json& files = value.at("files");
  if (!files.is_object()) return std::nullopt;
  for (const auto& [name, entry] : files.items()) {
    if (!is_top_file(name)) return std::nullopt;
    KeptFile file{.name = name};
    if (!entry.is_null()) {
      if (!entry.is_object()) return std::nullopt;
      file.existed = true;
      if (const auto digest = entry.find("sha256"); digest != entry.end()) {
        if (!digest->is_string() || !is_sha256_hex(digest->get<std::string>())) return std::nullopt;
        file.sha256 = digest->get<std::string>();
      }
      if (const auto link = entry.find("link"); link != entry.end()) {
        if (!link->is_string() || link->get<std::string>().empty()) return std::nullopt;
        file.link = link->get<std::string>();
      }
      if (!file.sha256 && !file.link) return std::nullopt;
    }
    journal.files.push_back(std::move(file));
  }
  return journal;
}

// Keeps one of npm's files of `profile` in `copy`.
Result<KeptFile> keep_file(const fs::path& profile, const fs::path& copy, std::string_view name) {
  KeptFile kept{.name = std::string(name)};
  const fs::path file = profile / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (!fs::exists(status)) return kept;
  kept.existed = true;
  if (fs::is_symlink(status)) {
    kept.link = fs::read_symlink(file, ec).string();
    if (ec) return std::unexpected(io_error("无法读取链接 " + text::path_text(file), ec));
    // A link that leads nowhere is kept as a link alone.
    if (!fs::is_regular_file(fs::status(file, ec))) return kept;
  } else if (!fs::is_regular_file(status)) {
    return std::unexpected(UpdaterError::io_message(text::path_text(file) + " 不是普通文件"));
  }
  fs::copy_file(file, copy / name, fs::copy_options::none, ec);
  if (ec) return std::unexpected(io_error("无法复制 " + text::path_text(file), ec));
  auto digest = sha256_file(copy / name);
  if (!digest) return std::unexpected(digest.error());
  kept.sha256 = std::move(*digest);
  return kept;
}

// Puts the copy's node_modules in the profile's place, or takes away the
// one npm made where the profile had none. Safe to run again after a stop.
PutBack put_back_modules(const fs::path& profile, const fs::path& copy, const UndoJournal& journal) {
  const fs::path live = profile / kModules;
  const fs::path kept = copy / kModules;
  const fs::path aside = copy / kNpmTree;
  std::error_code ec;
  if (!journal.modules) {
    if (!inventory::exists_entry(live)) return {};
    fs::rename(live, aside, ec);
    if (ec) return stopped_by_io("无法移走 npm 新建的 " + text::path_text(live), ec);
    return {};
  }
  if (platform::file_identity(live) == journal.modules) return {};
  // Only our own real folder, the very one the journal names, ever moves in.
  if (platform::file_identity(kept) != journal.modules || !platform::is_own_folder(kept)) {
    return mismatch("撤销副本中的 node_modules 与记录不符");
  }
  if (!inventory::exists_entry(live)) {
    fs::rename(kept, live, ec);
    if (ec) return stopped_by_io("无法放回 " + text::path_text(live), ec);
    return {};
  }
  auto swapped = platform::exchange_paths(kept, live);
  if (swapped) return {};
  if (!platform::swap_refused(swapped.error())) return stopped_by_io("无法放回 " + text::path_text(live), swapped.error());
  fs::rename(live, aside, ec);
  if (ec) return stopped_by_io("无法移走 " + text::path_text(live), ec);
  fs::rename(kept, live, ec);
  if (ec) return stopped_by_io("无法放回 " + text::path_text(live), ec);
  return {};
}

// Writes one of npm's files back as it was. Safe to run again after a stop.
PutBack put_back_file(const fs::path& profile, const fs::path& copy, const KeptFile& file) {
  const fs::path live = profile / file.name;
  const fs::path kept = copy / file.name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(live, ec);
  ec.clear();
  if (!file.existed) {
    // A file npm made where there was none.
    if (fs::is_regular_file(status)) fs::remove(live, ec);
    if (ec) return stopped_by_io("无法移除 " + text::path_text(live), ec);
    return {};
  }
  if (file.link && !(fs::is_symlink(status) && fs::read_symlink(live, ec) == fs::path(*file.link))) {
    // The link itself comes back first; a file npm put in its place goes.
    if (fs::is_regular_file(status) || fs::is_symlink(status)) fs::remove(live, ec);
    if (!ec) fs::create_symlink(*file.link, live, ec);
    if (ec) return stopped_by_io("无法恢复链接 " + text::path_text(live), ec);
  }
  if (!file.sha256 || (fs::is_regular_file(fs::status(live, ec)) && has_digest(live, *file.sha256))) return {};
  if (!platform::is_own_regular_file(kept) || !has_digest(kept, *file.sha256)) {
    return mismatch("撤销副本中的 " + file.name + " 与记录不符");
  }
  if (!file.link) {
    fs::rename(kept, live, ec);
    if (ec) return stopped_by_io("无法放回 " + text::path_text(live), ec);
    return {};
  }
  auto bytes = platform::read_whole_file(kept, kNpmFileLimit);
  if (!bytes) return stopped_by_io("无法读取 " + text::path_text(kept), bytes.error());
  auto written = platform::replace_file(live, *bytes, {.link = platform::AtLink::write_through});
  if (!written) return stopped_by_io("无法写回 " + text::path_text(live), written.error());
  return {};
}

PutBack put_back_from(const fs::path& profile, const fs::path& copy, const UndoJournal& journal) {
  if (auto modules = put_back_modules(profile, copy, journal); !modules) return modules;
  for (const KeptFile& file : journal.files) {
    if (auto put = put_back_file(profile, copy, file); !put) return put;
  }
  return {};
}

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  // Only a folder an install script made read-only needs its modes opened,
  // which costs a call for every entry of a large tree.
  if (ec) {
    make_removable(folder);
    ec.clear();
    fs::remove_all(folder, ec);
  }
  if (ec) warn("无法移除 npm 撤销副本 " + text::path_text(folder) + ": " + ec.message());
}

// The copies of our own shape at the top of `profile`.
std::vector<fs::path> copies_in(const fs::path& profile) {
  std::vector<fs::path> copies;
  std::error_code ec;
  fs::directory_iterator it(profile, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (inventory::is_npm_stage_name(it->path().filename().string()) && platform::is_own_folder(it->path())) {
      copies.push_back(it->path());
    }
  }
  return copies;
}

// What the start does with one copy nobody holds. Whether the copy may go.
bool settle_copy(const fs::path& profile, const fs::path& copy, const KeptRuns& kept) {
  const fs::path file = copy / kJournal;
  // No journal: npm never started, and the profile is as it was.
  if (!inventory::exists_entry(file)) return true;
  if (!platform::is_own_regular_file(file)) {
    warn("已拒绝 " + text::path_text(file) + ": 不是本用户的普通文件");
    return true;
  }
  const auto text = platform::read_whole_file(file, kJournalLimit);
  const auto journal = text ? parse_journal(*text) : std::nullopt;
  if (!journal) {
    warn("无法读取 " + text::path_text(file) + "，已移除 npm 撤销副本");
    return true;
  }
  if (!journal->owner.empty() && kept && kept(profile, journal->owner)) return true;
  auto put = put_back_from(profile, copy, *journal);
  if (put) return true;
  warn("未能撤销 " + text::path_text(profile) + " 中中断的 npm 安装: " + format_updater_error(put.error().error));
  // A copy that no longer matches the disk undoes nothing; one that could
  // not be moved waits for the next start.
  return put.error().stop == PutBackStop::mismatch;
}

}  // namespace

NpmUndoCopy::NpmUndoCopy(fs::path profile, fs::path path, platform::FileLock hold)
    : profile_(std::move(profile)), path_(std::move(path)), hold_(std::move(hold)) {}

NpmUndoCopy::NpmUndoCopy(NpmUndoCopy&& other) noexcept
    : profile_(std::move(other.profile_)), path_(std::move(other.path_)), hold_(std::move(other.hold_)) {
  other.path_.clear();
}

NpmUndoCopy::~NpmUndoCopy() {
  if (path_.empty()) return;
  if (auto put = put_back(); !put) {
    diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
        "未能撤销 " + text::path_text(profile_) + " 中的 npm 安装: " + format_updater_error(put.error()));
  }
}

Result<NpmUndoCopy> NpmUndoCopy::keep(const fs::path& profile, const std::string& owner) {
  if (is_link(profile / kModules)) {
    return std::unexpected(UpdaterError::io_message(text::path_text(profile / kModules) + " 是链接，无法为 npm 安装留存撤销副本"));
  }
  auto made = platform::make_private_folder(profile, inventory::kNpmStagePrefix);
  if (!made) return std::unexpected(io_error("无法在 " + text::path_text(profile) + " 中创建 npm 撤销副本", made.error()));
  auto hold = platform::FileLock::hold_folder(*made, std::chrono::milliseconds(0));
  if (!hold) {
    std::error_code ec;
    fs::remove(*made, ec);
    return std::unexpected(UpdaterError::io(hold.error()));
  }
  // Until the journal is written, what stands here is a copy to drop.
  NpmUndoCopy copy(profile, *made, std::move(*hold));
  const auto fail = [&](UpdaterError error) -> Result<NpmUndoCopy> {
    copy.remove_copy();
    return std::unexpected(std::move(error));
  };
  UndoJournal journal{.owner = owner};
  for (std::string_view name : kTopFiles) {
    auto kept = keep_file(profile, copy.path_, name);
    if (!kept) return fail(kept.error());
    journal.files.push_back(std::move(*kept));
  }
  if (inventory::exists_entry(profile / kModules)) {
    if (auto copied = copy_dir_all(profile / kModules, copy.path_ / kModules, CopySkips::Fail); !copied) {
      return fail(copied.error());
    }
    journal.modules = platform::file_identity(copy.path_ / kModules);
  }
  // Flushed with its folder: from here on a stop is undone by the next start.
  if (auto written = platform::replace_file(copy.path_ / kJournal, journal_json(journal).dump(2) + "\n",
                                            {.folder = platform::FolderSync::after_rename});
      !written) {
    return fail(io_error("无法写入 npm 撤销记录", written.error()));
  }
  return copy;
}

Result<void> NpmUndoCopy::put_back() {
  if (path_.empty()) return {};
  const fs::path file = path_ / kJournal;
  // Without a journal the copy was never needed or the run was kept.
  if (inventory::exists_entry(file)) {
    const auto text = platform::read_whole_file(file, kJournalLimit);
    const auto journal = text ? parse_journal(*text) : std::nullopt;
    if (!journal) return std::unexpected(UpdaterError::io_message("无法读取 npm 撤销记录 " + text::path_text(file)));
    if (auto put = put_back_from(profile_, path_, *journal); !put) {
      // The copy and its journal stay for the next start.
      path_.clear();
      hold_.reset();
      return std::unexpected(put.error().error);
    }
  }
  remove_copy();
  return {};
}

Result<void> NpmUndoCopy::drop() {
  if (path_.empty()) return {};
  std::error_code ec;
  fs::remove(path_ / kJournal, ec);
  if (ec) return std::unexpected(io_error("无法移除 npm 撤销记录", ec));
  remove_copy();
  return {};
}

void NpmUndoCopy::remove_copy() {
  if (path_.empty()) return;
  remove_folder(path_);
  path_.clear();
  hold_.reset();
}

bool has_npm_undo_copy(const fs::path& profile) { return !copies_in(profile).empty(); }

void settle_npm_undo_copies(const fs::path& profile, const KeptRuns& kept) {
  for (const fs::path& copy : copies_in(profile)) {
    // Held while we settle and remove it, so a copy starting now cannot
    // take it up; one a running copy holds is left alone.
    auto hold = platform::FileLock::hold_folder(copy, std::chrono::milliseconds(0));
    if (!hold) continue;
    if (settle_copy(profile, copy, kept)) remove_folder(copy);
  }
}

}  // namespace zyq::updates
