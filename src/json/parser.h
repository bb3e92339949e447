// The byte cursor under every text and bytes reader. Failure texts and their
// positions reach the user in replies and logs, so they keep to fixed rules:
// a syntax failure points at the offending byte ("next"), a failure noticed
// after a value was read points at the last byte read ("here"). Numbers that
// are not 64-bit integers are converted with correct rounding, so every double
// written back reads back unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zyq::json {

enum class Input : std::uint8_t {
  text,   // already known to be UTF-8
  bytes,  // every string read must be valid UTF-8 ("invalid unicode code point")
};

// A number token: an integer while it fits 64 bits, otherwise a double.
struct Number {
  enum class Kind : std::uint8_t { unsigned_int, negative_int, floating };
  Kind kind = Kind::unsigned_int;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Arrays and objects open at once: the one that would make this many fails
// with "recursion limit exceeded", so no reader's depth can exhaust the call
// stack and no file can make a reader's work grow faster than its size.
inline constexpr int kMaxNesting = 128;

// Reading functions return false once a failure is recorded; the first failure
// ends the read and error_text() reports it.
class Parser {
 public:
  Parser(std::string_view input, Input kind);

  // The failure's message followed by " at line L column C".
  std::string error_text() const;

  // Skips space, tab, line feed and carriage return; returns the next byte, or
  // -1 at the end of the input.
  int peek_ws() {
    while (pos_ < size_) {
      auto c = static_cast<unsigned char>(data_[pos_]);
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
      ++pos_;
    }
    return -1;
  }
  void eat() { ++pos_; }
  // The index of the next byte.
  std::size_t position() const { return pos_; }

  // Failures. `fail_next` points at the byte after the last one read, `fail_here`
  // at the last one read. `fail_data` records a failure without a position; the
  // enclosing value's reader gives it the last byte read through fix_position().
  bool fail_next(std::string_view message);
  bool fail_here(std::string_view message);
  bool fail_data(std::string message);
  bool fix_position();

  // An array or object whose opening bracket is next: `contents()` reads what
  // stands between the brackets; the nesting limit and the closing bracket are
  // checked here.
  template <class F>
  bool within_array(F&& contents) {
    if (!enter()) return false;
    eat();
    bool ok = contents();
    leave();
    return finish_array(ok);
  }
  template <class F>
  bool within_object(F&& contents) {
    if (!enter()) return false;
    eat();
    bool ok = contents();
    leave();
    return finish_object(ok);
  }

  // A whole array whose opening bracket is next, `element()` reading each
  // element in turn.
  template <class F>
  bool read_array(F&& element) {
    return within_array([&] {
      bool first = true;
      for (;;) {
        bool more = false;
        if (!next_element(first, more)) return false;
        if (!more) return true;
        if (!element()) return false;
      }
    });
  }
  // A whole object whose opening brace is next, `member(key)` reading each
  // value after its colon. The key is valid until the next string is read.
  template <class F>
  bool read_object(F&& member) {
    return within_object([&] {
      bool first = true;
      for (;;) {
        bool more = false;
        if (!next_key(first, more)) return false;
        if (!more) return true;
        std::string_view key;
        if (!parse_key(key) || !object_colon()) return false;
        if (!member(key)) return false;
      }
    });
  }

  // Array and object contents, for readers that walk them themselves inside
  // within_array or within_object. `first` starts true; `more` tells whether
  // an element or key follows. After next_key, the cursor is on the key's quote.
  bool next_element(bool& first, bool& more);
  bool next_key(bool& first, bool& more);
  bool parse_key(std::string_view& key);  // valid until the next string is read
  bool object_colon();

  // Values, each after optional whitespace.
  bool read_string(std::string& out);
  bool read_bool(bool& out);
  bool read_unsigned(std::uint64_t max, std::string_view name, std::uint64_t& out);
  bool read_signed(std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out);
  bool read_double(double& out);
  bool read_null(bool& is_null);  // consumes `null` when it comes next
  bool read_json(nlohmann::json& out);
  bool skip_value();  // any depth, without recursion
  // Fails with the type error for the value that comes next.
  bool invalid_type(std::string_view expected);
  // Only whitespace may follow the document.
  bool end();

 private:
  // Nesting of arrays and objects: enter() when the cursor is on the opening
  // bracket, before eating it, and leave() after the contents.
  bool enter();
  void leave() { ++remaining_depth_; }
  // Close an array or object after its contents were read (ok) or failed.
  bool finish_array(bool ok);
  bool finish_object(bool ok);
  bool parse_ident(std::string_view rest);
  bool parse_str(std::string_view& out);
  bool parse_escape();
  bool parse_unicode_escape();
  bool decode_hex_escape(std::uint16_t& out);
  bool ignore_str();
  bool ignore_escape();
  bool parse_integer(Number& out);
  // The number that comes next; any other value fails with the type error
  // for `expected`.
  bool read_number(std::string_view expected, Number& out);
  bool parse_number(bool positive, std::uint64_t significand, Number& out);
  bool parse_long_integer(bool positive, std::uint64_t significand, double& out);
  bool parse_decimal(bool positive, std::uint64_t significand, std::int64_t exponent_before, double& out);
  bool parse_decimal_overflow(bool positive, std::uint64_t significand, std::int64_t exponent, double& out);
  bool parse_exponent(bool positive, std::uint64_t significand, std::int64_t starting_exponent, double& out);
  bool parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exponent, double& out);
  bool f64_from_parts(bool positive, std::uint64_t significand, std::int64_t exponent, double& out);
  bool ignore_integer();
  bool ignore_decimal();
  bool ignore_exponent();
  bool read_json_array(nlohmann::json& out);
  bool read_json_object(nlohmann::json& out);
  bool fail_at(std::size_t index, std::string message);
  bool is_digit_at(std::size_t i) const {
    return i < size_ && data_[i] >= '0' && data_[i] <= '9';
  }

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::size_t number_start_ = 0;  // where the number being read began, sign included
  Input input_;
  int remaining_depth_ = kMaxNesting;
  std::string scratch_;  // decoded strings that held escapes
  std::string frames_;   // open brackets while skipping a value

  bool failed_ = false;
  bool positioned_ = false;
  std::size_t error_index_ = 0;
  std::string message_;
};

}  // namespace zyq::json
