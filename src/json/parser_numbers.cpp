// Numbers: the JSON grammar, with our failure texts and positions. Integers
// that fit 64 bits stay integers; every other number is converted from its
// whole token with correct rounding, so the shortest form written back reads
// back as the same double.
#include <charconv>
#include <climits>
#include <cmath>

#include "json/messages.h"
#include "json/parser.h"

namespace zyq::json {
namespace {


// Whether significand * 10 + digit would exceed `limit`.
template <class T>
bool overflows(T significand, T digit, T limit) {
  return significand >= limit / 10 && (significand > limit / 10 || digit > limit % 10);
}

int decimal_digits(std::uint64_t value) {
  int digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

int saturate(std::int64_t value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace

// The cursor is on a minus sign or a digit.
bool Parser::parse_integer(Number& out) {
  number_start_ = pos_;
  bool positive = data_[pos_] != '-';
  if (!positive) ++pos_;
  if (pos_ == size_) return fail_here(kEofValue);
  char c = data_[pos_++];
  if (c == '0') {
    // There can be only one leading zero.
    if (is_digit_at(pos_)) return fail_next(kInvalidNumber);
    return parse_number(positive, 0, out);
  }
  if (c < '1' || c > '9') return fail_here(kInvalidNumber);
  std::uint64_t significand = static_cast<std::uint64_t>(c - '0');
  while (is_digit_at(pos_)) {
    auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
    if (overflows<std::uint64_t>(significand, digit, UINT64_MAX)) {
      out.kind = Number::Kind::floating;
      return parse_long_integer(positive, significand, out.f);
    }
    ++pos_;
    significand = significand * 10 + digit;
  }
  return parse_number(positive, significand, out);
}

bool Parser::parse_number(bool positive, std::uint64_t significand, Number& out) {
  char next = pos_ < size_ ? data_[pos_] : '\0';
  if (next == '.') {
    out.kind = Number::Kind::floating;
    return parse_decimal(positive, significand, 0, out.f);
  }
  if (next == 'e' || next == 'E') {
    out.kind = Number::Kind::floating;
    return parse_exponent(positive, significand, 0, out.f);
  }
  if (positive) {
    out.kind = Number::Kind::unsigned_int;
    out.u = significand;
    return true;
  }
  // -0 and magnitudes beyond the signed range become doubles.
  if (significand == 0 || significand > static_cast<std::uint64_t>(INT64_MAX) + 1) {
    out.kind = Number::Kind::floating;
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = Number::Kind::negative_int;
  out.i = static_cast<std::int64_t>(0 - significand);
  return true;
}

bool Parser::parse_long_integer(bool positive, std::uint64_t significand, double& out) {
  std::int64_t exponent = 0;
  for (;;) {
    char next = pos_ < size_ ? data_[pos_] : '\0';
    if (next >= '0' && next <= '9') {
      ++pos_;
      ++exponent;
    } else if (next == '.') {
      return parse_decimal(positive, significand, exponent, out);
    } else if (next == 'e' || next == 'E') {
      return parse_exponent(positive, significand, exponent, out);
    } else {
      return f64_from_parts(positive, significand, exponent, out);
    }
  }
}

bool Parser::parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent_before, double& out) {
  ++pos_;  // the decimal point
  std::int64_t exponent_after = 0;
  while (is_digit_at(pos_)) {
    auto digit = static_cast<std::uint64_t>(data_[pos_] - '0');
    if (overflows<std::uint64_t>(significand, digit, UINT64_MAX)) {
      return parse_decimal_overflow(positive, significand, exponent_before + exponent_after, out);
    }
    ++pos_;
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // At least one digit must follow the decimal point.
  if (exponent_after == 0) return fail_next(pos_ < size_ ? kInvalidNumber : kEofValue);
  std::int64_t exponent = exponent_before + exponent_after;
  char next = pos_ < size_ ? data_[pos_] : '\0';
  if (next == 'e' || next == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

bool Parser::parse_decimal_overflow(bool positive, std::uint64_t significand, std::int64_t exponent, double& out) {
  // The significand is full: further digits are dropped.
  while (is_digit_at(pos_)) ++pos_;
  char next = pos_ < size_ ? data_[pos_] : '\0';
  if (next == 'e' || next == 'E') return parse_exponent(positive, significand, exponent, out);
  return f64_from_parts(positive, significand, exponent, out);
}

bool Parser::parse_exponent(bool positive, std::uint64_t significand, std::int64_t starting_exponent, double& out) {
  ++pos_;  // e or E
  bool positive_exponent = true;
  if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) {
    positive_exponent = data_[pos_] == '+';
    ++pos_;
  }
  if (pos_ == size_) return fail_here(kEofValue);
  char first = data_[pos_++];
  if (first < '0' || first > '9') return fail_here(kInvalidNumber);
  int exponent = first - '0';
  while (is_digit_at(pos_)) {
    int digit = data_[pos_++] - '0';
    if (overflows<int>(exponent, digit, INT_MAX)) {
      return parse_exponent_overflow(positive, significand == 0, positive_exponent, out);
    }
    exponent = exponent * 10 + digit;
  }
  int start = saturate(starting_exponent);
  std::int64_t total = positive_exponent ? static_cast<std::int64_t>(start) + exponent
                                         : static_cast<std::int64_t>(start) - exponent;
  return f64_from_parts(positive, significand, saturate(total), out);
}

bool Parser::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exponent, double& out) {
  // An infinite value is an error; an infinitely small one is zero.
  if (!zero_significand && positive_exponent) return fail_here(kNumberOutOfRange);
  while (is_digit_at(pos_)) ++pos_;
  out = positive ? 0.0 : -0.0;
  return true;
}

// The token is complete. `significand` and `exponent` are a truncated
// reading of it; they only tell overflow from underflow here.
bool Parser::f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent, double& out) {
  double value = 0;
  auto [end, error] = std::from_chars(data_ + number_start_, data_ + pos_, value);
  if (error == std::errc::result_out_of_range) {
    if (significand != 0 && decimal_digits(significand) - 1 + exponent > 0) return fail_here(kNumberOutOfRange);
    value = positive ? 0.0 : -0.0;
  } else if (error != std::errc() || end != data_ + pos_) {
    return fail_here(kInvalidNumber);  // cannot happen: the grammar was checked
  }
  if (std::isinf(value)) return fail_here(kNumberOutOfRange);
  out = value;
  return true;
}

}  // namespace zyq::json
