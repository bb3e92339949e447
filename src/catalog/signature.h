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

// The verdict on a response of the maker's: none when it carries no
// X-ZYQ-SIGNATURE header at all; false when the header is there but is not
// plain text, where verify_signature_header would see no signature: a
// response that tried to carry one and mangled it must not pass as unsigned.
std::optional<bool> response_signature_verdict(const net::HttpResponse& response,
                                               const SignatureVerifier& verifier = {});

// Whether the pages of one paged answer so far were signed. Such an answer
// is trusted only as a whole: once one page is signed, a page without a valid
// signature could be anyone's, and an unsigned page before a signed one is no
// better.
enum class PagesSigning { NoPageYet, Signed, Unsigned };

// Adds a page's verdict; false when it refuses the whole answer (a failed
// signature, or signed and unsigned pages mixed).
bool fold_page_verdict(PagesSigning& state, std::optional<bool> page);

}  // namespace zyq::catalog
