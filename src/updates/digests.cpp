/*
 * Streams a file through an OpenSSL message digest in 8 KiB reads and returns the result as
 * lowercase hexadecimal. The SHA-1 and SHA-256 entry points differ only in the algorithm they
 * pass. The file descriptor and the digest context are each owned by a `unique_ptr` with a custom
 * deleter, so every early return releases them.
 */
#include "updates/digests.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace zyq::updates {
namespace {

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

struct FdClose {
  void operator()(const int* fd) const { ::close(*fd); }
};

// One small buffer streams the file; it is never held whole.
constexpr std::size_t kChunk = 8 * 1024;

Result<std::string> digest_file(const std::filesystem::path& path, const EVP_MD* algorithm) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(UpdaterError::io_from_errno(errno));
  // Owning the address of the local `fd` makes the close run on every return below, including read
  // errors.
  std::unique_ptr<const int, FdClose> closer(&fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), algorithm, nullptr) != 1) {
    return std::unexpected(UpdaterError::io_message("digest unavailable"));
  }
  std::vector<unsigned char> buffer(kChunk);
  while (true) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A read interrupted by a signal is retried rather than treated as an error.
      if (errno == EINTR) continue;
      return std::unexpected(UpdaterError::io_from_errno(errno));
    }
    if (got == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  // Each byte becomes two digits, high nibble first: 0xa5 gives "a5", so a 20-byte SHA-1 gives 40
  // characters and a 32-byte SHA-256 gives 64.
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace

Result<std::string> sha1_file(const std::filesystem::path& path) { return digest_file(path, EVP_sha1()); }
Result<std::string> sha256_file(const std::filesystem::path& path) { return digest_file(path, EVP_sha256()); }

}  // namespace zyq::updates
