// The reply sentence and the page's event that name what npm took.
#include <gtest/gtest.h>

#include "npm_runs/npm_taken_plugins.h"
#include "support/recording_event_sink.h"

namespace zyq::updates {
namespace {

TEST(NpmTakenPluginsReport, TheReplyAndTheEventNameWhatNpmTookAndWhere) {
  const std::vector<npm_runs::TakenPluginReport> taken = {{"zyq-manual", "removed", "/p/.updater_backups/zyq-manual_1"},
                                                {"zyq-notes", "replaced", "/p/.updater_backups/zyq-notes_1"}};
  // Each taken plugin adds one clause after a full-width "；" to the unchanged reply, naming the
  // change (removed or replaced) and its backup folder, in the list's order.
  EXPECT_EQ(npm_runs::with_taken_plugins("已安装 zyq-other 到 /p", taken),
            "已安装 zyq-other 到 /p；npm 移除了插件 zyq-manual（原文件夹已备份到 /p/.updater_backups/zyq-manual_1）"
            "；npm 替换了插件 zyq-notes（原文件夹已备份到 /p/.updater_backups/zyq-notes_1）");
  // With nothing taken, the reply comes back as given, with no trailing separator.
  EXPECT_EQ(npm_runs::with_taken_plugins("已安装 zyq-other 到 /p", {}), "已安装 zyq-other 到 /p");

  test::RecordingEventSink events;
  // An empty list emits no event at all, so the non-empty call below must add exactly one.
  npm_runs::emit_taken_plugins(events, {});
  EXPECT_TRUE(events.events().empty());
  npm_runs::emit_taken_plugins(events, taken);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].name, "npm_taken_plugins");
  // One object per plugin, in list order, with keys id, change and backup.
  EXPECT_EQ(events.events()[0].payload,
            R"({"plugins":[{"id":"zyq-manual","change":"removed","backup":"/p/.updater_backups/zyq-manual_1"},)"
            R"({"id":"zyq-notes","change":"replaced","backup":"/p/.updater_backups/zyq-notes_1"}]})");
}

}  // namespace
}  // namespace zyq::updates
