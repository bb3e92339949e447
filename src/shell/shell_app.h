// The program from start to end: start-up, the window's event loop, exit.
#pragma once

#include "catalog/signature.h"
#include "shell/page_assets.h"

namespace zyq::shell {

// Runs the program with the page in `assets` and ends the process with its
// exit status. A second launch hands its arguments to the running copy and
// ends.
// The only flag read is the test-only --automation, which lets a WebDriver
// session drive the window and runs the program non-unique.
// `verifier` checks the maker's signatures: the built-in key in the program;
// only a test build, compiled apart from it, passes a test key pair's.
[[noreturn]] void run_app(int argc, char** argv, AssetTable assets, const catalog::SignatureVerifier& verifier = {});

}  // namespace zyq::shell
