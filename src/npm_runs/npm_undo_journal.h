// The journal of an undo copy (npm_undo_copy.h): what stood in the profile
// before npm ran, as the undo compares it with the disk. Written by our own
// run before npm starts, and read back at an undo or at the next start,
// where every name in it is checked against the shapes we write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "npm_runs/npm_package_tree.h"
#include "platform/file_identity.h"

namespace zyq::npm_runs {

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
// copy (the same PackagePath below the copy's folder).
struct KeptPackage {
  PackagePath path;
  platform::FileIdentity live;
  platform::FileIdentity copy;
  // Their birth times, where the file system records them (PackageEntry).
  std::optional<std::int64_t> live_born;
  std::optional<std::int64_t> copy_born;
};

struct UndoJournal {
  // The copy's node_modules; none when the profile had none.
  std::optional<platform::FileIdentity> modules;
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
// shape, a digest that is no SHA-256, a package listed twice.
std::optional<UndoJournal> parse_undo_journal(std::string_view text);

}  // namespace zyq::npm_runs
