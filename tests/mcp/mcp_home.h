// A temporary home for the MCP tests: the product's MCP file at its default
// place (~/.zyq/zyq-mcp.json), the list of switched-off servers under the
// temporary XDG config folder, and a session bus address that leads nowhere,
// so no test can reach the keyring of the machine it runs on. Tests that
// bring their own keyring keep the bus they were started with.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::mcp_test {

enum class SessionBus { Unreachable, Inherited };

class McpHome {
 public:
  explicit McpHome(SessionBus bus = SessionBus::Unreachable) : mcp_path_(std::make_unique<test::ScopedEnv>("ZYQ_MCP_PATH", std::nullopt)) {
    if (bus == SessionBus::Unreachable) {
      bus_ = std::make_unique<test::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS",
                                               "unix:path=" + (home_.root() / "no-bus").string());
    }
  }

  const test::TempHome& home() const { return home_; }
  std::filesystem::path config_path() const { return home_.home() / ".zyq" / "zyq-mcp.json"; }
  std::filesystem::path disabled_path() const {
    return home_.config_home() / "zyq-plugin-updater" / "mcp-disabled.json";
  }

  void write_config(std::string_view text) const { write(config_path(), text); }
  void write_disabled(std::string_view text) const { write(disabled_path(), text); }
  // The file's content; nothing when it does not exist.
  std::optional<std::string> config() const { return read(config_path()); }
  std::optional<std::string> disabled() const { return read(disabled_path()); }

  static void write(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  static std::optional<std::string> read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

 private:
  test::TempHome home_;
  std::unique_ptr<test::ScopedEnv> mcp_path_;
  std::unique_ptr<test::ScopedEnv> bus_;
};

}  // namespace zyq::mcp_test
