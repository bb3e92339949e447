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
// answers were cached, only verified ones ever were. Bytes read while a
// writer kept the lock past our patience are unverified.
std::optional<CacheText> read_cache_file(const std::filesystem::path& cache, std::uint64_t max_bytes);

// A cache's value as its reader made it, and its trust.
template <class Value>
struct CachedValue {
  Value value;
  CacheTrust trust = CacheTrust::verified;
};

// The cache at `cache` (none: there is no place for it) as `read` makes it
// of the bytes; none when the file cannot be read or `read` finds no usable
// value in it.
template <class Value>
std::optional<CachedValue<Value>> read_cache_value(const std::optional<std::filesystem::path>& cache,
                                                   std::uint64_t max_bytes,
                                                   std::optional<Value> (*read)(std::string bytes)) {
  if (!cache) return std::nullopt;
  std::optional<CacheText> text = read_cache_file(*cache, max_bytes);
  if (!text) return std::nullopt;
  std::optional<Value> value = read(std::move(text->bytes));
  if (!value) return std::nullopt;
  return CachedValue<Value>{std::move(*value), text->trust};
}

// Which caches a caller may take.
enum class TrustNeeded { any, verified };

// The value of a cache read, when its trust is what `needed` asks.
template <class Value>
std::optional<Value> value_if_trusted(std::optional<CachedValue<Value>> cached, TrustNeeded needed) {
  if (!cached) return std::nullopt;
  if (needed == TrustNeeded::verified && cached->trust != CacheTrust::verified) return std::nullopt;
  return std::move(cached->value);
}

// Replaces the cache with `bytes`, marked by `trust`. An unverified answer
// never replaces a verified cache that `usable` reads as a cache. Failures
// are silent: the cache is a convenience and the next answer writes it again.
void write_cache_file(const std::filesystem::path& cache, std::string_view bytes, CacheTrust trust,
                      std::uint64_t max_bytes, const std::function<bool(std::string_view)>& usable);

}  // namespace zyq::catalog
