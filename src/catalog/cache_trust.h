// Whether a disk cache holds an answer whose signature verified. The cache
// file keeps its own form; an unverified one has an empty file beside it,
// named like the cache with ".unverified" added.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zyq::catalog {

enum class CacheTrust { verified, unverified };

struct CacheText {
  std::string bytes;
  CacheTrust trust = CacheTrust::verified;
};

// The mark's path: the cache's name with ".unverified" added.
std::filesystem::path unverified_mark_path(const std::filesystem::path& cache);

// The cache's bytes (at most `max_bytes`) and their trust; none when the file
// cannot be read. A cache without the mark is verified: before unverified
// answers were cached, only verified ones ever were.
std::optional<CacheText> read_cache_file(const std::filesystem::path& cache, std::uint64_t max_bytes);

// Replaces the cache with `bytes`, marked by `trust`. An unverified answer
// never replaces a verified cache that `usable` reads as a cache. Failures
// are silent: the cache is a convenience and the next answer writes it again.
void write_cache_file(const std::filesystem::path& cache, std::string_view bytes, CacheTrust trust,
                      std::uint64_t max_bytes, const std::function<bool(std::string_view)>& usable);

}  // namespace zyq::catalog
