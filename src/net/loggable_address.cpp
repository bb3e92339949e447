#include "net/loggable_address.h"

namespace zyq::net {
namespace {

// An authority ends where the path, the query or the fragment starts, and in
// a free text also where the address itself ends (a blank or a quote).
constexpr std::string_view kAuthorityEnds = "/?#\\ \t\r\n\"'<>`";

// Appends the authority that starts at `from` without its user information
// and answers where it ends. The last "@" counts: a password may hold one.
std::size_t append_host_part(std::string& out, std::string_view text, std::size_t from) {
  std::size_t end = text.find_first_of(kAuthorityEnds, from);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view authority = text.substr(from, end - from);
  const std::size_t at = authority.rfind('@');
  out.append(at == std::string_view::npos ? authority : authority.substr(at + 1));
  return end;
}

}  // namespace

std::string loggable_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos; mark = text.find("://", from)) {
    const std::size_t authority = mark + 3;
    out.append(text.substr(from, authority - from));
    from = append_host_part(out, text, authority);
  }
  out.append(text.substr(from));
  return out;
}

std::string loggable_address(std::string_view address) {
  if (address.find("://") != std::string_view::npos) return loggable_text(address);
  std::string out;
  out.reserve(address.size());
  const std::size_t end = append_host_part(out, address, 0);
  out.append(address.substr(end));
  return out;
}

}  // namespace zyq::net
