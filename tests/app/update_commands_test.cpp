// A failed update tells every page, also one that loaded again while the
// update ran and so never hears the command's reply.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_fixture.h"
#include "model/update_check_records.h"

namespace zyq::app {
namespace {

using json = nlohmann::json;

// With backups off, the listed plugin's reported phases before the failure are just the download,
// as the case table expects.
AppConfig without_backups() {
  AppConfig config;
  config.backup_before_update = false;
  return config;
}

TEST(UpdateCommand, AFailedUpdateEndsWithAFailedReportCarryingTheReplysText) {
  test::CommandFixture fixture(without_backups());
  PluginInfo plain_http;
  plain_http.manifest.id = "zyq-a";
  plain_http.manifest.name = "zyq-a";
  plain_http.manifest.current_version = "1.0.0";
  plain_http.install_path = fixture.home.write("plugins/zyq-a/package.json", "{}").parent_path().string();
  plain_http.latest_version = "2.0.0";
  // A plain http address with no digest: the second case expects the update to fail after
  // reporting only the download phase.
  plain_http.download_url = "http://127.0.0.1:9/zyq-a-2.0.0.tgz";
  fixture.state->plugins.replace({plain_http});

  const struct {
    const char* name;
    std::string id;
    // The phases reported before the failure.
    std::vector<std::string> phases;
  } cases[] = {
      {"not listed", "zyq-missing", {}},
      {"an archive over plain http without a digest", "zyq-a", {"download"}},
  };
  // seen counts the events that earlier cases produced, so each case reads only its own events,
  // starting at that index.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    const auto reply = fixture.call("update_plugin", {{"pluginId", c.id}, {"force", true}});
    ASSERT_FALSE(reply.has_value()) << c.name;

    const auto events = fixture.events.events();
    std::vector<std::string> phases;
    for (std::size_t i = seen; i < events.size(); ++i) {
      EXPECT_EQ(events[i].name, "update_progress") << c.name;
      phases.push_back(json::parse(events[i].payload).at("phase").get<std::string>());
    }
    seen = events.size();
    ASSERT_FALSE(phases.empty()) << c.name;
    // Every phase except the last must match the case's list; the last event is checked whole
    // below.
    EXPECT_EQ(std::vector<std::string>(phases.begin(), phases.end() - 1), c.phases) << c.name;
    // The final event must be exactly a failed report at 100 percent whose message is the
    // command's error text. A page that never receives the reply still learns why the update
    // failed.
    EXPECT_EQ(events.back().payload, update_progress_payload_to_json(
                                         {.plugin_id = c.id, .phase = "failed", .percent = 100, .message = reply.error()}))
        << c.name;
  }
}

}  // namespace
}  // namespace zyq::app
