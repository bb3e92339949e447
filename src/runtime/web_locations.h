// Where the product's web folder and a Node.js program are found, for the
// product's local web server.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zyq::runtime {

// The web folder, the first that has `apps/cli`:
//   1. $ZYQ_WEB_DIR;
//   2. the folder remembered in `home`/.zyq/web-dir (its text trimmed); a
//      file that exists but cannot be read as UTF-8 ends the search;
//   3. `home`/Quillora_Harness, `home`/Program Files/Quillora Harness,
//      `home`/Program Files (x86)/Quillora Harness;
//   4. /opt/Quillora_Harness, the system-wide installation.
// A folder found in step 3 or 4 is remembered in web-dir for the next start
// (failures to write it are ignored). Without a home folder only step 1 is
// tried. A blank or relative remembered text is passed over: it would name
// the working folder.
std::optional<std::string> find_web_dir(const std::optional<std::filesystem::path>& home);

// The node program, the first that exists: $ZYQ_NODE_PATH; bin/node of
// the greatest "22..." version folder under `home`/.plovantix/binaries/node/
// versions (only that one is tried); `node` in the absolute folders of PATH;
// /opt/nodejs/bin/node, /usr/local/bin/node, /usr/bin/node; else the bare
// name "node". Never empty.
std::string find_node_exe(const std::optional<std::filesystem::path>& home);

// The sub-folders of a Node.js versions folder whose names begin with "22",
// in the listing's order; links to folders count.
std::vector<std::filesystem::path> node_version_dirs(const std::filesystem::path& versions);

// `home`/.zyq/profiles/web, or that path relative when there is no home.
std::filesystem::path profile_web_dir(const std::optional<std::filesystem::path>& home);

}  // namespace zyq::runtime
