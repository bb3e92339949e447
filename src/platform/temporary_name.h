// The name a file's new content is written under until a rename gives it
// the file's own name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyq::platform {

// ".NAME.XXXXXXXXXXXXXXXX.tmp" for the file NAME, in the same folder: hidden,
// named after the file, with 16 random hexadecimal digits, so two writers
// never pick the same name and what an interrupted write leaves is plainly
// ours. A NAME too long for the system's limit on one name is cut short.
std::string temporary_name_beside(std::string_view file_name);

// The name of the file whose replace left `entry` beside it: a name made by
// temporary_name_beside gives NAME (cut short as it was made); any other
// name gives none. A killed writer leaves such a file behind.
std::optional<std::string> replaced_by_temporary(std::string_view entry);

}  // namespace zyq::platform
