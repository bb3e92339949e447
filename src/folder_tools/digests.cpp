/*
 * Computes file and byte-string digests through OpenSSL's EVP interface and gives them as
 * lowercase hex or as an algorithm-prefixed base64 integrity string. digest_file streams a file
 * through an EVP context in fixed chunks and returns the raw digest bytes. hex_digest_file and
 * integrity_file encode those bytes in their two forms. Bytes already in memory go through the
 * one-shot EVP_Digest, then hex_text. Open, read and context-setup failures come back as Result
 * errors; the text functions return plain strings.
 */
#include "folder_tools/digests.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "platform/unique_fd.h"

namespace zyq::folder_tools {
namespace {

// Lets the unique_ptr free the EVP context on every return, including a read error partway through
// the file.
struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One small buffer streams the file; it is never held whole.
constexpr std::size_t kChunk = 8 * 1024;

// The digest's raw bytes.
Result<std::string> digest_file(const std::filesystem::path& path, const EVP_MD* algorithm) {
  // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return std::unexpected(UpdaterError::io_from_errno(errno));
  const int fd = file.get();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
    return std::unexpected(UpdaterError::io_message("digest unavailable"));
  }
  std::vector<unsigned char> buffer(kChunk);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried rather than reported as a failure.
      if (errno == EINTR) continue;
      return std::unexpected(UpdaterError::io_from_errno(errno));
    }
    // Zero bytes read means end of file, so an empty file yields the digest of no input.
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  // EVP_MAX_MD_SIZE fits the largest digest, so any of the four algorithms fits; length receives
  // the real size, such as 20 bytes for SHA-1.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

Result<std::string> hex_digest_file(const std::filesystem::path& path, const EVP_MD* algorithm) {
  auto digest = digest_file(path, algorithm);
  if (!digest) return digest;
  return hex_text(*digest);
}

}  // namespace

std::string hex_text(std::string_view digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (const char byte : digest) {
    const auto bits = static_cast<unsigned char>(byte);
    // High nibble first, so byte 0xa7 becomes "a7".
    text += kHex[bits >> 4];
    text += kHex[bits & 0x0f];
  }
  return text;
}

Result<std::string> sha1_file(const std::filesystem::path& path) { return hex_digest_file(path, EVP_sha1()); }
Result<std::string> sha256_file(const std::filesystem::path& path) { return hex_digest_file(path, EVP_sha256()); }

namespace {

std::string hex_digest_text(std::string_view bytes, const EVP_MD* algorithm) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Hashes the whole string in one call, since it is already in memory.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
  return hex_text(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

std::string sha1_text(std::string_view bytes) { return hex_digest_text(bytes, EVP_sha1()); }
std::string sha256_text(std::string_view bytes) { return hex_digest_text(bytes, EVP_sha256()); }

Result<std::string> integrity_file(const std::filesystem::path& path, std::string_view algorithm) {
  // An unlisted name gives nullptr and an error rather than falling back to a default algorithm.
  const EVP_MD* md = algorithm == "sha512"   ? EVP_sha512()
                     : algorithm == "sha384" ? EVP_sha384()
                     : algorithm == "sha256" ? EVP_sha256()
                     : algorithm == "sha1"   ? EVP_sha1()
                                             : nullptr;
  if (md == nullptr) return std::unexpected(UpdaterError::io_message("unknown digest " + std::string(algorithm)));
  auto digest = digest_file(path, md);
  if (!digest) return digest;
  // Base64 makes 4 characters of every 3 bytes, with the last group padded; SHA-512's 64 bytes
  // give 4 * 22 = 88.
  std::string encoded(4 * ((digest->size() + 2) / 3), '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                     reinterpret_cast<const unsigned char*>(digest->data()),
                                     static_cast<int>(digest->size()));
  // Keeps only the count EVP_EncodeBlock reports as encoded characters.
  encoded.resize(static_cast<std::size_t>(length));
  return std::string(algorithm) + "-" + encoded;
}

Result<std::string> sha512_integrity_file(const std::filesystem::path& path) { return integrity_file(path, "sha512"); }

}  // namespace zyq::folder_tools
