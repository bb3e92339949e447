/*
 * Validates a whole JSON document without recursion and locates its values by byte offset.
 * check_document walks the text with a Parser and keeps the open brackets in a string instead of
 * on the call stack. Each scalar is checked with the parser's own readers, so failures carry the
 * same messages and positions as the regular readers. object_members and string_value then re-read
 * slices of an already checked text, and turn each slice's local positions back into document
 * offsets by adding the slice's begin.
 */
#include "json/document_spans.h"

#include "json/messages.h"
#include "json/parser.h"

namespace zyq::json {
namespace {

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

// One scalar value, checked by the reader's own rules.
bool check_scalar(Parser& parser, int c) {
  // A negative c is peek_ws's end-of-input mark: a value was expected but the text ended.
  if (c < 0) return parser.fail_next(kEofValue);
  if (c == '"') {
    std::string_view ignored;
    return parser.parse_key(ignored);
  }
  if (c == 't' || c == 'f') {
    bool ignored = false;
    return parser.read_bool(ignored);
  }
  if (c == 'n') {
    bool is_null = false;
    if (!parser.read_null(is_null)) return false;
    // When `null` does not follow, read_null reports is_null false. After an 'n' that means a
    // malformed word.
    return is_null || parser.fail_next(kExpectedIdent);
  }
  if (starts_number(c)) {
    double ignored = 0;
    return parser.read_double(ignored);
  }
  return parser.fail_next(kExpectedValue);
}

}  // namespace

std::expected<Span, std::string> check_document(std::string_view text) {
  Parser parser(text, Input::text);
  // The byte order mark is eaten byte by byte, so the parser's positions, and with them spans and
  // error columns, stay relative to the full text.
  if (text.starts_with(kUtf8Bom)) {
    for (std::size_t i = 0; i < kUtf8Bom.size(); ++i) parser.eat();
  }
  Span top;
  parser.peek_ws();
  top.begin = parser.position();
  // The brackets open around the cursor; the reader walks them in a loop.
  std::string open;
  bool ok = true;
  for (bool reading_value = true; ok;) {
    bool first = false;
    if (reading_value) {
      const int c = parser.peek_ws();
      if (c != '[' && c != '{') {
        ok = check_scalar(parser, c);
        reading_value = false;
        if (open.empty()) break;
        continue;
      }
      // The test counts the bracket about to open. With kMaxNesting 128, opening a 128th bracket
      // fails, the same point at which Parser::enter's countdown reaches zero.
      if (open.size() + 1 >= static_cast<std::size_t>(kMaxNesting)) {
        ok = parser.fail_next(kRecursionLimit);
        break;
      }
      parser.eat();
      open += static_cast<char>(c);
      first = true;
    }
    // Inside the innermost bracket, after its last value or its opening.
    bool more = false;
    // open is never empty here: a top-level scalar breaks out above, and closing the last bracket
    // breaks out below.
    const bool in_array = open.back() == '[';
    ok = in_array ? parser.next_element(first, more) : parser.next_key(first, more);
    if (!ok) break;
    if (more) {
      std::string_view key;
      // The key is only checked here; after the colon the loop goes on to read the member's value.
      if (!in_array) ok = parser.parse_key(key) && parser.object_colon();
      reading_value = true;
      continue;
    }
    // When more is false, next_element and next_key leave the cursor on the closing bracket.
    parser.eat();  // the closing bracket
    open.pop_back();
    reading_value = false;
    if (open.empty()) break;
  }
  if (ok) {
    // The span ends right after the value, before any trailing whitespace that end() then skips.
    top.end = parser.position();
    ok = parser.end();
  }
  if (!ok) {
    // A failure recorded without a position takes the cursor's position before the message is
    // formatted.
    parser.fix_position();
    return std::unexpected(parser.error_text());
  }
  return top;
}

std::vector<Member> object_members(std::string_view text, Span object) {
  std::vector<Member> members;
  if (!is_object(text, object)) return members;
  // The object's span is parsed as its own text, so every position below is offset by
  // object.begin. For example, an object at byte 10 whose first key quote is at local byte 1 gets
  // key_span.begin 11.
  Parser parser(text.substr(object.begin, object.end - object.begin), Input::text);
  parser.eat();  // the opening brace
  bool first = true;
  bool more = false;
  // The loop stops at the closing brace or at the first failure. Members read before a failure are
  // still returned.
  while (parser.next_key(first, more) && more) {
    Member member;
    member.key_span.begin = object.begin + parser.position();
    std::string_view key;
    if (!parser.parse_key(key)) break;
    member.key = key;
    member.key_span.end = object.begin + parser.position();
    if (!parser.object_colon()) break;
    // Skips whitespace so the value's span starts at its first byte.
    parser.peek_ws();
    member.value.begin = object.begin + parser.position();
    if (!parser.skip_value()) break;
    member.value.end = object.begin + parser.position();
    members.push_back(std::move(member));
  }
  return members;
}

// An empty span is neither an object nor a string; otherwise only the first byte decides.
bool is_object(std::string_view text, Span value) { return value.begin < value.end && text[value.begin] == '{'; }

bool is_string(std::string_view text, Span value) { return value.begin < value.end && text[value.begin] == '"'; }

std::string string_value(std::string_view text, Span value) {
  if (!is_string(text, value)) return {};
  Parser parser(text.substr(value.begin, value.end - value.begin), Input::text);
  std::string_view decoded;
  // parse_key eats the opening quote and decodes up to the closing one. A decoding failure gives
  // an empty string.
  if (!parser.parse_key(decoded)) return {};
  return std::string(decoded);
}

}  // namespace zyq::json
