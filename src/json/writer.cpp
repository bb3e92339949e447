/*
 * Builds JSON text into one string buffer, in compact or pretty layout. Container calls must nest:
 * open raises the depth that indent() reads, and item writes the separator and the line break
 * before each element. close lowers the depth before it writes the bracket, so the bracket lines
 * up with its opening line. json() walks a nlohmann value recursively through these same calls,
 * and take() hands the buffer over.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "json/float_format.h"
#include "text/utf8.h"

namespace zyq::json {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  // Runs of bytes that need no escape are copied in one append. start marks the first byte not yet
  // written, and each escaped byte flushes the run before it. Because of the unsigned cast, bytes
  // of 0x80 and above pass unchanged.
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + start, i - start);
    start = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
    }
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

std::string quoted_text(std::string_view text) {
  std::string out;
  // Valid text is escaped as it stands; otherwise the lossy copy, with U+FFFD in place of broken
  // bytes, is escaped instead.
  if (text::is_valid_utf8(text)) {
    append_quoted(out, text);
  } else {
    append_quoted(out, text::lossy_utf8(text));
  }
  return out;
}

void Writer::indent() { out_.append(static_cast<std::size_t>(depth_) * 2, ' '); }

void Writer::open(char bracket) {
  out_ += bracket;
  ++depth_;
}

// first suppresses the comma. In pretty layout every element, the first included, starts on a new
// line at the current depth.
void Writer::item(bool first) {
  if (!first) out_ += ',';
  if (layout_ == Layout::pretty) {
    out_ += '\n';
    indent();
  }
}

void Writer::key(std::string_view key) {
  append_quoted(out_, key);
  out_ += layout_ == Layout::pretty ? ": " : ":";
}

// Depth drops before indent() runs, so the bracket sits at the level of its opening line. An empty
// container gets no line break, which gives {} or [].
void Writer::close(char bracket, bool empty) {
  --depth_;
  if (layout_ == Layout::pretty && !empty) {
    out_ += '\n';
    indent();
  }
  out_ += bracket;
}

void Writer::unsigned_int(std::uint64_t value) {
  // 24 bytes hold any 64-bit integer (at most 20 digits, or 19 plus a sign), so to_chars has room
  // and result.ptr marks the end.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::signed_int(std::int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, result.ptr);
}

void Writer::floating(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  append_double(out_, value);
}

void Writer::string(std::string_view value) { append_quoted(out_, value); }

void Writer::json(const nlohmann::json& value) {
  using Type = nlohmann::json::value_t;
  switch (value.type()) {
    case Type::null:
    // nlohmann marks values dropped by a parser callback as discarded; they are written like null.
    case Type::discarded: null(); return;
    case Type::boolean: boolean(value.get<bool>()); return;
    case Type::number_unsigned: unsigned_int(value.get<std::uint64_t>()); return;
    case Type::number_integer: signed_int(value.get<std::int64_t>()); return;
    case Type::number_float: floating(value.get<double>()); return;
    case Type::string: string(value.get_ref<const std::string&>()); return;
    case Type::array: {
      open('[');
      bool first = true;
      for (const auto& element : value) {
        item(first);
        first = false;
        json(element);
      }
      // first is still true when there were no elements, which tells close to keep [] on one line.
      close(']', first);
      return;
    }
    case Type::object: {
      // nlohmann's object is a std::map: ascending byte order of the keys.
      open('{');
      bool first = true;
      for (const auto& [name, member] : value.get_ref<const nlohmann::json::object_t&>()) {
        item(first);
        first = false;
        key(name);
        json(member);
      }
      close('}', first);
      return;
    }
    // Binary data is written as an array of byte numbers; bytes 0x01 0xFF give [1,255] in compact
    // layout.
    case Type::binary: {
      open('[');
      bool first = true;
      for (auto byte : value.get_binary()) {
        item(first);
        first = false;
        unsigned_int(byte);
      }
      close(']', first);
      return;
    }
  }
}

}  // namespace zyq::json
