// The record an update writes beside a plugin folder before it keeps the
// old folder there: which folder the record belongs to, which entry is the
// old folder kept, which tree took the folder's name and what that tree
// held as the update last left it. The start acts on a kept old folder only
// where this record names it and the disk agrees; a name alone is never
// enough, since anyone can make ".NAME.update-old" and copies restored from
// the middle of an update bring such names back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "json/json.h"
#include "model/updater_error.h"

namespace zyq::settling {

// One entry as the record knows it: its device and inode, and its birth
// time where the file system keeps one, which tells it from a later entry
// that took over its freed inode number.
struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::optional<std::int64_t> birth_ns;
  bool operator==(const EntryIdentity&) const = default;
};

struct KeptOldRecord {
  // The folder that holds the plugin folder, the old folder kept beside it
  // and the new tree that took the plugin folder's name.
  EntryIdentity row;
  EntryIdentity kept;
  EntryIdentity placed;
  // When the update began to change the folder (the record was written).
  std::int64_t begun_ns = 0;
  // tree_digest of the new tree as the update last left it.
  std::string tree;
};

// The identity of the entry itself (a link is not followed).
std::optional<EntryIdentity> entry_identity(const std::filesystem::path& path);

// A digest of every entry below `folder` (links not followed) by its place
// and what it holds: a file by its bytes, a link by its target. Anything
// made, removed or written with other bytes below the folder changes it; a
// touch, a change of mode or the same bytes saved again do not, as nothing
// of them is lost where the tree goes. Nothing when an entry cannot be read.
std::optional<std::string> tree_digest(const std::filesystem::path& folder);

// Where the record of the old folder kept beside `folder` lies.
std::filesystem::path kept_old_record_path(const std::filesystem::path& folder);

// Writes the record beside `folder`, flushed to the device before it
// returns, so that nothing the record names changes before it is on disk.
Result<void> write_kept_old_record(const std::filesystem::path& folder, const KeptOldRecord& record);

// The record beside `folder`; nothing when there is none or it is not one
// of ours.
std::optional<KeptOldRecord> read_kept_old_record(const std::filesystem::path& folder);

// Removes the record; the update it belongs to has ended.
void remove_kept_old_record(const std::filesystem::path& folder);

}  // namespace zyq::settling

template <>
struct zyq::json::Record<zyq::settling::EntryIdentity> {
  using S = zyq::settling::EntryIdentity;
  static constexpr std::string_view name = "EntryIdentity";
  static constexpr auto fields = std::make_tuple(required("device", &S::device), required("inode", &S::inode),
                                                 optional("birth_ns", &S::birth_ns, Flag::omit_if_none));
};

template <>
struct zyq::json::Record<zyq::settling::KeptOldRecord> {
  using S = zyq::settling::KeptOldRecord;
  static constexpr std::string_view name = "KeptOldRecord";
  static constexpr auto fields =
      std::make_tuple(required("row", &S::row), required("kept", &S::kept), required("placed", &S::placed),
                      required("begun_ns", &S::begun_ns), required("tree", &S::tree));
};
