/*
 * Keeps a small JSON journal beside a plugin folder so that npm's records of the plugin can follow
 * a folder change, even after a crash. change_folder_with_records first settles any journal left
 * behind. It then runs the folder step, which writes the new journal through the begin callback at
 * most once, and applies that journal afterwards. apply_records_journal rewrites the records only
 * when the folder's file identity differs from the one taken before the step, and then removes the
 * journal. At start-up, settle_records_journals_in finds journals by their dot-prefixed names and
 * applies each one.
 */
#include "updates/records_journal.h"

#include <array>
#include <chrono>
#include <vector>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "diagnostics/log.h"
#include "platform/file_lock.h"
#include "platform/whole_file.h"
#include "text/path_text.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// These names are written under "change" and matched when reading; a journal whose change matches
// none of them is rejected.
constexpr std::array<std::pair<FolderChange, std::string_view>, 3> kChangeNames = {{
    {FolderChange::update, "update"},
    {FolderChange::restore, "restore"},
    {FolderChange::uninstall, "uninstall"},
}};

// A journal is small; anything bigger is not ours.
constexpr std::uint64_t kJournalLimit = 64 * 1024;

// A path with a trailing separator has no filename, and its parent path is the folder itself, so
// "a/b/" and "a/b" name the same folder.
fs::path folder_path(const fs::path& plugin_folder) {
  return plugin_folder.has_filename() ? plugin_folder : plugin_folder.parent_path();
}

void warn(const std::string& message) {
  diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Warn, message);
}

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

std::optional<std::string> text_at(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A missing before identity, resolved or integrity is written as JSON null; the text has two-space
// indentation and ends with a newline.
std::string journal_text(const RecordsJournal& journal) {
  Json value = Json::object();
  for (const auto& [change, name] : kChangeNames) {
    if (change == journal.change) value["change"] = name;
  }
  value["before"] = journal.before ? Json{{"device", journal.before->device}, {"inode", journal.before->inode}}
                                   : Json(nullptr);
  value["version"] = journal.installed.version;
  value["resolved"] = optional_text(journal.installed.resolved);
  value["integrity"] = optional_text(journal.installed.integrity);
  value["backup"] = text::path_text(journal.backup);
  return value.dump(2) + "\n";
}

// Parsing does not throw, so malformed text gives a value that is not an object, and the result is
// none. An absent "before", or one that is not an object, leaves before empty. An object lacking
// an unsigned device or inode rejects the whole journal. A missing version or backup becomes an
// empty string.
std::optional<RecordsJournal> parse_journal(std::string_view text) {
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object()) return std::nullopt;
  RecordsJournal journal;
  const auto change = text_at(value, "change");
  bool known = false;
  for (const auto& [kind, name] : kChangeNames) {
    if (change == name) {
      journal.change = kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  if (const auto before = value.find("before"); before != value.end() && before->is_object()) {
    const auto device = before->find("device");
    const auto inode = before->find("inode");
    if (device == before->end() || inode == before->end() || !device->is_number_unsigned() ||
        !inode->is_number_unsigned()) {
      return std::nullopt;
    }
    journal.before = platform::FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
  }
  journal.installed = {.version = text_at(value, "version").value_or(""),
                       .resolved = text_at(value, "resolved"),
                       .integrity = text_at(value, "integrity")};
  journal.backup = text_at(value, "backup").value_or("");
  return journal;
}

// An update writes the installed version, and an uninstall writes an empty records object.
Result<void> make_records_follow(const NpmPlace& place, const RecordsJournal& journal) {
  switch (journal.change) {
    case FolderChange::update:
      return record_npm_update(place, journal.installed);
    case FolderChange::restore:
      // A backup without saved records leaves them alone, as its restore does.
      if (const auto records = load_npm_records(journal.backup)) return put_npm_records(place, *records);
      return {};
    case FolderChange::uninstall:
      return put_npm_records(place, nlohmann::ordered_json::object());
  }
  return {};
}

}  // namespace

// For "/p/plugins/foo" the journal is "/p/plugins/.foo" plus kRecordsJournalSuffix, next to the
// folder in the same parent.
fs::path records_journal_file_of(const fs::path& plugin_folder) {
  const fs::path folder = folder_path(plugin_folder);
  return folder.parent_path() / ("." + folder.filename().string() + std::string(kRecordsJournalSuffix));
}

// Reverses records_journal_file_of on a folder entry name by stripping the leading dot and the
// suffix. A name that comes out empty, "." or ".." gives none, so the result cannot step out of
// the folder.
std::optional<std::string> journaled_folder_of(std::string_view entry) {
  if (!entry.starts_with('.') || !entry.ends_with(kRecordsJournalSuffix)) return std::nullopt;
  const std::string_view name = entry.substr(1, entry.size() - 1 - kRecordsJournalSuffix.size());
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

// The identity is taken now, before the step; apply_records_journal compares against it to tell
// whether the step replaced the folder.
RecordsJournal journal_for(FolderChange change, const fs::path& plugin_folder) {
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

// A failed write is only logged, and the folder step goes on without a journal.
void begin_records_journal(const fs::path& plugin_folder, const RecordsJournal& journal) {
  if (auto written = write_records_journal(plugin_folder, journal); !written) {
    warn("无法写入 npm 记录日志: " + format_updater_error(written.error()));
  }
}

// The records are taken from place and saved into the backup while a lock on the backup folder is
// held until return.
void save_records_beside(const fs::path& backup, const NpmPlace& place) {
  // The start-up clean-up holds it only for a moment.
  const auto hold = platform::FileLock::hold_folder(backup, std::chrono::seconds(1));
  if (auto saved = save_npm_records(backup, take_npm_records(place)); !saved) {
    warn("无法保存 npm 记录: " + format_updater_error(saved.error()));
  }
}

Result<void> apply_records_journal(const fs::path& plugin_folder, const RecordsJournal& journal) {
  const fs::path folder = folder_path(plugin_folder);
  // An unchanged identity means the step never replaced the folder, so the records stay as they
  // are and only the journal goes. A folder that is no longer an npm place also just loses its
  // journal.
  if (platform::file_identity(folder) != journal.before) {
    if (const auto place = npm_place_of(folder)) {
      if (auto followed = make_records_follow(*place, journal); !followed) {
        diagnostics::log_line(diagnostics::kFileOpsLogTarget, diagnostics::LogLevel::Error,
                              "npm 记录未能写入，保留 " + text::path_text(records_journal_file_of(folder)) +
                                  " 供下次启动补写");
        // The journal is left in place so that the next start can write the records again.
        return followed;
      }
    }
  }
  std::error_code ec;
  // Errors while removing the journal are ignored.
  fs::remove(records_journal_file_of(folder), ec);
  return {};
}

FolderChangeOutcome change_folder_with_records(const fs::path& plugin_folder, std::optional<RecordsJournal> journal,
                                               const FolderStep& step) {
  // Outside an npm profile, the step gets a begin callback that does nothing, and no records
  // outcome is reported.
  if (!npm_place_of(plugin_folder)) return {.folder = step([] {}), .records = {}};
  // A journal left by an earlier interrupted change is applied first, so the new journal does not
  // overwrite it.
  settle_records_journal(plugin_folder);
  bool begun = false;
  const BeginJournal begin = [&] {
    if (!journal || begun) return;
    begun = true;
    begin_records_journal(plugin_folder, *journal);
  };
  FolderChangeOutcome outcome{.folder = step(begin), .records = {}};
  // Records are applied only when the step called begin. A step that fails before calling begin
  // leaves the records untouched.
  if (begun) outcome.records = apply_records_journal(plugin_folder, *journal);
  return outcome;
}

UpdaterError records_not_written(std::string_view done, const UpdaterError& cause) {
  return UpdaterError::other(std::string(done) + "，但 npm 的记录未能写入，将在下次启动时补写: " +
                             format_updater_error(cause));
}

void settle_records_journal(const fs::path& plugin_folder) {
  const fs::path file = records_journal_file_of(plugin_folder);
  std::error_code ec;
  // symlink_status is used so that a link named like a journal is not followed and is left alone.
  if (!fs::is_regular_file(fs::symlink_status(file, ec))) return;
  const auto text = platform::read_whole_file(file, kJournalLimit);
  const auto journal = text ? parse_journal(*text) : std::nullopt;
  // A journal that is unreadable, oversized or malformed is removed with a warning, so it is not
  // retried at every start.
  if (!journal) {
    warn("无法读取 " + text::path_text(file) + "，已移除");
    fs::remove(file, ec);
    return;
  }
  // The result is dropped here; a failure has already been logged and the journal kept for the
  // next start.
  apply_records_journal(plugin_folder, *journal);
}

void settle_records_journals_in(const fs::path& folder) {
  std::error_code ec;
  // A folder that cannot be listed settles nothing. Names are collected first and settled
  // afterwards, because settling removes entries from the folder being iterated.
  fs::directory_iterator it(folder, ec);
  std::vector<fs::path> journaled;
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (auto name = journaled_folder_of(it->path().filename().string())) journaled.push_back(folder / *name);
  }
  for (const fs::path& plugin_folder : journaled) settle_records_journal(plugin_folder);
}

}  // namespace zyq::updates
