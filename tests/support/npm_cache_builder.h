// npm's cache of downloads written as npm leaves it once it has fetched a
// tarball, for tests whose stand-in for npm extracts packages that npm's
// cache must show to be npm's after a kill.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zyq::test {

// Puts `tarball` (npm's gzip-compressed tar) into the cache folder `cache`
// ("_cacache" below npm's cache setting) as fetched from `address`: its
// content under its SHA-512 and a line of the index naming it.
void cache_npm_tarball(const std::filesystem::path& cache, std::string_view address, const std::string& tarball);

}  // namespace zyq::test
