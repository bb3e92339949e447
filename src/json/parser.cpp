/*
 * Implements the Parser's failure bookkeeping and the structural steps every reader shares:
 * stepping through array elements and object keys, colons, closing brackets and the end of the
 * document. Only the first failure is kept, and error_text turns its byte index into a line and
 * column. Readers walk containers either through within_array and within_object, which call enter
 * and then finish_array or finish_object, or directly with next_element and next_key.
 */
#include "json/parser.h"

#include <algorithm>

#include "json/messages.h"

namespace zyq::json {

Parser::Parser(std::string_view input, Input kind) : data_(input.data()), size_(input.size()), input_(kind) {}

std::string Parser::error_text() const {
  // Line of the byte at error_index_ - 1; the column counts bytes from the
  // line's start, so a failure right after a line feed is at column 0 of the
  // next line.
  std::string_view before(data_, error_index_);
  std::size_t last_break = before.rfind('\n');
  std::size_t line_start = last_break == std::string_view::npos ? 0 : last_break + 1;
  std::size_t line = 1 + static_cast<std::size_t>(std::count(data_, data_ + line_start, '\n'));
  std::size_t column = error_index_ - line_start;
  return message_ + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

bool Parser::fail_at(std::size_t index, std::string message) {
  // A later failure never overwrites the first one.
  if (failed_) return false;
  failed_ = true;
  positioned_ = true;
  error_index_ = index;
  message_ = std::move(message);
  return false;
}

// pos_ + 1 makes columns count the offending byte from 1. The clamp keeps an end-of-input failure
// just past the last byte.
bool Parser::fail_next(std::string_view message) { return fail_at(std::min(size_, pos_ + 1), std::string(message)); }

bool Parser::fail_here(std::string_view message) { return fail_at(pos_, std::string(message)); }

bool Parser::fail_data(std::string message) {
  if (failed_) return false;
  failed_ = true;
  positioned_ = false;
  message_ = std::move(message);
  return false;
}

bool Parser::fix_position() {
  // A failure that already has a position keeps it; only a failure from fail_data takes the
  // cursor's position.
  if (!positioned_) {
    positioned_ = true;
    error_index_ = pos_;
  }
  return false;
}

bool Parser::enter() {
  // remaining_depth_ starts at kMaxNesting, so the kMaxNesting-th nested opening fails.
  if (--remaining_depth_ == 0) return fail_next(kRecursionLimit);
  return true;
}

bool Parser::next_element(bool& first, bool& more) {
  int c = peek_ws();
  if (c < 0) return fail_next(kEofList);
  if (c == ']') {
    more = false;
    return true;
  }
  // The first element needs no comma.
  if (first) {
    first = false;
    more = true;
    return true;
  }
  if (c != ',') return fail_next(kExpectedListCommaOrEnd);
  eat();
  c = peek_ws();
  // A comma directly before the closing bracket is rejected, not skipped.
  if (c == ']') return fail_next(kTrailingComma);
  if (c < 0) return fail_next(kEofValue);
  more = true;
  return true;
}

bool Parser::next_key(bool& first, bool& more) {
  int c = peek_ws();
  if (c < 0) return fail_next(kEofObject);
  if (c == '}') {
    more = false;
    return true;
  }
  if (first) {
    first = false;
    // This checks only the first key's quote; keys after a comma are checked below.
    if (c != '"') return fail_next(kKeyMustBeString);
    more = true;
    return true;
  }
  if (c != ',') return fail_next(kExpectedObjectCommaOrEnd);
  eat();
  c = peek_ws();
  if (c == '"') {
    more = true;
    return true;
  }
  if (c == '}') return fail_next(kTrailingComma);
  if (c < 0) return fail_next(kEofValue);
  return fail_next(kKeyMustBeString);
}

bool Parser::parse_key(std::string_view& key) {
  eat();  // the opening quote
  return parse_str(key);
}

bool Parser::object_colon() {
  int c = peek_ws();
  if (c == ':') {
    eat();
    return true;
  }
  if (c < 0) return fail_next(kEofObject);
  return fail_next(kExpectedColon);
}

bool Parser::finish_array(bool ok) {
  int c = peek_ws();
  if (ok) {
    if (c == ']') {
      eat();
      return true;
    }
    if (c == ',') {
      eat();
      // Contents that ended without a failure but before the bracket leave a comma or other bytes
      // here. A comma directly before ] is reported as a trailing comma.
      return fail_next(peek_ws() == ']' ? kTrailingComma : kTrailingCharacters);
    }
    if (c < 0) return fail_next(kEofList);
    return fail_next(kTrailingCharacters);
  }
  // The contents failed; the array is still closed as far as it goes, which
  // decides where a failure without a position points (at the bracket).
  if (c == ']') {
    eat();
  } else if (c == ',') {
    eat();
    peek_ws();
  }
  return fix_position();
}

bool Parser::finish_object(bool ok) {
  int c = peek_ws();
  if (ok) {
    if (c == '}') {
      eat();
      return true;
    }
    // Unlike arrays, a comma after completed object contents is always reported as a trailing
    // comma.
    if (c == ',') return fail_next(kTrailingComma);
    if (c < 0) return fail_next(kEofObject);
    return fail_next(kTrailingCharacters);
  }
  if (c == '}') eat();
  return fix_position();
}

bool Parser::end() {
  // Any byte other than whitespace after the document fails.
  if (peek_ws() >= 0) return fail_next(kTrailingCharacters);
  return true;
}

bool Parser::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    // Checks the rest of a word such as true after its first byte. Running out of input and a
    // wrong byte both fail at the cursor.
    if (pos_ == size_) return fail_here(kEofValue);
    if (data_[pos_++] != expected) return fail_here(kExpectedIdent);
  }
  return true;
}

}  // namespace zyq::json
