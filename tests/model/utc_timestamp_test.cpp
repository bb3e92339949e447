#include "model/utc_timestamp.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zyq {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

TEST(UtcTimestamp, WholeSecondsAndNeverBeforeTheEpoch) {
  struct Case {
    system_clock::duration since_epoch;
    const char* text;
  };
  const Case cases[] = {
      {seconds(951825605) + milliseconds(999), "2000-02-29T12:00:05Z"},
      {seconds(0), "1970-01-01T00:00:00Z"},
      {milliseconds(-500), "1970-01-01T00:00:00Z"},
      {seconds(-5), "1970-01-01T00:00:00Z"},
      {seconds(-1'000'000'000), "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utc_timestamp(system_clock::time_point(c.since_epoch)), c.text) << c.since_epoch.count();
  }
}

}  // namespace
}  // namespace zyq
