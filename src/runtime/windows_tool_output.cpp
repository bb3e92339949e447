/*
 * Parses the text output of the Windows tools tasklist (CSV form) and netstat into product process
 * records and the owner of a listening port. Both decode the bytes lossily as UTF-8 and visit
 * lines through for_each_line, which drops a carriage return before each line feed.
 */
#include "runtime/windows_tool_output.h"

#include <algorithm>
#include <limits>
#include <string>

#include "runtime/runtime_text.h"
#include "text/utf8.h"

namespace zyq::runtime {
namespace {

constexpr auto kMaxPid = std::numeric_limits<std::uint32_t>::max();

// Lines split at line feeds, each without a carriage return before it.
template <class F>
void for_each_line(std::string_view text, F visit) {
  while (true) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The piece after the last line feed is visited too, even when empty.
    visit(line);
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

std::string_view without_quotes(std::string_view field) {
  while (field.starts_with('"')) field.remove_prefix(1);
  while (field.ends_with('"')) field.remove_suffix(1);
  return field;
}

// Expects lower-cased text; a mention in any field of the line qualifies it.
bool mentions_product(const std::string& lowered) {
  return lowered.find("zyq desktop") != std::string::npos || lowered.find("zyqdesktop") != std::string::npos ||
         lowered.find("zyq.exe") != std::string::npos;
}

}  // namespace

std::vector<ProcessInfo> parse_tasklist_csv(std::string_view output) {
  const std::string text = zyq::text::lossy_utf8(output);
  std::vector<ProcessInfo> processes;
  for_each_line(text, [&](std::string_view line) {
    // Filtering comes first, so the header and lines of other programs are never parsed.
    if (!mentions_product(lowered_text(line))) return;
    const auto first_comma = line.find(',');
    if (first_comma == std::string_view::npos) return;
    const std::string_view rest = line.substr(first_comma + 1);
    // The second field is the PID: "\"zyq.exe\",\"1234\",\"Console\"" gives PID 1234 named
    // zyq.exe.
    const auto pid = parse_unsigned_decimal(without_quotes(rest.substr(0, rest.find(','))), kMaxPid);
    if (!pid) return;
    const bool seen = std::any_of(processes.begin(), processes.end(),
                                  [&](const ProcessInfo& process) { return process.pid == *pid; });
    // A repeated PID keeps the first name seen.
    if (!seen)
      processes.push_back({static_cast<std::uint32_t>(*pid), std::string(without_quotes(line.substr(0, first_comma)))});
  });
  return processes;
}

std::optional<std::uint32_t> parse_netstat_port_owner(std::string_view output, std::uint16_t port) {
  const std::string text = zyq::text::lossy_utf8(output);
  const std::string suffix = ":" + std::to_string(port);
  std::optional<std::uint32_t> owner;
  for_each_line(text, [&](std::string_view line) {
    // The first matching line gives the owner; later lines return at once.
    if (owner) return;
    const std::string lowered = lowered_text(line);
    // Proto, local address, foreign address, state, pid. The local address
    // must end in the port: ":30810" is not port 3081.
    const auto fields = split_white_space(lowered);
    if (fields.size() < 2 || !fields[1].ends_with(suffix)) return;
    if (lowered.find("listening") == std::string::npos) return;
    // The PID is the last field; a last field that is not a number leaves the search going on
    // later lines.
    if (auto pid = parse_unsigned_decimal(fields.back(), kMaxPid)) owner = static_cast<std::uint32_t>(*pid);
  });
  return owner;
}

}  // namespace zyq::runtime
