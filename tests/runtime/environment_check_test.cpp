// The self-check, inside the test's own PID namespace so that the process
// row sees only the test's processes.
#include "runtime/environment_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/stand_in.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;

// The fixed order of the rows. The tests below index rows by position, so a change here shifts all
// of them.
const std::vector<std::string> kRowIds = {"zyq_dir",  "zyq_process", "node",       "npm",
                                          "profiles", "settings",    "plugin_dir", "zyq_version"};

// Reduces rows to their ids so that order and count can be compared in one assertion.
std::vector<std::string> ids_of(const std::vector<EnvCheckItem>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  return ids;
}

TEST(EnvironmentCheck, AHealthyMachinePassesEveryRow) {
  TempHome home;
  home.write("home/.zyq/profiles/web/package.json", "{}");
  home.write("home/.zyq/settings.yaml", "model: x\n");
  // The version has blanks around it; row 7 shows it trimmed, as v1.4.0.
  home.write("plugins/package.json", R"({"zyq":{"profile":{"version":" 1.4.0 "}}})");
  AppConfig settings;
  settings.plugin_directory = home.path("plugins").string();

  // With these arguments, the npm row reports the echoed version without its padding, 10.9.2.
  const auto rows = check_environment(settings, {"sh", "-c", "echo ' 10.9.2 '", "npm"});
  // ASSERT rather than EXPECT: the indexed checks below would read past the end if the rows were
  // fewer.
  ASSERT_EQ(ids_of(rows), kRowIds);
  for (const auto& row : rows) {
    EXPECT_EQ(row.status, "ok") << row.id << ": " << row.message;
    EXPECT_EQ(row.fix_hint, "") << row.id;
  }
  const std::string product = home.path("home/.zyq").string();
  EXPECT_EQ(rows[0].name, "ZYQ 安装目录");
  EXPECT_EQ(rows[0].message, product + " 存在");
  // No product-named process was started here, so the process row is ok.
  EXPECT_EQ(rows[1].message, "ZYQ 未运行");
  EXPECT_TRUE(rows[2].message.starts_with("已安装 v")) << rows[2].message;
  EXPECT_EQ(rows[3].message, "已安装 10.9.2");
  EXPECT_EQ(rows[4].message, product + "/profiles 存在");
  EXPECT_EQ(rows[5].message, product + "/settings.yaml 存在");
  EXPECT_EQ(rows[6].message, settings.plugin_directory + "（可写）");
  EXPECT_EQ(rows[7].message, "已检测到 ZYQ 运行时版本 v1.4.0");
}

TEST(EnvironmentCheck, AMachineWithoutTheProduct) {
  TempHome home;
  fs::create_directories(home.path("empty"));
  // Neither node nor npm can be found.
  ScopedEnv path("PATH", home.path("empty").string());
  // A process running under a product name turns the process row into a warning.
  test::start_stand_in(home.path("bin"), "ZYQDesktop");

  // An empty AppConfig has no plugin folder, which gives the "not configured" warning on row 6.
  const auto rows = check_environment(AppConfig{}, {});
  ASSERT_EQ(ids_of(rows), kRowIds);
  const std::string product = home.path("home/.zyq").string();
  const std::vector<EnvCheckItem> expected = {
      {"zyq_dir", "ZYQ 安装目录", "error", "未找到 " + product + "，ZYQ 可能未安装",
       "请先安装 ZYQ（npm i -g @quillora-ai/zyq），再重新运行本工具"},
      {"zyq_process", "ZYQ 进程状态", "warn", "检测到 ZYQ 正在运行",
       "更新插件前请先关闭 ZYQ 桌面端，否则运行时锁定插件目录会导致更新失败"},
      {"node", "Node.js", "error", "未检测到 Node.js（node 不在 PATH）", "请安装 Node.js（推荐 ≥ 18）后重启本工具"},
      {"npm", "npm", "warn", "未检测到 npm", "部分插件安装依赖 npm，建议安装 Node.js 附带 npm"},
      {"profiles", "ZYQ profiles 目录", "warn", "未找到 " + product + "/profiles，可能从未启动过 ZYQ",
       "启动一次 ZYQ 后会自动创建 profiles"},
      {"settings", "ZYQ 配置文件", "warn", "未找到 " + product + "/settings.yaml",
       "配置缺失可能导致模型接入异常，启动 ZYQ 生成后再检查"},
      {"plugin_dir", "插件目录", "warn", "尚未配置插件目录", "在设置中指定插件目录或使用自动扫描"},
      {"zyq_version", "ZYQ 运行时版本", "warn", "未检测到 ZYQ 运行时版本",
       "未能从插件目录 package.json 的 zyq 字段读取版本；Bundle 版本区间校验将按通配符处理"},
  };
  // Compares whole rows, so ids, names, statuses, messages and hints are all checked.
  EXPECT_EQ(rows, expected);
}

TEST(EnvironmentCheck, PluginFolderRows) {
  TempHome home;
  home.write("plugins/package.json", R"({"zyq":{"version":"2.0.0"}})");
  home.write("readonly/package.json", "{}");
  ::chmod(home.path("readonly").c_str(), 0555);
  struct Case {
    std::string folder;
    EnvCheckItem plugin_dir;
    std::string version_status;
  };
  const std::string readonly = home.path("readonly").string();
  const std::string gone = home.path("gone").string();
  // Each case gives the folder text, the full expected row 6, and the expected status of row 7.
  const Case cases[] = {
      {readonly,
       {"plugin_dir", "插件目录", "warn", readonly + "（只读）", "目录只读会导致更新失败，请检查权限"},
       "warn"},
      {gone, {"plugin_dir", "插件目录", "warn", gone + " 不存在", "插件目录不存在，可在设置中重新指定"}, "warn"},
      // Blanks are tested as they are here, while the version lookup trims
      // them away to nothing.
      {"   ", {"plugin_dir", "插件目录", "warn", "    不存在", "插件目录不存在，可在设置中重新指定"}, "warn"},
  };
  for (const auto& c : cases) {
    AppConfig settings;
    settings.plugin_directory = c.folder;
    const auto rows = check_environment(settings, {"true"});
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[6], c.plugin_dir);
    // Row 7 warns in all three cases: readonly's package.json has no zyq field, gone has no file
    // at all, and the blanks trim to an empty path.
    EXPECT_EQ(rows[7].status, c.version_status);
  }
  ::chmod(home.path("readonly").c_str(), 0755);
}

}  // namespace
}  // namespace zyq::runtime
