// Recognising the server from a process's name, arguments and working
// folder, and its access address in the log.
#include <gtest/gtest.h>

#include "runtime/server_log.h"
#include "runtime/server_probes.h"

namespace zyq::runtime {
namespace {

// The fixed pid 4242 and start_time 99 let the test check that detection copies them into its
// result.
platform::ProcessEntry process(std::string name, std::vector<std::string> command_line) {
  platform::ProcessEntry entry;
  entry.pid = 4242;
  entry.start_time = 99;
  entry.name = std::move(name);
  entry.command_line = std::move(command_line);
  return entry;
}

TEST(ServerDetection, NodeWithTheServersCommandLine) {
  struct Case {
    platform::ProcessEntry entry;
    bool server;
    std::optional<std::uint16_t> port;
  };
  // Port parsing, traced case by case. A quoted value after --port= fails, but a quoted value as a
  // separate argument yields 3085. "+8080" yields 8080. 70000 is out of range, so the next --port,
  // 3001, is used. An empty --port= takes the following argument, 8081. A trailing --port with no
  // value gives no port.
  const Case cases[] = {
      // The command line our own start uses.
      {process("node", {"/usr/bin/node", "--expose-internals", "lib/bin.js", "--profile", "web", "--no-open", "--port",
                        "3090"}),
       true, 3090},
      // bin.ts with a lone web token; --port= keeps its quotes and fails.
      {process("node", {"node", "/src/cli/bin.ts", "--profile", "web", "--port='3085'"}), true, std::nullopt},
      {process("node", {"node", "/src/cli/bin.ts", "--profile", "web", "--port", "\"3085\""}), true, 3085},
      {process("node", {"node", "bin.ts", "--profile", "'web'"}), true, std::nullopt},
      {process("node", {"node", "bin.ts", "--profile", "webapp"}), false, std::nullopt},
      // Substring tests: webui counts.
      {process("node", {"node", "bin.js", "--profile", "webui", "--port=+8080"}), true, 8080},
      {process("Node.exe", {"node", "bin.js", "--PROFILE", "WEB"}), true, std::nullopt},
      {process("nodemon", {"nodemon", "bin.js", "--profile web", "--port", "70000", "--port", "3001"}), true, 3001},
      {process("node", {"node", "bin.js", "--profile", "web", "--port"}), true, std::nullopt},
      {process("node", {"node", "bin.js", "--profile", "web", "--port=", "8081"}), true, 8081},
      // Not node, no arguments, or another program.
      {process("python3", {"python3", "bin.js", "--profile", "web"}), false, std::nullopt},
      {process("node", {}), false, std::nullopt},
      {process("node", {"node", "server.js", "--port", "3081"}), false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = detect_server_process(c.entry);
    // A detection mismatch stops the case before its fields are compared.
    ASSERT_EQ(found.has_value(), c.server) << ::testing::PrintToString(c.entry.command_line);
    if (!found) continue;
    EXPECT_EQ(found->port, c.port) << ::testing::PrintToString(c.entry.command_line);
    EXPECT_EQ(found->name, c.entry.name);
    EXPECT_EQ(found->pid, 4242u);
    EXPECT_EQ(found->start_time, 99u);
  }
}

// Only the product's own processes may be ended to free a port.
TEST(ServerDetection, ProductOwnersOfAPort) {
  struct Case {
    platform::ProcessEntry entry;
    std::optional<std::filesystem::path> working_dir;
    bool product;
  };
  // Owner is decided by the executable's name, or by a node script path ending in
  // apps/cli/lib/bin.js. A relative lib/bin.js counts only when the working folder ends in
  // apps/cli. Without a working folder, or for a non-node program, it does not count. The
  // updater's own name never counts.
  const Case cases[] = {
      {process("ZYQDesktop", {"/opt/zyq/ZYQDesktop"}), std::nullopt, true},
      {process("node", {"node", "/home/u/Quillora_Harness/apps/cli/lib/bin.js", "--port", "3081"}), std::nullopt, true},
      {process("node", {"node", "lib/bin.js"}), "/home/u/Quillora_Harness/apps/cli", true},
      {process("node", {"node", "./lib/bin.js"}), "/home/u/web/apps/cli", true},
      {process("node", {"node", "lib/bin.js"}), "/tmp", false},
      {process("node", {"node", "lib/bin.js"}), std::nullopt, false},
      {process("node", {"node", "/srv/other/server.js", "--port", "3081"}), "/srv/other", false},
      {process("python3", {"python3", "/x/apps/cli/lib/bin.js"}), "/x/apps/cli", false},
      {process("zyq-plugin-updater", {"zyq-plugin-updater"}), std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_product_server_owner(c.entry, c.working_dir), c.product)
        << c.entry.name << " " << ::testing::PrintToString(c.entry.command_line);
  }
}

TEST(ServerLog, TheAnnouncedAddressWithItsToken) {
  struct Case {
    std::string log;
    std::string address;
  };
  // The last announced address that carries a token wins. Text after the next space, and the CR of
  // a CRLF line, is cut off. A log with no token address yields "".
  const Case cases[] = {
      {"starting\nzyq web: http://127.0.0.1:3081/\nzyq web: http://127.0.0.1:3081/?token=abc ready\n",
       "http://127.0.0.1:3081/?token=abc"},
      {"[info] zyq web: http://127.0.0.1:3081/?token=x  next\r\n", "http://127.0.0.1:3081/?token=x"},
      {"zyq web: http://127.0.0.1:3081/\n", ""},
      {"zyq web: https://127.0.0.1/?token=t", "https://127.0.0.1/?token=t"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(auth_url_from_log_text(c.log), c.address) << c.log;
}

TEST(ServerLog, TheTailKeepsTheLastLines) {
  EXPECT_EQ(last_lines("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", 8), "3\n4\n5\n6\n7\n8\n9\n10");
  EXPECT_EQ(last_lines("a\r\nb\r\n", 8), "a\nb");
  EXPECT_EQ(last_lines("only", 8), "only");
  EXPECT_EQ(last_lines("", 8), "");
}

}  // namespace
}  // namespace zyq::runtime
