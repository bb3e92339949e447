/*
 * Tests merge_bundle_mcp_servers, which adds a bundle's MCP servers to zyq-mcp.json in the home's
 * .zyq folder, or at the path in ZYQ_MCP_PATH. server() builds a definition and stdio_entry() the
 * JSON entry the merge writes for such a stdio server. The McpMerge fixture reads and writes that
 * file inside a per-test BundleWorld. The cases cover which ids are trimmed, added, skipped or
 * refused, when the file and its folder come into being, and that a file the merge cannot use
 * stays byte for byte as it was.
 */
#include "bundles/mcp_merge.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bundles/bundle_test_support.h"
#include "json/json.h"

namespace zyq::bundles {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The name is built from the untrimmed id, and the description keeps its spaces, so the expected
// entries show that neither is trimmed on write.
BundleMcpServerDef server(std::string id, std::string transport = "stdio") {
  BundleMcpServerDef made;
  made.server_id = std::move(id);
  made.name = "Name " + made.server_id;
  made.transport = std::move(transport);
  made.command = "npx";
  made.args = {"-y", "pkg"};
  made.description = " desc ";
  return made;
}

// The entry that server() gives for a stdio server.
json stdio_entry(const std::string& name, json env = json::object()) {
  return {{"name", name},         {"transport", "stdio"},        {"command", "npx"},
          {"args", {"-y", "pkg"}}, {"env", std::move(env)}, {"description", " desc "}};
}

class McpMerge : public ::testing::Test {
 protected:
  fs::path file() const { return world.home.home() / ".zyq" / "zyq-mcp.json"; }
  bool file_exists() const { return fs::exists(file()); }
  std::string text() const { return world.home.read("home/.zyq/zyq-mcp.json"); }
  void write(const std::string& content) const { world.home.write("home/.zyq/zyq-mcp.json", content); }

  test::BundleWorld world;
};

// Each definition probes one rule. " new " is trimmed, and its env keys become empty-string
// values, each name once. A second "new" is ignored because the first wins. "keep" already exists
// and stays unchanged despite its other transport. A blank id is dropped. "off" is added though it
// is listed as disabled. A padded "streamable-http" is trimmed and written without command or
// args. "Streamable-HTTP" and an empty transport both come out as stdio.
TEST_F(McpMerge, AddsNewServersAndLeavesExistingOnesAlone) {
  const json keep = {{"command", "mine"}, {"transport", "stdio"}, {"env", {{"KEY", "secret"}}}};
  write(json{{"other", {1, 2}}, {"mcpServers", {{"keep", keep}}}}.dump());
  world.home.write("home/.config/zyq-plugin-updater/mcp-disabled.json", R"({"off":{"command":"x"}})");

  BundleMcpServerDef with_env = server(" new ");
  with_env.env_keys = {"A", "B", "A"};
  BundleMcpServerDef second_new = server("new");
  second_new.command = "other";
  BundleMcpServerDef replaced_keep = server("keep", "streamable-http");
  BundleMcpServerDef optional = server("off");
  optional.optional = true;
  ASSERT_TRUE(merge_bundle_mcp_servers({with_env, second_new, replaced_keep, server("  "), optional,
                                        server("http", " streamable-http\t"), server("caps", "Streamable-HTTP"),
                                        server("none", "")})
                  .has_value());

  const json expected = {
      {"other", {1, 2}},
      {"mcpServers",
       {{"keep", keep},
        {"new", stdio_entry("Name  new ", {{"A", ""}, {"B", ""}})},
        {"off", stdio_entry("Name off")},
        {"http",
         {{"name", "Name http"}, {"transport", "streamable-http"}, {"env", json::object()}, {"description", " desc "}}},
        {"caps", stdio_entry("Name caps")},
        {"none", stdio_entry("Name none")}}}};
  EXPECT_EQ(text(), zyq::json::write_pretty(expected));
  // The rewritten file is readable and writable by its owner only, whatever it was before.
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The list of switched-off servers is not touched.
  EXPECT_EQ(world.home.read("home/.config/zyq-plugin-updater/mcp-disabled.json"), R"({"off":{"command":"x"}})");
}

// An empty list, or only blank ids, creates neither the file nor its folder. ZYQ_MCP_PATH then
// sends a real addition to a nested path, whose folders are created, and the new file holds only
// mcpServers.
TEST_F(McpMerge, AMissingFileIsCreatedOnlyWhenSomethingIsAdded) {
  ASSERT_TRUE(merge_bundle_mcp_servers({}).has_value());
  EXPECT_FALSE(fs::exists(file().parent_path()));
  ASSERT_TRUE(merge_bundle_mcp_servers({server(" ")}).has_value());
  EXPECT_FALSE(file_exists());

  test::ScopedEnv custom("ZYQ_MCP_PATH", world.home.path("deep/er/zyq-mcp.json").string());
  ASSERT_TRUE(merge_bundle_mcp_servers({server("s")}).has_value());
  const json written = json::parse(world.home.read("deep/er/zyq-mcp.json"));
  EXPECT_EQ(written.size(), 1u);
  EXPECT_TRUE(written.at("mcpServers").contains("s"));
}

TEST_F(McpMerge, NothingAddedWritesNothing) {
  const std::string content = "{\"mcpServers\": {\"s\": {\"command\": \"mine\"}}, \"z\": 1}\n";
  write(content);
  const auto before = fs::last_write_time(file());
  // Every id here is a duplicate of "s" after trimming, or blank, so both the text and the
  // modification time must stay unchanged.
  ASSERT_TRUE(merge_bundle_mcp_servers({server("s"), server(" s "), server("")}).has_value());
  EXPECT_EQ(text(), content);
  EXPECT_EQ(fs::last_write_time(file()), before);
}

TEST_F(McpMerge, AFileItCannotMergeIntoStaysAsItWas) {
  const struct {
    std::string content;
    // A case with an empty error string, the truncated JSON, is checked by error kind only.
    std::string error;  // empty: only the kind is checked
  } cases[] = {
      {R"({"mcpServers":[{"command":"x"}]})", "其他错误: zyq-mcp.json 的 mcpServers 不是对象，未合并"},
      {R"({"mcpServers":"text"})", "其他错误: zyq-mcp.json 的 mcpServers 不是对象，未合并"},
      {R"({"mcpServers":3})", "其他错误: zyq-mcp.json 的 mcpServers 不是对象，未合并"},
      {R"([1])", "其他错误: zyq-mcp.json 顶层不是对象"},
      {R"({"mcpServers":)", ""},
  };
  for (const auto& c : cases) {
    write(c.content);
    auto merged = merge_bundle_mcp_servers({server("s")});
    ASSERT_FALSE(merged.has_value()) << c.content;
    EXPECT_EQ(merged.error().kind, UpdaterError::Kind::Other) << c.content;
    if (!c.error.empty()) {
      EXPECT_EQ(format_updater_error(merged.error()), c.error);
    }
    EXPECT_EQ(text(), c.content);
  }

  // A null mcpServers counts as absent and is replaced by an object holding the new server.
  write(R"({"mcpServers":null})");
  ASSERT_TRUE(merge_bundle_mcp_servers({server("s")}).has_value());
  EXPECT_TRUE(json::parse(text()).at("mcpServers").contains("s"));
}

// A merge that adds nothing leaves no trace: no folder for a missing file,
// no lock file beside one that lists every server already.
TEST_F(McpMerge, AMergeThatAddsNothingCreatesNothing) {
  const fs::path folder = file().parent_path();
  ASSERT_FALSE(fs::exists(folder));
  ASSERT_TRUE(merge_bundle_mcp_servers({server("  "), server("\t")}).has_value());
  EXPECT_FALSE(fs::exists(folder));

  const std::string listed = json{{"mcpServers", {{"keep", {{"command", "mine"}}}}}}.dump();
  write(listed);
  ASSERT_TRUE(merge_bundle_mcp_servers({server(" keep "), server("")}).has_value());
  EXPECT_EQ(text(), listed);
  // Only the JSON file remains in the folder, so no lock or temporary file is left behind.
  EXPECT_EQ(test::folder_names(folder), std::vector<std::string>{"zyq-mcp.json"});
}

// The product may read its file into a plain JavaScript object, where these
// keys would change the object itself or seem listed already: the whole
// merge is refused.
TEST_F(McpMerge, ServerIdsThatAJavaScriptObjectUsesForItselfAreRefused) {
  const std::string before = json{{"mcpServers", {{"keep", {{"command", "mine"}}}}}}.dump();
  const struct {
    std::string id;
    std::string named;
  } cases[] = {{"__proto__", "__proto__"},
               {" constructor\t", "constructor"},
               {"prototype", "prototype"},
               {"hasOwnProperty", "hasOwnProperty"},
               {" toString ", "toString"},
               {"valueOf", "valueOf"},
               {"toLocaleString", "toLocaleString"},
               {"isPrototypeOf", "isPrototypeOf"},
               {"propertyIsEnumerable", "propertyIsEnumerable"},
               {"__defineGetter__", "__defineGetter__"},
               {"__defineSetter__", "__defineSetter__"},
               {"__lookupGetter__", "__lookupGetter__"},
               {"__lookupSetter__", "__lookupSetter__"}};
  // One reserved id refuses the whole list, "fine" included. Ids are trimmed before the check, and
  // the message names the trimmed id.
  for (const auto& c : cases) {
    write(before);
    auto merged = merge_bundle_mcp_servers({server("fine"), server(c.id)});
    ASSERT_FALSE(merged.has_value()) << c.id;
    EXPECT_EQ(format_updater_error(merged.error()), "其他错误: 组合包 MCP 服务 id 无效（保留名）: " + c.named);
    EXPECT_EQ(text(), before) << c.id;
  }
  fs::remove(file());
  // With no file, a refused merge creates none.
  EXPECT_FALSE(merge_bundle_mcp_servers({server("__proto__")}).has_value());
  EXPECT_FALSE(file_exists());

  // The match is exact, so "__PROTO__" and "proto" are ordinary ids and both are added.
  ASSERT_TRUE(merge_bundle_mcp_servers({server("__PROTO__"), server("proto")}).has_value());
  EXPECT_EQ(json::parse(text()).at("mcpServers").size(), 2u);
}

}  // namespace
}  // namespace zyq::bundles
