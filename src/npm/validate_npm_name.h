// Which texts may serve as npm package names.
#pragma once

#include <string_view>
#include <vector>

#include "model/catalog_records.h"

namespace zyq::npm {

// True when `name`, with surrounding Unicode white space trimmed, is a name
// npm accepts for a new package: a plain name ("left-pad") or a scope and a
// name ("@scope/name"), each part of lower-case ASCII letters, digits, "-",
// "." and "_" and not beginning with "." or "_"; at most 214 characters in
// all; not one of npm's reserved names. Such a name is safe in a URL path and
// as a folder name. The check never changes the caller's text; callers keep
// the untrimmed form.
bool validate_npm_name(std::string_view name);

// True when `name` (as it stands, untrimmed) is a name npm's own files may
// hold for an installed package: the shape validate_npm_name asks for, where
// names of old packages may also hold capitals, "~" and a leading "_", and
// npm's reserved names are not refused. Never a bare scope, a path that
// climbs, or a text with spaces or controls.
bool is_recorded_npm_name(std::string_view name);

// True when npm takes `name` (as it stands) for a package in its tree: a
// name is_recorded_npm_name takes that npm does not refuse for old packages
// either, so none that begins with "_" or "-" and neither of npm's reserved
// names in any case ("node_modules", "favicon.ico").
bool npm_accepts_installed_name(std::string_view name);

// The name without its scope: "name" of "@scope/name". npm names a
// package's archive and its single program after it.
std::string_view unscoped_name(std::string_view name);

// Drops the `npm` of every entry whose name fails validate_npm_name; the
// entries themselves, their other fields and their order stay.
std::vector<CatalogEntry> clear_invalid_npm_name(std::vector<CatalogEntry> entries);

}  // namespace zyq::npm
