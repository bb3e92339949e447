// Secret values against a real Secret Service: gnome-keyring on a private
// session bus, started by with_keyring.sh for each test.
#include "mcp/mcp_secrets.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>

#include "support/log_capture.h"
#include "mcp/mcp_home.h"
#include "mcp/mcp_listing.h"

namespace zyq::mcp {
namespace {

using mcp_test::McpHome;
using mcp_test::SessionBus;
using namespace std::chrono_literals;

// A call to the session bus that the test itself needs; fails the test on error.
GVariant* call_bus(const char* destination, const char* path, const char* interface, const char* method,
                   GVariant* parameters) {
  // g_bus_get_sync hands back a reference to the shared session bus connection, so each call
  // releases it with g_object_unref once the method call is done, whether the call worked or not.
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return nullptr;
  }
  // The call waits up to 5000 ms. A failure only marks the test failed through ADD_FAILURE and
  // returns nullptr, so every caller has to check the reply before using it.
  GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  return reply;
}

// Locks the default collection through its alias path, so the next reads and writes by the code
// under test find a locked store. The reply carries nothing the test needs, so it is only
// released.
void lock_default_collection() {
  const char* collections[] = {"/org/freedesktop/secrets/aliases/default"};
  GVariant* reply = call_bus("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                             "Lock", g_variant_new("(@ao)", g_variant_new_objv(collections, 1)));
  if (reply != nullptr) g_variant_unref(reply);
}

// Asks the bus daemon which process owns the Secret Service's well-known name, so the test can
// stop and resume that exact process. A failed bus call gives -1, which the caller's ASSERT_GT
// rejects.
pid_t keyring_daemon_pid() {
  GVariant* reply = call_bus("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"));
  if (reply == nullptr) return -1;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return static_cast<pid_t>(pid);
}

std::string error_text(const UpdaterError& error) { return format_updater_error(error); }

// Searches enabled servers before disabled ones and returns the env keys of the first matching id.
// An unknown id gives an empty list, which then shows up as a mismatch in the EXPECT_EQ rather
// than a crash.
std::vector<McpEnvKeyInfo> keys_of(const McpListResult& result, std::string_view id) {
  for (const auto& server : result.enabled) {
    if (server.server_id == id) return server.env_keys;
  }
  for (const auto& server : result.disabled) {
    if (server.server_id == id) return server.env_keys;
  }
  return {};
}

// A missing config file is parsed as the text "null", so comparisons against it fail as ordinary
// mismatches.
nlohmann::json config_of(const McpHome& home) { return nlohmann::json::parse(home.config().value_or("null")); }

class McpSecretsTest : public ::testing::Test {
 protected:
  McpHome home_{SessionBus::Inherited};
};

TEST_F(McpSecretsTest, StoredValuesAreListedAndAppliedIntoExistingKeysOnly) {
  home_.write_config(R"({"top": 1, "mcpServers": {
    "fs": {"command": "c", "env": {"API_KEY": "", "OTHER": "old", "EMPTY": "keep"}, "x": [1]},
    "web": {"transport": "streamable-http", "url": "u", "env": {"TOKEN": "plain"}},
    "noenv": {"command": "c"}}})");
  home_.write_disabled(R"({"off": {"command": "c", "env": {"K": ""}}})");

  // The id and key are trimmed (" fs " and " API_KEY\t" reach fs/API_KEY), but the value keeps its
  // spaces, as the applied file below shows.
  ASSERT_TRUE(mcp_save_env(" fs ", " API_KEY\t", "  spaced secret  "));
  ASSERT_TRUE(mcp_save_env("fs", "OTHER", "first"));
  ASSERT_TRUE(mcp_save_env("fs", "OTHER", "second"));
  ASSERT_TRUE(mcp_save_env("fs", "EMPTY", ""));
  // Saves whose key or server has no place to land still succeed. NOT_IN_ENV is never added to the
  // file, and noenv gets no env object.
  ASSERT_TRUE(mcp_save_env("fs", "NOT_IN_ENV", "v"));
  ASSERT_TRUE(mcp_save_env("web", "TOKEN", "tok"));
  ASSERT_TRUE(mcp_save_env("noenv", "K", "v"));
  ASSERT_TRUE(mcp_save_env("off", "K", "v"));

  auto listed = mcp_list();
  ASSERT_TRUE(listed);
  // Keys are listed sorted by name, not in file order (API_KEY, EMPTY, OTHER versus API_KEY,
  // OTHER, EMPTY). The value saved as empty counts as not stored, and so does the disabled
  // server's value.
  EXPECT_EQ(keys_of(*listed, "fs"),
            (std::vector<McpEnvKeyInfo>{{"API_KEY", true}, {"EMPTY", false}, {"OTHER", true}}));
  EXPECT_EQ(keys_of(*listed, "off"), (std::vector<McpEnvKeyInfo>{{"K", false}}));

  // A second apply gives the same count and the same file, so the count is the number of values
  // written rather than values changed. Here that is 3: API_KEY, OTHER and TOKEN.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto applied = mcp_apply_config();
    ASSERT_TRUE(applied) << error_text(applied.error());
    EXPECT_EQ(*applied, 3u);
    EXPECT_EQ(config_of(home_), nlohmann::json::parse(R"({"top": 1, "mcpServers": {
      "fs": {"command": "c", "env": {"API_KEY": "  spaced secret  ", "OTHER": "second", "EMPTY": "keep"}, "x": [1]},
      "web": {"transport": "streamable-http", "url": "u", "env": {"TOKEN": "tok"}},
      "noenv": {"command": "c"}}})"));
  }
  // The disabled servers' file stays byte for byte as written: no value is applied there.
  EXPECT_EQ(home_.disabled(), R"({"off": {"command": "c", "env": {"K": ""}}})");

  // A switched-off server gets its value once it is switched on again.
  ASSERT_TRUE(mcp_toggle("off", McpSwitch::On));
  auto applied = mcp_apply_config();
  ASSERT_TRUE(applied);
  // The count rises from 3 to 4 because the re-enabled server's K now receives its stored value.
  EXPECT_EQ(*applied, 4u);
  EXPECT_EQ(config_of(home_)["mcpServers"]["off"]["env"]["K"], "v");
}

TEST_F(McpSecretsTest, IdsAndKeysHoldingASlashNeverMeet) {
  // Joining id and key with a slash would turn both "a/b"+"c" and "a"+"b/c" into "a/b/c". The test
  // proves the two are stored apart.
  home_.write_config(R"({"mcpServers": {"a/b": {"env": {"c": ""}}, "a": {"env": {"b/c": ""}}}})");
  ASSERT_TRUE(mcp_save_env("a/b", "c", "one"));
  auto listed = mcp_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(keys_of(*listed, "a/b"), (std::vector<McpEnvKeyInfo>{{"c", true}}));
  EXPECT_EQ(keys_of(*listed, "a"), (std::vector<McpEnvKeyInfo>{{"b/c", false}}));

  ASSERT_TRUE(mcp_save_env("a", "b/c", "two"));
  auto applied = mcp_apply_config();
  ASSERT_TRUE(applied);
  EXPECT_EQ(*applied, 2u);
  EXPECT_EQ(config_of(home_)["mcpServers"]["a/b"]["env"]["c"], "one");
  EXPECT_EQ(config_of(home_)["mcpServers"]["a"]["env"]["b/c"], "two");
}

// With no config file, apply reports 0 and creates none. With a file but nothing stored, the text
// stays exactly as written and is not reformatted.
TEST_F(McpSecretsTest, NothingToApplyWritesNothing) {
  auto missing = mcp_apply_config();
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, 0u);
  EXPECT_FALSE(home_.config());

  const std::string text = R"({"mcpServers": {"fs": {"env": {"K": ""}}}})";
  home_.write_config(text);
  auto unstored = mcp_apply_config();
  ASSERT_TRUE(unstored);
  EXPECT_EQ(*unstored, 0u);
  EXPECT_EQ(home_.config(), text);
}

// Names that are empty after trimming are refused for both the id and the key, with one message
// for either case.
TEST_F(McpSecretsTest, BlankNamesAreRefused) {
  for (const auto& [id, key] : {std::pair{" ", "K"}, std::pair{"fs", "\t"}}) {
    auto saved = mcp_save_env(id, key, "v");
    ASSERT_FALSE(saved);
    EXPECT_EQ(error_text(saved.error()), "其他错误: server_id / key 不能为空");
  }
}

// Against a locked store, save and apply fail with the same message, while list still works and
// shows K as not stored. The file stays untouched.
TEST_F(McpSecretsTest, ALockedStoreIsAnErrorNeverAWait) {
  home_.write_config(R"({"mcpServers": {"fs": {"env": {"K": ""}}}})");
  ASSERT_TRUE(mcp_save_env("fs", "K", "v"));
  lock_default_collection();

  const auto start = std::chrono::steady_clock::now();
  auto saved = mcp_save_env("fs", "K", "w");
  ASSERT_FALSE(saved);
  EXPECT_EQ(error_text(saved.error()), "其他错误: 凭据库不可用: the default collection of the Secret Service is locked");
  auto applied = mcp_apply_config();
  ASSERT_FALSE(applied);
  EXPECT_EQ(error_text(applied.error()), error_text(saved.error()));
  auto listed = mcp_list();
  ASSERT_TRUE(listed);
  EXPECT_EQ(keys_of(*listed, "fs"), (std::vector<McpEnvKeyInfo>{{"K", false}}));
  // The 2 s bound covers all three calls together, so none of them may wait on the store to be
  // unlocked.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(home_.config(), R"({"mcpServers": {"fs": {"env": {"K": ""}}}})");
}

// One time limit covers the whole command, however many keys it asks for.
TEST_F(McpSecretsTest, AStoreThatStopsAnsweringCostsOneTimeLimit) {
  // Five keys make a per-key limit visible: 5 × 400 ms would be 2 s, well past the 1500 ms bound
  // checked below. Only A is stored first, so the store holds an entry.
  home_.write_config(R"({"mcpServers": {"fs": {"env": {"A": "", "B": "", "C": "", "D": "", "E": ""}}}})");
  ASSERT_TRUE(mcp_save_env("fs", "A", "v"));
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  // SIGSTOP keeps the daemon's bus name registered but stops every reply, so each call can only
  // end by its own time limit.
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);

  auto timed = [](auto&& command) {
    const auto start = std::chrono::steady_clock::now();
    command();
    return std::chrono::steady_clock::now() - start;
  };
  // The results live in optionals so the lambdas can fill them while timed measures each call.
  std::optional<Result<void>> saved;
  std::optional<Result<McpListResult>> listed;
  std::optional<Result<std::uint64_t>> applied;
  const auto save_time = timed([&] { saved = mcp_save_env("fs", "B", "w", 400ms); });
  const auto list_time = timed([&] { listed = mcp_list(400ms); });
  const auto apply_time = timed([&] { applied = mcp_apply_config(400ms); });
  ::kill(daemon, SIGCONT);

  ASSERT_FALSE(*saved);
  EXPECT_EQ(error_text(saved->error()), "其他错误: 凭据库不可用: the Secret Service did not answer in time");
  ASSERT_TRUE(*listed);
  // Listing still reports all five keys of fs even though the store never answers.
  EXPECT_EQ(keys_of(**listed, "fs").size(), 5u);
  ASSERT_FALSE(*applied);
  EXPECT_EQ(error_text(applied->error()), error_text(saved->error()));
  for (auto spent : {save_time, list_time, apply_time}) {
    // Each call spent about its 400 ms limit (350 ms allows for timer slack), and under 1500 ms
    // overall.
    EXPECT_GE(spent, 350ms);
    EXPECT_LT(spent, 1500ms);
  }
}

TEST_F(McpSecretsTest, SecretsNeverReachTheLog) {
  const std::string secret = "S3cr3t-Value-For-The-Log-Test";
  test::LogCapture log;
  home_.write_config(R"({"mcpServers": {"fs": {"command": "c", "env": {"K": ""}}}})");
  ASSERT_TRUE(mcp_save_env("fs", "K", secret));
  ASSERT_TRUE(mcp_list());
  ASSERT_TRUE(mcp_apply_config());
  ASSERT_TRUE(mcp_toggle("fs", McpSwitch::Off));
  ASSERT_TRUE(mcp_toggle("fs", McpSwitch::On));
  lock_default_collection();
  auto refused = mcp_save_env("fs", "K", secret);
  ASSERT_FALSE(refused);

  // Unless something was captured at debug level, the absence check below would pass even if
  // logging were not being captured at all.
  EXPECT_NE(log.text().find("[mcp]"), std::string::npos) << "the commands logged nothing at debug level";
  EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
  EXPECT_EQ(error_text(refused.error()).find(secret), std::string::npos);
}

}  // namespace
}  // namespace zyq::mcp
