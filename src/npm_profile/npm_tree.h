// npm's tree of one profile as npm reads it, the one reader behind every
// rule that asks what npm's next install does with the tree: the lock
// files that hold it, where npm looks for a package that another one needs,
// and which needs npm holds to (an optional dependency it skips on this
// machine, an optional peer it installs only when asked, a peer it finds
// only beside the package that needs it, never inside).
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/document_spans.h"
#include "npm_profile/npm_files.h"
#include "npm_profile/npm_place.h"

namespace zyq::npm_profile {

// What a package's package.json asks npm to install with it, by group:
// "dependencies", "optionalDependencies", and "peerDependencies", a peer
// that "peerDependenciesMeta" marks optional apart (never devDependencies).
enum class NeedKind { dependency, optional, peer, optional_peer };

struct Need {
  std::string name;
  // As the package.json writes it, a range or anything else.
  nlohmann::ordered_json range;
  NeedKind kind;
};

// The needs of `package`, group by group in that order; the error names a
// group that is no object ("dependencies 不是对象").
std::expected<std::vector<Need>, std::string> needs_of(const nlohmann::ordered_json& package);

// The keys at which npm looks for `name`, needed as `kind` by the package
// at `key`, nearest first: the package's own node_modules, then each
// enclosing one up to the profile's; a peer, which npm places beside the
// package that needs it, from the node_modules that holds the package.
std::vector<std::string> where_npm_looks(const std::string& key, std::string_view name, NeedKind kind);

// A lock file of the profile that holds npm's tree ("packages", npm 7 and
// later), and the members of its "packages".
struct TreeLock {
  std::string_view name;  // of npm::kNpmLockFiles
  const NpmFile* file = nullptr;
  std::vector<json::Member> packages;
};

class NpmTree {
 public:
  // The profile's lock files that hold npm's tree, the one npm goes by first,
  // read once.
  explicit NpmTree(std::filesystem::path profile);
  // The profile, its tree held by `locks` (those without "packages" are no
  // tree locks), which must outlive this.
  NpmTree(std::filesystem::path profile, std::span<const NpmFile> locks);
  NpmTree(const NpmTree&) = delete;
  NpmTree& operator=(const NpmTree&) = delete;

  const std::filesystem::path& profile() const { return profile_; }
  const std::vector<TreeLock>& locks() const { return locks_; }

  // The lock's entry at `key` (the last of a repeated key, as npm reads
  // it), a link's too; none when no object stands there.
  const nlohmann::ordered_json* entry_at(const TreeLock& lock, std::string_view key) const;
  // The entry at `key` when it is a package's own, no link.
  const nlohmann::ordered_json* package_at(const TreeLock& lock, std::string_view key) const;

  // Whether npm's files name a package at `key`: the lock npm goes by
  // (a lock at the top over the hidden one), or, with none, a folder on disk.
  bool names(const std::string& key) const;

  // Whether npm skips on this machine the optional dependency `name` of the
  // package at `key` (at `version` on disk), when no folder stands where
  // npm looks for it. A lock that names it where npm looks says so: marked
  // optional, or with platform fields that refuse this machine. A lock that
  // names none there but names the package itself at that version with the
  // same optional dependency was written by npm once it placed the package
  // and skipped the dependency. Otherwise npm looks the dependency up and
  // installs it where this machine admits it.
  bool skips_optional(const std::string& key, std::string_view version, const Need& need) const;

 private:
  void take(std::string_view name, const NpmFile& file);

  std::filesystem::path profile_;
  std::vector<NpmFile> owned_;
  std::vector<TreeLock> locks_;
  mutable std::map<std::pair<const TreeLock*, std::string>, nlohmann::ordered_json, std::less<>> read_;
};

// The needs of the package at `place` (its dependencies and peers, not its
// optional dependencies or optional peers, each named by a registry's
// range) that are not where npm looks at a version the range accepts: the
// first folder npm finds there decides. With `own_folder` the package's
// needs are read from there instead (a new version, before it is in place).
std::vector<Need> unmet_needs(const NpmPlace& place,
                              const std::optional<std::filesystem::path>& own_folder = std::nullopt);

}  // namespace zyq::npm_profile
