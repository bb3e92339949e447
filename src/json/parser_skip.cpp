// Skipping the value of an undeclared key. It keeps its own stack of open
// brackets instead of recursing, so no depth limit applies and no depth can
// exhaust the call stack.
#include "json/messages.h"
#include "json/parser.h"

namespace zyq::json {

bool Parser::skip_value() {
  frames_.clear();
  char enclosing = 0;  // the innermost open bracket not yet on frames_
  for (;;) {
    int c = peek_ws();
    if (c < 0) return fail_next(kEofValue);
    char opened = 0;
    switch (c) {
      case 'n':
        eat();
        if (!parse_ident("ull")) return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue")) return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse")) return false;
        break;
      case '-':
        eat();
        if (!ignore_integer()) return false;
        break;
      case '"':
        eat();
        if (!ignore_str()) return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0) frames_ += enclosing;
        enclosing = 0;
        eat();
        opened = static_cast<char>(c);
        break;
      default:
        if (c < '0' || c > '9') return fail_next(kExpectedValue);
        if (!ignore_integer()) return false;
        break;
    }

    bool accept_comma;
    char frame;
    if (opened != 0) {
      accept_comma = false;
      frame = opened;
    } else if (enclosing != 0) {
      accept_comma = true;
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      accept_comma = true;
      frame = frames_.back();
      frames_.pop_back();
    } else {
      return true;  // a scalar at the top
    }

    // Close every container that ends here, then stand before the next value.
    for (;;) {
      int next = peek_ws();
      if (next == ',' && accept_comma) {
        eat();
        break;
      }
      bool closes = (next == ']' && frame == '[') || (next == '}' && frame == '{');
      if (!closes) {
        if (next < 0) return fail_next(frame == '[' ? kEofList : kEofObject);
        if (accept_comma) return fail_next(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        break;
      }
      eat();
      if (frames_.empty()) return true;
      frame = frames_.back();
      frames_.pop_back();
      accept_comma = true;
    }

    if (frame == '{') {
      int next = peek_ws();
      if (next == '"') {
        eat();
      } else if (next < 0) {
        return fail_next(kEofObject);
      } else {
        return fail_next(kKeyMustBeString);
      }
      if (!ignore_str()) return false;
      next = peek_ws();
      if (next == ':') {
        eat();
      } else if (next < 0) {
        return fail_next(kEofObject);
      } else {
        return fail_next(kExpectedColon);
      }
    }
    enclosing = frame;
  }
}

bool Parser::ignore_integer() {
  char c = pos_ < size_ ? data_[pos_++] : '\0';
  if (c == '0') {
    // There can be only one leading zero.
    if (is_digit_at(pos_)) return fail_next(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit_at(pos_)) ++pos_;
  } else {
    return fail_here(kInvalidNumber);
  }
  char next = pos_ < size_ ? data_[pos_] : '\0';
  if (next == '.') return ignore_decimal();
  if (next == 'e' || next == 'E') return ignore_exponent();
  return true;
}

bool Parser::ignore_decimal() {
  ++pos_;
  bool digit_seen = false;
  while (is_digit_at(pos_)) {
    ++pos_;
    digit_seen = true;
  }
  if (!digit_seen) return fail_next(kInvalidNumber);
  char next = pos_ < size_ ? data_[pos_] : '\0';
  if (next == 'e' || next == 'E') return ignore_exponent();
  return true;
}

bool Parser::ignore_exponent() {
  ++pos_;
  if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) ++pos_;
  char first = pos_ < size_ ? data_[pos_++] : '\0';
  if (first < '0' || first > '9') return fail_here(kInvalidNumber);
  while (is_digit_at(pos_)) ++pos_;
  return true;
}

}  // namespace zyq::json
