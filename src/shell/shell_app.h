// The program from start to end: start-up, the window's event loop, exit.
#pragma once

#include "shell/page_assets.h"

namespace zyq::shell {

// Runs the program with the page in `assets` and ends the process with its
// exit status. A second launch hands its arguments to the running copy and
// ends.
// The only flag read is the test-only --automation, which lets a WebDriver
// session drive the window and runs the program non-unique.
[[noreturn]] void run_app(int argc, char** argv, AssetTable assets);

}  // namespace zyq::shell
