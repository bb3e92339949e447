// The install journal's line form and its appending.
#include "bundles/install_journal.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::bundles {
namespace {

using namespace std::chrono;

// POSIX TZ offsets are inverted, so "UTC-8" prints +08:00. "XYZ+5:30" prints -05:30, which moves
// 01:15:02 back to 19:45:02 on the previous day. The fraction is padded to 3, 6 or 9 digits,
// whichever is fewest: 100ms gives .100, 512300us gives .512300, 1ns needs nine digits, and zero
// gives none.
TEST(JournalTime, LocalTimeWithItsOffsetAndTheFewestFractionDigits) {
  const auto moment = sys_days{2026y / 3 / 1} + 1h + 15min + 2s;
  struct Case {
    const char* zone;
    nanoseconds fraction;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC-8", 512ms, "2026-03-01T09:15:02.512+08:00"},
      {"UTC-8", 0ns, "2026-03-01T09:15:02+08:00"},
      {"UTC0", 512300us, "2026-03-01T01:15:02.512300+00:00"},
      {"UTC0", 1ns, "2026-03-01T01:15:02.000000001+00:00"},
      {"UTC0", 100ms, "2026-03-01T01:15:02.100+00:00"},
      {"XYZ+5:30", 999999999ns, "2026-02-28T19:45:02.999999999-05:30"},
  };
  for (const Case& c : cases) {
    // tzset makes the C library re-read TZ, which local time conversion would otherwise not pick
    // up.
    test::ScopedEnv zone("TZ", c.zone);
    ::tzset();
    EXPECT_EQ(rfc3339_local_time(time_point_cast<system_clock::duration>(moment + c.fraction)), c.expected) << c.zone;
  }
  ::tzset();
}

// Each record goes on one compact line in .updater_backups/bundle_installs.json, with keys in a
// fixed order and non-ASCII text left unescaped. The folder is created on the first append.
TEST(JournalAppend, OneCompactLinePerRecordAddedToTheEnd) {
  test::TempHome home;
  const auto profile = home.path("profile");
  ASSERT_TRUE(append_install_record(profile, "整包", "1.0", "running",
                                    {{"@s/插件", "pending", ""}, {"b", "skipped", ""}}));
  ASSERT_TRUE(append_install_record(profile, "整包", "", "committed", {}));
  const std::string text = home.read("profile/.updater_backups/bundle_installs.json");
  // The fraction group allows none, 3, 6 or 9 digits, matching the formatting rules of the
  // previous test.
  const std::string time = R"("time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?[+-]\d\d:\d\d")";
  const std::regex expected(
      "\\{" + time +
      R"(,"bundleId":"整包","version":"1\.0","result":"running","plugins":\[\{"pluginRef":"@s/插件","status":"pending","detail":""\},\{"pluginRef":"b","status":"skipped","detail":""\}\]\}
\{)" + time + R"(,"bundleId":"整包","version":"","result":"committed","plugins":\[\]\}
)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

// A file where the backup folder belongs stops the folder from being created; the append then
// fails with Kind::Io.
TEST(JournalAppend, AFolderThatCannotBeMadeIsAnIoError) {
  test::TempHome home;
  home.write("profile/.updater_backups", "a file where the folder belongs");
  const auto appended = append_install_record(home.path("profile"), "b", "", "running", {});
  ASSERT_FALSE(appended);
  EXPECT_EQ(appended.error().kind, UpdaterError::Kind::Io);
}

}  // namespace
}  // namespace zyq::bundles
