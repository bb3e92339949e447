// Ed25519 signatures of response bodies, carried as hexadecimal text in the
// header X-ZYQ-SIGNATURE.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "net/http_response.h"

namespace zyq::catalog {

inline constexpr std::string_view kSignatureHeader = "X-ZYQ-SIGNATURE";

using VerifyingKey = std::array<std::uint8_t, 32>;

// The maker's public key, built into the program. Nothing at run time (no
// setting, variable or file) can replace it.
extern const VerifyingKey kBuiltInVerifyingKey;

// What checks signatures: the built-in key in the program, a test key pair's
// public half in tests.
struct SignatureVerifier {
  VerifyingKey key = kBuiltInVerifyingKey;
};

// True only when `signature_hex` is 128 hexadecimal digits (either case) that
// decode to a strict Ed25519 signature of `message` under `key`: canonical S,
// neither R nor the key of small order, and the cofactorless equation.
bool verify_catalog_signature(std::string_view signature_hex, std::string_view message,
                              std::span<const std::uint8_t> key);

// None when the headers hold no X-ZYQ-SIGNATURE (names compared without regard
// to case, the first one counting) or its value holds a byte that is neither
// visible ASCII nor a tab; otherwise the verdict on `body` as received.
std::optional<bool> verify_signature_header(const net::HttpHeaders& headers, std::string_view body,
                                            const SignatureVerifier& verifier = {});

}  // namespace zyq::catalog
