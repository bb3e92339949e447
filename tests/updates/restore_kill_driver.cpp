// restore-kill-driver PLUGIN_DIRECTORY INSTALL_PATH BACKUP_PATH PLUGIN_ID
// restore-kill-driver --clean-up PLUGIN_DIRECTORY
//
// Runs the restore_backup command's body once, for the kill-point test. Just
// before the body starts it makes one getppid system call, which the tracing
// test takes as the mark from which it counts system calls. Exit status 0 on
// success; 1 with the error's display text on stderr; 2 for bad arguments.
// With --clean-up it runs the start-up clean-up of the plugin directory
// alone, as the next start after a kill would.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include <string_view>

#include "settling/stopped_runs.h"
#include "updates/backup_restore.h"
#include "updates/settings_record_sources.h"

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--clean-up") {
    zyq::AppConfig config;
    config.plugin_directory = argv[2];
    zyq::settling::settle_stopped_runs({argv[2]}, zyq::updates::record_sources(config, zyq::net::default_endpoints()));
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PLUGIN_DIRECTORY INSTALL_PATH BACKUP_PATH PLUGIN_ID\n", argv[0]);
    return 2;
  }
  zyq::AppConfig config;
  config.plugin_directory = argv[1];
  zyq::PluginInfo plugin;
  plugin.install_path = argv[2];
  plugin.manifest.id = argv[4];
  const std::vector<zyq::PluginInfo> plugins = {plugin};

  ::syscall(SYS_getppid);
  // Nothing here shows the page's events.
  struct NoPage final : zyq::EventSink {
    void emit(std::string_view, std::string) override {}
  } events;
  const auto restored =
      zyq::updates::restore_backup(config, zyq::net::default_endpoints(), plugins, argv[3], argv[4], events);
  if (!restored) {
    std::fprintf(stderr, "%s\n", zyq::format_updater_error(restored.error()).c_str());
    return 1;
  }
  return 0;
}
