// The program's identity and its one window, fixed at build time.
#pragma once

#include <string>

#include "model/program_version.h"
#include "shell/page_assets.h"

namespace zyq::shell {

struct WindowSettings {
  std::string label;
  std::string page;  // the asset the window opens
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // the GApplication id and the desktop entry's name
  std::string description;
  WindowSettings window;
  AssetTable assets;
};

inline constexpr std::string_view kAppVersion = kProgramVersion;

// Start-up builds this on a thread of its own (8 MiB stack) and hands it to
// the shell, which creates the window and serves the page from it.
AppContext build_app_context(AssetTable assets);

}  // namespace zyq::shell
