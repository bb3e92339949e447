#include "runtime/windows_tool_output.h"

#include <gtest/gtest.h>

namespace zyq::runtime {
namespace {

TEST(TasklistCsv, ProductLinesAreReadByTheirIdAndName) {
  struct Case {
    std::string line;
    std::vector<ProcessInfo> processes;
  };
  const Case cases[] = {
      {R"("ZYQ Desktop.exe","1200","Console","1","120,000 K")", {{1200, "ZYQ Desktop.exe"}}},
      {R"("ZyqDesktopHelper.exe","+77","Console","1","1 K")", {{77, "ZyqDesktopHelper.exe"}}},
      // "zyq.exe" counts anywhere in the line, also inside a longer name.
      {R"("my-zyq.exe-helper","5","Console","1","1 K")", {{5, "my-zyq.exe-helper"}}},
      {R"("zyq.exe","4294967295")", {{4294967295u, "zyq.exe"}}},
      // The first pass's prefix rule is not the fallback's.
      {R"("zyqagent.exe","10","Console","1","1 K")", {}},
      {R"("notepad.exe","9","Console","1","1 K")", {}},
      // One field, an empty, non-numeric, too large or lone-sign id.
      {R"("zyq.exe")", {}},
      {R"("zyq.exe","")", {}},
      {R"("zyq.exe","abc")", {}},
      {R"("zyq.exe","4294967296")", {}},
      {R"("zyq.exe","+")", {}},
      {R"("zyq.exe","-1")", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_tasklist_csv(c.line + "\r\n"), c.processes) << c.line;
}

TEST(TasklistCsv, ARepeatedIdKeepsItsFirstLine) {
  const std::string output =
      "\"System\",\"4\",\"Services\",\"0\",\"1 K\"\r\n"
      "\"ZYQ Desktop.exe\",\"1200\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"zyq.exe\",\"1200\",\"Console\",\"1\",\"1 K\"\r\n"
      "\"zyq.exe\",\"3400\",\"Console\",\"1\",\"1 K\"";
  EXPECT_EQ(parse_tasklist_csv(output), (std::vector<ProcessInfo>{{1200, "ZYQ Desktop.exe"}, {3400, "zyq.exe"}}));
  EXPECT_TRUE(parse_tasklist_csv("").empty());
}

TEST(NetstatLines, TheListeningLineOfThePortGivesItsOwner) {
  struct Case {
    std::string output;
    std::optional<std::uint32_t> owner;
  };
  const Case cases[] = {
      {"  TCP    0.0.0.0:3081           0.0.0.0:0              LISTENING       4321\r\n", 4321},
      {"  TCP    [::]:3081              [::]:0                 Listening       +12\r\n", 12},
      // Other states, other ports (also one that merely begins with the
      // digits) and no line at all.
      {"  TCP    127.0.0.1:3081         127.0.0.1:50000        ESTABLISHED     99\r\n", std::nullopt},
      {"  TCP    0.0.0.0:30810          0.0.0.0:0              LISTENING       55\r\n", std::nullopt},
      {"  TCP    0.0.0.0:3080           0.0.0.0:0              LISTENING       56\r\n", std::nullopt},
      {"", std::nullopt},
      // A last field that is no number passes the line over for the next.
      {"  TCP    0.0.0.0:3081   0.0.0.0:0   LISTENING   abc\r\n"
       "  TCP    [::]:3081      [::]:0      LISTENING   4294967296\r\n"
       "  TCP    [::]:3081      [::]:0      LISTENING   77\r\n",
       77},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_netstat_port_owner(c.output, 3081), c.owner) << c.output;
}

}  // namespace
}  // namespace zyq::runtime
