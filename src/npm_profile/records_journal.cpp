/*
 * Writes, reads and acts on the journal beside a plugin folder, which says what npm's records must
 * become after the folder step. change_folder_with_records settles any earlier journal, lets the
 * step write the new one through begin, then makes the records follow. settle_records_journal does
 * the same for journals found at start, checking each one first because others can plant it. The
 * journal is JSON holding change, the before identity, version, resolved, integrity and backup.
 * follow_records_journal removes it only when the records were written or there was nothing to do.
 */
#include "npm_profile/records_journal.h"

#include <array>
#include <chrono>
#include <vector>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "inventory/own_work_names.h"
#include "net/loggable_address.h"
#include "npm/installed_package.h"
#include "npm/validate_npm_name.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_record_checks.h"
#include "npm_profile/put_back_records.h"
#include "platform/file_lock.h"
#include "platform/whole_file.h"
#include "text/path_text.h"

namespace zyq::npm_profile {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// journal_text and parse_journal both map FolderChange to and from these names; a change name
// outside this table makes parse_journal reject the journal.
constexpr std::array<std::pair<FolderChange, std::string_view>, 4> kChangeNames = {{
    {FolderChange::update, "update"},
    {FolderChange::restore, "restore"},
    {FolderChange::uninstall, "uninstall"},
    {FolderChange::put_back, "put_back"},
}};

// A journal is small; anything bigger is not ours.
constexpr std::uint64_t kJournalLimit = 64 * 1024;

// A path ending in a separator, such as node_modules/pkg/, has an empty filename, so its parent
// path node_modules/pkg is used instead and the journal name still comes from pkg.
fs::path folder_path(const fs::path& plugin_folder) {
  return plugin_folder.has_filename() ? plugin_folder : plugin_folder.parent_path();
}

void warn(const std::string& message) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, message);
}

// None is written as JSON null, which text_at reads back as none because null is not a string.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A missing key, or a value of any other type, gives none rather than throwing.
std::optional<std::string> text_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string journal_text(const RecordsJournal& journal) {
  Json value = Json::object();
  for (const auto& [change, name] : kChangeNames) {
    // Every FolderChange value has an entry in kChangeNames, so exactly one change name is
    // written.
    if (change == journal.change) value["change"] = name;
  }
  // A folder that did not exist before the step is written as null, and parse_journal then leaves
  // before empty.
  value["before"] = journal.before ? Json{{"device", journal.before->device}, {"inode", journal.before->inode}}
                                   : Json(nullptr);
  value["version"] = journal.installed.version;
  // A login in the address stays out of our files, as out of npm's.
  const auto& resolved = journal.installed.resolved;
  value["resolved"] = optional_text(resolved ? std::optional(net::loggable_address(*resolved)) : std::nullopt);
  value["integrity"] = optional_text(journal.installed.integrity);
  value["backup"] = text::path_text(journal.backup);
  return value.dump(2) + "\n";
}

std::optional<RecordsJournal> parse_journal(std::string_view text) {
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object, so the journal is rejected.
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  RecordsJournal journal;
  const auto change = text_at(value, "change");
  bool known = false;
  for (const auto& [kind, name] : kChangeNames) {
    // A missing change is none and matches no name, so such a journal is rejected.
    if (change == name) {
      journal.change = kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // A before that is absent or not an object (null included) leaves the identity empty; an object
  // with a missing or non-unsigned field rejects the whole journal.
  if (const auto before = value.find("before"); before != value.end() && before->is_object()) {
    const auto device = before->find("device");
    const auto inode = before->find("inode");
    if (device == before->end() || inode == before->end() || !device->is_number_unsigned() ||
        !inode->is_number_unsigned()) {
      return std::nullopt;
    }
    journal.before = platform::FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
  }
  // A missing version or backup becomes empty text; whether that is acceptable is left to
  // journal_refusal and update_refusal.
  journal.installed = {.version = text_at(value, "version").value_or(""),
                       .resolved = text_at(value, "resolved"),
                       .integrity = text_at(value, "integrity")};
  journal.backup = text_at(value, "backup").value_or("");
  return journal;
}

// A file npm reads all the same: records written around it would name
// the change in some of npm's files and not in the one npm goes by.
UpdaterError oversized_records_error(const fs::path& file) {
  return UpdaterError::json("无法读取 npm 的文件 " + text::path_text(file) + "（" + over_limit_text() + "）");
}

Result<std::optional<LeftOutPackage>> make_records_follow(const NpmPlace& place, const RecordsJournal& journal,
                                                           const RecordSources& sources) {
  // A put-back goes straight to record_put_back, which makes its own checks and may hand back a
  // left-out package. The other changes first stop when a file of npm's is too large to read, so
  // none of npm's files is written.
  if (journal.change == FolderChange::put_back) return record_put_back(place, sources);
  if (auto oversized = oversized_npm_file(place.profile)) return std::unexpected(oversized_records_error(*oversized));
  Result<void> written;
  switch (journal.change) {
    case FolderChange::update:
      written = record_npm_update(place, journal.installed);
      break;
    case FolderChange::restore:
      written = put_restored_records(place, journal.backup, sources);
      break;
    case FolderChange::uninstall:
      // An uninstall passes an empty object as the package's records.
      written = put_npm_records(place, nlohmann::ordered_json::object(), sources);
      break;
    // Never reached, since put_back returned above; the case keeps the switch covering every
    // value.
    case FolderChange::put_back:
      break;
  }
  if (!written) return std::unexpected(written.error());
  // Only a put-back can return a left-out package.
  return std::nullopt;
}

// A put-back writes into the folder it finds, so the folder keeps its
// identity; its records follow whatever the folder holds afterwards, also
// in a profile npm has not installed into yet.
std::optional<NpmPlace> place_for(std::optional<FolderChange> change, const fs::path& folder) {
  return change == FolderChange::put_back ? put_back_place_of(folder) : npm_place_of(folder);
}

bool folder_step_happened(const fs::path& folder, const RecordsJournal& journal) {
  // A put-back counts as done without an identity check, because it writes into the existing
  // folder. For the other changes, an identity that differs from before means the step ran; so
  // does a missing folder where one existed. If both are none, the step did not happen.
  return journal.change == FolderChange::put_back || platform::file_identity(folder) != journal.before;
}

bool is_same_folder(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // If making a path absolute fails, that side is empty: an empty left side gives false, and an
  // empty right side cannot equal a non-empty left side, so a failure never counts as a match.
  const fs::path left = fs::absolute(a, ec).lexically_normal();
  const fs::path right = fs::absolute(b, ec).lexically_normal();
  return !left.empty() && left == right;
}

// Why an update's journal does not hold: the folder's own package.json must
// name its version, and where that came from must be a registry's tarball.
std::optional<std::string> update_refusal(const fs::path& folder, const NpmPlace& place, const RecordsJournal& journal,
                                          const RecordSources& sources) {
  const InstalledArchive& installed = journal.installed;
  // The version read from the folder's own package.json must equal the journal's, and it must be a
  // version npm's files can hold.
  if (npm::installed_version(folder) != installed.version || !is_recorded_version(installed.version)) {
    return "插件文件夹的 package.json 不是日志所记的版本";
  }
  // resolved and integrity must come as a pair; one without the other is refused.
  if (installed.resolved.has_value() != installed.integrity.has_value()) return "地址与 integrity 不成对";
  // The address must be the tarball of this package at this version on one of the origins
  // record_origins gives for the place.
  if (installed.resolved &&
      !is_registry_tarball(*installed.resolved, place.name, installed.version, record_origins(place, sources))) {
    return "地址不是该包该版本在本配置所用 npm 源上的 tarball 地址";
  }
  if (installed.integrity && !is_integrity(*installed.integrity)) return "integrity 格式错误";
  return std::nullopt;
}

// Why a journal read from disk must not be acted on, or none when it holds.
// Its folder has changed since the journal was written (the caller checks).
std::optional<std::string> journal_refusal(const fs::path& folder, const NpmPlace& place, const RecordsJournal& journal,
                                           const RecordSources& sources) {
  // A folder whose name is not a recordable npm name is refused whatever the change.
  if (!npm::is_recorded_npm_name(place.name)) return "不是包的文件夹";
  if (journal.change == FolderChange::put_back) {
    if (!put_back_version(place)) return "插件文件夹不是该包的文件夹，或其 package.json 没有 npm 可记的版本";
    return std::nullopt;
  }
  // Every other change needs the identity seen before the step; the caller has already checked
  // that the folder changed.
  if (!journal.before) return "没有记下改动前的文件夹";
  std::error_code ec;
  switch (journal.change) {
    case FolderChange::update:
      return update_refusal(folder, place, journal, sources);
    case FolderChange::restore: {
      // The backup's parent must be exactly the profile's backup folder or one of
      // sources.backup_roots. For example, ROOT/x passes, but ROOT/a/x fails because its parent is
      // ROOT/a. Its name must also be non-empty and not start with a dot, and is_own_folder must
      // accept it.
      const fs::path backup = journal.backup.lexically_normal();
      const std::string name = backup.filename().string();
      const auto is_root = [&](const fs::path& root) { return is_same_folder(backup.parent_path(), root); };
      const bool in_root = is_root(place.profile / inventory::kBackupFolderName) || std::ranges::any_of(sources.backup_roots, is_root);
      if (!in_root || name.empty() || name.starts_with('.') || !platform::is_own_folder(backup)) {
        return "备份不在该配置的备份文件夹中";
      }
      return std::nullopt;
    }
    case FolderChange::uninstall:
      // symlink_status does not follow links, so even a dangling link at the folder path means the
      // folder is still there.
      if (fs::exists(fs::symlink_status(folder, ec))) return "插件文件夹仍在";
      return std::nullopt;
    case FolderChange::put_back:
      return std::nullopt;
  }
  // Reached only with a value outside the enum.
  return "未知的改动";
}

// apply_records_journal, with the put-back's package that npm's files
// leave out.
Result<std::optional<LeftOutPackage>> follow_records_journal(const fs::path& plugin_folder,
                                                             const RecordsJournal& journal,
                                                             const RecordSources& sources) {
  const fs::path folder = folder_path(plugin_folder);
  std::optional<LeftOutPackage> left_out;
  // When the step did not happen or the folder has no npm place, nothing is written and the
  // journal is still removed.
  if (folder_step_happened(folder, journal)) {
    if (const auto place = place_for(journal.change, folder)) {
      auto followed = make_records_follow(*place, journal, sources);
      if (!followed) {
        diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
                              "npm 记录未能写入，保留 " + text::path_text(records_journal_file_of(folder)) +
                                  " 供下次启动补写");
        // Returning here skips the removal below, so the journal stays for the next start to
        // finish the records.
        return std::unexpected(std::move(followed.error()));
      }
      left_out = std::move(*followed);
    }
  }
  std::error_code ec;
  // An error in the removal is ignored; a journal left behind is taken up again by
  // settle_records_journal at the next start.
  fs::remove(records_journal_file_of(folder), ec);
  return left_out;
}

}  // namespace

fs::path records_journal_file_of(const fs::path& plugin_folder) {
  const fs::path folder = folder_path(plugin_folder);
  // For node_modules/@s/pkg the journal lies in node_modules/@s and is named from pkg alone.
  return folder.parent_path() / inventory::records_journal_name(folder.filename().string());
}

RecordsJournal journal_for(FolderChange change, const fs::path& plugin_folder) {
  // before is the folder's identity now, or none when the folder does not exist yet.
  return {.change = change, .before = platform::file_identity(folder_path(plugin_folder))};
}

Result<void> write_records_journal(const fs::path& plugin_folder, const RecordsJournal& journal) {
  // Flushed with its folder: the journal must outlast a crash that comes
  // after the folder step.
  if (auto written = platform::replace_file(records_journal_file_of(plugin_folder), journal_text(journal),
                                            {.folder = platform::FolderSync::after_rename});
      !written) {
    return std::unexpected(UpdaterError::io(written.error()));
  }
  return {};
}

Result<void> begin_records_journal(const fs::path& plugin_folder, const RecordsJournal& journal) {
  auto written = write_records_journal(plugin_folder, journal);
  if (written) return {};
  // The Io error becomes an Other error carrying this message, so the reply says the plugin folder
  // was not changed.
  const std::string why = "无法写入 npm 记录日志，插件目录未改动: " + format_updater_error(written.error());
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error, why);
  return std::unexpected(UpdaterError::other(why));
}

void save_records_beside(const fs::path& backup, const NpmPlace& place) {
  // The start-up clean-up holds it only for a moment.
  const auto hold = platform::FileLock::hold_folder(backup, std::chrono::seconds(1));
  if (auto saved = save_npm_records(backup, take_npm_records(place)); !saved) {
    warn("无法保存 npm 记录: " + format_updater_error(saved.error()));
  }
}

Result<void> apply_records_journal(const fs::path& plugin_folder, const RecordsJournal& journal,
                                   const RecordSources& sources) {
  // Any left-out package from a put-back is dropped here; only success or the records error is
  // passed on.
  auto followed = follow_records_journal(plugin_folder, journal, sources);
  if (!followed) return std::unexpected(std::move(followed.error()));
  return {};
}

FolderChangeOutcome change_folder_with_records(const fs::path& plugin_folder, std::optional<RecordsJournal> journal,
                                               const RecordSources& sources, const FolderStep& step) {
  // With no npm place for the folder (for a put-back, a profile npm has not installed into also
  // has one), the step runs with a begin that writes nothing, and records and left_out stay empty.
  if (!place_for(journal ? std::optional(journal->change) : std::nullopt, plugin_folder)) {
    return {.folder = step([] { return Result<void>(); }), .records = {}, .left_out = {}};
  }
  // An earlier run's journal is settled before the new one would overwrite it, so the records it
  // promised are not lost.
  settle_records_journal(plugin_folder, sources);
  bool begun = false;
  // begin writes the journal at most once however often the step calls it; with no journal it
  // succeeds without writing, and begun stays false.
  const BeginJournal begin = [&]() -> Result<void> {
    if (!journal || begun) return {};
    if (auto written = begin_records_journal(plugin_folder, *journal); !written) return written;
    begun = true;
    return {};
  };
  FolderChangeOutcome outcome{.folder = step(begin), .records = {}, .left_out = {}};
  // When the step never called begin, or the write failed, no journal exists and npm's records are
  // not touched.
  if (!begun) return outcome;
  // The records follow even when the step itself failed, since follow_records_journal tells from
  // the folder's identity whether it changed.
  if (auto followed = follow_records_journal(plugin_folder, *journal, sources)) {
    outcome.left_out = std::move(*followed);
  } else {
    outcome.records = std::unexpected(std::move(followed.error()));
  }
  return outcome;
}

PutBackRetry record_put_backs_again(std::vector<LeftOutPackage> left_out, const RecordSources& sources) {
  PutBackRetry retry{.left_out = std::move(left_out), .records = {}};
  // Rounds repeat while the last one named at least one package and some remain. For example, if A
  // needs B and comes first, round one leaves A out and names B, round two names A, and no third
  // round runs because none is left.
  for (bool named_one = true; named_one && !retry.left_out.empty();) {
    named_one = false;
    std::vector<LeftOutPackage> still;
    for (LeftOutPackage& package : retry.left_out) {
      // The folder is rebuilt from profile and name; a scoped name @s/p gives node_modules/@s/p.
      const fs::path folder = package.place.profile / "node_modules" / package.place.name;
      FolderChangeOutcome outcome = change_folder_with_records(
          folder, journal_for(FolderChange::put_back, folder), sources,
          [](const BeginJournal& begin) { return begin(); });
      // retry.records keeps only the first error met, taking the folder step's error before the
      // records step's.
      if (retry.records && (!outcome.folder || !outcome.records)) {
        retry.records = !outcome.folder ? std::move(outcome.folder) : std::move(outcome.records);
      }
      // A package left out again carries its new reason; one whose folder and records both
      // succeeded counts as named; one with a failed step keeps its old entry.
      if (outcome.left_out) {
        still.push_back(std::move(*outcome.left_out));
      } else if (outcome.folder && outcome.records) {
        named_one = true;
      } else {
        still.push_back(std::move(package));
      }
    }
    retry.left_out = std::move(still);
  }
  return retry;
}

UpdaterError records_not_written(std::string_view done, const UpdaterError& cause) {
  // The next start cannot read the file either until someone changes it,
  // and npm goes by what its files say now.
  if (cause.kind == UpdaterError::Kind::Json) {
    // The Json error's payload, such as the message from oversized_records_error, is joined into
    // the reply.
    return UpdaterError::other(std::string(done) + "，但" + cause.payload +
                               "，npm 的记录均未改动，npm 在该配置中下次安装时不会保留这一改动");
  }
  return UpdaterError::other(std::string(done) + "，但 npm 的记录未能写入，将在下次启动时补写: " +
                             format_updater_error(cause));
}

void settle_records_journal(const fs::path& plugin_folder, const RecordSources& sources) {
  const fs::path folder = folder_path(plugin_folder);
  const fs::path file = records_journal_file_of(folder);
  std::error_code ec;
  // When there is no journal, or its status cannot be read, there is nothing to settle.
  if (!fs::exists(fs::symlink_status(file, ec))) return;
  const auto refuse = [&](const std::string& why) {
    warn("已拒绝 npm 记录日志 " + text::path_text(file) + ": " + why + "，已移除，npm 的文件未改动");
    fs::remove(file, ec);
  };
  // Only a file this user's runs wrote, never one reached through a link.
  if (!platform::is_own_regular_file(file)) return refuse("不是本用户的普通文件");
  const auto text = platform::read_whole_file(file, kJournalLimit);
  // A journal that is unreadable, over kJournalLimit or not parseable is removed with a plain
  // warning rather than refused.
  const auto journal = text ? parse_journal(*text) : std::nullopt;
  if (!journal) {
    warn("无法读取 " + text::path_text(file) + "，已移除");
    fs::remove(file, ec);
    return;
  }
  const auto place = place_for(journal->change, folder);
  // The folder step did not happen, or there are no records to follow it:
  // the journal has nothing left to do.
  if (!place || !folder_step_happened(folder, *journal)) {
    fs::remove(file, ec);
    return;
  }
  // A journal that fails its checks is removed, and npm's files stay as they are.
  if (auto why = journal_refusal(folder, *place, *journal, sources)) return refuse(*why);
  // A records step that fails is logged and keeps the journal for the next start.
  (void)apply_records_journal(folder, *journal, sources);
}

void settle_records_journals_in(const fs::path& folder, const RecordSources& sources) {
  std::error_code ec;
  // An error opening or advancing the directory ends the scan; journals already found are still
  // settled.
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> journaled;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    // Folders are collected first and settled afterwards, so removing journals does not happen
    // while the directory is being iterated.
    if (auto name = inventory::journaled_folder_of(it->path().filename().string())) journaled.push_back(folder / *name);
  }
  for (const fs::path& plugin_folder : journaled) settle_records_journal(plugin_folder, sources);
}

}  // namespace zyq::npm_profile
