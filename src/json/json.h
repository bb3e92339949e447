// Entry points of the JSON library. T is a declared record (see record.h), a
// std::vector, std::map<std::string, X> or std::optional of supported kinds,
// a scalar, or nlohmann::json for generic values.
//
//   auto config = zyq::json::read_text<zyq::AppConfig>(text);
//   if (!config) return std::unexpected(config.error());  // "missing field `plugin_directory` at line 1 column 2"
//   std::string file = zyq::json::write_pretty(*config);
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/codec.h"
#include "json/parser.h"
#include "json/record.h"
#include "json/utf8.h"
#include "json/value_reader.h"
#include "json/writer.h"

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

// The record as a generic value, for embedding in objects built by hand. The
// generic writer puts its keys in ascending order.
template <class T>
nlohmann::json to_value(const T& value) {
  return Codec<T>::to_value(value);
}

}  // namespace zyq::json
