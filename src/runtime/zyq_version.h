// The product's runtime version, as a profile's package.json records it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyq::runtime {

// The version under the top-level "zyq" object of `folder`/package.json:
// its "version", else its "profile" object's "version", each a string that
// is not blank, trimmed. The folder text is trimmed first. Nothing when the
// folder is blank, the file is missing, not a regular file, too large, not
// UTF-8 or not JSON, or holds no such string. Never fails.
std::optional<std::string> get_zyq_version(std::string_view folder);

}  // namespace zyq::runtime
