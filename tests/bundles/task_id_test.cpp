/*
 * Checks that bundle_task_id writes the local time to the millisecond, and that
 * unused_bundle_task_id steps past ids that are already taken.
 */
#include "bundles/task_id.h"

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "support/scoped_env.h"

namespace zyq::bundles {
namespace {

using namespace std::chrono;

TEST(BundleTaskId, LocalTimeToTheMillisecondAndNeverOneInUse) {
  test::ScopedEnv zone("TZ", "UTC-8");
  ::tzset();
  // POSIX reads TZ "UTC-8" as eight hours east of UTC, so 23:59:59.998700 on 1 March becomes
  // 07:59:59.998 on 2 March. The 700 microseconds are dropped, not rounded up. That gives 7 + 17
  // digits = 24 characters.
  const auto when = time_point_cast<system_clock::duration>(sys_days{2026y / 3 / 1} + 23h + 59min + 59s + 998ms +
                                                            700us);
  EXPECT_EQ(bundle_task_id(when), "bundle-20260302075959998");
  EXPECT_EQ(bundle_task_id(when).size(), 24u);

  std::set<std::string, std::less<>> running{"bundle-20260302075959998", "bundle-20260302075959999"};
  const auto taken = [&](std::string_view id) { return running.contains(id); };
  // Both ...998 and ...999 are taken, so the id moves on a millisecond at a time and rolls over to
  // 08:00:00.000.
  EXPECT_EQ(unused_bundle_task_id(when, taken), "bundle-20260302080000000");
  running.clear();
  EXPECT_EQ(unused_bundle_task_id(when, taken), "bundle-20260302075959998");
}

}  // namespace
}  // namespace zyq::bundles
