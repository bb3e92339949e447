// The one reader of a package.json for our own reading of it: the scan's,
// the version rewrite's and the checks of which package a folder or an
// archive holds. npm and node read a package.json that begins with a UTF-8
// byte order mark as if it had none, and so do we: a reader that refused
// it would drop a plugin npm installs from the list, or refuse an archive
// npm takes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/updater_error.h"
#include "platform/whole_file.h"

namespace zyq::npm {

struct PackageJson {
  nlohmann::json value;
  // Whether the text began with a byte order mark, which a rewrite keeps.
  bool byte_order_mark = false;
};

// The JSON value of a package.json's text, after an optional byte order
// mark. Fails with the reader's text, whose line and column count from
// after the mark, as npm shows the text it could not parse.
std::expected<PackageJson, std::string> package_json_from_text(std::string_view text);

// The package.json `file`, which must hold a JSON object. Fails with `Io`
// (the system's error, "not a regular file", "file is larger than 16 MiB"
// or "stream did not contain valid UTF-8"), or `ManifestInvalid`
// "{file}: {reader's text}" or "{file}: 不是合法 JSON 对象".
Result<PackageJson> read_package_json(const std::filesystem::path& file,
                                      std::uint64_t max_bytes = platform::kWholeFileLimit);

// The non-empty text under `key` at the top of the package.json `file`.
// None for a file read_package_json cannot read, and for a member that is
// absent, no text or empty.
std::optional<std::string> package_json_text_member(const std::filesystem::path& file, std::string_view key);

}  // namespace zyq::npm
