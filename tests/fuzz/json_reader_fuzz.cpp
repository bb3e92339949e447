// libFuzzer target for the JSON reader. Every input must give a value or a
// failure with a position inside the input; whatever reads must come back
// unchanged through both layouts and through a generic value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace fuzz {

// Three nested records read by the fuzzer; between them their fields cover strings, optional
// values, unsigned, signed and floating-point numbers of several widths, a bool, a list, a map and
// a free-form JSON value.
struct Description {
  std::optional<std::string> en;
  std::optional<std::string> zh;
};

struct Entry {
  std::string name;
  std::string title;
  std::optional<Description> description;
  std::optional<std::uint64_t> stars;
  std::uint16_t port = 22;
  std::uint8_t percent = 0;
  std::int64_t delta = 0;
  double score = 0;
  bool enabled = true;
  std::vector<std::string> topics;
  std::map<std::string, std::uint32_t> counts;
  // Holds whatever JSON value appears under extra.
  nlohmann::json extra;
  std::optional<std::string> reason;
};

struct Catalog {
  std::optional<std::uint64_t> total;
  std::vector<Entry> plugins;
  std::optional<std::string> digest;
};

}  // namespace fuzz

template <>
struct zyq::json::Record<fuzz::Description> {
  static constexpr std::string_view name = "Description";
  static constexpr auto fields =
      std::make_tuple(optional("en", &fuzz::Description::en), optional("zh", &fuzz::Description::zh));
};

template <>
struct zyq::json::Record<fuzz::Entry> {
  using E = fuzz::Entry;
  static constexpr std::string_view name = "Entry";
  // Required, optional and defaulted fields and several flags are mixed within one record, so each
  // kind of handling meets the others in the same object.
  static constexpr auto fields = std::make_tuple(
      required("name", &E::name), required("title", &E::title, Flag::null_as_default),
      optional("description", &E::description), optional("stars", &E::stars), with_default("port", &E::port),
      with_default("percent", &E::percent), with_default("delta", &E::delta), with_default("score", &E::score),
      with_default("enabled", &E::enabled), with_default("topics", &E::topics), with_default("counts", &E::counts),
      with_default("extra", &E::extra), optional("reason", &E::reason, Flag::required_in_array));
};

template <>
struct zyq::json::Record<fuzz::Catalog> {
  using C = fuzz::Catalog;
  static constexpr std::string_view name = "Catalog";
  static constexpr auto fields =
      std::make_tuple(optional("total", &C::total, Flag::usize), with_default("plugins", &C::plugins),
                      optional("digest", &C::digest, Flag::omit_if_none));
};

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "property violated: %s\n", what);
  std::abort();
}

// "... at line L column C" with L and C inside the input.
void check_position(std::string_view input, const std::string& error) {
  // rfind takes the last occurrence, so a message that quotes input containing the same words
  // still yields the real position.
  std::size_t at = error.rfind(" at line ");
  require(at != std::string::npos, "failure without position");
  unsigned long line = 0;
  unsigned long column = 0;
  require(std::sscanf(error.c_str() + at, " at line %lu column %lu", &line, &column) == 2, "malformed position");
  std::size_t start = 0;
  for (unsigned long l = 1; l < line; ++l) {
    start = input.find('\n', start);
    require(start != std::string_view::npos, "line beyond the input");
    ++start;
  }
  std::size_t end = input.find('\n', start);
  std::size_t length = (end == std::string_view::npos ? input.size() : end + 1) - start;
  require(line >= 1 && column <= length, "column beyond its line");
}

template <class T>
void exercise(std::string_view input) {
  auto from_text = zyq::json::read_text<T>(input);
  auto from_bytes = zyq::json::read_bytes<T>(input);
  if (!from_text) check_position(input, from_text.error());
  if (!from_bytes) check_position(input, from_bytes.error());
  // Success from the bytes reader requires success from the text reader; the reverse is not
  // required.
  if (from_bytes) require(from_text.has_value(), "bytes read but text did not");
  if (!from_text) return;

  // The compact text of the first read is the reference every later round must reproduce exactly.
  std::string compact = zyq::json::write_compact(*from_text);
  auto again = zyq::json::read_text<T>(compact);
  require(again.has_value(), "compact output does not read back");
  // Reading the compact form and writing it again must give the same text, so one round reaches a
  // fixed point.
  require(zyq::json::write_compact(*again) == compact, "compact output changed on a second round");
  auto pretty = zyq::json::read_text<T>(zyq::json::write_pretty(*from_text));
  require(pretty.has_value(), "pretty output does not read back");
  require(zyq::json::write_compact(*pretty) == compact, "pretty output reads back differently");
  // The remaining checks need the bytes result, so they stop when that reader failed.
  if (!from_bytes) return;
  require(zyq::json::write_compact(*from_bytes) == compact, "bytes and text disagree");
  // Valid UTF-8 throughout, so the generic parser takes the output too.
  auto value = zyq::json::read_value<T>(nlohmann::json::parse(compact));
  require(value.has_value(), "parsed value does not read back");
  require(zyq::json::write_compact(*value) == compact, "parsed value reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Each input is read as a Catalog object, as an array of entries and as a generic JSON value.
  exercise<fuzz::Catalog>(input);
  exercise<std::vector<fuzz::Entry>>(input);
  exercise<nlohmann::json>(input);
  return 0;
}
