#include "snapshots/link_chain.h"

#include <deque>
#include <optional>
#include <system_error>
#include <vector>

#include "archive/entry_path.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// As many links as the system itself follows in one path.
constexpr int kLinkLimit = 40;

// A target we can follow: relative, and in this system's own terms.
bool is_followable(std::string_view target) {
  return !target.empty() && target.front() != '/' && target.find_first_of(std::string_view("\0\\", 2)) == std::string_view::npos;
}

// Puts the target's parts before those still to walk.
void walk_first(std::deque<std::string>& pending, std::string_view target) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= target.size()) {
    std::size_t end = target.find('/', from);
    if (end == std::string_view::npos) end = target.size();
    parts.emplace_back(target.substr(from, end - from));
    from = end + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

// The target of the link at `at`: the pack's own, else the one on disk;
// none when no link is there. A link on disk we cannot read leads nowhere
// we can tell, which counts as nowhere allowed.
std::optional<std::string> link_at(const std::vector<std::string>& at, const PackLinks& pack_links, const fs::path& root,
                                   std::vector<std::string>* looked_up) {
  std::string joined = archive::join_names(at);
  if (auto own = pack_links.find(joined); own != pack_links.end()) return own->second;
  if (looked_up != nullptr) looked_up->push_back(std::move(joined));
  fs::path path = root;
  for (const std::string& name : at) path /= name;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(path, ec))) return std::nullopt;
  const fs::path target = fs::read_symlink(path, ec);
  return ec ? std::string() : target.native();
}

}  // namespace

bool link_stays_inside(std::span<const std::string> names, std::size_t plugin_folder, std::string_view target,
                       const PackLinks& pack_links, const fs::path& root, std::vector<std::string>* looked_up) {
  if (names.size() <= plugin_folder || !is_followable(target)) return false;
  // Every folder in `at` is known to be no link, so the next name is
  // looked up where the system would look it up.
  std::vector<std::string> at(names.begin(), names.end() - 1);
  std::deque<std::string> pending;
  walk_first(pending, target);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.size() <= plugin_folder) return false;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    const auto next = link_at(at, pack_links, root, looked_up);
    if (!next) continue;
    at.pop_back();
    if (++links > kLinkLimit || !is_followable(*next)) return false;
    walk_first(pending, *next);
  }
  return true;
}

}  // namespace zyq::snapshots
