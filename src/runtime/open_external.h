// Opening a web address from the page in the user's browser.
#pragma once

#include <string>
#include <string_view>

#include "model/updater_error.h"

namespace zyq::runtime {

// `url` without Unicode white space at its ends, when it begins with
// "http://" or "https://" (exactly so, in lower case); `Other`
// "仅允许打开 http(s) 链接" otherwise.
Result<std::string> checked_external_url(std::string_view url);

// Hands the checked address to the desktop's default handler for its
// scheme, without a shell, and returns without waiting. `Other`
// "打开链接失败: {}" with the desktop's message when that fails.
Result<void> open_external(std::string_view url);

}  // namespace zyq::runtime
