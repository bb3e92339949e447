#include "shell/second_launch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "support/recording_event_sink.h"

namespace zyq::shell {
namespace {

class FakeWindow final : public MainWindowFront {
 public:
  void restore_and_focus() override { ++raised; }
  int raised = 0;
};

TEST(SecondLaunch, RaisesTheWindowOnceAndEmitsOneEventPerLink) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> payloads;
  };
  const Case cases[] = {
      {{"/opt/zyq-plugin-updater"}, {}},
      {{"/opt/zyq-plugin-updater", "--flag", "zyqupdater://offline/"}, {"\"offline\""}},
      {{"/opt/zyq-plugin-updater", "zyqupdater://check-updates", "zyqupdater://offline"},
       {"\"check-updates\"", "\"offline\""}},
      {{"/opt/zyq-plugin-updater", "zyqupdater://say \"hi\""}, {R"("say \"hi\"")"}},
  };
  for (const auto& c : cases) {
    FakeWindow window;
    test::RecordingEventSink events;
    on_second_instance(&window, events, c.arguments);
    EXPECT_EQ(window.raised, 1);
    std::vector<std::string> payloads;
    for (const auto& event : events.events()) {
      EXPECT_EQ(event.name, "deep-link-action");
      payloads.push_back(event.payload);
    }
    EXPECT_EQ(payloads, c.payloads);
  }
}

TEST(SecondLaunch, WithoutAWindowNothingHappens) {
  test::RecordingEventSink events;
  const std::vector<std::string> arguments{"/opt/zyq-plugin-updater", "zyqupdater://offline"};
  on_second_instance(nullptr, events, arguments);
  EXPECT_TRUE(events.events().empty());
}

TEST(DeepLinkEvent, RaisesAndEmitsPerUrl) {
  FakeWindow window;
  test::RecordingEventSink events;
  on_deep_link_url(&window, events, R"(["zyqupdater://plugins/abc","zyqupdater:check-updates"])");
  EXPECT_EQ(window.raised, 2);
  ASSERT_EQ(events.events().size(), 2u);
  EXPECT_EQ(events.events()[0].payload, "\"plugins\"");
  EXPECT_EQ(events.events()[1].payload, "\"\"");
}

// A link can carry a user name and a password like any address; the record
// of it keeps neither.
TEST(DeepLinkEvent, TheLoggedUrlCarriesNoPassword) {
  const test::LogCapture log;
  FakeWindow window;
  test::RecordingEventSink events;
  on_deep_link_url(&window, events, R"(["zyqupdater://alice:s3cret@check-updates/"])");
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_NE(log.text().find("url=zyqupdater://check-updates/"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
}

TEST(DeepLinkEvent, EmptyOrUnreadableListsDoNothing) {
  for (const char* payload : {"[]", R"(["zyqupdater://offline", "??"])", "{}"}) {
    FakeWindow window;
    test::RecordingEventSink events;
    on_deep_link_url(&window, events, payload);
    EXPECT_EQ(window.raised, 0) << payload;
    EXPECT_TRUE(events.events().empty()) << payload;
  }
}

}  // namespace
}  // namespace zyq::shell
