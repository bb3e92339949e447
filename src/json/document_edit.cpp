/*
 * Turns changes to a JSON document into byte edits on the member spans it is given, and splices
 * those edits into the text. layout_of reads the line end and one indent level from the top
 * object. replace_value, remove_members and insert_members render new values with ordered_json and
 * lay them out to match. apply_edits then copies the text around the edits in order of where they
 * start.
 */
#include "json/document_edit.h"

#include <algorithm>

namespace zyq::json {
namespace {

using Json = nlohmann::ordered_json;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The blanks that open the line of `at` when nothing else stands before it
// on that line; otherwise nothing (the value shares its line).
std::string_view line_indent(std::string_view text, std::size_t at) {
  // In "{\n  \"a\"" at the quote the walk passes two blanks and meets a newline, giving "  "; in
  // "{ \"a\"" it meets the brace and gives nothing.
  std::size_t start = at;
  while (start > 0 && is_blank(text[start - 1])) --start;
  if (start > 0 && text[start - 1] != '\n') return {};
  return text.substr(start, at - start);
}

// The indent of the line that holds `at`, whatever follows it.
std::string_view indent_of_line(std::string_view text, std::size_t at) {
  std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = start;
  while (end < text.size() && is_blank(text[end])) ++end;
  return text.substr(start, end - start);
}

std::string render(const Json& value, const TextLayout& layout, std::string_view indent) {
  if (layout.one_line) return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  // One repeated character, such as four spaces or a tab, can be handed to dump; a mixed indent
  // falls back to two spaces.
  const bool uniform = !layout.indent.empty() &&
                       layout.indent.find_first_not_of(layout.indent.front()) == std::string::npos;
  const std::string plain = uniform ? value.dump(static_cast<int>(layout.indent.size()), layout.indent.front(), false,
                                                 Json::error_handler_t::replace)
                                    : value.dump(2, ' ', false, Json::error_handler_t::replace);
  std::string out;
  out.reserve(plain.size() + plain.size() / 4);
  // Each break of the dump becomes the document's line end plus the starting line's indent:
  // {"x":1} at indent "  " becomes "{", "    \"x\": 1", "  }".
  for (const char c : plain) {
    if (c == '\n') {
      out += layout.line_end;
      out += indent;
    } else {
      out += c;
    }
  }
  return out;
}

std::string member_text(const TextLayout& layout, std::string_view colon, std::string_view indent,
                        const NewMember& member) {
  return Json(member.first).dump(-1, ' ', false, Json::error_handler_t::replace) + std::string(colon) +
         render(member.second, layout, indent);
}

}  // namespace

std::string apply_edits(std::string_view text, std::vector<Edit> edits) {
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.span.begin < b.span.begin; });
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const Edit& edit : edits) {
    out.append(text.substr(from, edit.span.begin - from));
    out.append(edit.text);
    // max keeps from from moving back after an empty span; "abcdef" with [1,3) to "X" and [4,4) to
    // "Y" gives "aXdYef".
    from = std::max(from, edit.span.end);
  }
  out.append(text.substr(from));
  return out;
}

TextLayout layout_of(std::string_view text, Span top) {
  TextLayout layout;
  const std::string_view body = text.substr(top.begin, top.end - top.begin);
  const std::size_t line = body.find('\n');
  if (line == std::string_view::npos) {
    layout.one_line = true;
    return layout;
  }
  if (line > 0 && body[line - 1] == '\r') layout.line_end = "\r\n";
  const std::size_t first = body.find_first_not_of(" \t", line + 1);
  // The blanks opening the top object's second line make one level; with none, the two-space
  // default stays.
  if (first != std::string_view::npos && first > line + 1) layout.indent = std::string(body.substr(line + 1, first - line - 1));
  return layout;
}

Edit replace_value(std::string_view text, const TextLayout& layout, const Member& member, const Json& value) {
  // The indent comes from the key's line, so the value's inner lines sit under the member.
  return {member.value, render(value, layout, indent_of_line(text, member.key_span.begin))};
}

std::vector<Edit> remove_members(Span object, const std::vector<Member>& members, const std::vector<bool>& removed) {
  std::vector<Edit> edits;
  if (std::ranges::all_of(removed, [](bool r) { return r; })) {
    // npm writes an object that holds nothing as "{}".
    if (!members.empty()) edits.push_back({{object.begin + 1, object.end - 1}, ""});
    return edits;
  }
  bool kept_before = false;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (!removed[i]) {
      kept_before = true;
      continue;
    }
    // After a kept member a removed one takes the separator before it;
    // before the first kept one it takes the separator after it.
    if (kept_before) {
      // For a, b, c with b and c removed, b takes from a's value end to its own, comma included,
      // and c the next span; the spans meet without overlapping.
      edits.push_back({{members[i - 1].value.end, members[i].value.end}, ""});
    } else {
      // This member comes before any kept one; since not every member is removed, a kept one
      // follows and members[i + 1] exists.
      edits.push_back({{members[i].key_span.begin, members[i + 1].key_span.begin}, ""});
    }
  }
  return edits;
}

Edit insert_members(std::string_view text, const TextLayout& layout, Span object, const std::vector<Member>& members,
                    std::size_t position, const std::vector<NewMember>& added) {
  std::string colon = layout.one_line ? ":" : ": ";
  if (!members.empty()) {
    // The first member's key-to-value text, such as ": " or ":", is reused for every new member.
    colon = std::string(text.substr(members[0].key_span.end, members[0].value.begin - members[0].key_span.end));
  }
  if (members.empty()) {
    const std::string outer(indent_of_line(text, object.begin));
    // New members go one level in from the brace's line, and the closing brace returns to that
    // line's indent; one line gets no breaks.
    const std::string inner = layout.one_line ? std::string() : outer + layout.indent;
    const std::string gap = layout.one_line ? "," : "," + layout.line_end + inner;
    std::string body = layout.one_line ? std::string() : layout.line_end + inner;
    for (std::size_t i = 0; i < added.size(); ++i) {
      if (i > 0) body += gap;
      body += member_text(layout, colon, inner, added[i]);
    }
    if (!layout.one_line) body += layout.line_end + outer;
    return {{object.begin + 1, object.end - 1}, body};
  }
  // The separator between two members as the object writes it.
  const std::string gap =
      members.size() >= 2
          ? std::string(text.substr(members[0].value.end, members[1].key_span.begin - members[0].value.end))
          : "," + std::string(text.substr(object.begin + 1, members[0].key_span.begin - object.begin - 1));
  // The indent comes from the member at the insertion point, or the last when appending; it is
  // empty when that member shares its line.
  const std::string indent(line_indent(text, members[std::min(position, members.size() - 1)].key_span.begin));
  std::string inserted;
  if (position < members.size()) {
    // Before a member each new one is followed by the separator; at the end each is preceded by
    // one after the last value.
    for (const NewMember& member : added) inserted += member_text(layout, colon, indent, member) + gap;
    return {{members[position].key_span.begin, members[position].key_span.begin}, inserted};
  }
  for (const NewMember& member : added) inserted += gap + member_text(layout, colon, indent, member);
  return {{members.back().value.end, members.back().value.end}, inserted};
}

}  // namespace zyq::json
