/*
 * Identifies entries, digests trees and stores a KeptOldRecord as JSON in a file beside the plugin
 * folder. entry_identity and tree_digest supply the values the record holds and that later reads
 * compare against the disk. Writing goes through platform::replace_file with a folder sync;
 * reading refuses anything that is not this user's own regular file, exceeds 64 KiB or does not
 * parse; removal ignores errors.
 */
#include "settling/kept_old_record.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "folder_tools/digests.h"
#include "inventory/own_work_names.h"
#include "platform/file_identity.h"
#include "platform/file_times.h"
#include "platform/whole_file.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

// A record is a few hundred bytes; anything larger is not ours.
constexpr std::uint64_t kRecordLimit = 64 * 1024;

}  // namespace

std::optional<EntryIdentity> entry_identity(const fs::path& path) {
  const auto identity = platform::file_identity(path);
  if (!identity) return std::nullopt;
  // Device and inode come from platform::file_identity; birth_ns stays empty where the platform
  // reports no birth time, and then equality rests on device and inode alone.
  return EntryIdentity{.device = identity->device, .inode = identity->inode, .birth_ns = platform::birth_time_ns(path)};
}

std::optional<std::string> tree_digest(const fs::path& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    // symlink_status with directory_options::none means links are recorded, never followed or
    // descended into.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) return std::nullopt;
    // The place's bytes, then what it holds: a name holds no NUL.
    std::string line = it->path().lexically_relative(folder).string();
    line += '\0';
    if (fs::is_symlink(status)) {
      line += "link ";
      line += fs::read_symlink(it->path(), ec).string();
      if (ec) return std::nullopt;
    } else if (fs::is_regular_file(status)) {
      auto digest = folder_tools::sha256_file(it->path());
      if (!digest) return std::nullopt;
      line += "file " + *digest;
    } else if (fs::is_directory(status)) {
      line += "folder";
    } else {
      line += "other";
    }
    lines.push_back(std::move(line));
  }
  // Sorting makes the digest independent of the order the iterator visits entries.
  std::ranges::sort(lines);
  std::string all;
  for (const std::string& line : lines) {
    all += line;
    all += '\n';
  }
  return folder_tools::sha256_text(all);
}

fs::path kept_old_record_path(const fs::path& folder) {
  // The record lies in the parent, named from the folder's file name, so it survives the folder's
  // renames.
  return folder.parent_path() / inventory::kept_old_record_name(folder.filename().string());
}

Result<void> write_kept_old_record(const fs::path& folder, const KeptOldRecord& record) {
  auto written = platform::replace_file(kept_old_record_path(folder), json::write_compact(record),
                                        {.folder = platform::FolderSync::after_rename});
  if (!written) return std::unexpected(UpdaterError::io(written.error()));
  return {};
}

std::optional<KeptOldRecord> read_kept_old_record(const fs::path& folder) {
  const fs::path path = kept_old_record_path(folder);
  // Only a file of this user's, never one a link leads to.
  if (!platform::is_own_regular_file(path)) return std::nullopt;
  auto bytes = platform::read_whole_file(path, kRecordLimit);
  if (!bytes) return std::nullopt;
  auto record = json::read_text<KeptOldRecord>(*bytes);
  if (!record) return std::nullopt;
  return std::move(*record);
}

void remove_kept_old_record(const fs::path& folder) {
  std::error_code ec;
  // Errors are ignored: a record already gone counts as removed.
  fs::remove(kept_old_record_path(folder), ec);
}

}  // namespace zyq::settling
