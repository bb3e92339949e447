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

namespace zyq::updates {

struct NpmFile {
  std::filesystem::path path;
  std::string text;
  json::Span top;  // an object
  json::TextLayout layout;
};

// None when the file does not exist, or (logged) when it is no regular
// file, over 16 MiB, no UTF-8, not a document our reader reads, or no
// object.
std::optional<NpmFile> read_npm_file(const std::filesystem::path& path);

// The same file after `edits` (taken from its text), checked again so that
// further edits can be taken from it.
void apply_npm_edits(NpmFile& file, std::vector<json::Edit> edits);

// Writes the file when its text differs from `before`; a failure is logged.
void write_npm_file(const NpmFile& file, std::string_view before);

// The member named `key` (the last one, as npm reads a repeated key), or none.
const json::Member* find_member(const std::vector<json::Member>& members, std::string_view key);

// An object member's object and its members.
struct ObjectAt {
  json::Span span;
  std::vector<json::Member> members;
};
std::optional<ObjectAt> object_at(const NpmFile& file, const std::vector<json::Member>& holder, std::string_view key);

}  // namespace zyq::updates
