/*
 * Runs `npm query` for a selector in a folder and turns its JSON output into a list of package
 * locations. npm_command supplies the program and its leading arguments, and the query's own
 * arguments follow. The child runs under a time limit. Every way it can end short of a JSON array
 * whose entries all carry a string location becomes a failure text.
 */
#include "npm/npm_query.h"

#include <nlohmann/json.hpp>

#include "npm/locate_npm.h"
#include "platform/child_process.h"
#include "text/truncate_chars.h"
#include "text/utf8.h"
#include "text/unicode_text.h"

namespace zyq::npm {

namespace {

// Enough of npm's complaint to tell the cause.
constexpr std::size_t kKeptComplaint = 300;

}  // namespace

std::expected<std::vector<std::string>, std::string> npm_query_locations(const std::filesystem::path& folder,
                                                                         std::string_view selector,
                                                                         std::chrono::milliseconds time_limit) {
  auto command = npm_command();
  if (!command) return std::unexpected(std::string("找不到 npm"));
  platform::ChildRequest request;
  request.program = command->front();
  request.arguments.assign(command->begin() + 1, command->end());
  // npm is pointed at the folder through --prefix as well as the working folder, and --loglevel
  // error keeps warnings out of stderr, so a failure's text is npm's error.
  for (std::string_view argument : {std::string_view("query"), selector, std::string_view("--prefix")}) {
    request.arguments.emplace_back(argument);
  }
  request.arguments.push_back(folder.string());
  for (const char* option : {"--loglevel", "error"}) request.arguments.emplace_back(option);
  request.working_dir = folder;
  request.time_limit = time_limit;
  auto outcome = platform::run_child(request);
  if (!outcome) return std::unexpected("启动 npm 失败: " + outcome.error().message());
  if (outcome->status.end == platform::ChildEnd::TimedOut) return std::unexpected(std::string("npm query 超时"));
  if (!outcome->status.succeeded()) {
    return std::unexpected("npm query 失败: " +
                           text::truncate_chars(text::trim_white_space(text::lossy_utf8(outcome->err)), kKeptComplaint));
  }
  // Parsing without exceptions gives a discarded value on bad JSON, which fails the array check
  // below; an empty array gives an empty list.
  const auto answer = nlohmann::json::parse(outcome->out, nullptr, false);
  if (!answer.is_array()) return std::unexpected(std::string("npm query 的输出不是包列表"));
  std::vector<std::string> locations;
  for (const auto& package : answer) {
    // One entry that is not an object, or that lacks a string location, fails the whole answer
    // rather than giving a partial list.
    const auto location = package.is_object() ? package.find("location") : package.end();
    if (location == package.end() || !location->is_string()) {
      return std::unexpected(std::string("npm query 的输出不是包列表"));
    }
    locations.push_back(location->get<std::string>());
  }
  return locations;
}

}  // namespace zyq::npm
