#include "catalog/signature.h"

#include <string>
#include <vector>

#include <sodium.h>

namespace zyq::catalog {

// The maker's public key; its private half signs on the maker's server only.
const VerifyingKey kBuiltInVerifyingKey = {
    0x0c, 0x53, 0x17, 0x4d, 0x31, 0xc7, 0x22, 0x51,  //
    0x6c, 0x59, 0x06, 0xb3, 0x51, 0xe9, 0x61, 0xdb,  //
    0xdd, 0x21, 0x99, 0xd5, 0xfe, 0xf6, 0x8e, 0x44,  //
    0xba, 0x2f, 0x42, 0x33, 0x06, 0x8a, 0x10, 0x26,
};

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_header_text(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return false;
  }
  return true;
}

}  // namespace

bool verify_catalog_signature(std::string_view signature_hex, std::string_view message,
                              std::span<const std::uint8_t> key) {
  if (signature_hex.size() != 2 * crypto_sign_BYTES) return false;
  if (key.size() != crypto_sign_PUBLICKEYBYTES) return false;

  unsigned char signature[crypto_sign_BYTES];
  for (std::size_t i = 0; i < crypto_sign_BYTES; ++i) {
    const int high = hex_digit(signature_hex[2 * i]);
    const int low = hex_digit(signature_hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    signature[i] = static_cast<unsigned char>(high * 16 + low);
  }

  // sodium_init only prepares faster code paths and may run any number of
  // times from any thread; verification works without it.
  if (sodium_init() < 0) return false;
  // libsodium's verifier is strict: it refuses a non-canonical S, a small-order
  // R or key and a key that is not a canonical curve point, then checks the
  // cofactorless equation.
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  return crypto_sign_verify_detached(signature, bytes, message.size(), key.data()) == 0;
}

std::optional<bool> verify_signature_header(const net::HttpHeaders& headers, std::string_view body,
                                            const SignatureVerifier& verifier) {
  const std::optional<std::string> value = net::find_header(headers, kSignatureHeader);
  if (!value || !is_header_text(*value)) return std::nullopt;
  return verify_catalog_signature(*value, body, verifier.key);
}

std::optional<bool> response_signature_verdict(const net::HttpResponse& response, const SignatureVerifier& verifier) {
  if (!response.header(kSignatureHeader)) return std::nullopt;
  return verify_signature_header(response.headers, response.body, verifier).value_or(false);
}

bool fold_page_verdict(PagesSigning& state, std::optional<bool> page) {
  if (page == false) return false;
  const PagesSigning now = page ? PagesSigning::Signed : PagesSigning::Unsigned;
  if (state != PagesSigning::NoPageYet && state != now) return false;
  state = now;
  return true;
}

}  // namespace zyq::catalog
