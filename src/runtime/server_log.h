// Reading the product server's log file, which the server may keep
// writing for days: only one end of it is read.
#pragma once

#include <filesystem>
#include <string>

namespace zyq::runtime {

enum class LogEnd { Head, Tail };

// Up to the first or the last 4 MiB of the file, cut to whole lines at the
// cut, as UTF-8 text; empty when the file cannot be read or is not UTF-8.
std::string read_log_text(const std::filesystem::path& file, LogEnd end);

// The last `count` lines of the text (all when it has fewer), joined by
// line feeds; a carriage return before a line feed is dropped.
std::string last_lines(const std::string& text, std::size_t count);

}  // namespace zyq::runtime
