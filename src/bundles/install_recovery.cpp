#include "bundles/install_recovery.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string_view>
#include <system_error>

#include "bundles/install_journal.h"
#include "bundles/npm_group_record.h"
#include "bundles/profile_files.h"
#include "bundles/run_backups.h"
#include "folder_tools/copy_tree.h"
#include "folder_tools/file_names.h"
#include "folder_tools/install_lock.h"
#include "json/json.h"
#include "model/utc_timestamp.h"
#include "npm/validate_npm_name.h"
#include "platform/file_identity.h"
#include "platform/temporary_name.h"
#include "platform/whole_file.h"
#include "text/path_text.h"
#include "text/unicode_text.h"
#include "text/utf8.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Line {
  std::string text;
  std::optional<json> value;  // none when the line is not JSON
};

std::vector<Line> read_lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) continue;
    json value = json::parse(line, nullptr, false);
    lines.push_back({std::string(line), value.is_discarded() ? std::nullopt : std::optional<json>(std::move(value))});
  }
  return lines;
}

std::string_view string_member(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

bool is_running(const Line& line) {
  return line.value && line.value->is_object() && line.value->contains("result") &&
         (*line.value)["result"].is_string() && string_member(*line.value, "result") == kResultRunning;
}

// Identifies the install a record belongs to; absent and non-text ids
// compare by their JSON form.
std::string bundle_key(const json& record) {
  const auto it = record.find("bundleId");
  return it == record.end() ? std::string("<none>") : zyq::json::write_compact(*it);
}

const json& plugins_of(const json& record) {
  static const json kNone = json::array();
  const auto it = record.find("plugins");
  return it != record.end() && it->is_array() ? *it : kNone;
}

// A run writes its plugins as "ok" once npm installed them and as "failed"
// from the moment npm starts on them: those are the folders it changed. Its
// first record shows only "pending" and "skipped".
bool changed_status(std::string_view status) { return status == kStatusOk || status == kStatusFailed; }

bool shows_changes(const json& record) {
  for (const json& plugin : plugins_of(record)) {
    if (changed_status(string_member(plugin, "status"))) return true;
  }
  return false;
}

// The unfinished runs: groups of adjacent "running" records of one bundle
// with no later record of that bundle giving the outcome. A group starts
// with a record that shows no change yet.
std::vector<std::vector<std::size_t>> unfinished_runs(const std::vector<Line>& lines) {
  std::vector<std::vector<std::size_t>> runs;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!is_running(lines[i])) continue;
    const std::string key = bundle_key(*lines[i].value);
    bool finished = false;
    for (std::size_t j = i + 1; j < lines.size() && !finished; ++j) {
      finished = lines[j].value && lines[j].value->is_object() && !is_running(lines[j]) &&
                 bundle_key(*lines[j].value) == key;
    }
    if (finished) continue;
    const bool continues = !runs.empty() && runs.back().back() + 1 == i &&
                           bundle_key(*lines[runs.back().back()].value) == key && shows_changes(*lines[i].value);
    if (continues) {
      runs.back().push_back(i);
    } else {
      runs.push_back({i});
    }
  }
  return runs;
}

// Where one run's backups are. Its "running" records name them once they
// are made; records that name none (written before runs named their
// backups) leave the newest backup of each name made since the run began,
// or the newest of all when the record's time cannot be read, so that a
// plugin is restored rather than deleted.
class RunBackups {
 public:
  RunBackups(const fs::path& profile, const json& first, const json& last)
      : root_(backup_root_of(profile)), last_(last),
        since_(backup_stamp_of_record_time(string_member(first, "time")).value_or("")) {
    const auto names = last.find("backups");
    named_ = names != last.end() && names->is_object();
  }

  std::optional<fs::path> plugin(std::string_view ref) const {
    const std::string backup_name = folder_tools::backup_name_prefix(ref);
    if (!named_) return newest_backup_since(root_, backup_name, since_);
    return named_backup(root_, backup_name, string_member(last_.at("backups"), std::string(ref).c_str()));
  }

  // Runs of earlier versions named the profile's backup without the "_"
  // that keeps it from reading as a hidden name.
  std::optional<fs::path> profile_files() const {
    for (const std::string& name : {folder_tools::backup_name_prefix(kProfileBackupName), std::string(kProfileBackupName)}) {
      const auto found = named_ ? named_backup(root_, name, string_member(last_, "profileBackup"))
                                : newest_backup_since(root_, name, since_);
      if (found) return found;
    }
    return std::nullopt;
  }

 private:
  fs::path root_;
  const json& last_;
  std::string since_;
  bool named_ = false;
};

void restore_plugin(const fs::path& profile, const std::string& ref, const RunBackups& backups,
                    std::vector<std::string>& actions) {
  const fs::path target = plugin_folder(profile, ref);
  if (const auto backup = backups.plugin(ref)) {
    const std::string shown = text::path_text(*backup);
    // Another user's folder is no backup of ours: neither restored from nor
    // taken as a reason to remove the plugin.
    if (!platform::is_own_folder(*backup)) {
      actions.push_back(ref + ": 备份不属于当前用户，跳过（" + shown + "）");
      return;
    }
    if (auto restored = folder_tools::copy_replace(*backup, target); restored) {
      actions.push_back(ref + ": 已从备份恢复（" + shown + "）");
    } else {
      actions.push_back(ref + ": 恢复失败，备份已保留（" + shown + "）: " + format_updater_error(restored.error()));
    }
    return;
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(target, ec))) {
    actions.push_back(ref + ": 无备份且无残留目录，无需处理");
    return;
  }
  if (ec = remove_plugin_folder(profile, ref); ec) {
    actions.push_back(ref + ": 半装目录移除失败: " + ec.message());
  } else {
    actions.push_back(ref + ": 无备份，已移除半装目录");
  }
}

// Puts back what one unfinished run changed, as its last record shows it.
void repair_run(const fs::path& profile, const json& first, const json& last, std::vector<std::string>& actions) {
  const std::string_view id = string_member(first, "bundleId");
  const bool id_is_text = first.contains("bundleId") && first["bundleId"].is_string();
  actions.push_back("检测到未完成的组合包安装「" + std::string(id_is_text ? id : "?") + "」，开始恢复…");
  const RunBackups backups(profile, first, last);
  std::vector<std::string> changed;
  for (const json& plugin : plugins_of(last)) {
    const std::string_view ref = string_member(plugin, "pluginRef");
    if (ref.empty()) continue;
    if (!changed_status(string_member(plugin, "status"))) continue;
    // The journal is a file like any other: a reference becomes a path only
    // when it is a package name.
    if (!npm::validate_npm_name(ref) || text::trim_white_space(ref) != ref) {
      actions.push_back(std::string(ref) + ": 不是合法的 npm 包名，跳过");
      continue;
    }
    changed.emplace_back(ref);
    restore_plugin(profile, std::string(ref), backups, actions);
  }
  if (changed.empty()) return;
  if (const auto backup = backups.profile_files()) {
    const std::string shown = text::path_text(*backup);
    if (auto restored = restore_profile_files(*backup, profile); restored) {
      actions.push_back("package.json 与锁文件: 已从备份恢复（" + shown + "）");
    } else {
      actions.push_back("package.json 与锁文件: 恢复失败，备份已保留（" + shown + "）: " +
                        format_updater_error(restored.error()));
    }
  } else {
    actions.push_back("package.json 与锁文件: 无备份，保持现状");
  }
  remove_npm_leftovers(profile, changed);
}

json repaired(json record) {
  record["result"] = std::string(kResultRecovered);
  record["time"] = utc_timestamp();
  return record;
}

std::optional<std::string> read_journal(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes || !text::is_valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

// What killed writes of the install journal and of the npm group record
// left beside them: their writers hold the profile's install lock.
std::vector<fs::path> temporaries_of_records(const fs::path& backup_root) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(backup_root, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const auto target = platform::replaced_by_temporary(it->path().filename().string());
    if (!target || (*target != kJournalFileName && *target != kNpmGroupFileName)) continue;
    std::error_code kind_ec;
    if (fs::is_regular_file(it->symlink_status(kind_ec))) found.push_back(it->path());
  }
  return found;
}

}  // namespace

std::string install_run_owner(std::string_view bundle_id, std::string_view run_time) {
  return zyq::json::write_compact(json{{"bundleId", bundle_id}, {"time", run_time}});
}

bool install_run_committed(const fs::path& profile, std::string_view owner) {
  const json named = json::parse(owner, nullptr, false);
  if (!named.is_object() || string_member(named, "time").empty()) return false;
  const fs::path path = journal_path(profile);
  if (!platform::is_own_folder(backup_root_of(profile)) || !platform::is_own_regular_file(path)) return false;
  const auto text = read_journal(path);
  if (!text) return false;
  const std::vector<Line> lines = read_lines(*text);
  const std::string key = bundle_key(named);
  // The run's first record, then the first record of that bundle that is no
  // longer "running": its outcome.
  bool found = false;
  for (const Line& line : lines) {
    if (!line.value || !line.value->is_object() || bundle_key(*line.value) != key) continue;
    if (!found) {
      found = is_running(line) && string_member(*line.value, "time") == string_member(named, "time");
      continue;
    }
    if (!is_running(line)) return string_member(*line.value, "result") == kResultCommitted;
  }
  return false;
}

std::vector<std::string> recover_interrupted_installs(const fs::path& profile) {
  const fs::path path = journal_path(profile);
  // Only a journal that this user's runs wrote, in their own backup folder,
  // is acted on: one reached through a link, or put there by another user,
  // could name any installed plugin.
  if (!platform::is_own_folder(backup_root_of(profile))) return {};
  const auto first_look = platform::is_own_regular_file(path) ? read_journal(path) : std::nullopt;
  const bool unfinished = first_look && !unfinished_runs(read_lines(*first_look)).empty();
  const std::vector<fs::path> temporaries = temporaries_of_records(backup_root_of(profile));
  std::error_code ec;
  if (!unfinished && temporaries.empty() && !fs::exists(fs::symlink_status(npm_group_path(profile), ec))) return {};

  // Another copy of the program may be installing into this profile right
  // now; its records are not unfinished, and its folders and its npm are
  // not ours.
  auto lock = folder_tools::lock_install_target(profile, std::chrono::milliseconds(0));
  if (!lock) {
    if (!unfinished) return {};
    return {"「" + text::path_text(profile) + "」正被另一个安装占用，跳过恢复"};
  }
  for (const fs::path& temporary : temporaries) fs::remove(temporary, ec);
  // Install scripts of a killed program's npm may still write into the
  // profile: they end before anything here is put back. Only a run that
  // never finished can have left its npm running; any other record has
  // served, or was never ours.
  if (!unfinished) {
    clear_npm_group(profile);
    return {};
  }
  const auto text = read_journal(path);
  std::vector<Line> lines = text ? read_lines(*text) : std::vector<Line>();
  const auto runs = unfinished_runs(lines);
  std::vector<JournalRun> named;
  for (const auto& run : runs) {
    const json& first = *lines[run.front()].value;
    named.push_back({std::string(string_member(first, "bundleId")), std::string(string_member(first, "time"))});
  }
  end_recorded_npm_group(profile, named);
  if (runs.empty()) return {};

  std::vector<std::string> actions;
  for (const auto& run : runs) {
    repair_run(profile, *lines[run.front()].value, *lines[run.back()].value, actions);
    for (std::size_t index : run) lines[index].text = zyq::json::write_compact(repaired(*lines[index].value));
  }
  std::string rewritten;
  for (const Line& line : lines) rewritten += line.text + "\n";
  (void)platform::replace_file(path, rewritten, {.mode = platform::FileMode::keep});
  return actions;
}

}  // namespace zyq::bundles
