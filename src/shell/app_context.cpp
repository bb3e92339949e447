/*
 * Fills one AppContext with the program's fixed name, identifier, description and main-window
 * sizes, copies the shared version constant into it, and carries the caller's page assets through
 * as given.
 */
#include "shell/app_context.h"

namespace zyq::shell {

AppContext build_app_context(AssetTable assets) {
  return AppContext{
      .product_name = "ZYQ Plugin Updater",
      .version = std::string(kAppVersion),
      .identifier = "com.zyq.plugin-updater",
      .description = "ZYQ 独立插件升级管理工具",
      .window =
          WindowSettings{
              .label = "main",
              .page = "index.html",
              .title = "ZYQ 插件升级管理工具",
              .width = 1200,
              .height = 800,
              .min_width = 900,
              .min_height = 600,
          },
      .assets = assets,
  };
}

}  // namespace zyq::shell
