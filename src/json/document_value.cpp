/*
 * Builds an ordered nlohmann value from a span of a document that check_document already accepted,
 * and walks it without recursion. A stack of pointers to the open arrays and objects stands in for
 * the call stack. The place lambda attaches each finished value to the innermost container, using
 * the last key read when that container is an object. Parser failures end the walk and return
 * whatever was built so far.
 */
#include "json/document_value.h"

#include <string>
#include <vector>

#include "json/parser.h"

namespace zyq::json {
namespace {

using Json = nlohmann::ordered_json;

// Appends without the search for an equal key that the object's own insert
// makes.
void append_member(Json& object, std::string key, Json value) {
  // Casting to the underlying container appends directly, so a repeated key becomes a second
  // member instead of replacing the first.
  static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>())
      .emplace_back(std::move(key), std::move(value));
}

}  // namespace

Json value_at(std::string_view text, Span value) {
  const std::string_view body = text.substr(value.begin, value.end - value.begin);
  Parser parser(body, Input::text);
  Json root;
  std::vector<Json*> open;
  std::string key;
  // Places a finished value in the innermost open container, or at the top;
  // gives where it now lives.
  auto place = [&](Json finished) -> Json* {
    if (open.empty()) {
      root = std::move(finished);
      return &root;
    }
    Json& holder = *open.back();
    if (holder.is_array()) {
      holder.push_back(std::move(finished));
      return &holder.back();
    }
    append_member(holder, std::move(key), std::move(finished));
    return &holder.get_ref<Json::object_t&>().back().second;
  };
  bool reading_value = true;
  for (;;) {
    bool first = false;
    if (reading_value) {
      const int c = parser.peek_ws();
      const std::size_t start = parser.position();
      if (c == '[' || c == '{') {
        parser.eat();
        // The pointer pushed here points into the parent's storage. It stays valid because the
        // parent gets no further elements until this child closes and is popped.
        open.push_back(place(c == '[' ? Json::array() : Json::object()));
        first = true;
      } else {
        if (c == '"') {
          std::string_view decoded;
          parser.parse_key(decoded);
          place(Json(std::string(decoded)));
        } else if (c == 't' || c == 'f') {
          bool flag = false;
          parser.read_bool(flag);
          place(Json(flag));
        } else if (c == 'n') {
          bool is_null = false;
          parser.read_null(is_null);
          place(Json(nullptr));
        } else {
          double ignored = 0;
          parser.read_double(ignored);
          // The number's exact source text goes to nlohmann's own parser, so integers keep their
          // integer kind; read_double only advances the cursor past the token.
          place(Json::parse(body.substr(start, parser.position() - start), nullptr, false));
        }
        // A scalar with no open container is the whole value.
        if (open.empty()) return root;
      }
    }
    bool more = false;
    const bool in_array = open.back()->is_array();
    // Unlike check_document, a failure here returns the partial root rather than an error.
    if (!(in_array ? parser.next_element(first, more) : parser.next_key(first, more))) return root;
    if (more) {
      if (!in_array) {
        std::string_view decoded;
        if (!parser.parse_key(decoded) || !parser.object_colon()) return root;
        // The key is copied because the decoded view lasts only until the next string is read.
        key.assign(decoded);
      }
      reading_value = true;
      continue;
    }
    parser.eat();
    open.pop_back();
    reading_value = false;
    if (open.empty()) return root;
  }
}

}  // namespace zyq::json
