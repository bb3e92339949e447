/*
 * Tests mcp_list and mcp_toggle against a temporary home that McpHome sets up, writes and reads
 * back. That home holds the product file zyq-mcp.json and the switched-off list. The helpers
 * listing() and toggle() turn each result, or its formatted error, into one string, so a single
 * expectation covers both outcomes. The listing tests check the JSON summary and its fallbacks,
 * and they check that reading creates neither folders nor a lock file. The toggle tests check that
 * a switch moves one entry between the files unchanged and that a refusal writes nothing. They
 * also check that writes go through symlinks and that a failed or killed switch still leaves the
 * server in at least one file.
 */
#include "mcp/mcp_listing.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mcp/mcp_files.h"
#include "mcp/mcp_home.h"

namespace zyq::mcp {
namespace {

namespace fs = std::filesystem;
using mcp_test::McpHome;

// Yields the listing's JSON text on success and the formatted error otherwise, so tests compare
// the whole outcome as one string.
std::string listing() {
  auto result = mcp_list();
  return result ? mcp_list_result_to_json(*result) : format_updater_error(result.error());
}

// Success collapses to the word "ok", so an expectation can name either "ok" or the exact error
// text.
std::string toggle(std::string_view id, McpSwitch to) {
  auto result = mcp_toggle(id, to);
  return result ? "ok" : format_updater_error(result.error());
}

// An absent file parses to a null json value, which equals no object, so a missing file shows up
// in equality checks.
nlohmann::json parsed(const std::optional<std::string>& text) {
  return text ? nlohmann::json::parse(*text) : nlohmann::json();
}

// Sorted, so the result does not depend on directory iteration order and compares with a fixed
// vector.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

TEST(McpList, EmptyWhenNeitherFileExists) {
  McpHome home;
  EXPECT_EQ(listing(), R"({"enabled":[],"disabled":[],"configExists":false})");
  // Listing with no files must not create the product file's folder either.
  EXPECT_FALSE(fs::exists(home.config_path().parent_path()));
}

TEST(McpList, SummarisesEveryFormOfEntry) {
  McpHome home;
  home.write_config(R"({
    "other": true,
    "mcpServers": {
      "sse": {"transport": "sse", "url": "http://127.0.0.1:1/sse"},
      "bare": {},
      "caps": {"transport": "Streamable-HTTP", "url": "u"},
      "http": {"transport": "streamable-http", "url": "http://127.0.0.1:1/mcp", "command": "c", "name": "网页",
               "description": "d"},
      "args": {"command": "npx", "args": ["-y", 7, "pkg"], "name": 5, "description": ["x"]},
      "blank": {"command": "c", "args": [1], "env": {"B": "", "A": " \t"}},
      "plain": {"command": "c", "env": {"K": " v "}},
      "number": {"command": "c", "env": {"N": 1}},
      "scalar": 3
    }})");
  // The switched-off list is a flat object mapping each id to its entry, with no mcpServers
  // wrapper.
  home.write_disabled(R"({"off": {"command": "c", "args": [], "env": {"K": "value"}}})");
  // Traced from the input above: entries come sorted by id. A transport other than exactly
  // "streamable-http", such as "sse" or "Streamable-HTTP", lists as stdio. Non-string args are
  // dropped, so ["-y",7,"pkg"] gives ["-y","pkg"]. A non-string name or description falls back to
  // the id and to "". Env keys are sorted, so B and A list as A, B. hasPlainValue is true only for
  // "plain", whose " v " is non-blank text; it stays false for empty, whitespace-only or numeric
  // values. A scalar entry such as 3 still lists.
  EXPECT_EQ(listing(),
            R"({"enabled":[)"
            R"({"serverId":"args","name":"args","transport":"stdio","command":"npx","args":["-y","pkg"],"envKeys":[],"description":"","hasPlainValue":false},)"
            R"({"serverId":"bare","name":"bare","transport":"stdio","envKeys":[],"description":"","hasPlainValue":false},)"
            R"({"serverId":"blank","name":"blank","transport":"stdio","command":"c","args":[],"envKeys":[{"key":"A","hasSecret":false},{"key":"B","hasSecret":false}],"description":"","hasPlainValue":false},)"
            R"({"serverId":"caps","name":"caps","transport":"stdio","url":"u","envKeys":[],"description":"","hasPlainValue":false},)"
            R"({"serverId":"http","name":"网页","transport":"streamable-http","command":"c","url":"http://127.0.0.1:1/mcp","envKeys":[],"description":"d","hasPlainValue":false},)"
            R"({"serverId":"number","name":"number","transport":"stdio","command":"c","envKeys":[{"key":"N","hasSecret":false}],"description":"","hasPlainValue":false},)"
            R"({"serverId":"plain","name":"plain","transport":"stdio","command":"c","envKeys":[{"key":"K","hasSecret":false}],"description":"","hasPlainValue":true},)"
            R"({"serverId":"scalar","name":"scalar","transport":"stdio","envKeys":[],"description":"","hasPlainValue":false},)"
            R"({"serverId":"sse","name":"sse","transport":"stdio","url":"http://127.0.0.1:1/sse","envKeys":[],"description":"","hasPlainValue":false}],)"
            R"("disabled":[)"
            R"({"serverId":"off","name":"off","transport":"stdio","command":"c","args":[],"envKeys":[{"key":"K","hasSecret":false}],"description":"","hasPlainValue":false}],)"
            R"("configExists":true})");
}

// Reading leaves nothing behind, not even the lock file; once a writer has
// made it, readers take their turn on it.
TEST(McpList, CreatesNoLockFile) {
  McpHome home;
  home.write_config(R"({"mcpServers": {"a": {"command": "c"}}})");
  EXPECT_NE(listing().find(R"("serverId":"a")"), std::string::npos);
  EXPECT_EQ(names_in(home.config_path().parent_path()), std::vector<std::string>{"zyq-mcp.json"});

  ASSERT_EQ(toggle("a", McpSwitch::Off), "ok");
  // The switch wrote mcp-disabled.json, yet it does not appear here, so the switched-off list
  // lives outside the product's folder; the lock file stays after the writer is done.
  EXPECT_EQ(names_in(home.config_path().parent_path()),
            (std::vector<std::string>{"zyq-mcp.json", "zyq-mcp.json.lock"}));
  EXPECT_NE(listing().find(R"("disabled":[{"serverId":"a")"), std::string::npos) << listing();
}

TEST(McpList, ABrokenSwitchedOffListListsNoneButBlocksSwitching) {
  McpHome home;
  home.write_config(R"({"mcpServers": {"a": {}}})");
  home.write_disabled("{oops");
  EXPECT_EQ(listing(),
            R"({"enabled":[{"serverId":"a","name":"a","transport":"stdio","envKeys":[],"description":"","hasPlainValue":false}],"disabled":[],"configExists":true})");
  // The refusal names the file and carries the JSON parser's message with line and column. Both
  // directions are refused, even switching on a server that sits only in the product file.
  const std::string parse_error = "其他错误: mcp-disabled.json 解析失败: key must be a string at line 1 column 2";
  EXPECT_EQ(toggle("a", McpSwitch::Off), parse_error);
  EXPECT_EQ(toggle("a", McpSwitch::On), parse_error);
  // The broken text is kept byte for byte; the refused switch did not rewrite it.
  EXPECT_EQ(home.disabled(), "{oops");
}

TEST(McpList, ABrokenProductFileIsTheError) {
  McpHome home;
  home.write_config("{");
  // Unlike a broken switched-off list, a broken product file fails the whole listing.
  EXPECT_EQ(listing(), "其他错误: zyq-mcp.json 解析失败: EOF while parsing an object at line 1 column 1");
}

TEST(McpToggle, RoundTripKeepsEveryKeyAndTheFileAsItWas) {
  McpHome home;
  home.write_config(R"({"zeta": {"k": [1, 2]}, "mcpServers": {
    "fs": {"command": "npx", "args": ["a", 1], "env": {"TOKEN": "t"}, "headers": {"X": "y"}, "name": "Files"},
    "web": {"transport": "streamable-http", "url": "http://127.0.0.1:1/mcp"}}})");
  // Kept so the round trip can be checked against the parsed content, including the unrelated
  // top-level "zeta" key.
  const nlohmann::json original = parsed(home.config());

  // The id is trimmed, so " fs\t" switches fs.
  ASSERT_EQ(toggle(" fs\t", McpSwitch::Off), "ok");
  // The entry moves verbatim, including keys the listing ignores, such as headers, and the
  // non-string arg 1.
  EXPECT_EQ(parsed(home.disabled()), nlohmann::json::parse(R"({"fs": {"command": "npx", "args": ["a", 1],
      "env": {"TOKEN": "t"}, "headers": {"X": "y"}, "name": "Files"}})"));
  nlohmann::json without = original;
  without["mcpServers"].erase("fs");
  EXPECT_EQ(parsed(home.config()), without);
  // The switched-off list is written with mode 0600, read and write for the owner only.
  EXPECT_EQ(McpHome::mode_of(home.disabled_path()), 0600u);

  ASSERT_EQ(toggle("fs", McpSwitch::On), "ok");
  EXPECT_EQ(parsed(home.config()), original);
  // Once emptied, the list stays as the file "{}"; it is not removed.
  EXPECT_EQ(home.disabled(), "{}");
}

// An interrupted switch leaves an equal copy in both files: it is one server,
// and switching either way goes on from there.
TEST(McpToggle, AnEqualCopyInTheOtherFileIsTheSameServer) {
  McpHome home;
  home.write_config(R"({"mcpServers": {"a": {"command": "c", "n": 1.5}}})");
  // The keys are in another order, yet this still counts as an equal copy, because comparison is
  // on parsed JSON.
  home.write_disabled(R"({"a": {"n": 1.5, "command": "c"}})");
  // Switching on with an equal copy in both files drops the parked copy and keeps the product
  // file's entry as it stands.
  ASSERT_EQ(toggle("a", McpSwitch::On), "ok");
  EXPECT_EQ(parsed(home.config()), nlohmann::json::parse(R"({"mcpServers": {"a": {"command": "c", "n": 1.5}}})"));
  EXPECT_EQ(home.disabled(), "{}");

  // The same situation the other way: switching off removes the entry from the product file and
  // keeps exactly one copy in the list.
  home.write_disabled(R"({"a": {"command": "c", "n": 1.5}})");
  ASSERT_EQ(toggle("a", McpSwitch::Off), "ok");
  EXPECT_EQ(parsed(home.config()), nlohmann::json::parse(R"({"mcpServers": {}})"));
  EXPECT_EQ(parsed(home.disabled()), nlohmann::json::parse(R"({"a": {"command": "c", "n": 1.5}})"));
}

TEST(McpToggle, RefusesWithoutWritingAnything) {
  struct Case {
    const char* name;
    std::string id;
    McpSwitch to;
    std::string error;
    // The files before the switch (none: no file); the refusal leaves them
    // byte for byte.
    std::optional<std::string> config;
    std::optional<std::string> disabled;
  };
  // The user's own server, switched off, and one of the same id that a
  // bundle brought afterwards.
  const std::string users = R"({"fs": {"command": "npx", "args": ["-y", "my-fs", "/home/u"], "env": {"ROOT": "/home/u"}}})";
  // Its irregular layout and trailing key mean any rewrite, even of equal content, would fail the
  // byte-for-byte checks below.
  const std::string bundles = "{\n  \"mcpServers\": {\"fs\": {\"command\": \"bundle-fs\", \"env\": {}}},\n  \"z\": 1}";
  // Shared start of the refusal for an id whose copies in the two files differ.
  const std::string same_id = "服务 fs 在 zyq-mcp.json 和 mcp-disabled.json 中各有一份且内容不同，";
  const std::string parked = R"({"fs": {"command": "c"}})";
  const Case cases[] = {
      {"blank id", " \u3000", McpSwitch::Off, "其他错误: server_id 不能为空"},
      {"not switched off", " x ", McpSwitch::On, "其他错误: 暂存区中没有 x（可能已启用）"},
      {"not switched on", "x", McpSwitch::Off, "其他错误: 服务不存在: x"},
      {"on: another entry of the id is switched on", "fs", McpSwitch::On,
       "其他错误: " + same_id + "未启用（请先手动删除不需要的一份）", bundles, users},
      {"off: another entry of the id is switched off", " fs", McpSwitch::Off,
       "其他错误: " + same_id + "未禁用（请先手动删除不需要的一份）", bundles, users},
      {"on: an entry differing only in a number's form", "fs", McpSwitch::On,
       "其他错误: " + same_id + "未启用（请先手动删除不需要的一份）", R"({"mcpServers": {"fs": {"n": 1.0}}})",
       R"({"fs": {"n": 1}})"},
      {"on: top level is an array", "fs", McpSwitch::On, "其他错误: zyq-mcp.json 顶层不是对象，未启用",
       R"([{"mcpServers": {"a": {}}}])", parked},
      {"on: top level is a text", "fs", McpSwitch::On, "其他错误: zyq-mcp.json 顶层不是对象，未启用",
       R"("mine")", parked},
      {"on: servers are an array", "fs", McpSwitch::On, "其他错误: zyq-mcp.json 的 mcpServers 不是对象，未启用",
       R"({"mcpServers": [{"command": "a"}], "keep": true})", parked},
      {"on: servers are a text", "fs", McpSwitch::On, "其他错误: zyq-mcp.json 的 mcpServers 不是对象，未启用",
       R"({"mcpServers": "a"})", parked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      McpHome home;
      if (c.config) home.write_config(*c.config);
      if (c.disabled) home.write_disabled(*c.disabled);
      EXPECT_EQ(toggle(c.id, c.to), c.error);
      // config() is nullopt when no file exists, so a file that was absent must still be absent.
      EXPECT_EQ(home.config(), c.config);
      EXPECT_EQ(home.disabled(), c.disabled);
      if (!c.config) {
        EXPECT_FALSE(fs::exists(home.config_path().parent_path()));
      }
      if (!c.disabled) {
        EXPECT_FALSE(fs::exists(home.disabled_path().parent_path()));
      }

      // Nor once a writer has made the lock file, so the switch is worked
      // out under the lock.
      ASSERT_TRUE(lock_mcp_files(LockFolder::Create));
      EXPECT_EQ(toggle(c.id, c.to), c.error);
      EXPECT_EQ(home.config(), c.config);
      EXPECT_EQ(home.disabled(), c.disabled);
    }
    // The extra check below needs a row whose product file was absent, so that it can write an
    // empty one itself.
    if (c.config) continue;

    // With the product's folder there, not even the lock file is left.
    McpHome home;
    // An empty server map: each remaining row's refusal reads the same as with no file at all.
    home.write_config(R"({"mcpServers": {}})");
    EXPECT_EQ(toggle(c.id, c.to), c.error);
    EXPECT_EQ(names_in(home.config_path().parent_path()), std::vector<std::string>{"zyq-mcp.json"});
    // The switched-off list's folder is not created either.
    EXPECT_FALSE(fs::exists(home.disabled_path().parent_path()));
  }
}

// Both files kept with the user's dotfiles, as links: a switch replaces the
// files the links lead to, each through a temporary file beside it, and the
// links stay.
TEST(McpToggle, WritesThroughLinksAndKeepsThem) {
  McpHome home;
  const fs::path dotfiles = home.home().root() / "dotfiles";
  const fs::path config = dotfiles / "zyq" / "mcp.json";
  const fs::path disabled = dotfiles / "off.json";
  McpHome::write(config, R"({"mcpServers": {"a": {"command": "c"}}, "other": 1})");
  McpHome::write(disabled, "{}");
  fs::create_directories(home.config_path().parent_path());
  fs::create_directories(home.disabled_path().parent_path());
  fs::create_symlink(config, home.config_path());
  // The second link is relative to its own folder, so its target has to be resolved from the
  // link's location.
  fs::create_symlink(fs::relative(disabled, home.disabled_path().parent_path()), home.disabled_path());
  // The temporary files belong beside the targets: a folder in the way
  // beside the links changes nothing.
  fs::create_directories(temporary_path_for(home.config_path()));
  fs::create_directories(temporary_path_for(home.disabled_path()));

  ASSERT_EQ(toggle("a", McpSwitch::Off), "ok");
  EXPECT_TRUE(fs::is_symlink(home.config_path()));
  EXPECT_TRUE(fs::is_symlink(home.disabled_path()));
  // The target is rewritten with two-space indentation, and the emptied mcpServers stays as an
  // empty object.
  EXPECT_EQ(McpHome::read(config), "{\n  \"mcpServers\": {},\n  \"other\": 1\n}");
  EXPECT_EQ(McpHome::read(disabled), "{\n  \"a\": {\n    \"command\": \"c\"\n  }\n}");
  EXPECT_EQ(McpHome::mode_of(config), 0600u);
  EXPECT_EQ(McpHome::mode_of(disabled), 0600u);
  // No temporary file is left beside the target.
  EXPECT_EQ(names_in(config.parent_path()), std::vector<std::string>{"mcp.json"});

  ASSERT_EQ(toggle("a", McpSwitch::On), "ok");
  EXPECT_TRUE(fs::is_symlink(home.config_path()));
  EXPECT_TRUE(fs::is_symlink(home.disabled_path()));
  EXPECT_EQ(McpHome::read(config), "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"c\"\n    }\n  },\n  \"other\": 1\n}");
  EXPECT_EQ(McpHome::read(disabled), "{}");
  // Only the two original entries remain in the dotfiles folder.
  EXPECT_EQ(names_in(dotfiles), (std::vector<std::string>{"off.json", "zyq"}));
}

// A write that fails between the two files leaves the server in both, never
// in neither: switching off writes the list first, switching on the
// product's file first.
TEST(McpToggle, AFailedSecondWriteLeavesTheServerInBothFiles) {
  McpHome home;
  home.write_config(R"({"mcpServers": {"a": {"command": "c"}}})");
  // A non-empty folder at the product file's temporary path makes the product file's replacement
  // fail, after the list has already been written.
  fs::create_directories(temporary_path_for(home.config_path()) / "blocker");
  // rfind with position 0 returns 0 only when the error text starts with the IO error prefix.
  EXPECT_EQ(toggle("a", McpSwitch::Off).rfind("IO错误: ", 0), 0u);
  EXPECT_TRUE(parsed(home.config())["mcpServers"].contains("a"));
  EXPECT_TRUE(parsed(home.disabled()).contains("a"));
  // With the blocker gone, the next Off finishes from the state where the server is in both files.
  fs::remove_all(temporary_path_for(home.config_path()));

  ASSERT_EQ(toggle("a", McpSwitch::Off), "ok");
  // Now the list's temporary path is blocked, so On writes the product file and then fails on the
  // list.
  fs::create_directories(temporary_path_for(home.disabled_path()) / "blocker");
  EXPECT_EQ(toggle("a", McpSwitch::On).rfind("IO错误: ", 0), 0u);
  EXPECT_TRUE(parsed(home.config())["mcpServers"].contains("a"));
  EXPECT_TRUE(parsed(home.disabled()).contains("a"));
}

// The program killed at any moment of switching: each file is whole and
// valid, and the server stands in at least one of them.
TEST(McpToggle, AKillAtAnyMomentNeverLosesTheServer) {
  McpHome home;
  home.write_config(R"({"mcpServers": {"a": {"command": "c", "env": {"K": "v"}}}})");
  // A fixed seed makes the kill moments the same on every run.
  std::mt19937 random(12345);
  // A switch takes some milliseconds, most of them in flushing files to the
  // disk; the kills spread over several switches.
  std::uniform_int_distribution<int> delay_us(0, 60000);
  for (int round = 0; round < 30; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child switches back and forth until it is killed. A failed switch exits with 3, so
    // WIFSIGNALED separates a real failure from the kill.
    if (child == 0) {
      for (;;) {
        // Whichever file holds the server, move it to the other.
        const bool on = parsed(McpHome::read(home.config_path()))["mcpServers"].contains("a");
        // ::_exit leaves the forked copy without running gtest's or static destructors.
        if (!mcp_toggle("a", on ? McpSwitch::Off : McpSwitch::On)) ::_exit(3);
      }
    }
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the switching child failed on its own in round " << round;

    const nlohmann::json config = parsed(home.config());
    // If the first switch was killed before the list existed, there is no list yet; it is read as
    // empty.
    const nlohmann::json disabled = parsed(home.disabled().value_or("{}"));
    const bool on = config["mcpServers"].contains("a");
    const bool off = disabled.contains("a");
    ASSERT_TRUE(on || off) << "lost in round " << round;
    // Recover as a user would: switch on whatever is left switched off.
    if (off) {
      ASSERT_EQ(toggle("a", McpSwitch::On), "ok");
    }
  }
}

}  // namespace
}  // namespace zyq::mcp
