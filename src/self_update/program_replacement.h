// Putting a verified release in place of the program's executable and
// starting it.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::self_update {

// Copies `release` to a new file beside `executable` with the executable's
// permission bits, flushes it to the device, checks the copy's digest against
// `expected_sha256` once more, renames it over `executable` and flushes the
// folder. The rename is the only step that touches `executable`: on any
// failure before it the copy is removed and the old program stays. The
// failure is a self-update error.
Result<void> install_release(const std::filesystem::path& release,
                             std::string_view expected_sha256,
                             const std::filesystem::path& executable);

// install_release, then `before_restart`, then this process becomes the new
// program, started from `executable` with the arguments the running program
// was started with. Returns only on failure; when the new program cannot be
// started, the old one is put back in place first.
std::string install_and_restart(const std::filesystem::path& release, std::string_view expected_sha256,
                                const std::filesystem::path& executable,
                                const std::function<void()>& before_restart = {});

}  // namespace zyq::self_update
