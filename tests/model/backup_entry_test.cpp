/*
 * Checks that backup_list_to_json writes a list of backups as one compact JSON array, with each
 * entry's name, path, size and created text in that key order and the created text copied as
 * given.
 */
#include "model/backup_entry.h"

#include <gtest/gtest.h>

namespace zyq {
namespace {

TEST(BackupEntry, TheListIsOneCompactArray) {
  // An empty list still gives the brackets, not an empty string.
  EXPECT_EQ(backup_list_to_json({}), "[]");
  const std::vector<BackupEntry> backups = {
      {.name = "demo_20240101_120000",
       .path = "/p/.updater_backups/demo_20240101_120000",
       .size = 1024,
       .created = "SystemTime { intervals: 133485408000000000 }"},
      {.name = "演示_20240102_000000", .path = "/p/.updater_backups/演示_20240102_000000", .size = 0, .created = ""},
  };
  EXPECT_EQ(backup_list_to_json(backups),
            R"([{"name":"demo_20240101_120000","path":"/p/.updater_backups/demo_20240101_120000","size":1024,)"
            R"("created":"SystemTime { intervals: 133485408000000000 }"},)"
            R"({"name":"演示_20240102_000000","path":"/p/.updater_backups/演示_20240102_000000","size":0,"created":""}])");
}

}  // namespace
}  // namespace zyq
