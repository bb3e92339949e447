/*
 * Writes a tarball into npm's content-addressed cache the way a fetch leaves it. The tarball's
 * SHA-512 names its content file; the SHA-256 of the request key names an index bucket. One line
 * is appended to that bucket: the SHA-1 of a JSON entry, a tab, then the entry, whose integrity
 * field carries the same SHA-512 in base64.
 */
#include "support/npm_cache_builder.h"

#include <openssl/evp.h>

#include <fstream>

#include <nlohmann/json.hpp>

namespace zyq::test {
namespace {

namespace fs = std::filesystem;

std::string digest_of(std::string_view bytes, const EVP_MD* algorithm) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Two lowercase digits per byte, high nibble first: the byte 0xa7 gives "a7".
std::string hex_of(std::string_view raw) {
  std::string hex;
  for (const char byte : raw) {
    hex += "0123456789abcdef"[static_cast<unsigned char>(byte) >> 4];
    hex += "0123456789abcdef"[static_cast<unsigned char>(byte) & 0x0f];
  }
  return hex;
}

// The hexadecimal split as npm's cache splits it: 2/2/rest.
fs::path split(const std::string& hex) { return fs::path(hex.substr(0, 2)) / hex.substr(2, 2) / hex.substr(4); }

}  // namespace

void cache_npm_tarball(const fs::path& cache, std::string_view address, const std::string& tarball) {
  const std::string digest = digest_of(tarball, EVP_sha512());
  // Sized to 4 characters per started 3-byte group, so a 64-byte SHA-512 gives 4*22 = 88
  // characters. The resize keeps the count that EVP_EncodeBlock reports.
  std::string base64(4 * ((digest.size() + 2) / 3), '\0');
  base64.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                                          reinterpret_cast<const unsigned char*>(digest.data()),
                                                          static_cast<int>(digest.size()))));
  // A digest whose hex starts "ab12cd" lands at content-v2/sha512/ab/12/cd…, the rest of the hex
  // being the file name.
  const fs::path content = cache / "content-v2" / "sha512" / split(hex_of(digest));
  fs::create_directories(content.parent_path());
  std::ofstream(content, std::ios::binary) << tarball;

  const std::string key = "make-fetch-happen:request-cache:" + std::string(address);
  const std::string entry =
      nlohmann::json{{"key", key}, {"integrity", "sha512-" + base64}, {"time", 1}, {"size", tarball.size()}}.dump();
  // The bucket is chosen by the key, not by the content, so a lookup by address finds it.
  const fs::path bucket = cache / "index-v5" / split(hex_of(digest_of(key, EVP_sha256())));
  fs::create_directories(bucket.parent_path());
  // Appending keeps any earlier lines in the bucket; each new line begins with a newline.
  std::ofstream(bucket, std::ios::app) << "\n" << hex_of(digest_of(entry, EVP_sha1())) << "\t" << entry;
}

}  // namespace zyq::test
