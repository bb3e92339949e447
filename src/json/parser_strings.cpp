// Strings: the fast path hands out a view of the input; only strings with
// escapes are decoded into the scratch buffer.
#include <cstring>

#include "json/messages.h"
#include "json/parser.h"
#include "text/utf8.h"

namespace zyq::json {
namespace {

bool is_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Index of the first quote, backslash or control character at or after `i`.
std::size_t skip_to_escape(const char* data, std::size_t size, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  while (size - i >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, data + i, 8);
    std::uint64_t control = (chunk - kOnes * 0x20) & ~chunk;
    std::uint64_t quote = chunk ^ (kOnes * '"');
    std::uint64_t backslash = chunk ^ (kOnes * '\\');
    std::uint64_t found = (control | ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) & kHighs;
    if (found != 0) return i + static_cast<std::size_t>(__builtin_ctzll(found)) / 8;
    i += 8;
  }
  while (i < size && !is_escape(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void push_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// The opening quote has been eaten.
bool Parser::parse_str(std::string_view& out) {
  scratch_.clear();
  std::size_t start = pos_;
  for (;;) {
    pos_ = skip_to_escape(data_, size_, pos_);
    if (pos_ == size_) return fail_here(kEofString);
    char c = data_[pos_];
    if (c == '"') {
      std::string_view text;
      if (scratch_.empty()) {
        text = std::string_view(data_ + start, pos_ - start);
      } else {
        scratch_.append(data_ + start, pos_ - start);
        text = scratch_;
      }
      ++pos_;
      if (input_ == Input::bytes && !text::is_valid_utf8(text)) return fail_here(kInvalidUnicode);
      out = text;
      return true;
    }
    if (c == '\\') {
      scratch_.append(data_ + start, pos_ - start);
      ++pos_;
      if (!parse_escape()) return false;
      start = pos_;
      continue;
    }
    ++pos_;
    return fail_here(kControlCharacter);
  }
}

bool Parser::parse_escape() {
  if (pos_ == size_) return fail_here(kEofString);
  switch (data_[pos_++]) {
    case '"': scratch_ += '"'; return true;
    case '\\': scratch_ += '\\'; return true;
    case '/': scratch_ += '/'; return true;
    case 'b': scratch_ += '\b'; return true;
    case 'f': scratch_ += '\f'; return true;
    case 'n': scratch_ += '\n'; return true;
    case 'r': scratch_ += '\r'; return true;
    case 't': scratch_ += '\t'; return true;
    case 'u': return parse_unicode_escape();
    default: return fail_here(kInvalidEscape);
  }
}

// The digits are taken one at a time, so the failure points at the first byte
// that is no hex digit (the closing quote of "\u12", say), not past it.
bool Parser::decode_hex_escape(std::uint16_t& out) {
  int code = 0;
  for (int digit = 0; digit < 4; ++digit) {
    if (pos_ == size_) return fail_here(kEofString);
    const int value = hex_value(data_[pos_++]);
    if (value < 0) return fail_here(kInvalidEscape);
    code = (code << 4) | value;
  }
  out = static_cast<std::uint16_t>(code);
  return true;
}

bool Parser::parse_unicode_escape() {
  std::uint16_t first;
  if (!decode_hex_escape(first)) return false;
  if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(kLoneSurrogate);
  if (first < 0xD800 || first > 0xDBFF) {
    push_utf8(scratch_, first);
    return true;
  }
  // A leading surrogate must be followed by a \u escape of a trailing one.
  if (pos_ == size_) return fail_here(kEofString);
  if (data_[pos_++] != '\\') return fail_here(kUnexpectedEndOfHexEscape);
  if (pos_ == size_) return fail_here(kEofString);
  if (data_[pos_++] != 'u') return fail_here(kUnexpectedEndOfHexEscape);
  std::uint16_t second;
  if (!decode_hex_escape(second)) return false;
  if (second < 0xDC00 || second > 0xDFFF) return fail_here(kLoneSurrogate);
  push_utf8(scratch_, ((static_cast<std::uint32_t>(first - 0xD800) << 10) | (second - 0xDC00)) + 0x10000);
  return true;
}

// Skipped strings are checked for syntax only: neither surrogate pairs nor
// UTF-8 are validated in a value that nobody reads.
bool Parser::ignore_str() {
  for (;;) {
    pos_ = skip_to_escape(data_, size_, pos_);
    if (pos_ == size_) return fail_here(kEofString);
    char c = data_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c != '\\') return fail_here(kControlCharacter);
    ++pos_;
    if (!ignore_escape()) return false;
  }
}

bool Parser::ignore_escape() {
  if (pos_ == size_) return fail_here(kEofString);
  switch (data_[pos_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't': return true;
    case 'u': {
      std::uint16_t ignored;
      return decode_hex_escape(ignored);
    }
    default: return fail_here(kInvalidEscape);
  }
}

}  // namespace zyq::json
