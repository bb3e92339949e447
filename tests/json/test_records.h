// Small records that exercise the record layer the way the program's records do.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/record.h"

namespace zyq::json_test {

// Four required keys followed by keys with defaults, like the settings file.
struct Settings {
  // The four required keys set the shortest array form. Four elements read, while three fail with
  // a length error that names all seven elements.
  std::string proxy_base_url;
  std::string plugin_directory;
  bool auto_check_updates = true;
  bool backup_before_update = true;
  std::string install_registry;
  // Read as u16, so 70000 (above 65535) and -1 are rejected, and so is 22.0 because it is a float.
  // An array form that stops before this key leaves it at 22.
  std::uint16_t server_port = 22;
  std::string server_user;
};

// Required first key, then defaults and optional values.
struct Manifest {
  std::string id;
  std::string name;
  std::string description;
  bool enabled = true;
  // A default that is not empty, so a Manifest read or built without this key still writes
  // "type":"plugin".
  std::string type = "plugin";
  std::optional<std::string> homepage;
};

// Optional keys whose elements the array form still requires.
struct Conflict {
  std::string conflict_with;
  std::optional<std::string> reason;
  std::optional<std::string> severity;
};

// A text whose null reads as empty.
struct Release {
  std::string tag_name;
  std::string name;
  std::string body;
};

struct Item {
  std::string id;
  // When none, it is written as null, and an empty topics list is written as [].
  std::optional<std::uint64_t> stars;
  std::vector<std::string> topics;
};

// A count named "usize", a list of nested records and an optional nested record.
struct Page {
  std::optional<std::uint64_t> total;
  std::vector<Item> plugins;
  std::optional<Item> featured;
};

// One key of every numeric width.
struct Numbers {
  std::uint8_t u8 = 0;
  std::uint16_t u16 = 0;
  std::uint32_t u32 = 0;
  std::uint64_t u64 = 0;
  std::uint64_t count = 0;
  std::int64_t i64 = 0;
  double f64 = 0;
};

// Maps, generic values and nested lists.
struct Bag {
  std::map<std::string, std::string> env;
  // Holds any JSON value. When written, generic objects get their keys sorted by bytes, while
  // records keep their declaration order.
  nlohmann::json extra;
  std::vector<std::vector<std::uint32_t>> grid;
};

// A record with a single key, for the singular length text.
struct Downloads {
  std::uint64_t downloads = 0;
};

// Only written: an optional key that is left out without a value.
struct UpdateInfo {
  bool available = false;
  std::optional<std::string> latest_version;
  std::vector<std::string> changelog;
  std::optional<std::string> expected_sha256;
};

}  // namespace zyq::json_test

template <>
struct zyq::json::Record<zyq::json_test::Settings> {
  using S = zyq::json_test::Settings;
  // Appears in error texts, as in "expected struct Settings with 7 elements".
  static constexpr std::string_view name = "Settings";
  // The tuple order is both the array form's element order and the order in which keys are
  // written. Required entries must be present, and with_default entries keep the member's
  // initializer when absent.
  static constexpr auto fields = std::make_tuple(
      required("proxy_base_url", &S::proxy_base_url), required("plugin_directory", &S::plugin_directory),
      required("auto_check_updates", &S::auto_check_updates),
      required("backup_before_update", &S::backup_before_update),
      with_default("install_registry", &S::install_registry), with_default("server_port", &S::server_port),
      with_default("server_user", &S::server_user));
};

template <>
struct zyq::json::Record<zyq::json_test::Manifest> {
  using S = zyq::json_test::Manifest;
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields =
      std::make_tuple(required("id", &S::id), required("name", &S::name), with_default("description", &S::description),
                      with_default("enabled", &S::enabled), with_default("type", &S::type),
                      optional("homepage", &S::homepage));
};

template <>
struct zyq::json::Record<zyq::json_test::Conflict> {
  using S = zyq::json_test::Conflict;
  static constexpr std::string_view name = "Conflict";
  // The key text "conflictWith" comes from this entry, not from the member name. reason and
  // severity may be missing from an object but must fill their places in an array, so ["x"] fails
  // with a length error naming 3 elements.
  static constexpr auto fields = std::make_tuple(required("conflictWith", &S::conflict_with),
                                                 optional("reason", &S::reason, Flag::required_in_array),
                                                 optional("severity", &S::severity, Flag::required_in_array));
};

template <>
struct zyq::json::Record<zyq::json_test::Release> {
  using S = zyq::json_test::Release;
  static constexpr std::string_view name = "Release";
  // null_as_default lets a JSON null read as empty text. name must still be present as a key, but
  // {"tag_name":"v","name":null} reads name as "".
  static constexpr auto fields =
      std::make_tuple(required("tag_name", &S::tag_name), required("name", &S::name, Flag::null_as_default),
                      with_default("body", &S::body, Flag::null_as_default));
};

template <>
struct zyq::json::Record<zyq::json_test::Item> {
  using S = zyq::json_test::Item;
  static constexpr std::string_view name = "Item";
  static constexpr auto fields = std::make_tuple(required("id", &S::id), optional("stars", &S::stars),
                                                 with_default("topics", &S::topics));
};

template <>
struct zyq::json::Record<zyq::json_test::Page> {
  using S = zyq::json_test::Page;
  static constexpr std::string_view name = "Page";
  // Flag::usize names usize in range errors, as in "integer `-3`, expected usize". plugins is
  // with_default, yet a null there fails with "expected a sequence", so only a missing key takes
  // the default.
  static constexpr auto fields = std::make_tuple(optional("total", &S::total, Flag::usize),
                                                 with_default("plugins", &S::plugins), optional("featured", &S::featured));
};

template <>
struct zyq::json::Record<zyq::json_test::Numbers> {
  using S = zyq::json_test::Numbers;
  static constexpr std::string_view name = "Numbers";
  // count and u64 share the member type uint64_t, but only count carries the usize flag, the same
  // flag that makes Page's total name usize in its errors.
  static constexpr auto fields = std::make_tuple(
      with_default("u8", &S::u8), with_default("u16", &S::u16), with_default("u32", &S::u32),
      with_default("u64", &S::u64), with_default("count", &S::count, Flag::usize), with_default("i64", &S::i64),
      with_default("f64", &S::f64));
};

template <>
struct zyq::json::Record<zyq::json_test::Bag> {
  using S = zyq::json_test::Bag;
  static constexpr std::string_view name = "Bag";
  static constexpr auto fields = std::make_tuple(with_default("env", &S::env), with_default("extra", &S::extra),
                                                 with_default("grid", &S::grid));
};

template <>
struct zyq::json::Record<zyq::json_test::Downloads> {
  using S = zyq::json_test::Downloads;
  static constexpr std::string_view name = "Downloads";
  // A single required key, so the array form holds exactly one element.
  static constexpr auto fields = std::make_tuple(required("downloads", &S::downloads));
};

template <>
struct zyq::json::Record<zyq::json_test::UpdateInfo> {
  using S = zyq::json_test::UpdateInfo;
  // omit_if_none drops expected_sha256 from the output while it is none. latest_version has no
  // such flag and is written as null.
  static constexpr auto fields = std::make_tuple(
      required("available", &S::available), optional("latest_version", &S::latest_version),
      required("changelog", &S::changelog), optional("expected_sha256", &S::expected_sha256, Flag::omit_if_none));
};
