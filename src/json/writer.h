// The two written layouts. Compact has no whitespace at all; pretty puts each
// member or element on its own line, indented by two spaces a level, writes
// "key": value, keeps empty {} and [] on one line and ends without a line
// break.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zyq::json {

enum class Layout : std::uint8_t { compact, pretty };

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  // Containers: open('{'), then for each member item(first) and key(k) before
  // the value, then close('}', empty).
  void open(char bracket);
  void item(bool first);
  void key(std::string_view key);
  void close(char bracket, bool empty);

  void null() { out_ += "null"; }
  void boolean(bool value) { out_ += value ? "true" : "false"; }
  void unsigned_int(std::uint64_t value);
  void signed_int(std::int64_t value);
  void floating(double value);  // NaN and infinities as null
  void string(std::string_view value);
  // A generic value; object keys come out in ascending byte order.
  void json(const nlohmann::json& value);
  // A value that is JSON text already, such as a command's reply, as is.
  void raw(std::string_view json_text) { out_ += json_text; }

  std::string take() { return std::move(out_); }

 private:
  void indent();

  std::string out_;
  Layout layout_;
  int depth_ = 0;
};

// JSON string escaping: \" \\ \b \t \n \f \r, other bytes below 0x20 as
// \u00xx; everything else, '/', U+007F and non-ASCII text included, as is.
void append_quoted(std::string& out, std::string_view text);

// `text` as a JSON string, its bytes that are not UTF-8 shown as U+FFFD
// (lossy_utf8): for texts from outside that must still reach the page.
std::string quoted_text(std::string_view text);

}  // namespace zyq::json
