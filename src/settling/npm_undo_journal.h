// The journal of an undo copy (npm_undo_copy.h): what stood in the profile
// before npm ran, as the undo compares it with the disk. Written by our own
// run before npm starts, and read back at an undo or at the next start,
// where every name in it is checked against the shapes we write. An entry
// is named by inode number and birth time, never by device number: the
// next start may find the same file system under another one. Names are
// kept as bytes: one that is not UTF-8 is written as hexadecimal digits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "settling/npm_package_tree.h"

namespace zyq::settling {

// One of npm's files as it stood: absent, a file with its digest, or a link
// (kept as a link: npm writes through it) whose file had that digest.
struct KeptFile {
  // One of npm::kNpmInstallFiles, relative to the profile.
  std::string name;
  bool existed = false;
  std::optional<std::string> sha256;
  std::optional<std::string> link;
};

// A package entry of the profile before npm ran, and its copy in the undo
// copy (the same PackagePath below the copy's folder), by inode number.
struct KeptPackage {
  PackagePath path;
  std::uint64_t live = 0;
  std::uint64_t copy = 0;
  // Their birth times, where the file system records them (PackageEntry).
  std::optional<std::int64_t> live_born;
  std::optional<std::int64_t> copy_born;
};

struct UndoJournal {
  // The copy's node_modules by inode number and birth time; none when the
  // profile had none.
  std::optional<std::uint64_t> modules;
  std::optional<std::int64_t> modules_born;
  // When the run began, in nanoseconds since 1970 on the file system's own
  // clock (the copy folder's birth, else its change time as it was made):
  // only what came into being since can be npm's. Kept here because a
  // folder's change time moves whenever the journal in it is rewritten.
  // None in journals written before it was kept.
  std::optional<std::int64_t> began;
  std::vector<KeptPackage> packages;  // sorted by path
  std::vector<KeptFile> files;
  std::string owner;
  // After a put-back that could not finish: the digest of the profile as
  // it left it (npm_profile_state). A later put-back goes on only while
  // the profile still is so; otherwise someone (the user's own npm) has
  // worked there since, and an old undo is not laid over that work.
  std::optional<std::string> left;
};

std::string undo_journal_text(const UndoJournal& journal);

// Nothing when the text is no journal of ours: a name or path of another
// shape, a digest that is no SHA-256, a package listed twice. Journals of
// the earlier shape, naming entries by [device, inode], are read too; their
// device numbers are dropped.
std::optional<UndoJournal> parse_undo_journal(std::string_view text);

// The inode numbers of every package entry the journal names, in the
// profile and in the copy: by identity alone, since npm may move a folder
// it keeps to another depth.
std::set<std::uint64_t> inodes_named_in(const UndoJournal& journal);

// Whether nobody worked in `profile` since a put-back that could not finish
// noted how it left it; true when none did.
bool profile_is_as_left(const std::filesystem::path& profile, const UndoJournal& journal);

}  // namespace zyq::settling
