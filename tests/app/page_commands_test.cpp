// The page reaches the native side only by command names written in its
// sources; a name the table lacks would fail only when a user clicks. This
// reads every name the page calls and finds it in the table (or among the
// few names the window answers itself).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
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

std::set<std::string> command_names_in_page_sources(const fs::path& root) {
  static const std::regex call(R"(invoke\(\s*['"`]([A-Za-z0-9_\-]+)['"`])");
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".js" && ext != ".vue")) continue;
    std::ifstream in(entry.path());
    const std::string text{std::istreambuf_iterator<char>(in), {}};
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
