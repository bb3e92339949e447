/*
 * Reads the runtime version that a profile folder's package.json records. get_zyq_version first
 * checks that the path is a regular file within the size cap, then reads and parses it as JSON and
 * looks under the top-level "zyq" entry. version_in applies one lookup rule to both "zyq" and its
 * "profile" child.
 */
#include "runtime/zyq_version.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "inventory/file_text.h"
#include "json/json.h"
#include "runtime/runtime_text.h"

namespace zyq::runtime {
namespace {

// A profile's package.json is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kPackageFileCap = 4 * 1024 * 1024;

// Yields the trimmed "version" string of an object. It yields nothing when the value is not an
// object, the key is absent or not a string, or the string is blank once trimmed.
std::optional<std::string> version_in(const nlohmann::json& object) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find("version");
  if (found == object.end() || !found->is_string()) return std::nullopt;
  std::string version = trimmed_text(found->get_ref<const std::string&>());
  if (version.empty()) return std::nullopt;
  return version;
}

}  // namespace

std::optional<std::string> get_zyq_version(std::string_view folder) {
  const std::string trimmed = trimmed_text(folder);
  if (trimmed.empty()) return std::nullopt;
  const std::filesystem::path file = std::filesystem::path(trimmed) / "package.json";
  std::error_code ec;
  // The error_code overloads keep these calls from throwing. A failed file_size returns the
  // largest uintmax_t, which already exceeds the cap, so the size test and the ec test both reject
  // it.
  if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kPackageFileCap || ec) {
    return std::nullopt;
  }
  const auto text = inventory::read_file_text(file);
  if (!text) return std::nullopt;
  const auto document = json::read_text<nlohmann::json>(*text);
  if (!document || !document->is_object()) return std::nullopt;
  const auto zyq = document->find("zyq");
  if (zyq == document->end()) return std::nullopt;
  // A non-blank "version" directly under "zyq" wins; only without one is "profile" consulted. For
  // example, {"zyq":{"profile":{"version":" 1.2 "}}} yields "1.2".
  if (auto version = version_in(*zyq)) return version;
  if (zyq->is_object()) {
    if (const auto profile = zyq->find("profile"); profile != zyq->end()) return version_in(*profile);
  }
  return std::nullopt;
}

}  // namespace zyq::runtime
