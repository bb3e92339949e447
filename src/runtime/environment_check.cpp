/*
 * Builds the repair dialog's self-check as a fixed sequence of rows. Each probe (a stat of a path,
 * a short `--version` run, the process table, the configured plugin folder) becomes one
 * EnvCheckItem through passed or failed, and check_environment appends them in display order. No
 * probe passes an error out: a probe that cannot answer gives a "warn" or "error" row instead, so
 * the caller always gets the full list.
 */
#include "runtime/environment_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "platform/child_process.h"
#include "platform/known_folders.h"
#include "runtime/product_processes.h"
#include "runtime/runtime_text.h"
#include "runtime/zyq_version.h"
#include "text/path_text.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

namespace fs = std::filesystem;

// Time given to each `--version` run; a run that does not finish in time leaves its row failed.
constexpr std::chrono::seconds kVersionLimit{10};

// A passing row always has status "ok" and an empty hint.
EnvCheckItem passed(std::string id, std::string name, std::string message) {
  return {std::move(id), std::move(name), "ok", std::move(message), ""};
}

// The status is the caller's choice; this file uses "error" or "warn", so a missing optional item
// reads differently from a broken install.
EnvCheckItem failed(std::string id, std::string name, std::string status, std::string message, std::string hint) {
  return {std::move(id), std::move(name), std::move(status), std::move(message), std::move(hint)};
}

// Any stat success counts, whatever the file type. A path stat cannot reach, whether missing or
// under a folder without search permission, counts as absent.
bool can_examine(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// The trimmed output of `program --version`, when it ran and exited with 0.
std::optional<std::string> version_of(std::vector<std::string> argv) {
  // An empty argv (npm not found) gives nothing without starting a process.
  if (argv.empty()) return std::nullopt;
  // argv is taken by value, so appending "--version" leaves the caller's NpmProgram as it was.
  argv.emplace_back("--version");
  const auto run = platform::run_captured(argv, kVersionLimit);
  // A failed start or timeout and a nonzero exit both give nothing, so the caller's row fails
  // either way. Only the standard output is used.
  if (!run || !run->status.succeeded()) return std::nullopt;
  return trimmed_text(text::lossy_utf8(run->out));
}

EnvCheckItem exists_row(const fs::path& path, std::string id, std::string name, std::string missing_status,
                        std::string missing_message, std::string hint) {
  const std::string text = zyq::text::path_text(path);
  // The message is the path's text followed by the marker, e.g. "/home/u/.zyq 存在".
  if (can_examine(path)) return passed(std::move(id), std::move(name), text + " 存在");
  return failed(std::move(id), std::move(name), std::move(missing_status), missing_message, std::move(hint));
}

// A folder whose write bits are all clear is read-only, as is one that this
// user may not write (another owner, a read-only mount).
bool writable(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // Both tests are needed. The mode bits catch a 0555 folder, which access() alone would report
  // writable for root. access() catches folders of another owner and read-only mounts. Example:
  // mode 0555 gives 0555 & 0222 == 0, so the result is false.
  return (info.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

EnvCheckItem plugin_dir_row(const std::string& folder) {
  const std::string id = "plugin_dir", name = "插件目录";
  // The checks run from not configured, to missing, to writability, so the folder gets exactly one
  // row with the first reason that applies.
  if (folder.empty()) return failed(id, name, "warn", "尚未配置插件目录", "在设置中指定插件目录或使用自动扫描");
  if (!can_examine(folder)) return failed(id, name, "warn", folder + " 不存在", "插件目录不存在，可在设置中重新指定");
  if (writable(folder)) return passed(id, name, folder + "（可写）");
  return failed(id, name, "warn", folder + "（只读）", "目录只读会导致更新失败，请检查权限");
}

}  // namespace

std::vector<EnvCheckItem> check_environment(const AppConfig& settings, const NpmProgram& npm) {
  // Without a home folder the paths are taken relative to the current folder ("./.zyq"), so the
  // checks still run.
  const fs::path home = platform::home_dir().value_or(fs::path("."));
  const fs::path product = home / ".zyq";
  const fs::path profiles = product / "profiles";
  const fs::path settings_file = product / "settings.yaml";
  std::vector<EnvCheckItem> rows;

  // The product folder and Node.js are the only rows that fail with "error"; every other failure
  // is "warn".
  rows.push_back(exists_row(product, "zyq_dir", "ZYQ 安装目录", "error",
                            "未找到 " + text::path_text(product) + "，ZYQ 可能未安装",
                            "请先安装 ZYQ（npm i -g @quillora-ai/zyq），再重新运行本工具"));

  // is_zyq_running reads the process table afresh; any product process found makes this a warning.
  if (is_zyq_running()) {
    rows.push_back(failed("zyq_process", "ZYQ 进程状态", "warn", "检测到 ZYQ 正在运行",
                          "更新插件前请先关闭 ZYQ 桌面端，否则运行时锁定插件目录会导致更新失败"));
  } else {
    rows.push_back(passed("zyq_process", "ZYQ 进程状态", "ZYQ 未运行"));
  }

  if (auto version = version_of({"node"})) {
    rows.push_back(passed("node", "Node.js", "已安装 " + *version));
  } else {
    rows.push_back(failed("node", "Node.js", "error", "未检测到 Node.js（node 不在 PATH）",
                          "请安装 Node.js（推荐 ≥ 18）后重启本工具"));
  }

  // The npm command comes from the caller as a whole argv; when it is empty, version_of returns
  // nothing and the row warns.
  if (auto version = version_of(npm)) {
    rows.push_back(passed("npm", "npm", "已安装 " + *version));
  } else {
    rows.push_back(failed("npm", "npm", "warn", "未检测到 npm", "部分插件安装依赖 npm，建议安装 Node.js 附带 npm"));
  }

  rows.push_back(exists_row(profiles, "profiles", "ZYQ profiles 目录", "warn",
                            "未找到 " + text::path_text(profiles) + "，可能从未启动过 ZYQ",
                            "启动一次 ZYQ 后会自动创建 profiles"));
  rows.push_back(exists_row(settings_file, "settings", "ZYQ 配置文件", "warn",
                            "未找到 " + text::path_text(settings_file),
                            "配置缺失可能导致模型接入异常，启动 ZYQ 生成后再检查"));

  rows.push_back(plugin_dir_row(settings.plugin_directory));

  // The version is looked up in the configured plugin folder even when the row before found it
  // missing or unconfigured; a failure there only turns this row into a warning.
  if (auto version = get_zyq_version(settings.plugin_directory)) {
    rows.push_back(passed("zyq_version", "ZYQ 运行时版本", "已检测到 ZYQ 运行时版本 v" + *version));
  } else {
    rows.push_back(failed("zyq_version", "ZYQ 运行时版本", "warn", "未检测到 ZYQ 运行时版本",
                          "未能从插件目录 package.json 的 zyq 字段读取版本；Bundle 版本区间校验将按通配符处理"));
  }
  // Each check pushes exactly one row, so the count and order are fixed whatever the results.
  return rows;
}

}  // namespace zyq::runtime
