// The page's built files, compiled into the program by the build.
#pragma once

#include "shell/page_assets.h"

namespace zyq::shell {

// Defined in the source file that embed-page-assets generates from the page's
// dist folder.
AssetTable embedded_page_assets();

}  // namespace zyq::shell
