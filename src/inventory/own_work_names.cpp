/*
 * Builders join ".", a folder name and a fixed infix or suffix; recognisers peel those parts back
 * off and check the six-character unique part where the shape has one. is_own_work_name ORs every
 * recogniser here, so a new name shape must be added there to stay out of listings.
 */
#include "inventory/own_work_names.h"

#include <algorithm>

namespace zyq::inventory {
namespace {

// mkdtemp's six letters and digits.
constexpr std::size_t kUniqueLength = 6;

// Exactly six ASCII letters or digits; any other byte, a non-ASCII one included, fails.
bool is_unique_part(std::string_view text) {
  return text.size() == kUniqueLength && std::ranges::all_of(text, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// ".NAME" + suffix, NAME not empty.
bool is_hidden_name_with(std::string_view entry, std::string_view suffix) {
  // The strict size test makes NAME at least one character: ".x" plus the suffix passes, "." plus
  // the suffix alone does not.
  return entry.size() > suffix.size() + 1 && entry.front() == '.' && entry.ends_with(suffix);
}

// The folder NAME of ".NAME" + suffix, where NAME names a folder beside it.
std::optional<std::string> folder_named_with(std::string_view entry, std::string_view suffix) {
  if (!is_hidden_name_with(entry, suffix)) return std::nullopt;
  const std::string_view name = entry.substr(1, entry.size() - 1 - suffix.size());
  // A NAME of "." or ".." would name the folder itself or its parent, not an entry beside it.
  if (name == "." || name == "..") return std::nullopt;
  return std::string(name);
}

}  // namespace

std::string replace_prefix(std::string_view folder_name) {
  return "." + std::string(folder_name) + std::string(kReplaceInfix);
}

std::string longest_replace_name(std::string_view folder_name) {
  // Six 'X's give the unique part's length, so the name is as long as any real moved-aside copy:
  // for "foo", ".foo.replace-XXXXXX.old", 23 characters.
  return replace_prefix(folder_name) + std::string(kUniqueLength, 'X') + std::string(kMovedAsideSuffix);
}

std::optional<std::string> replaced_folder_of(std::string_view entry) {
  // Dropping ".old" first lets one parse serve both a staged copy and its moved-aside form.
  if (entry.ends_with(kMovedAsideSuffix)) entry.remove_suffix(kMovedAsideSuffix.size());
  // Trace: ".foo.replace-a1B2c3.old" loses ".old", passes the 17-character minimum, loses "a1B2c3"
  // and ".replace-", then its dot, leaving "foo".
  if (entry.size() < 1 + kReplaceInfix.size() + kUniqueLength + 1 || entry.front() != '.') return std::nullopt;
  if (!is_unique_part(entry.substr(entry.size() - kUniqueLength))) return std::nullopt;
  entry.remove_suffix(kUniqueLength);
  if (!entry.ends_with(kReplaceInfix)) return std::nullopt;
  entry.remove_suffix(kReplaceInfix.size());
  entry.remove_prefix(1);
  if (entry.empty()) return std::nullopt;
  return std::string(entry);
}

std::string kept_old_name(std::string_view folder_name) {
  return "." + std::string(folder_name) + std::string(kKeptOldSuffix);
}

std::optional<std::string> kept_old_folder_of(std::string_view entry) {
  return folder_named_with(entry, kKeptOldSuffix);
}

std::string kept_old_record_name(std::string_view folder_name) {
  return "." + std::string(folder_name) + std::string(kKeptOldRecordSuffix);
}

std::optional<std::string> kept_old_record_folder_of(std::string_view entry) {
  return folder_named_with(entry, kKeptOldRecordSuffix);
}

std::string kept_aside_prefix(std::string_view folder_name) {
  return "." + std::string(folder_name) + std::string(kKeptAsideInfix);
}

bool is_kept_aside_name(std::string_view entry) {
  // The minimum is a dot, a one-character name, the infix and the six-character unique part; the
  // NAME itself is not returned.
  if (entry.size() < 1 + 1 + kKeptAsideInfix.size() + kUniqueLength || entry.front() != '.') return false;
  if (!is_unique_part(entry.substr(entry.size() - kUniqueLength))) return false;
  entry.remove_suffix(kUniqueLength);
  return entry.ends_with(kKeptAsideInfix);
}

std::string records_journal_name(std::string_view folder_name) {
  return "." + std::string(folder_name) + std::string(kRecordsJournalSuffix);
}

std::optional<std::string> journaled_folder_of(std::string_view entry) {
  return folder_named_with(entry, kRecordsJournalSuffix);
}

// Exact length, prefix and unique part together: ".npm-stage-abc", or one with seven trailing
// characters, is not a stage.
bool is_npm_stage_name(std::string_view entry) {
  return entry.size() == kNpmStagePrefix.size() + kUniqueLength && entry.starts_with(kNpmStagePrefix) &&
         is_unique_part(entry.substr(kNpmStagePrefix.size()));
}

bool is_kept_undo_name(std::string_view entry) {
  return entry.size() == kKeptUndoPrefix.size() + kUniqueLength && entry.starts_with(kKeptUndoPrefix) &&
         is_unique_part(entry.substr(kKeptUndoPrefix.size()));
}

bool is_npm_kept_aside_name(std::string_view entry) {
  return entry.size() == kKeptAsidePrefix.size() + kUniqueLength && entry.starts_with(kKeptAsidePrefix) &&
         is_unique_part(entry.substr(kKeptAsidePrefix.size()));
}

bool is_removal_name(std::string_view entry) {
  return entry.size() == kRemovalPrefix.size() + kUniqueLength && entry.starts_with(kRemovalPrefix) &&
         is_unique_part(entry.substr(kRemovalPrefix.size()));
}

// Keeps the stage's last six characters: ".npm-stage-Ab12Cd" becomes ".npm-undo-kept-Ab12Cd";
// stage_name must be at least six characters, as substr throws otherwise.
std::string kept_undo_name(std::string_view stage_name) {
  return std::string(kKeptUndoPrefix) + std::string(stage_name.substr(stage_name.size() - kUniqueLength));
}

bool is_old_lock_file_name(std::string_view entry) {
  // The profile lock is one fixed name; the two per-folder locks need a non-empty NAME before the
  // suffix.
  return entry == ".updater-install.lock" || is_hidden_name_with(entry, ".updater-claim") ||
         is_hidden_name_with(entry, ".replace.lock");
}

bool is_own_work_name(std::string_view entry) {
  // The partial-backup test is a bare prefix match, so any name starting ".partial-" counts
  // whatever follows.
  return entry == kBackupFolderName || entry.starts_with(kPartialBackupPrefix) || replaced_folder_of(entry).has_value() ||
         journaled_folder_of(entry).has_value() || kept_old_folder_of(entry).has_value() ||
         kept_old_record_folder_of(entry).has_value() || is_kept_aside_name(entry) ||
         is_npm_stage_name(entry) || is_kept_undo_name(entry) || is_npm_kept_aside_name(entry) ||
         is_removal_name(entry) ||
         is_old_lock_file_name(entry);
}

}  // namespace zyq::inventory
