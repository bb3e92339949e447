// The page reaches the native side only by command names written in its
// sources: the table of names in api/constants.js, and any name a call
// writes out itself. A name the command table lacks would fail only when a
// user clicks. This reads every such name and finds it in the table (or
// among the few names the window answers itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "app/command_table.h"

namespace zyq::app {
namespace {

namespace fs = std::filesystem;

// Answered by the window's bridge, not by the command table: the version,
// the event subscriptions, and the two server commands the page keeps but
// the program never registers (the bridge answers them "not found").
const std::set<std::string> kAnsweredOutsideTheTable = {
    "__app_version", "__listen", "__unlisten", "test_server_connection", "sync_to_server"};

std::string file_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The values of the page's `COMMANDS = Object.freeze({ key: 'name', ... })`.
std::set<std::string> names_in_command_table(const fs::path& constants) {
  static const std::regex entry(R"(^\s*[A-Za-z0-9_]+:\s*['"`]([A-Za-z0-9_\-]+)['"`],?\s*$)");
  const std::string text = file_text(constants);
  const auto begin = text.find("COMMANDS = Object.freeze({");
  if (begin == std::string::npos) return {};
  const auto end = text.find("})", begin);
  std::set<std::string> names;
  std::istringstream block(text.substr(begin, end - begin));
  for (std::string line; std::getline(block, line);) {
    std::smatch match;
    if (std::regex_match(line, match, entry)) names.insert(match[1].str());
  }
  return names;
}

std::set<std::string> command_names_in_page_sources(const fs::path& root) {
  static const std::regex call(R"(invoke\(\s*['"`]([A-Za-z0-9_\-]+)['"`])");
  std::set<std::string> names = names_in_command_table(root / "api" / "constants.js");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".vue")) continue;
    const std::string text = file_text(entry.path());
    for (auto it = std::sregex_iterator(text.begin(), text.end(), call); it != std::sregex_iterator();
         ++it) {
      names.insert((*it)[1].str());
    }
  }
  return names;
}

TEST(PageCommands, EveryNameThePageCallsIsAnswered) {
  const auto names = command_names_in_page_sources(WEB_SOURCE_DIR);
  // The page calls dozens of commands; finding almost none means the reader
  // no longer matches how the page writes its calls.
  ASSERT_GT(names.size(), 30u);
  for (const std::string& name : names) {
    if (kAnsweredOutsideTheTable.contains(name)) continue;
    EXPECT_NE(find_command(name), nullptr) << "the page calls \"" << name
                                           << "\", which the command table lacks";
  }
}

}  // namespace
}  // namespace zyq::app
