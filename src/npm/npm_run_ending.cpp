/*
 * Reads what an npm run left behind: the failure text and the debug log it names decide whether
 * npm rolled its work back, and the hidden lock's text gives the places npm laid out.
 */
#include "npm/npm_run_ending.h"

#include <nlohmann/json.hpp>

#include <filesystem>

#include "platform/whole_file.h"
#include "text/unicode_text.h"

namespace zyq::npm {

NpmEnding ending_of_failure(std::string_view failure) {
  // The last end line in the text counts; the log path follows it up to the end of that line,
  // after an optional colon.
  const std::size_t line = failure.rfind(kNpmOwnEndLine);
  if (line == std::string_view::npos) return NpmEnding::unknown;
  std::string_view log = failure.substr(line + kNpmOwnEndLine.size());
  log = log.substr(0, log.find('\n'));
  if (log.starts_with(':')) log.remove_prefix(1);
  log = text::trim_white_space(log);
  if (log.empty()) return NpmEnding::unknown;
  const auto text = platform::read_whole_file(std::filesystem::path(std::string(log)), kNpmLogLimit);
  // A log that cannot be read, that shows no exit of npm's own, or that records a failed cleanup
  // leaves the ending unknown.
  if (!text || !text->contains(kNpmExitLine) || text->contains(kNpmCleanupWarning)) return NpmEnding::unknown;
  for (std::string_view step : kNpmStepsPastRollback) {
    if (text->contains(step)) return NpmEnding::unknown;
  }
  return NpmEnding::rolled_back;
}

std::optional<std::set<std::string>> places_npm_laid_out(std::string_view hidden_lock) {
  const nlohmann::json lock = nlohmann::json::parse(hidden_lock, nullptr, false);
  if (!lock.is_object() || !lock.contains("packages") || !lock["packages"].is_object()) return std::nullopt;
  std::set<std::string> places;
  for (const auto& [place, entry] : lock["packages"].items()) places.insert(place);
  return places;
}

}  // namespace zyq::npm
