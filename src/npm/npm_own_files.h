// npm's own files in a folder it installs into (a profile), and how much of
// them we read. Each name is written here once; the lists below are the
// sets of them that our work on a profile goes by.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zyq::npm {

inline constexpr std::string_view kNpmPackageFile = "package.json";
inline constexpr std::string_view kNpmPackageLock = "package-lock.json";
// npm takes this lock in place of package-lock.json where both are there.
inline constexpr std::string_view kNpmShrinkwrap = "npm-shrinkwrap.json";
// What npm last put into node_modules; it goes with node_modules.
inline constexpr std::string_view kNpmHiddenLock = "node_modules/.package-lock.json";

// The files of a profile that npm's install writes, which an undo of it puts
// back: those at its top, then the hidden lock, which describes
// node_modules as npm left it.
inline constexpr std::array<std::string_view, 4> kNpmInstallFiles = {kNpmPackageFile, kNpmPackageLock, kNpmShrinkwrap,
                                                                     kNpmHiddenLock};

// The files of a profile that a bundle keeps before its installs and puts
// back: its package.json, then package-lock.json and the hidden lock.
inline constexpr std::array<std::string_view, 3> kNpmProfileFiles = {kNpmPackageFile, kNpmPackageLock, kNpmHiddenLock};

// The files of a profile that hold npm's records of its packages and that
// we edit in place: its package.json, then its lock files as npm reads them,
// first the lock at the top that npm goes by (npm-shrinkwrap.json where it
// is there, else package-lock.json: where both are there, npm reads the
// first alone), then the hidden lock. Our records go into each of them that
// exists.
inline constexpr std::array<std::string_view, 4> kNpmRecordFiles = {kNpmPackageFile, kNpmShrinkwrap, kNpmPackageLock,
                                                                    kNpmHiddenLock};
inline constexpr std::span<const std::string_view, 3> kNpmLockFiles{kNpmRecordFiles.data() + 1, 3};

// What npm writes in place inside node_modules, which decides how an undo
// copy may keep it. npm changes a package folder by retiring it whole and
// extracting the new one into a new folder; it writes into no file of a
// package folder it leaves in place, with one exception: when it makes a
// `.bin` link, it gives the link's target the executable mode in place
// (chmod) and rewrites a target whose first line ends in CR LF as a new
// file (renamed over it). An `npm install` makes links only for folders it
// has just extracted: it takes a package whose `.bin` link is missing for
// changed and extracts it anew. An `npm rebuild` makes the missing link of
// a folder it leaves in place, so that folder's target changes mode in
// place. Only npm's hidden lock (and the profile's files above) it writes
// in place; so the undo copy keeps package files as second names of the
// same files and only those as copies of their own. Install scripts may
// write anywhere; their writes into a folder npm leaves in place stay
// whatever the copy holds, since an undo leaves such a folder as it stands.

// The largest package or lock file of a profile that we read to edit it
// in place. The lock file of a profile with many plugins and their
// dependencies runs to tens of megabytes, and one we cannot read stays
// without our records, so npm would drop the plugins we put back; the
// reading is linear, so a generous limit costs only memory.
inline constexpr std::uint64_t kNpmFileEditLimit = 64ull * 1024 * 1024;

// The largest of npm's files that we read whole only to write the same
// bytes back (an undo copy's file, put back through a link). An undo must
// put back whatever npm or the user left, also a file too large for us to
// edit, so this limit stands well above kNpmFileEditLimit.
inline constexpr std::uint64_t kNpmFileCopyLimit = 512ull * 1024 * 1024;

}  // namespace zyq::npm
