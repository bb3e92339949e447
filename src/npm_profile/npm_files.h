// npm's own JSON files of a profile, read to be changed in place: a file we
// cannot read within our limits is left exactly as it is, and the log says
// which one and why.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document_edit.h"
#include "json/document_spans.h"
#include "model/updater_error.h"
#include "npm/npm_own_files.h"

namespace zyq::npm_profile {

struct NpmFile {
  std::filesystem::path path;
  std::string text;
  json::Span top;  // an object
  json::TextLayout layout;
};

// None when the file does not exist, or (logged) when it is no regular
// file, over npm::kNpmFileEditLimit, no UTF-8, not a document our reader
// reads, or no object.
std::optional<NpmFile> read_npm_file(const std::filesystem::path& path);

// A file of npm's that exists but that read_npm_file refuses, and why
// ("大于 64 MiB", or the reader's text).
struct UnreadableNpmFile {
  std::filesystem::path path;
  std::string why;
};

// The first of the profile's npm::kNpmRecordFiles that exists but cannot
// be read; none when each reads or is missing.
std::optional<UnreadableNpmFile> unreadable_npm_file(const std::filesystem::path& profile);

// The first of the profile's npm::kNpmRecordFiles that is a regular file
// over npm::kNpmFileEditLimit. npm reads such a file all the same, so a
// change of npm's records that leaves it out is one npm's next install
// undoes.
std::optional<std::filesystem::path> oversized_npm_file(const std::filesystem::path& profile);

// How the reply says a file is over npm::kNpmFileEditLimit: "大于 64 MiB".
std::string over_limit_text();

// The same file after `edits` (taken from its text), checked again so that
// further edits can be taken from it.
void apply_npm_edits(NpmFile& file, std::vector<json::Edit> edits);

// Writes the file when its text differs from `before`, through a link to
// where the file lies. A failure is logged as an error and given back
// (`Io`, naming the file): the caller's change is then not done.
Result<void> write_npm_file(const NpmFile& file, std::string_view before);

// The member named `key` (the last one, as npm reads a repeated key), or none.
const json::Member* find_member(const std::vector<json::Member>& members, std::string_view key);

// An object member's object and its members.
struct ObjectAt {
  json::Span span;
  std::vector<json::Member> members;
};
std::optional<ObjectAt> object_at(const NpmFile& file, const std::vector<json::Member>& holder, std::string_view key);

}  // namespace zyq::npm_profile
