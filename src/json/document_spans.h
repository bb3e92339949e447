// Where a document's values stand, byte by byte, for files that we change in
// place rather than write anew: the checked document, and the members of an
// object in it with the spans of their keys and values.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::json {

// Bytes [begin, end) of a document.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Member {
  std::string key;  // decoded
  Span key_span;    // the key with its quotes
  Span value;
};

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Checks that UTF-8 `text`, after an optional byte order mark, holds one
// JSON value that our reader reads in full: at most kMaxNesting - 1 arrays
// and objects open at once, every string decodable (no lone surrogate),
// every number within a double's range. Time grows with the size, memory
// with the nesting, never with the input's depth on the call stack. Gives
// the value's span, or the reader's failure text with its line and column.
std::expected<Span, std::string> check_document(std::string_view text);

// The members of an object of a checked document, in their order.
std::vector<Member> object_members(std::string_view text, Span object);

bool is_object(std::string_view text, Span value);
bool is_string(std::string_view text, Span value);

// The decoded text of a string value of a checked document.
std::string string_value(std::string_view text, Span value);

}  // namespace zyq::json
