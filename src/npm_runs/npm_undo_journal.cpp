/*
 * Writes an UndoJournal as one line of JSON and reads it back, refusing any text whose shape
 * differs from what the writer produces. The object holds "modules" (a device and inode pair, or
 * null), a "packages" array and a "files" object keyed by install file name, plus optional "owner"
 * and "left". Parsing checks every entry: identities as two unsigned numbers, digests as 64
 * lowercase hex digits, package paths through is_package_path and file names from
 * npm::kNpmInstallFiles. It returns nothing at the first mismatch, then sorts packages by path and
 * files into the kNpmInstallFiles order.
 */
#include "npm_runs/npm_undo_journal.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "npm/npm_own_files.h"

namespace zyq::npm_runs {
namespace {

using Json = nlohmann::json;

// Only lowercase hex is accepted, so an uppercase digest makes the whole journal refused.
bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Stored as [device, inode]; identity_from reads only this two-element form back.
Json identity_json(const platform::FileIdentity& identity) { return Json::array({identity.device, identity.inode}); }

std::optional<platform::FileIdentity> identity_from(const Json& value) {
  // Negative, fractional or missing numbers are refused, not converted.
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() || !value[1].is_number_unsigned()) {
    return std::nullopt;
  }
  return platform::FileIdentity{value[0].get<std::uint64_t>(), value[1].get<std::uint64_t>()};
}

std::optional<KeptFile> file_from(const std::string& name, const Json& entry) {
  KeptFile file{.name = name};
  // A null entry means the file was absent before npm ran; existed stays false.
  if (entry.is_null()) return file;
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
  // A present file must carry a digest or a link, so an empty object "{}" is refused.
  if (!file.sha256 && !file.link) return std::nullopt;
  return file;
}

}  // namespace

std::string undo_journal_text(const UndoJournal& journal) {
  Json files = Json::object();
  for (const KeptFile& file : journal.files) {
    if (!file.existed) {
      // Null marks an absent file, which file_from reads back as existed = false.
      files[file.name] = nullptr;
      continue;
    }
    Json entry = Json::object();
    if (file.sha256) entry["sha256"] = *file.sha256;
    if (file.link) entry["link"] = *file.link;
    files[file.name] = std::move(entry);
  }
  Json packages = Json::array();
  for (const KeptPackage& package : journal.packages) {
    Json entry = {{"path", package.path}, {"live", identity_json(package.live)}, {"copy", identity_json(package.copy)}};
    if (package.live_born) entry["live_born"] = *package.live_born;
    if (package.copy_born) entry["copy_born"] = *package.copy_born;
    packages.push_back(std::move(entry));
  }
  Json value = {{"modules", journal.modules ? identity_json(*journal.modules) : Json(nullptr)},
                {"packages", std::move(packages)},
                {"files", std::move(files)}};
  // An empty owner is left out and reads back as empty.
  if (!journal.owner.empty()) value["owner"] = journal.owner;
  if (journal.left) value["left"] = *journal.left;
  return value.dump() + "\n";
}

std::optional<UndoJournal> parse_undo_journal(std::string_view text) {
  // With exceptions off, bad text gives a discarded value, which is no object and is refused here.
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object() || !value.contains("modules") || !value.contains("files") || !value.contains("packages")) {
    return std::nullopt;
  }
  UndoJournal journal;
  // Null modules means the profile had no node_modules before the run.
  if (const Json& modules = value.at("modules"); !modules.is_null()) {
    journal.modules = identity_from(modules);
    if (!journal.modules) return std::nullopt;
  }
  if (const auto left = value.find("left"); left != value.end()) {
    if (!left->is_string() || !is_sha256_hex(left->get<std::string>())) return std::nullopt;
    journal.left = left->get<std::string>();
  }
  if (const auto owner = value.find("owner"); owner != value.end()) {
    if (!owner->is_string()) return std::nullopt;
    journal.owner = owner->get<std::string>();
  }
  const Json& packages = value.at("packages");
  if (!packages.is_array()) return std::nullopt;
  for (const Json& entry : packages) {
    if (!entry.is_object() || !entry.contains("path") || !entry.contains("live") || !entry.contains("copy")) {
      return std::nullopt;
    }
    const Json& path = entry.at("path");
    if (!path.is_string() || !is_package_path(path.get<std::string>())) return std::nullopt;
    const auto live = identity_from(entry.at("live"));
    const auto copy = identity_from(entry.at("copy"));
    if (!live || !copy) return std::nullopt;
    KeptPackage package{path.get<std::string>(), *live, *copy};
    // Birth times are optional, but when present each must be an integer.
    for (const auto& [key, born] : {std::pair{"live_born", &package.live_born}, std::pair{"copy_born", &package.copy_born}}) {
      const auto value = entry.find(key);
      if (value == entry.end()) continue;
      if (!value->is_number_integer()) return std::nullopt;
      *born = value->get<std::int64_t>();
    }
    journal.packages.push_back(std::move(package));
  }
  // Packages only exist below a node_modules the copy kept.
  if (!journal.modules && !journal.packages.empty()) return std::nullopt;
  // Sorting puts equal paths next to each other, so two entries for "node_modules/a" are caught by
  // adjacent_find and refuse the journal.
  std::ranges::sort(journal.packages, {}, &KeptPackage::path);
  if (std::ranges::adjacent_find(journal.packages, {}, &KeptPackage::path) != journal.packages.end()) {
    return std::nullopt;
  }
  const Json& files = value.at("files");
  if (!files.is_object()) return std::nullopt;
  for (const auto& [name, entry] : files.items()) {
    // One unknown file name refuses the whole journal rather than being skipped.
    if (std::ranges::find(npm::kNpmInstallFiles, std::string_view(name)) == npm::kNpmInstallFiles.end()) return std::nullopt;
    auto file = file_from(name, entry);
    if (!file) return std::nullopt;
    journal.files.push_back(std::move(*file));
  }
  // Written back in our own order, the hidden lock last.
  std::ranges::sort(journal.files, {}, [](const KeptFile& file) {
    // The sort key is the name's index in kNpmInstallFiles; every name is already known to be
    // there.
    return std::ranges::find(npm::kNpmInstallFiles, std::string_view(file.name)) - npm::kNpmInstallFiles.begin();
  });
  return journal;
}

}  // namespace zyq::npm_runs
