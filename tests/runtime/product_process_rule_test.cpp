#include <gtest/gtest.h>

#include "runtime/process_info.h"
#include "runtime/product_processes.h"

namespace zyq::runtime {
namespace {

TEST(ProductProcessRule, ByExecutableName) {
  struct Case {
    const char* name;
    bool product;
  };
  const Case cases[] = {
      {"zyq", true},
      {"ZYQ", true},
      {"ZYQ.EXE", true},
      {"zyq-agent", true},
      {"ZyqDesktop", true},
      // This program never counts by its prefix, in any letter case.
      {"zyq-plugin-updater", false},
      {"ZYQ-Plugin-Updater.exe", false},
      {"zyq-plugin-updater-helper", false},
      // The kernel's 15-byte short name of this program would count: that is
      // why names never come from it.
      {"zyq-plugin-upda", true},
      // The desktop texts count anywhere, in any letter case.
      {"My ZYQ Desktop", true},
      {"fooZyQdEsKtOp.exe", true},
      {"zyq-plugin-updater zyq desktop", true},
      // "zyq" elsewhere than at the start does not.
      {"myzyq", false},
      {"lazyq", false},
      {"", false},
      {"\xff\xfezyq", false},
      {"ZYQ\xff", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_product_process_name(c.name), c.product) << c.name;
}

TEST(ProductProcessRule, ListReplyAndElevatedArguments) {
  const std::vector<ProcessInfo> processes = {{1200, "ZYQ Desktop"}, {3400, "zyq"}};
  EXPECT_EQ(process_infos_to_json(processes), R"([{"pid":1200,"name":"ZYQ Desktop"},{"pid":3400,"name":"zyq"}])");
  EXPECT_EQ(process_infos_to_json({}), "[]");
  EXPECT_EQ(elevated_kill_argv(processes), (std::vector<std::string>{"pkexec", "kill", "-KILL", "--", "1200", "3400"}));
}

}  // namespace
}  // namespace zyq::runtime
