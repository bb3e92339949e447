/*
 * Turns an UndoJournal into one line of JSON text and reads such text back. Reading checks every
 * field against the shapes writing produces, and any mismatch rejects the whole journal rather
 * than keeping part of it. Names that are not UTF-8 go through the put_bytes/get_bytes pair. On
 * reading, packages are sorted by path with duplicates refused, and files are put in
 * kNpmInstallFiles order. The two helpers at the end answer questions about a journal already
 * read: which inodes it names, and whether the profile still matches the digest a stopped put-back
 * noted.
 */
#include "settling/npm_undo_journal.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "npm/npm_own_files.h"
#include "text/utf8.h"

namespace zyq::settling {
namespace {

using Json = nlohmann::json;

// Only lowercase digits pass, so a digest written in uppercase makes the journal unreadable.
bool is_sha256_hex(const std::string& text) {
  return text.size() == 64 &&
         std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr std::string_view kHexDigits = "0123456789abcdef";

// A name as it stands on disk: as text where it is UTF-8, else under
// `key`_bytes as hexadecimal digits, so that no name the disk can hold
// makes the journal unwritable.
void put_bytes(Json& object, const std::string& key, std::string_view bytes) {
  if (text::is_valid_utf8(bytes)) {
    object[key] = std::string(bytes);
    return;
  }
  std::string hex;
  for (const unsigned char byte : bytes) {
    // The high nibble comes first: byte 0xC3 becomes "c3" (index 12, then index 3).
    hex += kHexDigits[byte >> 4];
    hex += kHexDigits[byte & 0xf];
  }
  // The plain key is left unset, so a reader that finds `key` never looks at `key`_bytes.
  object[key + "_bytes"] = std::move(hex);
}

// What put_bytes wrote: nothing when the key is absent, an error when it is
// of another shape.
std::optional<std::optional<std::string>> get_bytes(const Json& object, const std::string& key) {
  // The outer optional is empty on a malformed value; the inner one is empty when neither key is
  // present, so callers can tell "absent" from "bad".
  if (const auto text = object.find(key); text != object.end()) {
    if (!text->is_string()) return std::nullopt;
    return text->get<std::string>();
  }
  const auto hex = object.find(key + "_bytes");
  if (hex == object.end()) return std::optional<std::string>{};
  // An odd count of digits cannot be split into whole bytes.
  if (!hex->is_string() || hex->get<std::string>().size() % 2 != 0) return std::nullopt;
  const std::string& digits = hex->get_ref<const std::string&>();
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const std::size_t high = kHexDigits.find(digits[i]);
    const std::size_t low = kHexDigits.find(digits[i + 1]);
    // find in the lowercase digit table also rejects uppercase and non-hex characters.
    if (high == std::string_view::npos || low == std::string_view::npos) return std::nullopt;
    // "c3" gives high 12 and low 3, so 12 << 4 | 3 = 195, the byte 0xC3.
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// An inode number; in journals of the earlier shape, [device, inode].
std::optional<std::uint64_t> inode_from(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_array() || value.size() != 2 || !value[0].is_number_unsigned() || !value[1].is_number_unsigned()) {
    return std::nullopt;
  }
  // Only the inode is kept; the device number is dropped.
  return value[1].get<std::uint64_t>();
}

// A birth time or the run's beginning: absent, or a whole number.
bool read_time(const Json& object, const char* key, std::optional<std::int64_t>& time) {
  const auto value = object.find(key);
  if (value == object.end()) return true;
  // A fractional or string value rejects the journal, while an absent key leaves `time` unset.
  if (!value->is_number_integer()) return false;
  time = value->get<std::int64_t>();
  return true;
}

std::optional<KeptFile> file_from(const std::string& name, const Json& entry) {
  KeptFile file{.name = name};
  // JSON null stands for a file that did not exist, so `existed` stays false.
  if (entry.is_null()) return file;
  if (!entry.is_object()) return std::nullopt;
  file.existed = true;
  if (const auto digest = entry.find("sha256"); digest != entry.end()) {
    if (!digest->is_string() || !is_sha256_hex(digest->get<std::string>())) return std::nullopt;
    file.sha256 = digest->get<std::string>();
  }
  const auto link = get_bytes(entry, "link");
  if (!link) return std::nullopt;
  if (*link) {
    // A link key that is present but empty is refused, not read as "no link".
    if ((*link)->empty()) return std::nullopt;
    file.link = std::move(**link);
  }
  // An existing file is useless to the undo without a digest or a link target to compare.
  if (!file.sha256 && !file.link) return std::nullopt;
  return file;
}

}  // namespace

std::string undo_journal_text(const UndoJournal& journal) {
  Json files = Json::object();
  for (const KeptFile& file : journal.files) {
    if (!file.existed) {
      // Written as null, which file_from reads back as absent.
      files[file.name] = nullptr;
      continue;
    }
    Json entry = Json::object();
    if (file.sha256) entry["sha256"] = *file.sha256;
    if (file.link) put_bytes(entry, "link", *file.link);
    files[file.name] = std::move(entry);
  }
  Json packages = Json::array();
  for (const KeptPackage& package : journal.packages) {
    // Inodes are written as bare numbers, the shape inode_from accepts first.
    Json entry = {{"live", package.live}, {"copy", package.copy}};
    put_bytes(entry, "path", package.path);
    if (package.live_born) entry["live_born"] = *package.live_born;
    if (package.copy_born) entry["copy_born"] = *package.copy_born;
    packages.push_back(std::move(entry));
  }
  Json value = {{"modules", journal.modules ? Json(*journal.modules) : Json(nullptr)},
                {"packages", std::move(packages)},
                {"files", std::move(files)}};
  if (journal.modules_born) value["modules_born"] = *journal.modules_born;
  if (journal.began) value["began"] = *journal.began;
  // An empty owner is left out; reading then yields "" through value_or.
  if (!journal.owner.empty()) put_bytes(value, "owner", journal.owner);
  if (journal.left) value["left"] = *journal.left;
  return value.dump() + "\n";
}

std::optional<UndoJournal> parse_undo_journal(std::string_view text) {
  // With exceptions off, bad text gives a discarded value, which is no object and so is refused
  // below.
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object() || !value.contains("modules") || !value.contains("files") || !value.contains("packages")) {
    return std::nullopt;
  }
  UndoJournal journal;
  // A null node_modules means the profile had none when the copy was made.
  if (const Json& modules = value.at("modules"); !modules.is_null()) {
    journal.modules = inode_from(modules);
    if (!journal.modules) return std::nullopt;
  }
  if (!read_time(value, "modules_born", journal.modules_born) || !read_time(value, "began", journal.began)) {
    return std::nullopt;
  }
  if (const auto left = value.find("left"); left != value.end()) {
    if (!left->is_string() || !is_sha256_hex(left->get<std::string>())) return std::nullopt;
    journal.left = left->get<std::string>();
  }
  const auto owner = get_bytes(value, "owner");
  if (!owner) return std::nullopt;
  journal.owner = owner->value_or("");
  const Json& packages = value.at("packages");
  if (!packages.is_array()) return std::nullopt;
  for (const Json& entry : packages) {
    if (!entry.is_object() || !entry.contains("live") || !entry.contains("copy")) return std::nullopt;
    const auto path = get_bytes(entry, "path");
    // The path must be present (absent gives an empty inner optional) and have package shape.
    if (!path || !*path || !is_package_path(**path)) return std::nullopt;
    const auto live = inode_from(entry.at("live"));
    const auto copy = inode_from(entry.at("copy"));
    if (!live || !copy) return std::nullopt;
    KeptPackage package{**path, *live, *copy};
    if (!read_time(entry, "live_born", package.live_born) || !read_time(entry, "copy_born", package.copy_born)) {
      return std::nullopt;
    }
    journal.packages.push_back(std::move(package));
  }
  // Packages only exist below a node_modules the copy kept.
  if (!journal.modules && !journal.packages.empty()) return std::nullopt;
  // After sorting, equal paths sit next to each other, so adjacent_find detects a package listed
  // twice.
  std::ranges::sort(journal.packages, {}, &KeptPackage::path);
  if (std::ranges::adjacent_find(journal.packages, {}, &KeptPackage::path) != journal.packages.end()) {
    return std::nullopt;
  }
  const Json& files = value.at("files");
  if (!files.is_object()) return std::nullopt;
  for (const auto& [name, entry] : files.items()) {
    // Any name outside npm's install files rejects the journal, so the undo never touches another
    // file.
    if (std::ranges::find(npm::kNpmInstallFiles, std::string_view(name)) == npm::kNpmInstallFiles.end()) return std::nullopt;
    auto file = file_from(name, entry);
    if (!file) return std::nullopt;
    journal.files.push_back(std::move(*file));
  }
  // Written back in our own order, the hidden lock last.
  std::ranges::sort(journal.files, {}, [](const KeptFile& file) {
    return std::ranges::find(npm::kNpmInstallFiles, std::string_view(file.name)) - npm::kNpmInstallFiles.begin();
  });
  return journal;
}

// A set collapses repeats, so each inode appears once.
std::set<std::uint64_t> inodes_named_in(const UndoJournal& journal) {
  std::set<std::uint64_t> named;
  for (const KeptPackage& package : journal.packages) {
    named.insert(package.live);
    named.insert(package.copy);
  }
  return named;
}

bool profile_is_as_left(const std::filesystem::path& profile, const UndoJournal& journal) {
  // No digest was noted, so no put-back stopped partway and there is nothing to compare.
  if (!journal.left) return true;
  // The digest without device numbers is tried first.
  if (npm_profile_state(profile) == *journal.left) return true;
  // Written before the run's beginning was kept, the digest holds device
  // numbers too.
  return !journal.began && npm_profile_state(profile, StateDevices::included) == *journal.left;
}

}  // namespace zyq::settling
