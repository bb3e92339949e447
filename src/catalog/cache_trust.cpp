#include "catalog/cache_trust.h"

#include <system_error>

#include "platform/file_lock.h"
#include "platform/whole_file.h"

namespace zyq::catalog {
namespace {

namespace fs = std::filesystem;

// Readers and writers of one cache take turns, so the mark a reader finds
// always belongs to the bytes it read, also while another load writes.
std::optional<platform::FileLock> lock_cache(const fs::path& cache) {
  auto lock = platform::FileLock::acquire_for("cache", cache, platform::kDefaultLockPatience);
  if (!lock) return std::nullopt;
  return std::move(*lock);
}

bool marked_unverified(const fs::path& cache) {
  std::error_code ec;
  const bool present = fs::exists(fs::symlink_status(unverified_mark_path(cache), ec));
  // A mark that cannot be looked at vouches for nothing.
  return present || (ec && ec != std::errc::no_such_file_or_directory);
}

std::optional<CacheText> read_unlocked(const fs::path& cache, std::uint64_t max_bytes) {
  auto bytes = platform::read_whole_file(cache, max_bytes);
  if (!bytes) return std::nullopt;
  return CacheText{std::move(*bytes), marked_unverified(cache) ? CacheTrust::unverified : CacheTrust::verified};
}

}  // namespace

fs::path unverified_mark_path(const fs::path& cache) {
  fs::path mark = cache;
  mark += ".unverified";
  return mark;
}

std::optional<CacheText> read_cache_file(const fs::path& cache, std::uint64_t max_bytes) {
  const std::optional<platform::FileLock> lock = lock_cache(cache);
  std::optional<CacheText> cached = read_unlocked(cache, max_bytes);
  // Without the lock the bytes are still a fallback, but a writer may have
  // put its mark in between: the old bytes with a new writer's verdict vouch
  // for nothing.
  if (cached && !lock) cached->trust = CacheTrust::unverified;
  return cached;
}

void write_cache_file(const fs::path& cache, std::string_view bytes, CacheTrust trust, std::uint64_t max_bytes,
                      const std::function<bool(std::string_view)>& usable) {
  const std::optional<platform::FileLock> lock = lock_cache(cache);
  if (!lock) return;
  const platform::ReplaceOptions options{.mode = platform::FileMode::keep};
  if (trust == CacheTrust::unverified) {
    if (const auto current = read_unlocked(cache, max_bytes)) {
      if (current->trust == CacheTrust::verified && usable(current->bytes)) return;
    }
    // Marked first: should the cache write fail or be cut short, what is
    // left is marked unverified, which it was already.
    if (!platform::replace_file(unverified_mark_path(cache), "", options)) return;
    (void)platform::replace_file(cache, bytes, options);
    return;
  }
  // The mark goes only once the verified bytes are in place; until then the
  // cache counts as unverified, which is the safe side.
  if (!platform::replace_file(cache, bytes, options)) return;
  std::error_code ec;
  fs::remove(unverified_mark_path(cache), ec);
}

}  // namespace zyq::catalog
