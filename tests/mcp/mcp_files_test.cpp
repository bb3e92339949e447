/*
 * Exercises the MCP server file and the list of switched-off servers through their locked read and
 * write calls, each test in a fresh McpHome. Every access first takes lock_mcp_files, with
 * LockFolder::IfPresent for reads and LockFolder::Create for writes, then hands that lock to
 * read_mcp_servers, write_mcp_config, read_mcp_disabled or write_mcp_disabled. Failures are
 * compared as the text format_updater_error makes of them. Covered are tolerance of odd shapes on
 * read, refusal of non-regular files, sorted private pretty output, protection of unparsable
 * files, the ZYQ_MCP_PATH override with its temporary name, and writers waiting on each other's
 * lock.
 */
#include "mcp/mcp_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "json/json.h"
#include "mcp/mcp_home.h"

namespace zyq::mcp {
namespace {

namespace fs = std::filesystem;
using mcp_test::McpHome;

// nlohmann's default object type is a std::map, so the compact dump lists servers sorted by name.
std::string servers_text(const ServerMap& servers) { return nlohmann::json(servers).dump(); }

Result<ServerMap> read_servers() {
  // IfPresent keeps a plain read from creating the config folder. A lock failure is passed on
  // unchanged.
  auto lock = lock_mcp_files(LockFolder::IfPresent);
  if (!lock) return std::unexpected(lock.error());
  return read_mcp_servers(*lock);
}

Result<void> write_servers(ServerMap servers) {
  auto lock = lock_mcp_files(LockFolder::Create);
  if (!lock) return std::unexpected(lock.error());
  return write_mcp_config(*lock, std::move(servers));
}

TEST(McpFileRead, FollowsTheReadRules) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // none: no file
    std::string servers_or_error;
  };
  // Wrong shapes at the top level or under mcpServers read as no servers. Text that is not JSON,
  // including text with a leading byte-order mark, fails as a parse error with its position, and
  // invalid UTF-8 fails as an IO error instead.
  const Case cases[] = {
      {"missing file", std::nullopt, "{}"},
      {"top level is an array", "[]", "{}"},
      {"servers are an array", R"({"mcpServers": []})", "{}"},
      {"servers are null", R"({"mcpServers": null})", "{}"},
      {"only other keys", R"({"other": 1})", "{}"},
      {"entries of every form are carried",
       R"({"mcpServers": {"b": {}, "a": {"command": "x", "extra": [1, 2.5]}, "c": 5, "d": "text"}})",
       R"({"a":{"command":"x","extra":[1,2.5]},"b":{},"c":5,"d":"text"})"},
      {"not JSON", "not json", "其他错误: zyq-mcp.json 解析失败: expected ident at line 1 column 2"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "其他错误: zyq-mcp.json 解析失败: expected value at line 1 column 1"},
      {"not UTF-8", "{\"mcpServers\": {\"\xFF\": {}}}", "IO错误: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh home for each case, so one case's file never carries over into the next.
    McpHome home;
    if (c.file) home.write_config(*c.file);
    auto servers = read_servers();
    EXPECT_EQ(servers ? servers_text(*servers) : format_updater_error(servers.error()), c.servers_or_error);
  }
}

TEST(McpFileRead, RefusesWhatIsNotARegularFileWithoutWaiting) {
  McpHome home;
  fs::create_directories(home.config_path().parent_path());
  // A FIFO would block an ordinary open until a writer appeared, so the read must fail on the file
  // type instead.
  ASSERT_EQ(::mkfifo(home.config_path().c_str(), 0600), 0);
  auto servers = read_servers();
  ASSERT_FALSE(servers);
  EXPECT_EQ(format_updater_error(servers.error()), "IO错误: not a regular file");

  fs::remove(home.config_path());
  fs::create_directory(home.config_path());
  servers = read_servers();
  ASSERT_FALSE(servers);
  // The directory case carries the operating system's own text and error number.
  EXPECT_EQ(format_updater_error(servers.error()), "IO错误: Is a directory (os error 21)");
}

TEST(McpFileWrite, WritesTheSortedPrettyFormPrivatelyAndKeepsOtherKeys) {
  McpHome home;
  home.write_config(R"({"other": 1, "mcpServers": {"b": {}, "a": {"command": "x", "env": {"Z": "", "A": "中文"}}}})");
  // Starting from 0644 means the 0600 checked below shows that the write sets the mode itself.
  fs::permissions(home.config_path(), fs::perms(0644));
  auto servers = read_servers();
  ASSERT_TRUE(servers);
  ASSERT_TRUE(write_servers(*servers));
  // Keys come out sorted at every depth, with env's A before Z and mcpServers before other, and
  // the unrelated other key survives.
  EXPECT_EQ(home.config(), "{\n"
                           "  \"mcpServers\": {\n"
                           "    \"a\": {\n"
                           "      \"command\": \"x\",\n"
                           "      \"env\": {\n"
                           "        \"A\": \"中文\",\n"
                           "        \"Z\": \"\"\n"
                           "      }\n"
                           "    },\n"
                           "    \"b\": {}\n"
                           "  },\n"
                           "  \"other\": 1\n"
                           "}");
  EXPECT_EQ(McpHome::mode_of(home.config_path()), 0600u);
  // The temporary file used for the write is gone after success.
  EXPECT_FALSE(fs::exists(temporary_path_for(home.config_path())));
}

TEST(McpFileWrite, ReplacesWhatIsNotAnObject) {
  // A top-level array is replaced by an object. A non-object mcpServers is replaced, while sibling
  // keys such as keep stay.
  const std::pair<const char*, const char*> cases[] = {
      {"[]", "{\n  \"mcpServers\": {\n    \"n\": {}\n  }\n}"},
      {R"({"mcpServers": [1], "keep": true})", "{\n  \"keep\": true,\n  \"mcpServers\": {\n    \"n\": {}\n  }\n}"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    McpHome home;
    home.write_config(before);
    ASSERT_TRUE(write_servers(ServerMap{{"n", nlohmann::json::object()}}));
    EXPECT_EQ(home.config(), after);
  }
}

TEST(McpFileWrite, NeverOverwritesAFileThatIsNotJson) {
  McpHome home;
  const std::string broken = "{\"mcpServers\": {\"a\": {}},";
  home.write_config(broken);
  auto written = write_servers(ServerMap{{"n", nlohmann::json::object()}});
  ASSERT_FALSE(written);
  // The text ends with a comma as its 25th character, so parsing reaches end of input at column
  // 25.
  EXPECT_EQ(format_updater_error(written.error()),
            "其他错误: zyq-mcp.json 解析失败: EOF while parsing a value at line 1 column 25");
  // Nothing is written: the broken file keeps its bytes and no temporary file remains.
  EXPECT_EQ(home.config(), broken);
  EXPECT_FALSE(fs::exists(temporary_path_for(home.config_path())));
}

TEST(McpFilePath, FollowsTheEnvironmentVariable) {
  McpHome home;
  const fs::path fallback = home.config_path();
  struct Case {
    const char* name;
    std::string value;
    fs::path expected;
  };
  // Values made only of blanks, including a non-ASCII blank, and values that are not UTF-8 fall
  // back to the default path. Any other value is used as given, surrounding blanks and all.
  const Case cases[] = {
      {"blanks only", " \t\u3000", fallback},
      {"not UTF-8", "/tmp/\xFF.json", fallback},
      {"blanks around are kept", " servers.json ", fs::path(" servers.json ")},
      {"absolute", (home.home().root() / "elsewhere.json").string(), home.home().root() / "elsewhere.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv variable("ZYQ_MCP_PATH", c.value);
    auto path = mcp_config_path();
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, c.expected);
  }
}

TEST(McpFilePath, WritesATargetWithoutExtensionThroughItsOwnTemporaryName) {
  McpHome home;
  // The target's extension gives way to .json.tmp, so a .yaml target and a target with no
  // extension both get a .json.tmp neighbour.
  EXPECT_EQ(temporary_path_for("/x/zyq-mcp.json"), fs::path("/x/zyq-mcp.json.tmp"));
  EXPECT_EQ(temporary_path_for("/x/servers.yaml"), fs::path("/x/servers.json.tmp"));
  const fs::path target = home.home().root() / "nested" / "servers";
  test::ScopedEnv variable("ZYQ_MCP_PATH", target.string());
  // A leftover of an earlier failed write is replaced, not followed.
  fs::create_directories(target.parent_path());
  // A symlink sits at the temporary name and points outside. The write must replace it rather than
  // write through it, so the outside path never appears.
  fs::create_symlink(home.home().root() / "outside", temporary_path_for(target));
  ASSERT_TRUE(write_servers(ServerMap{}));
  EXPECT_EQ(McpHome::read(target), "{\n  \"mcpServers\": {}\n}");
  EXPECT_FALSE(fs::exists(home.home().root() / "outside"));
  // symlink_status also sees a dangling link, so this proves the temporary entry itself is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(temporary_path_for(target))));
}

TEST(McpDisabledList, ReadsStrictlyAndCreatesItsFolder) {
  struct Case {
    const char* file;
    std::string servers_or_error;
  };
  const Case cases[] = {
      {R"({"x": {"command": "c"}, "y": 1})", R"({"x":{"command":"c"},"y":1})"},
      {"[1]", "其他错误: mcp-disabled.json 解析失败: invalid type: sequence, expected a map at line 1 column 0"},
      {"\"text\"", "其他错误: mcp-disabled.json 解析失败: invalid type: string \"text\", expected a map at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    McpHome home;
    home.write_disabled(c.file);
    auto lock = lock_mcp_files(LockFolder::IfPresent);
    ASSERT_TRUE(lock);
    auto servers = read_mcp_disabled(*lock);
    EXPECT_EQ(servers ? servers_text(*servers) : format_updater_error(servers.error()), c.servers_or_error);
    // The lenient read succeeds on all of these, and where the strict read failed it returns an
    // empty map.
    auto lenient = read_mcp_disabled_leniently(*lock);
    ASSERT_TRUE(lenient);
    if (!servers) {
      EXPECT_TRUE(lenient->empty());
    }
  }

  McpHome home;
  auto lock = lock_mcp_files(LockFolder::IfPresent);
  ASSERT_TRUE(lock);
  auto missing = read_mcp_disabled(*lock);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // Writing under an IfPresent lock still creates the list's folder and leaves a 0600 file holding
  // {}.
  ASSERT_TRUE(write_mcp_disabled(*lock, ServerMap{}));
  EXPECT_EQ(home.disabled(), "{}");
  EXPECT_EQ(McpHome::mode_of(home.disabled_path()), 0600u);
}

TEST(McpFilesLock, ReadersCreateNoFolderAndWritersWaitForEachOther) {
  McpHome home;
  {
    auto lock = lock_mcp_files(LockFolder::IfPresent);
    ASSERT_TRUE(lock);
  }
  // Taking a reading lock left no config folder behind.
  EXPECT_FALSE(fs::exists(home.config_path().parent_path()));

  auto first = lock_mcp_files(LockFolder::Create);
  ASSERT_TRUE(first);
  const auto start = std::chrono::steady_clock::now();
  // The thread holds the first lock for 300 ms. Moving the lock into release ends it when the
  // lambda returns.
  std::thread holder([lock = std::move(*first)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto release = std::move(lock);
  });
  auto second = lock_mcp_files(LockFolder::Create);
  const auto waited = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_TRUE(second);
  // Checking for 250 ms rather than 300 leaves room for timer slack while still proving that the
  // second lock waited.
  EXPECT_GE(waited, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace zyq::mcp
