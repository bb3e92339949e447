// What npm's cache of downloads shows of a package folder that came into
// being during a killed npm run. Nothing else on the disk (birth time,
// name) tells a folder npm was extracting from one someone else made
// meanwhile; npm fetches a package's tarball into its cache before and while
// it extracts it, so a folder all of whose files are (leading parts of) the
// files of a tarball of that name in the cache is npm's work, and any other
// holds what the run cannot be shown to have made.
//
// The cache (npm_cache_folder) keeps an index of buckets, "index-v5/" and the
// SHA-256 of a key in hexadecimal split as 2/2/rest, each line of a bucket
// "<SHA-1 of the JSON>\t<JSON>" whose "key" is
// "make-fetch-happen:request-cache:<address>" for a download and whose
// "integrity" names the content; the content lies at "content-v2/<algorithm>/"
// and the digest in hexadecimal split the same way. Content found by its
// digest alone is named by no line of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::settling {

// A package tarball npm's cache holds.
struct CachedTarball {
  // "<algorithm>-<digest in base64>": what the content must digest to.
  std::string integrity;
  std::filesystem::path content;
  bool operator==(const CachedTarball&) const = default;
};

// What the index of npm's cache names, by package name: the contents of the
// package's tarballs (keyed by their address) and of its registry records
// ("packuments", keyed by the registry's address of the package), whose
// versions name their tarballs by integrity. npm finds a tarball whose
// integrity it knows by that alone, so a tarball may be in the cache under
// no address of its own.
struct CacheIndex {
  std::filesystem::path cache;
  std::map<std::string, std::vector<CachedTarball>, std::less<>> tarballs;
  std::map<std::string, std::vector<CachedTarball>, std::less<>> records;
};

// The index of `cache` (npm's "_cacache" folder); empty when it has none.
// Lines whose SHA-1 does not match their JSON (cut short, or damaged) name
// nothing. No content is read here.
CacheIndex read_cache_index(const std::filesystem::path& cache);

// The tarballs of the package `name` that the cache holds: those the index
// names by their address, and those the package's cached registry records
// name by integrity (each record read only where its content matches its
// integrity and it names the package). A tarball's own content is not
// checked here.
std::vector<CachedTarball> cached_tarballs_of(const CacheIndex& index, std::string_view name);

// The name of the package a registry's record is at, as npm asks for it
// (".../NAME", a scoped one ".../@scope%2fname"); none for any other address.
std::optional<std::string> record_package_name(std::string_view address);

// The name of the package whose tarball `address` is, laid out as
// registries lay them out: ".../NAME/-/BASE-VERSION.tgz" (BASE: NAME without
// its scope, a scope written "@scope/name" or "@scope%2fname"); none for
// any other address.
std::optional<std::string> tarball_package_name(std::string_view address);

// The name of the package at `path` (a PackagePath): its last part, with
// its scope.
std::string package_name_at(std::string_view path);

// Whether the package folder `folder` holds only what npm extracting one of
// `tarballs` (those of its package) would have put there: every file the
// same bytes as, or (a file npm was still writing) a leading part of, the
// file at the same place in one tarball whose content matches its
// integrity; every folder one that holds nothing but folders, or one of
// that tarball's. Its own node_modules may hold only packages (judged on
// their own), scopes of them and `.bin` links. A link or any other kind of
// entry in it is never npm's extraction. `within`, when not empty, is the
// folder of the tarball's package (ending in '/') that the folder is
// compared with.
bool holds_only_extracted(const std::filesystem::path& folder, std::span<const CachedTarball> tarballs,
                          std::string_view within = {});

// Whether the package folder at `path` (a PackagePath) below `root` is
// npm's extraction (holds_only_extracted) of a tarball the cache holds: one
// of the package its place names, of the package its package.json names
// (an alias), or, for a folder a package brought inside its own tarball (a
// bundled one), of a package it lies below, at its place in that tarball.
bool shown_extracted(const CacheIndex& index, const std::filesystem::path& root, std::string_view path);

}  // namespace zyq::settling
