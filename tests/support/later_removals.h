// The removal after a reply (folder_tools/later_removal.h) goes on after the
// call that started it returned: a test that looks at the folder where it
// lies waits for it first.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "inventory/own_work_names.h"

namespace zyq::test {

// Whether `folder` holds a folder under a removal name.
inline bool has_removal_in(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(inventory::kRemovalPrefix)) return true;
  }
  return false;
}

// Waits until no folder under a removal name is left in `folder`; false
// when one is still there after `patience`.
inline bool removals_finished_in(const std::filesystem::path& folder,
                                 std::chrono::milliseconds patience = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (has_removal_in(folder)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zyq::test
