/*
 * Tests the settings record in HOME/.zyq/plugin-updater-config.json. Loading never rewrites the
 * file and falls back to defaults for any file that cannot be read or parsed, keeping such a file
 * as a .bad copy. Saving writes an exact pretty JSON text with mode 0600, leaves no .tmp file
 * behind, waits only briefly for the .lock file another process holds, and keeps whole records
 * under concurrent threads and processes. The JSON readers are also checked for their exact error
 * messages.
 */
#include "model/app_config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>
#include <vector>

#include "platform/file_lock.h"
#include "support/temp_home.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so tests can compare it exactly with what was written.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Creates the parent folders first, then writes the bytes in binary mode so they land unchanged.
void write_all(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Values that differ from the defaults where they can: non-ASCII path text, an embedded quote and
// tab for escaping, and port 2222 instead of 22.
AppConfig sample_config() {
  AppConfig config;
  config.proxy_base_url = "https://proxy.test/";
  config.plugin_directory = "/home/用户/插件";
  config.auto_check_updates = false;
  config.backup_before_update = true;
  config.install_registry = "http://127.0.0.1:4873";
  config.server_host = "host";
  config.server_port = 2222;
  config.server_user = "me";
  config.server_key = "/k \"quoted\"";
  config.server_remote_dir = "/srv/rel";
  config.server_zyq_dir = "/srv/zyq";
  config.server_update_cmd = "update\tnow";
  return config;
}

// The exact text a save must produce for sample_config: two-space indent, fields in a fixed order,
// the quote and tab escaped, and non-ASCII characters written raw.
constexpr std::string_view kSampleFile =
    "{\n"
    "  \"proxy_base_url\": \"https://proxy.test/\",\n"
    "  \"plugin_directory\": \"/home/用户/插件\",\n"
    "  \"auto_check_updates\": false,\n"
    "  \"backup_before_update\": true,\n"
    "  \"install_registry\": \"http://127.0.0.1:4873\",\n"
    "  \"server_host\": \"host\",\n"
    "  \"server_port\": 2222,\n"
    "  \"server_user\": \"me\",\n"
    "  \"server_key\": \"/k \\\"quoted\\\"\",\n"
    "  \"server_remote_dir\": \"/srv/rel\",\n"
    "  \"server_zyq_dir\": \"/srv/zyq\",\n"
    "  \"server_update_cmd\": \"update\\tnow\"\n"
    "}";

// Points HOME at a scratch folder for one test.
class Settings : public ::testing::Test {
 protected:
  // The caller's HOME is saved so TearDown can restore it, or unset it if there was none.
  void SetUp() override {
    if (const char* home = std::getenv("HOME")) {
      saved_home_ = home;
    }
    ::setenv("HOME", scratch_.root().c_str(), 1);
  }
  void TearDown() override {
    if (saved_home_) {
      ::setenv("HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  fs::path settings_path() const { return scratch_.root() / ".zyq" / "plugin-updater-config.json"; }
  fs::path bad_path() const { return scratch_.root() / ".zyq" / "plugin-updater-config.json.bad"; }

  test::TempHome scratch_;
  std::optional<std::string> saved_home_;
};

// The path comes from HOME, or becomes relative to the working folder when there is no home.
// Working out the path creates no folder.
TEST_F(Settings, FilePathLiesInTheHomeFolderOrTheWorkingFolder) {
  EXPECT_EQ(config_file_path(), settings_path());
  EXPECT_EQ(config_file_path_for(std::nullopt), fs::path("./.zyq/plugin-updater-config.json"));
  EXPECT_FALSE(fs::exists(scratch_.root() / ".zyq"));
}

// The defaults are an empty proxy, port 22 and both flags on, and a missing file is not created by
// loading.
TEST_F(Settings, MissingFileGivesTheDefaultRecordAndCreatesNothing) {
  const AppConfig config = load_app_config();
  EXPECT_EQ(config, AppConfig{});
  EXPECT_TRUE(config.proxy_base_url.empty());
  EXPECT_EQ(config.server_port, 22);
  EXPECT_TRUE(config.auto_check_updates);
  EXPECT_TRUE(config.backup_before_update);
  EXPECT_FALSE(fs::exists(scratch_.root() / ".zyq"));
}

// The array form gives the fields by position: proxy, folder, auto_check_updates,
// backup_before_update.
TEST_F(Settings, LoadReadsGoodFiles) {
  AppConfig flags_off;
  flags_off.auto_check_updates = false;
  flags_off.backup_before_update = false;
  AppConfig from_array;
  from_array.proxy_base_url = "p";
  from_array.plugin_directory = "d";
  from_array.backup_before_update = false;
  // The system would read the folder only up to the NUL.
  AppConfig no_folder = from_array;
  no_folder.plugin_directory.clear();

  struct Case {
    std::string content;
    AppConfig expected;
  };
  const Case cases[] = {
      {R"({"proxy_base_url":"","plugin_directory":"","auto_check_updates":false,"backup_before_update":false})",
       flags_off},
      {R"(["p","d",true,false])", from_array},
      // Unknown keys are skipped with their values; whitespace may follow.
      {R"({"backup_before_update":false,"extra":{"deep":[1,{"x":null}]},"auto_check_updates":false,)"
       R"("plugin_directory":"","proxy_base_url":"","Server_Port":9})" "\n \t\r\n",
       flags_off},
      {std::string(kSampleFile), sample_config()},
      {R"(["p","/home/u/plugins\u0000/../..",true,false])", no_folder},
  };
  // Each good file must load without producing a .bad copy and keep its bytes unchanged.
  for (const auto& c : cases) {
    write_all(settings_path(), c.content);
    EXPECT_EQ(load_app_config(), c.expected) << c.content;
    EXPECT_FALSE(fs::exists(bad_path())) << c.content;
    EXPECT_EQ(read_all(settings_path()), c.content) << "the load never rewrites the file";
  }
}

// Each case fails in its own way: required fields missing, port outside 0..65535 or fractional,
// null for a string, trailing comma or trailing content, a leading byte-order mark, invalid UTF-8,
// a duplicate key, a short array, or a wrong top-level type.
TEST_F(Settings, FileThatFailsToLoadGivesDefaultsAndIsKeptAsBad) {
  const std::string required = R"("proxy_base_url":"","plugin_directory":"","auto_check_updates":false,)"
                               R"("backup_before_update":false)";
  const std::string cases[] = {
      "{}",
      "",
      "{" + required + R"(,"server_port":70000})",
      "{" + required + R"(,"server_port":-1})",
      "{" + required + R"(,"server_port":22.5})",
      "{" + required + R"(,"install_registry":null})",
      "{" + required + ",}",
      "{" + required + "} {}",
      "\xEF\xBB\xBF{" + required + "}",
      "{" + required + R"(,"server_host":"\xff"})",  // not UTF-8
      "{" + required + R"(,"server_host":"a","server_host":"a"})",
      R"(["p","d",true])",
      "[1,2,3]",
      "null",
  };
  // The old .bad copy is removed first, so each case has to make its own copy.
  for (const auto& content : cases) {
    fs::remove(bad_path());
    write_all(settings_path(), content);
    EXPECT_EQ(load_app_config(), AppConfig{}) << content;
    EXPECT_EQ(read_all(settings_path()), content) << content;
    ASSERT_TRUE(fs::exists(bad_path())) << content;
    EXPECT_EQ(read_all(bad_path()), content) << content;
  }
}

// After a load, the unreadable file's bytes survive in the .bad copy, which needs owner read
// restored before the test can read it, and a save still succeeds.
TEST_F(Settings, UnreadableFileIsKeptAsBad) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind the superuser";
  }
  const std::string content = R"({"proxy_base_url":"mine"})";
  write_all(settings_path(), content);
  fs::permissions(settings_path(), fs::perms::none);
  EXPECT_EQ(load_app_config(), AppConfig{});
  ASSERT_TRUE(save_config(AppConfig{}));
  fs::permissions(bad_path(), fs::perms::owner_read);
  EXPECT_EQ(read_all(bad_path()), content);
}

TEST_F(Settings, BadCopySurvivesTheNextSave) {
  const std::string broken = R"({"proxy_base_url": "my proxy", "plugin_directory": "/mine",)";
  write_all(settings_path(), broken);
  const AppConfig loaded = load_app_config();
  ASSERT_TRUE(save_config(loaded));
  EXPECT_EQ(load_app_config(), AppConfig{});
  EXPECT_EQ(read_all(bad_path()), broken);
  EXPECT_FALSE(fs::exists(scratch_.root() / ".zyq" / "plugin-updater-config.json.bad.tmp"));
}

// The saved text must equal kSampleFile byte for byte, leave no temp file, and load back equal.
TEST_F(Settings, SaveWritesThePrettyFormExactly) {
  ASSERT_TRUE(save_config(sample_config()));
  EXPECT_EQ(read_all(settings_path()), kSampleFile);
  EXPECT_FALSE(fs::exists(scratch_.root() / ".zyq" / "plugin-updater-config.json.tmp"));
  EXPECT_EQ(load_app_config(), sample_config());
}

// Keys the record does not know, such as "legacy", are dropped the next time the record is saved.
TEST_F(Settings, UnknownKeysAreGoneAfterTheNextSave) {
  write_all(settings_path(), R"({"legacy":1,"proxy_base_url":"","plugin_directory":"",)"
                             R"("auto_check_updates":true,"backup_before_update":true})");
  ASSERT_TRUE(save_config(load_app_config()));
  EXPECT_EQ(read_all(settings_path()), app_config_to_pretty_json(AppConfig{}));
  EXPECT_EQ(read_all(settings_path()).find("legacy"), std::string::npos);
}

TEST_F(Settings, CompactFormIsTheGetConfigReply) {
  // The compact form has no whitespace and lists all twelve fields in the same order as the pretty
  // form.
  EXPECT_EQ(app_config_to_compact_json(AppConfig{}),
            R"({"proxy_base_url":"","plugin_directory":"","auto_check_updates":true,"backup_before_update":true,)"
            R"("install_registry":"","server_host":"","server_port":22,"server_user":"","server_key":"",)"
            R"("server_remote_dir":"","server_zyq_dir":"","server_update_cmd":""})");
  EXPECT_EQ(clone_app_config(sample_config()), sample_config());
}

TEST_F(Settings, SaveFailuresAreIoErrorsAndLoseNothing) {
  ASSERT_TRUE(save_config(sample_config()));
  AppConfig changed = sample_config();
  changed.server_host = "changed";

  // The settings folder cannot be created under a file.
  const fs::path blocked = scratch_.root() / "file" / ".zyq" / "plugin-updater-config.json";
  write_all(scratch_.root() / "file", "x");
  auto failed = save_config_to(changed, blocked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, UpdaterError::Kind::Io);
  // Io errors carry the system error number, and the real settings file keeps its earlier
  // contents.
  EXPECT_NE(failed.error().payload.find("(os error "), std::string::npos);
  EXPECT_EQ(read_all(settings_path()), kSampleFile);
}

TEST_F(Settings, RenameFailureLeavesNoTemporaryFile) {
  // A non-empty folder in the settings file's place refuses the rename.
  fs::create_directories(settings_path() / "occupied");
  const auto failed = save_config(sample_config());
  ASSERT_FALSE(failed);
  // Error 21 is the system's "Is a directory". Only the occupying folder and the .lock file
  // remain, with no temp file.
  EXPECT_EQ(format_updater_error(failed.error()), "IO错误: Is a directory (os error 21)");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(settings_path().parent_path())) {
    names.push_back(entry.path().filename().string());
  }
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"plugin-updater-config.json", "plugin-updater-config.json.lock"}));
}

// A save may run on the window's thread: a lock that another process keeps
// stops it after a short wait with a clear error.
TEST_F(Settings, ASaveWaitsOnlyBrieflyForAHeldLock) {
  fs::create_directories(settings_path().parent_path());
  const fs::path lock_file = settings_path().string() + ".lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child takes the lock and reports through the pipe whether it got it (1) or not (0), then
  // holds it for 60 s until it is killed.
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = platform::FileLock::acquire(lock_file, std::chrono::seconds(1));
    char byte = lock ? 1 : 0;
    (void)!::write(ready[1], &byte, 1);
    ::sleep(60);
    ::_exit(0);
  }
  char byte = 0;
  // Blocking on this byte ensures the child holds the lock before the save starts, so the save
  // cannot take the lock first.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  const auto start = std::chrono::steady_clock::now();
  const auto failed = save_config(sample_config());
  const auto waited = std::chrono::steady_clock::now() - start;
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The 30 s bound only proves the save gave up well before the child's 60 s hold, and it must
  // fail with the lock-timeout text.
  EXPECT_LT(waited, std::chrono::seconds(30));
  ASSERT_FALSE(failed);
  EXPECT_EQ(format_updater_error(failed.error()),
            "IO错误: 等待 plugin-updater-config.json 的文件锁超时，另一个操作正在修改它");
}

// The file may hold a proxy address with its credentials.
TEST_F(Settings, SavedFileIsPrivateToItsOwner) {
  write_all(settings_path(), "{}");
  // A file left at 0644 must end up 0600 after a save, and the .bad copy of a broken file is 0600
  // too.
  fs::permissions(settings_path(), fs::perms(0644));
  ASSERT_TRUE(save_config(sample_config()));
  EXPECT_EQ(fs::status(settings_path()).permissions(), fs::perms(0600));
  fs::permissions(settings_path(), fs::perms(0644));
  write_all(settings_path(), "broken");
  EXPECT_EQ(load_app_config(), AppConfig{});
  EXPECT_EQ(fs::status(bad_path()).permissions(), fs::perms(0600));
}

// A pipe or a device in the file's place must neither block the start-up nor
// fill the memory; it loads as an unreadable file does.
TEST_F(Settings, FileThatIsNoRegularFileGivesDefaults) {
  fs::create_directories(settings_path().parent_path());
  const fs::path fifo = scratch_.root() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A symlink to a FIFO or to /dev/zero must load as defaults, with no blocking open and no
  // endless read.
  for (const fs::path& target : {fifo, fs::path("/dev/zero")}) {
    SCOPED_TRACE(target.string());
    fs::remove(settings_path());
    fs::create_symlink(target, settings_path());
    EXPECT_EQ(load_app_config(), AppConfig{});
  }
  // The save afterwards leaves a real file that loads back as sample_config.
  ASSERT_TRUE(save_config(sample_config()));
  EXPECT_EQ(load_app_config(), sample_config());
}

TEST_F(Settings, SaveIntoReadOnlyFolderFails) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind the superuser";
  }
  fs::create_directories(settings_path().parent_path());
  fs::permissions(settings_path().parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto failed = save_config(sample_config());
  ASSERT_FALSE(failed);
  // The folder is read-only for its owner, so the save fails with error 13, "Permission denied".
  EXPECT_EQ(format_updater_error(failed.error()), "IO错误: Permission denied (os error 13)");
}

// Without HOME the path is relative, so the save lands under the working folder. The test switches
// to the scratch folder and switches back afterwards.
TEST_F(Settings, WithoutHomeTheFileLiesUnderTheWorkingFolder) {
  const fs::path previous = fs::current_path();
  fs::current_path(scratch_.root());
  const fs::path path = config_file_path_for(std::nullopt);
  ASSERT_TRUE(save_config_to(sample_config(), path));
  EXPECT_EQ(read_all(scratch_.root() / ".zyq" / "plugin-updater-config.json"), kSampleFile);
  EXPECT_EQ(load_app_config_from(path), sample_config());
  fs::current_path(previous);
}

TEST_F(Settings, ConcurrentSavesLeaveOneWholeRecord) {
  std::vector<AppConfig> configs;
  for (int i = 0; i < 8; ++i) {
    AppConfig config = sample_config();
    // Each config gets a folder of distinct length and letter (1000 'a's up to 8000 'h's), so a
    // mixed write matches none of them.
    config.plugin_directory = std::string(1000 * (i + 1), static_cast<char>('a' + i));
    configs.push_back(config);
  }
  std::vector<std::thread> threads;
  for (const auto& config : configs) {
    threads.emplace_back([&config] {
      for (int round = 0; round < 25; ++round) {
        EXPECT_TRUE(save_config(config));
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  const auto saved = parse_app_config(read_all(settings_path()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_NE(std::find(configs.begin(), configs.end(), *saved), configs.end());
  // Two entries remain, the settings file and its .lock, so no temp file survives 200 saves.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_path().parent_path()), fs::directory_iterator()), 2);
}

// Two running copies of the program save into the same file: each save must
// succeed and every reader must find one whole record.
TEST_F(Settings, SavesOfTwoProcessesTakeTurns) {
  std::vector<AppConfig> configs;
  for (int i = 0; i < 2; ++i) {
    AppConfig config = sample_config();
    // Folders of 200000 characters make each write long enough for the parent's reads to overlap
    // it.
    config.plugin_directory = std::string(200000, static_cast<char>('a' + i));
    configs.push_back(config);
  }
  // Saving first means the file already holds a whole record before the parent starts reading.
  ASSERT_TRUE(save_config(configs[0]));
  std::vector<pid_t> children;
  for (const auto& config : configs) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int failures = 0;
      for (int round = 0; round < 40; ++round) {
        if (!save_config(config)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(child);
  }
  int torn = 0;
  std::vector<int> statuses(children.size(), -1);
  for (bool running = true; running;) {
    const auto seen = parse_app_config(read_all(settings_path()));
    // Any read that fails to parse, or parses to a record neither child saved, counts as torn.
    if (!seen || std::find(configs.begin(), configs.end(), *seen) == configs.end()) ++torn;
    running = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
      // waitpid with WNOHANG returns 0 while the child still runs. The status is then reset to -1
      // so the child stays pending, and the loop reads again.
      if (statuses[i] == -1 && ::waitpid(children[i], &statuses[i], WNOHANG) == 0) {
        statuses[i] = -1;
        running = true;
      }
    }
  }
  EXPECT_EQ(torn, 0);
  for (const int status : statuses) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }
  const auto saved = parse_app_config(read_all(settings_path()));
  ASSERT_TRUE(saved);
  EXPECT_NE(std::find(configs.begin(), configs.end(), *saved), configs.end());
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_path().parent_path()), fs::directory_iterator()), 2);
}


// read_app_config_value takes the array form with at least the 4 required fields and at most all
// 12. Each failure must give this exact message, for example 65536 being one past the largest u16.
TEST(NewConfigArgument, ReadsObjectsAndArraysAndNamesTheFault) {
  AppConfig from_array;
  from_array.proxy_base_url = "p";
  from_array.plugin_directory = "d";
  from_array.auto_check_updates = false;

  struct Case {
    nlohmann::json value;
    std::variant<AppConfig, std::string> expected;
  };
  const std::vector<Case> cases = {
      {nlohmann::json::parse(std::string(kSampleFile)), sample_config()},
      {nlohmann::json::array({"p", "d", false, true}), from_array},
      {"text", "invalid type: string \"text\", expected struct AppConfig"},
      {nullptr, "invalid type: null, expected struct AppConfig"},
      {nlohmann::json::array({"p", "d", true}), "invalid length 3, expected struct AppConfig with 12 elements"},
      {nlohmann::json::array({"p", "d", true, true, "", "", 22, "", "", "", "", "", "extra"}),
       "invalid length 13, expected fewer elements in array"},
      {nlohmann::json::parse(R"({"proxy_base_url":"","auto_check_updates":true,"backup_before_update":true})"),
       "missing field `plugin_directory`"},
      {nlohmann::json::parse(R"({"proxy_base_url":"","plugin_directory":"","auto_check_updates":true,)"
                             R"("backup_before_update":true,"server_port":65536})"),
       "invalid value: integer `65536`, expected u16"},
      {nlohmann::json::parse(R"({"proxy_base_url":"","plugin_directory":"","auto_check_updates":"yes",)"
                             R"("backup_before_update":true})"),
       "invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto result = read_app_config_value(c.value);
    if (const auto* config = std::get_if<AppConfig>(&c.expected)) {
      ASSERT_TRUE(result) << c.value.dump() << ": " << result.error();
      EXPECT_EQ(*result, *config);
    } else {
      ASSERT_FALSE(result) << c.value.dump();
      EXPECT_EQ(result.error(), std::get<std::string>(c.expected));
    }
  }
}

TEST(SettingsText, ReaderErrorsCarryTheirPosition) {
  const auto missing = parse_app_config("{}");
  ASSERT_FALSE(missing);
  // The position is where the reader stopped: column 2 of "{}" is the closing brace, where the
  // first required field was found missing.
  EXPECT_EQ(missing.error(), "missing field `proxy_base_url` at line 1 column 2");
  // The reader's message reaches the page inside the Json error's display text.
  EXPECT_EQ(format_updater_error(UpdaterError::json(missing.error())),
            "JSON解析错误: missing field `proxy_base_url` at line 1 column 2");
}

}  // namespace
}  // namespace zyq
