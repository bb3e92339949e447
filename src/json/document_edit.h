// Changing members of a checked document in place: every byte outside the
// members that change stays as it was (indent, line ends, a byte order mark,
// the text of every number, the order of keys), and what is added is laid
// out like its neighbours.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/document_spans.h"

namespace zyq::json {

// Bytes of the document to put in place of a span; an empty span inserts.
struct Edit {
  Span span;
  std::string text;
};

// The document with `edits` made, which were all taken from it and do not
// overlap; edits at one place go in in their given order.
std::string apply_edits(std::string_view text, std::vector<Edit> edits);

// How the document lays out what it holds, taken from its top object.
struct TextLayout {
  std::string line_end = "\n";
  std::string indent = "  ";  // one level
  bool one_line = false;
};
TextLayout layout_of(std::string_view text, Span top);

// The member's value replaced by `value`.
Edit replace_value(std::string_view text, const TextLayout& layout, const Member& member,
                   const nlohmann::ordered_json& value);

// Removes the members of `object` (as object_members gave them) whose
// `removed` flag is set, with the separators that went with them.
std::vector<Edit> remove_members(Span object, const std::vector<Member>& members,
                                 const std::vector<bool>& removed);

using NewMember = std::pair<std::string, nlohmann::ordered_json>;

// Inserts `added` before member `position` of `object` (at its end when
// `position` is the number of members).
Edit insert_members(std::string_view text, const TextLayout& layout, Span object, const std::vector<Member>& members,
                    std::size_t position, const std::vector<NewMember>& added);

}  // namespace zyq::json
