/*
 * Builds the readable parts of reading failures: descriptions of found values, and the
 * invalid-type, invalid-value, length and field messages that combine them. Float descriptions
 * reuse format_double, so they match the numbers the writers produce. describe_value picks a
 * description by the nlohmann value's type.
 */
#include "json/messages.h"

#include <nlohmann/json.hpp>

#include "json/float_format.h"

namespace zyq::json {

std::string describe_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string describe_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string describe_float(double value) { return "floating point `" + format_double(value) + "`"; }

std::string describe_string(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "string \"";
  for (std::size_t i = 0; i < value.size(); ++i) {
    auto c = static_cast<unsigned char>(value[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      // Common control characters get C-style escapes; the other control bytes get the hex form
      // below.
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      default: break;
    }
    unsigned code = 0;
    bool control = false;
    if (c < 0x20 || c == 0x7F) {
      code = c;
      control = true;
    } else if (c == 0xC2 && i + 1 < value.size()) {
      // U+0080..U+009F, the C1 controls, are two bytes C2 80..C2 9F.
      auto next = static_cast<unsigned char>(value[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        code = next;
        control = true;
        ++i;
      }
    }
    if (!control) {
      // All other bytes, including the bytes of multibyte UTF-8 sequences, are copied unchanged.
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (code >= 0x10) out += kHex[code >> 4];
    out += kHex[code & 0xF];
    out += '}';
  }
  out += '"';
  return out;
}

std::string describe_value(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // A discarded value, which a non-throwing parse gives on failure, is also described as null.
    case Type::discarded: return std::string(kNullFound);
    case Type::boolean: return describe_bool(value.get<bool>());
    case Type::number_unsigned: return describe_unsigned(value.get<std::uint64_t>());
    case Type::number_integer: return describe_signed(value.get<std::int64_t>());
    case Type::number_float: return describe_float(value.get<double>());
    case Type::string: return describe_string(value.get_ref<const std::string&>());
    case Type::array: return std::string(kSequenceFound);
    case Type::object: return std::string(kMapFound);
    case Type::binary: return "byte array";
  }
  // Reached only for a type value outside the listed enumerators.
  return std::string(kNullFound);
}

std::string expect_struct(std::string_view name) { return "struct " + std::string(name); }

std::string expect_struct_elements(std::string_view name, std::size_t count) {
  // A count of 1 gives "struct X with 1 element"; any other count uses "elements".
  return "struct " + std::string(name) + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

}  // namespace zyq::json
