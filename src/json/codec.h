// How each value kind is read and written. Codec<T> has, for every supported
// type T:
//   read(Parser&, T&, Flag)                          from text or bytes
//   read(ValueReader&, const nlohmann::json&, T&, Flag)  from a parsed value
//   write(Writer&, const T&)                         either layout
// Supported: std::string, bool, integers, double, nlohmann::json,
// std::optional<X>, std::vector<X>, std::map<std::string, X> and records
// declared through Record<T>.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/messages.h"
#include "json/parser.h"
#include "json/record.h"
#include "json/value_reader.h"
#include "json/writer.h"

namespace zyq::json {

// The assertion depends on T, so it fires only when this primary template is used for a type with
// no specialisation.
template <class T>
struct Codec {
  static_assert(sizeof(T) == 0, "no JSON form for this type; declare zyq::json::Record<T> for records");
};

template <>
struct Codec<std::string> {
  static bool read(Parser& p, std::string& out, Flag) { return p.read_string(out); }
  static bool read(ValueReader& r, const nlohmann::json& v, std::string& out, Flag) { return r.read_string(v, out); }
  static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<bool> {
  static bool read(Parser& p, bool& out, Flag) { return p.read_bool(out); }
  static bool read(ValueReader& r, const nlohmann::json& v, bool& out, Flag) { return r.read_bool(v, out); }
  static void write(Writer& w, bool v) { w.boolean(v); }
};

// bool and the character types are integral too but are left out, so bool keeps its own codec and
// a character member gets no number form.
template <class I>
concept JsonInteger = std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> &&
                      !std::same_as<I, wchar_t> && !std::same_as<I, char8_t> && !std::same_as<I, char16_t> &&
                      !std::same_as<I, char32_t>;

template <JsonInteger I>
struct Codec<I> {
  // "u8", "u16", "u32", "u64" (or "usize"), "i8" ... "i64".
  static constexpr std::string_view name(Flag flags) {
    // digits counts value bits only, so the sign bit is added back: int16_t has 15 digits and
    // gives 16, "i16"; uint32_t has 32 and gives "u32".
    constexpr int bits = std::numeric_limits<I>::digits + (std::is_signed_v<I> ? 1 : 0);
    if constexpr (std::is_unsigned_v<I>) {
      // Only a 64-bit unsigned field carrying the usize flag is named "usize"; every other 64-bit
      // unsigned field is "u64".
      if (bits == 64 && has_flag(flags, Flag::usize)) return "usize";
      return bits == 8 ? "u8" : bits == 16 ? "u16" : bits == 32 ? "u32" : "u64";
    } else {
      return bits == 8 ? "i8" : bits == 16 ? "i16" : bits == 32 ? "i32" : "i64";
    }
  }

  static bool read(Parser& p, I& out, Flag flags) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t n = 0;
      // The value is read into 64 bits, with this type's maximum and name going to the parser; the
      // cast below then narrows the value it accepted.
      if (!p.read_unsigned(std::numeric_limits<I>::max(), name(flags), n)) return false;
      out = static_cast<I>(n);
    } else {
      std::int64_t n = 0;
      // Both ends of the range go along here, for example -128 and 127 for int8_t.
      if (!p.read_signed(std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name(flags), n)) return false;
      out = static_cast<I>(n);
    }
    return true;
  }

  static bool read(ValueReader& r, const nlohmann::json& v, I& out, Flag flags) {
    if constexpr (std::is_unsigned_v<I>) {
      std::uint64_t n = 0;
      if (!r.read_unsigned(v, std::numeric_limits<I>::max(), name(flags), n)) return false;
      out = static_cast<I>(n);
    } else {
      std::int64_t n = 0;
      if (!r.read_signed(v, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), name(flags), n)) {
        return false;
      }
      out = static_cast<I>(n);
    }
    return true;
  }

  static void write(Writer& w, I v) {
    if constexpr (std::is_unsigned_v<I>) {
      w.unsigned_int(v);
    } else {
      w.signed_int(v);
    }
  }
};

template <>
struct Codec<double> {
  static bool read(Parser& p, double& out, Flag) { return p.read_double(out); }
  static bool read(ValueReader& r, const nlohmann::json& v, double& out, Flag) { return r.read_double(v, out); }
  static void write(Writer& w, double v) { w.floating(v); }
};

// Any JSON value, kept as it was read.
template <>
struct Codec<nlohmann::json> {
  static bool read(Parser& p, nlohmann::json& out, Flag) { return p.read_json(out); }
  // A parsed value is already a JSON value, so it is copied whole with no check.
  static bool read(ValueReader&, const nlohmann::json& v, nlohmann::json& out, Flag) {
    out = v;
    return true;
  }
  static void write(Writer& w, const nlohmann::json& v) { w.json(v); }
};

// null for no value, otherwise the form of X.
template <class X>
struct Codec<std::optional<X>> {
  // The null test comes first, so null always means no value; anything else is read as X.
  static bool read(Parser& p, std::optional<X>& out, Flag flags) {
    bool is_null = false;
    if (!p.read_null(is_null)) return false;
    if (is_null) {
      out.reset();
      return true;
    }
    // emplace replaces any earlier value with a default-made X before reading into it.
    return Codec<X>::read(p, out.emplace(), flags);
  }
  static bool read(ValueReader& r, const nlohmann::json& v, std::optional<X>& out, Flag flags) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<X>::read(r, v, out.emplace(), flags);
  }
  // An empty optional is written as null here; a record field with omit_if_none leaves its key out
  // instead.
  static void write(Writer& w, const std::optional<X>& v) {
    if (v) {
      Codec<X>::write(w, *v);
    } else {
      w.null();
    }
  }
};

// A JSON array, elements in list order; null is no empty list.
template <class X>
struct Codec<std::vector<X>> {
  static bool read(Parser& p, std::vector<X>& out, Flag flags) {
    int c = p.peek_ws();
    // A negative peek means the input ended where a value was due.
    if (c < 0) return p.fail_next(kEofValue);
    if (c != '[') return p.invalid_type(kExpectSequence);
    // Clearing only after the bracket is seen leaves out untouched when the value is no array, and
    // otherwise drops any earlier elements.
    out.clear();
    return p.read_array([&] { return read_element(p, out, flags); });
  }

  static bool read(ValueReader& r, const nlohmann::json& v, std::vector<X>& out, Flag flags) {
    if (!v.is_array()) return r.invalid_type(v, kExpectSequence);
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      // Each element is read into a local and moved in only on success, so a failure leaves out
      // holding just the elements before it.
      X item{};
      if (!Codec<X>::read(r, element, item, flags)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }

  static void write(Writer& w, const std::vector<X>& v) {
    w.open('[');
    bool first = true;
    for (const auto& element : v) {
      // first stays true until an element is written, and close is told whether the array stayed
      // empty.
      w.item(first);
      first = false;
      Codec<X>::write(w, element);
    }
    w.close(']', first);
  }

 private:
  static bool read_element(Parser& p, std::vector<X>& out, Flag flags) {
    // std::vector<bool> packs its elements as bits and gives no bool& to one, so a bool is read
    // into a local and pushed.
    if constexpr (std::is_same_v<X, bool>) {
      bool item = false;
      if (!Codec<bool>::read(p, item, flags)) return false;
      out.push_back(item);
      return true;
    } else {
      return Codec<X>::read(p, out.emplace_back(), flags);
    }
  }
};

// A JSON object with any keys; a key named twice keeps its later value.
template <class X>
struct Codec<std::map<std::string, X>> {
  static bool read(Parser& p, std::map<std::string, X>& out, Flag flags) {
    int c = p.peek_ws();
    if (c < 0) return p.fail_next(kEofValue);
    if (c != '{') return p.invalid_type(kExpectMap);
    out.clear();
    return p.read_object([&](std::string_view key) {
      // The slot is reset before reading, so a key named twice ends with only its later value, not
      // a mix of both.
      X& slot = out[std::string(key)];
      slot = X{};
      return Codec<X>::read(p, slot, flags);
    });
  }

  static bool read(ValueReader& r, const nlohmann::json& v, std::map<std::string, X>& out, Flag flags) {
    if (!v.is_object()) return r.invalid_type(v, kExpectMap);
    out.clear();
    for (const auto& [key, value] : v.get_ref<const nlohmann::json::object_t&>()) {
      // A parsed object holds each key once, so each out[key] is a new default slot.
      if (!Codec<X>::read(r, value, out[key], flags)) return false;
    }
    return true;
  }

  // std::map yields its keys in sorted order, and that is the order they are written in.
  static void write(Writer& w, const std::map<std::string, X>& v) {
    w.open('{');
    bool first = true;
    for (const auto& [key, value] : v) {
      w.item(first);
      first = false;
      w.key(key);
      Codec<X>::write(w, value);
    }
    w.close('}', first);
  }
};

namespace record_detail {

// Record<T>::fields is tuple-like, one field description per member; these helpers read it by
// index at compile time.
template <class T>
using Fields = std::remove_cvref_t<decltype(Record<T>::fields)>;

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<Fields<T>>;

template <class T, std::size_t I>
inline constexpr const auto& field = std::get<I>(Record<T>::fields);

template <class T, std::size_t I>
using MemberOf = typename std::remove_cvref_t<decltype(field<T, I>)>::Member;

// The declared keys gathered into one array in declaration order, so a key can be matched to a
// field index at run time.
template <class T>
inline constexpr auto keys = []<std::size_t... I>(std::index_sequence<I...>) {
  return std::array<std::string_view, sizeof...(I)>{field<T, I>.key...};
}(std::make_index_sequence<field_count<T>>{});

template <class T>
using Indices = std::make_index_sequence<field_count<T>>;

// Index of the declared key equal to `key`, or -1. Keys usually arrive in
// declaration order, so the search starts after the previous match.
template <class T>
int find_key(std::string_view key, std::size_t hint) {
  constexpr std::size_t n = field_count<T>;
  for (std::size_t k = 0; k < n; ++k) {
    // The search wraps round: with 3 fields and hint 2 the order is 2, 0, 1, and a hint equal to
    // the field count starts at 0.
    std::size_t i = hint + k;
    if (i >= n) i -= n;
    if (keys<T>[i] == key) return static_cast<int>(i);
  }
  return -1;
}

// A key that did not occur: optional keys take no value, keys with a default
// keep it. Returns false for a required key.
template <class T, std::size_t I>
bool take_absent(T& out) {
  constexpr const auto& f = field<T, I>;
  if constexpr (f.presence == Presence::required) {
    return false;
  } else {
    // Only optional fields are reset; a field with a default keeps what the freshly made record
    // holds.
    if constexpr (f.presence == Presence::optional) (out.*(f.member)).reset();
    return true;
  }
}

// Object form, at the closing brace: the first required key in declaration
// order that did not occur, or nullptr.
template <class T, std::size_t... I>
const std::string_view* settle_absent(T& out, const std::array<bool, sizeof...(I)>& seen, std::index_sequence<I...>) {
  // The fold stops at the first field neither seen nor allowed to be absent, so missing names the
  // first such key in declaration order and later fields are not settled.
  const std::string_view* missing = nullptr;
  (void)((seen[I] || take_absent<T, I>(out) || (missing = &keys<T>[I], false)) && ...);
  return missing;
}

template <class T>
std::string length_expected() {
  return expect_struct_elements(Record<T>::name, field_count<T>);
}

// ---- text and bytes ----

template <class T, std::size_t I>
bool read_field(Parser& p, T& out) {
  constexpr const auto& f = field<T, I>;
  using M = MemberOf<T, I>;
  M& member = out.*(f.member);
  // With null_as_default a null is consumed and the member keeps its default.
  if constexpr (f.has(Flag::null_as_default)) {
    // The record is freshly made, so the member still holds its default.
    bool is_null = false;
    if (!p.read_null(is_null)) return false;
    if (is_null) return true;
  }
  // A nested record is reset first, since its own absent-key and null handling count on a freshly
  // made value.
  if constexpr (IsRecord<M>) member = M{};
  return Codec<M>::read(p, member, f.flags);
}

// Turns a run-time index into the compile-time field: the fold stops at the matching I, and ok
// stays false if none matches.
template <class T, std::size_t... I>
bool read_field_at(Parser& p, T& out, std::size_t index, std::index_sequence<I...>) {
  bool ok = false;
  (void)((index == I && (ok = read_field<T, I>(p, out), true)) || ...);
  return ok;
}

template <class T>
bool read_object_form(Parser& p, T& out) {
  // seen marks fields already read, both to reject a repeated key and to settle absent fields at
  // the closing brace.
  std::array<bool, field_count<T>> seen{};
  bool first = true;
  std::size_t hint = 0;
  for (;;) {
    bool more = false;
    if (!p.next_key(first, more)) return false;
    if (!more) break;
    std::string_view key;
    if (!p.parse_key(key)) return false;
    int index = find_key<T>(key, hint);
    if (index < 0) {
      // An undeclared key is passed over together with its value.
      if (!p.object_colon() || !p.skip_value()) return false;
      continue;
    }
    auto i = static_cast<std::size_t>(index);
    // A repeated declared key fails before its value is read.
    if (seen[i]) return p.fail_data(duplicate_field(keys<T>[i]));
    if (!p.object_colon() || !read_field_at(p, out, i, Indices<T>{})) return false;
    seen[i] = true;
    // The next search starts after this field, so keys in declaration order each match at the
    // first compare.
    hint = i + 1;
  }
  if (const std::string_view* missing = settle_absent(out, seen, Indices<T>{})) {
    return p.fail_data(missing_field(*missing));
  }
  return true;
}

template <class T, std::size_t I>
bool read_element(Parser& p, T& out, bool& first, bool& ended) {
  // Once the array has ended no further element is asked for, and every later field takes the
  // absent branch.
  if (!ended) {
    bool more = false;
    if (!p.next_element(first, more)) return false;
    ended = !more;
  }
  if (!ended) return read_field<T, I>(p, out);
  // A field required in the array form fails at the index where elements ran out; with three
  // fields and two elements that index is 2.
  if (field<T, I>.required_in_array()) return p.fail_data(invalid_length(I, length_expected<T>()));
  take_absent<T, I>(out);
  return true;
}

// Array form: the elements stand for the keys in declaration order; the
// closing bracket is checked by the caller, so surplus elements fail there.
template <class T, std::size_t... I>
bool read_array_form(Parser& p, T& out, std::index_sequence<I...>) {
  bool first = true;
  bool ended = false;
  // The && fold reads fields in declaration order and stops at the first failure.
  return (read_element<T, I>(p, out, first, ended) && ...);
}

// ---- parsed values ----

template <class T, std::size_t I>
bool read_value_field(ValueReader& r, const nlohmann::json& v, T& out) {
  constexpr const auto& f = field<T, I>;
  using M = MemberOf<T, I>;
  M& member = out.*(f.member);
  if constexpr (f.has(Flag::null_as_default)) {
    // As in the text form, null leaves the default member as it is.
    if (v.is_null()) return true;
  }
  if constexpr (IsRecord<M>) member = M{};
  return Codec<M>::read(r, v, member, f.flags);
}

template <class T, std::size_t... I>
bool read_value_field_at(ValueReader& r, const nlohmann::json& v, T& out, std::size_t index,
                         std::index_sequence<I...>) {
  bool ok = false;
  (void)((index == I && (ok = read_value_field<T, I>(r, v, out), true)) || ...);
  return ok;
}

template <class T, std::size_t I>
bool read_value_element(ValueReader& r, const nlohmann::json::array_t& elements, T& out) {
  if (I < elements.size()) return read_value_field<T, I>(r, elements[I], out);
  if (field<T, I>.required_in_array()) return r.fail(invalid_length(I, length_expected<T>()));
  take_absent<T, I>(out);
  return true;
}

template <class T, std::size_t... I>
bool read_value_array_form(ValueReader& r, const nlohmann::json::array_t& elements, T& out,
                           std::index_sequence<I...>) {
  return (read_value_element<T, I>(r, elements, out) && ...);
}

// ---- writing ----

template <class T, std::size_t I>
bool is_left_out(const T& v) {
  constexpr const auto& f = field<T, I>;
  // Only omit_if_none members with no value are left out; the flag needs a member with has_value.
  if constexpr (f.has(Flag::omit_if_none)) {
    return !(v.*(f.member)).has_value();
  } else {
    return false;
  }
}

template <class T, std::size_t I>
void write_member(Writer& w, const T& v, bool& first) {
  // A left-out member writes nothing and leaves first alone, so the next member written still
  // counts as the first.
  if (is_left_out<T, I>(v)) return;
  constexpr const auto& f = field<T, I>;
  w.item(first);
  first = false;
  w.key(f.key);
  Codec<MemberOf<T, I>>::write(w, v.*(f.member));
}

template <class T, std::size_t... I>
void write_members(Writer& w, const T& v, bool& first, std::index_sequence<I...>) {
  (write_member<T, I>(w, v, first), ...);
}

}  // namespace record_detail

// A record: an object (any key order, undeclared keys skipped) or an array
// (elements in declaration order). Written as an object in declaration order.
template <IsRecord T>
struct Codec<T> {
  static bool read(Parser& p, T& out, Flag) {
    int c = p.peek_ws();
    if (c < 0) return p.fail_next(kEofValue);
    // The first non-blank byte picks the form: a brace for the object form, a bracket for the
    // array form.
    if (c == '{') return p.within_object([&] { return record_detail::read_object_form(p, out); });
    if (c == '[') {
      return p.within_array([&] { return record_detail::read_array_form(p, out, record_detail::Indices<T>{}); });
    }
    return p.invalid_type(expect_struct(Record<T>::name));
  }

  static bool read(ValueReader& r, const nlohmann::json& v, T& out, Flag) {
    if (v.is_object()) {
      std::array<bool, record_detail::field_count<T>> seen{};
      // Members come in ascending key order, as in any parsed object.
      for (const auto& [key, value] : v.get_ref<const nlohmann::json::object_t&>()) {
        // The hint is always 0 here, as members come sorted rather than in declaration order.
        int index = record_detail::find_key<T>(key, 0);
        if (index < 0) continue;
        auto i = static_cast<std::size_t>(index);
        // No repeat check is needed, since a parsed object holds each key once.
        if (!record_detail::read_value_field_at(r, value, out, i, record_detail::Indices<T>{})) return false;
        seen[i] = true;
      }
      if (const std::string_view* missing = record_detail::settle_absent(out, seen, record_detail::Indices<T>{})) {
        return r.fail(missing_field(*missing));
      }
      return true;
    }
    if (v.is_array()) {
      const auto& elements = v.get_ref<const nlohmann::json::array_t&>();
      if (!record_detail::read_value_array_form(r, elements, out, record_detail::Indices<T>{})) return false;
      // Surplus elements are checked only after every field was read, so a too-long array fails
      // with its fields already filled.
      if (elements.size() > record_detail::field_count<T>) {
        return r.fail(invalid_length(elements.size(), kExpectFewerElements));
      }
      return true;
    }
    return r.invalid_type(v, expect_struct(Record<T>::name));
  }

  // Always written in object form, in declaration order, whichever form was read.
  static void write(Writer& w, const T& v) {
    w.open('{');
    bool first = true;
    record_detail::write_members(w, v, first, record_detail::Indices<T>{});
    w.close('}', first);
  }
};

}  // namespace zyq::json
