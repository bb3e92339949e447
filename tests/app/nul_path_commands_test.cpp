// A path the page hands over is refused when it holds a NUL: the system reads
// a path only up to its first NUL, so the command would act on another,
// shorter path than the one its reply and the settings name. Each case puts
// a real file or folder where the cut path leads, so a command that took the
// path as given would act on it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "inventory/package_texts.h"
#include "model/app_config.h"
#include "support/archive_builder.h"

namespace zyq {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string reply_text(const app::CommandReply& reply) { return reply ? "replied " + *reply : reply.error(); }

// The text of `path` with a NUL and `rest` after it.
std::string cut(const fs::path& path, std::string_view rest) {
  std::string text = path.string();
  text += '\0';
  text += rest;
  return text;
}

TEST(NulPaths, CommandsRefuseAPathHoldingANulBeforeTouchingAnything) {
  AppConfig settings;
  settings.install_registry = "http://127.0.0.1:9";
  test::CommandFixture fixture(settings);
  const fs::path plugins = fixture.home.path("plugins");
  fixture.home.write("plugins/zyq-a/plugin.manifest.json", test::manifest_json("zyq-a", "A", R"("current_version": "1.0.0")"));
  fixture.home.write("plugins/package.json", R"({"name": "profile", "version": "1.0.0"})");
  fixture.home.write("plugins/.updater_backups/zyq-a_20240101_000000/plugin.manifest.json",
                     test::manifest_json("zyq-a", "A", R"("current_version": "0.9.0")"));
  fixture.home.write("snapshot.json", R"({"formatVersion": 1, "exportedAt": "", "sourceDir": "", "entries": []})");
  test::write_bytes(fixture.home.path("pack.zip"),
                    test::zip_bytes({test::file_entry("zyq-b/plugin.manifest.json", test::manifest_json("zyq-b", "B"))}));
  fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = plugins.string(); });
  const std::vector<std::string> before = test::names_below(fixture.home.root());
  const auto file = [&](const char* name) { return fixture.home.path(name); };

  struct Case {
    std::string command;
    std::string key;
    Json args;
  };
  const Case cases[] = {
      {"snapshot_export", "path", {{"path", cut(file("out.json"), ".txt")}}},
      {"snapshot_preview", "path", {{"path", cut(file("snapshot.json"), "x")}}},
      {"snapshot_apply", "path", {{"path", cut(file("snapshot.json"), "x")}}},
      {"offline_pack", "path", {{"path", cut(file("out.zip"), "x")}}},
      {"offline_apply", "path", {{"path", cut(file("pack.zip"), "x")}}},
      {"scan_plugins", "directory", {{"directory", cut(plugins, "/../elsewhere")}}},
      {"install_plugin", "targetDir", {{"npmName", "zyq-c"}, {"targetDir", cut(plugins, "x")}}},
      {"restore_backup", "backupPath",
       {{"backupPath", cut(plugins / ".updater_backups" / "zyq-a_20240101_000000", "x")}, {"pluginId", "zyq-a"}}},
      {"launch_auto_update", "tempPath", {{"tempPath", cut(file("installer"), "x")}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_text(fixture.call(c.command, c.args)),
              "invalid args `" + c.key + "` for command `" + c.command + "`: 路径中含有 NUL 字符")
        << c.command;
  }
  EXPECT_EQ(test::names_below(fixture.home.root()), before) << "nothing written, not even the settings file";
  EXPECT_EQ(fixture.state->config.copy().plugin_directory, plugins.string());
  EXPECT_TRUE(fixture.state->plugins.copy().empty());
  EXPECT_TRUE(fixture.events.events().empty());
}

}  // namespace
}  // namespace zyq
