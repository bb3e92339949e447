// Typed values: one reader per kind, each deciding which value a type error
// describes and where it points.
#include <nlohmann/json.hpp>

#include "json/messages.h"
#include "json/parser.h"

namespace zyq::json {
namespace {

std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Number::Kind::unsigned_int: return describe_unsigned(n.u);
    case Number::Kind::negative_int: return describe_signed(n.i);
    case Number::Kind::floating: break;
  }
  return describe_float(n.f);
}

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

bool Parser::invalid_type(std::string_view expected) {
  int c = pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : 0;
  std::string found;
  if (c == 'n') {
    eat();
    if (!parse_ident("ull")) return false;
    found = kNullFound;
  } else if (c == 't') {
    eat();
    if (!parse_ident("rue")) return false;
    found = describe_bool(true);
  } else if (c == 'f') {
    eat();
    if (!parse_ident("alse")) return false;
    found = describe_bool(false);
  } else if (starts_number(c)) {
    Number n;
    if (!parse_integer(n)) return false;
    found = describe_number(n);
  } else if (c == '"') {
    eat();
    std::string_view text;
    if (!parse_str(text)) return false;
    found = describe_string(text);
  } else if (c == '[') {
    found = kSequenceFound;
  } else if (c == '{') {
    found = kMapFound;
  } else {
    return fail_next(kExpectedValue);
  }
  fail_data(json::invalid_type(found, expected));
  return fix_position();
}

bool Parser::read_string(std::string& out) {
  int c = peek_ws();
  if (c < 0) return fail_next(kEofValue);
  if (c != '"') return invalid_type(kExpectString);
  eat();
  std::string_view text;
  if (!parse_str(text)) return false;
  out.assign(text);
  return true;
}

bool Parser::read_bool(bool& out) {
  int c = peek_ws();
  if (c < 0) return fail_next(kEofValue);
  if (c == 't') {
    eat();
    out = true;
    return parse_ident("rue");
  }
  if (c == 'f') {
    eat();
    out = false;
    return parse_ident("alse");
  }
  return invalid_type(kExpectBool);
}

bool Parser::read_number(std::string_view expected, Number& out) {
  int c = peek_ws();
  if (c < 0) return fail_next(kEofValue);
  if (!starts_number(c)) return invalid_type(expected);
  return parse_integer(out);
}

bool Parser::read_unsigned(std::uint64_t max, std::string_view name, std::uint64_t& out) {
  Number n;
  if (!read_number(name, n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u <= max) {
        out = n.u;
        return true;
      }
      fail_data(invalid_value(describe_unsigned(n.u), name));
      break;
    case Number::Kind::negative_int: fail_data(invalid_value(describe_signed(n.i), name)); break;
    case Number::Kind::floating: fail_data(json::invalid_type(describe_float(n.f), name)); break;
  }
  return fix_position();
}

bool Parser::read_signed(std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out) {
  Number n;
  if (!read_number(name, n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int:
      if (n.u <= static_cast<std::uint64_t>(max)) {
        out = static_cast<std::int64_t>(n.u);
        return true;
      }
      fail_data(invalid_value(describe_unsigned(n.u), name));
      break;
    case Number::Kind::negative_int:
      if (n.i >= min) {
        out = n.i;
        return true;
      }
      fail_data(invalid_value(describe_signed(n.i), name));
      break;
    case Number::Kind::floating: fail_data(json::invalid_type(describe_float(n.f), name)); break;
  }
  return fix_position();
}

bool Parser::read_double(double& out) {
  Number n;
  if (!read_number("f64", n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int: out = static_cast<double>(n.u); break;
    case Number::Kind::negative_int: out = static_cast<double>(n.i); break;
    case Number::Kind::floating: out = n.f; break;
  }
  return true;
}

bool Parser::read_null(bool& is_null) {
  is_null = peek_ws() == 'n';
  if (!is_null) return true;
  eat();
  return parse_ident("ull");
}

bool Parser::read_json(nlohmann::json& out) {
  int c = peek_ws();
  if (c < 0) return fail_next(kEofValue);
  switch (c) {
    case 'n':
      eat();
      out = nullptr;
      return parse_ident("ull");
    case 't':
      eat();
      out = true;
      return parse_ident("rue");
    case 'f':
      eat();
      out = false;
      return parse_ident("alse");
    case '"': {
      eat();
      std::string_view text;
      if (!parse_str(text)) return false;
      out = std::string(text);
      return true;
    }
    case '[': return read_json_array(out);
    case '{': return read_json_object(out);
    default: break;
  }
  if (!starts_number(c)) return fail_next(kExpectedValue);
  Number n;
  if (!parse_integer(n)) return false;
  switch (n.kind) {
    case Number::Kind::unsigned_int: out = n.u; break;
    case Number::Kind::negative_int: out = n.i; break;
    case Number::Kind::floating: out = n.f; break;
  }
  return true;
}

bool Parser::read_json_array(nlohmann::json& out) {
  out = nlohmann::json::array();
  auto& elements = out.get_ref<nlohmann::json::array_t&>();
  return read_array([&] { return read_json(elements.emplace_back()); });
}

bool Parser::read_json_object(nlohmann::json& out) {
  out = nlohmann::json::object();
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  // A key named twice keeps its later value.
  return read_object([&](std::string_view key) { return read_json(members[std::string(key)]); });
}

}  // namespace zyq::json
