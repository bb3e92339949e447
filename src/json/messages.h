// Reading failure texts and the descriptions of found values that fill them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zyq::json {

// JSON syntax failures (text and bytes readers only).
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
// Fixed syntax failure texts, passed to the Parser's failure functions; error_text appends the
// line and column.
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kInvalidUnicode = "invalid unicode code point";
// Reported when opening one more array or object would make kMaxNesting open at once.
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

// Descriptions of a value found where another kind was expected.
inline constexpr std::string_view kNullFound = "null";
// Descriptions of found kinds that print no payload.
inline constexpr std::string_view kSequenceFound = "sequence";
inline constexpr std::string_view kMapFound = "map";
std::string describe_bool(bool value);          // boolean `true`
std::string describe_unsigned(std::uint64_t value);  // integer `5`
std::string describe_signed(std::int64_t value);     // integer `-1`
std::string describe_float(double value);            // floating point `80.0`
std::string describe_string(std::string_view value); // string "a\"b"
// Chooses among the descriptions above by the value's type.
std::string describe_value(const nlohmann::json& value);

// Expected parts.
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectFewerElements = "fewer elements in array";
std::string expect_struct(std::string_view name);  // struct AppConfig
std::string expect_struct_elements(std::string_view name, std::size_t count);  // struct AppConfig with 12 elements

// Gives "invalid type: <found>, expected <expected>", e.g. invalid_type(describe_bool(true),
// kExpectString) gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(std::string_view found, std::string_view expected);
// Has the same shape as invalid_type, starting with "invalid value".
std::string invalid_value(std::string_view found, std::string_view expected);
// Example: invalid_length(3, x) gives "invalid length 3, expected " followed by x.
std::string invalid_length(std::size_t length, std::string_view expected);
// Keys are wrapped in backticks, e.g. missing field `plugin_directory`.
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

}  // namespace zyq::json
