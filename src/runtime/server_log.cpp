/*
 * Reads one bounded end of a log and trims text to its last lines. read_log_text seeks to the
 * chosen 4 MiB window and cuts it to whole lines; last_lines then splits the text on line feeds
 * for display.
 */
#include "runtime/server_log.h"

#include <fstream>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace zyq::runtime {
namespace {

constexpr std::streamoff kLogWindow = 4 * 1024 * 1024;

}  // namespace

std::string read_log_text(const std::filesystem::path& file, LogEnd end) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  const std::streamoff length = std::min(size, kLogWindow);
  // Example: a 10 MiB file read from the tail starts at 6 MiB. A file under 4 MiB is read whole
  // from 0 at either end.
  const std::streamoff start = end == LogEnd::Tail ? size - length : 0;
  in.seekg(start);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  // A short read, such as a file truncated after its size was taken, gives empty text rather than
  // part of the window.
  if (!in.read(bytes.data(), length)) return {};
  if (length < size) {
    // Keep whole lines only: the line the window cuts through is dropped.
    if (end == LogEnd::Head) {
      // The head window keeps everything up to its last line feed; with no line feed in the
      // window, nothing is kept.
      bytes.erase(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
    } else {
      // The tail window drops everything up to and including its first line feed; with none, the
      // whole window is one partial line and goes.
      bytes.erase(0, bytes.find('\n') == std::string::npos ? bytes.size() : bytes.find('\n') + 1);
    }
  }
  // The check runs after the cut, so a multibyte character split at the window edge has already
  // gone with its partial line.
  if (!text::is_valid_utf8(bytes)) return {};
  return bytes;
}

std::string last_lines(const std::string& text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    const auto newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    // A carriage return is stripped only when a line feed follows, so a final "\r" without a line
    // feed stays.
    if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // A final line feed ends the last line; it does not start another.
    if (newline == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      break;
    }
    lines.push_back(line);
    rest.remove_prefix(newline + 1);
  }
  // Example: "a\r\nb\nc\n" with count 2 splits into a, b, c and gives "b\nc".
  const std::size_t first = lines.size() > count ? lines.size() - count : 0;
  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) joined += '\n';
    joined += lines[i];
  }
  return joined;
}

}  // namespace zyq::runtime
