// Entry points of the JSON library. T is a declared record (see record.h), a
// std::vector, std::map<std::string, X> or std::optional of supported kinds,
// a scalar, or nlohmann::json for generic values.
//
//   auto config = zyq::json::read_text<zyq::AppConfig>(text);
//   if (!config) return std::unexpected(config.error());  // "missing field `plugin_directory` at line 1 column 2"
//   std::string file = zyq::json::write_pretty(*config);
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "json/codec.h"
#include "json/parser.h"
#include "json/record.h"
#include "json/value_reader.h"
#include "json/writer.h"
#include "text/utf8.h"

namespace zyq::json {

namespace detail {

template <class T>
std::expected<T, std::string> read_document(std::string_view input, Input kind) {
  Parser parser(input, kind);
  T value{};
  if (!Codec<T>::read(parser, value, Flag::none) || !parser.end()) {
    parser.fix_position();
    return std::unexpected(parser.error_text());
  }
  return value;
}

template <class T>
std::string write_document(const T& value, Layout layout) {
  Writer writer(layout);
  Codec<T>::write(writer, value);
  return writer.take();
}

}  // namespace detail

// Reads one JSON document from text that is already known to be UTF-8 (a
// file's content after utf8_file_text). Whitespace may surround the value;
// anything else fails with "trailing characters". Failure messages end with
// " at line L column C".
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  return detail::read_document<T>(text, Input::text);
}

// The same for a body as received: every string read must also be valid UTF-8
// ("invalid unicode code point").
template <class T>
std::expected<T, std::string> read_bytes(std::string_view bytes) {
  return detail::read_document<T>(bytes, Input::bytes);
}

// Reads from a parsed value, such as a command argument. Messages carry no
// position.
template <class T>
std::expected<T, std::string> read_value(const nlohmann::json& value) {
  ValueReader reader;
  T out{};
  if (!Codec<T>::read(reader, value, out, Flag::none)) return std::unexpected(reader.error());
  return out;
}

// The declared keys of a record, in declaration order.
template <IsRecord T>
constexpr std::span<const std::string_view> record_keys() {
  return record_detail::keys<T>;
}

// How reading one declared key failed: the key, and the reader's message, or
// no message when a key that is required is absent.
struct KeyFailure {
  std::string_view key;
  std::optional<std::string> message;
};

namespace detail {

template <class T, std::size_t I>
bool read_declared_key(ValueReader& reader, const nlohmann::json& object, T& out, KeyFailure& failure) {
  constexpr const auto& f = record_detail::field<T, I>;
  auto it = object.is_object() ? object.find(f.key) : object.end();
  if (!object.is_object() || it == object.end()) {
    if (record_detail::take_absent<T, I>(out)) return true;
    failure = {f.key, std::nullopt};
    return false;
  }
  if (record_detail::read_value_field<T, I>(reader, *it, out)) return true;
  failure = {f.key, reader.error()};
  return false;
}

template <class T, std::size_t... I>
bool read_declared_keys(ValueReader& reader, const nlohmann::json& object, T& out, KeyFailure& failure,
                        std::index_sequence<I...>) {
  return (read_declared_key<T, I>(reader, object, out, failure) && ...);
}

}  // namespace detail

// Reads a record's declared keys from `object` one at a time, in declaration
// order, and stops at the first that fails, so that the failure names that
// key. Command arguments are read this way: the record reader above takes an
// object's members in their own order and fails without naming a key. A value
// that is not an object holds no keys.
template <IsRecord T>
std::expected<T, KeyFailure> read_keys_in_order(const nlohmann::json& object) {
  ValueReader reader;
  T out{};
  KeyFailure failure;
  if (!detail::read_declared_keys(reader, object, out, failure, record_detail::Indices<T>{})) {
    return std::unexpected(std::move(failure));
  }
  return out;
}

// No whitespace at all: command replies, event payloads, compact files.
template <class T>
std::string write_compact(const T& value) {
  return detail::write_document(value, Layout::compact);
}

// Two-space indent, no final line break: the files the program keeps.
template <class T>
std::string write_pretty(const T& value) {
  return detail::write_document(value, Layout::pretty);
}

}  // namespace zyq::json
