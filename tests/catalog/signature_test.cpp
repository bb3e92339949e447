/*
 * Tests verify_catalog_signature, which checks a hex signature of 128 digits, R followed by S,
 * against a body and a key, and verify_signature_header, which finds the signature header and
 * checks its value. The strict table accepts any letter case in the hex digits but refuses an
 * unreduced S, a small-order R or key, a wrong length and any extra or foreign character. Keys
 * that have the wrong length or do not decode to a curve point are refused as well. A missing
 * header, or a value holding bytes outside printable ASCII, gives no verdict; any other value
 * gives true or false.
 */
#include "catalog/signature.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <gtest/gtest.h>

#include "catalog/catalog_test_support.h"

namespace zyq::catalog {
namespace {

using test::TestSigner;

// A single fixed body, signed once per test and then altered case by case.
constexpr std::string_view kBody = R"({"total":1,"plugins":[{"id":"demo"}]})";

// The group order L, little-endian, as Ed25519 encodes scalars.
constexpr std::array<std::uint8_t, 32> kGroupOrder = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
};

// The neutral point: of small order, and so are R = it, S = 0 under key = it,
// although [S]B - [k]A = R holds for them.
const std::string kIdentityHex = "01" + std::string(62, '0');

// Reads pairs of hex digits; a trailing odd digit is ignored. stoi throws on a non-hex pair, and
// it is only given generated hex here.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Always writes lower-case digits, the form sign_hex's output is altered from.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The same signature with L added to S: the plain equation still holds.
std::string with_unreduced_s(const std::string& signature_hex) {
  // Bytes 32 to 63 hold S; the group order is added byte by byte from the lowest byte, carrying
  // into the next.
  std::vector<std::uint8_t> bytes = from_hex(signature_hex);
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = bytes[32 + i] + kGroupOrder[i] + carry;
    bytes[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  return to_hex(bytes);
}

std::string upper_case(std::string hex) {
  // The cast to unsigned char keeps toupper defined for every byte value.
  std::ranges::transform(hex, hex.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return hex;
}

// Every other digit in upper case.
std::string mixed_case(std::string hex) {
  // Upper-cases the digits at even indices and leaves the odd ones as they are.
  for (std::size_t i = 0; i < hex.size(); i += 2) hex[i] = static_cast<char>(std::toupper(hex[i]));
  return hex;
}

struct SignatureCase {
  std::string name;
  // Given a signer and its valid signature of kBody: the text, body and key to check.
  std::function<std::string(const std::string& valid)> text;
  std::string body = std::string(kBody);
  // other_key checks against the stranger's key; a set key overrides both choices.
  bool other_key = false;
  std::optional<VerifyingKey> key;
  bool expected = false;
};

TEST(VerifyCatalogSignature, StrictTable) {
  // The byte form of kIdentityHex: 1 in the first byte and zeros after it.
  VerifyingKey identity_key{};
  identity_key[0] = 1;
  std::string flipped(kBody);
  // Flips the lowest bit of byte 5 of the body while the signature stays the same.
  flipped[5] ^= 0x01;

  // Only exactly 128 hex digits pass. 126, 127 and 130 digits fail, and so does a trailing line
  // feed or blank. "0x" and the colon each replace characters and keep the length at 128, so those
  // cases fail on their characters alone.
  const std::vector<SignatureCase> cases = {
      {"valid lower case", [](const std::string& s) { return s; }, std::string(kBody), false, {}, true},
      {"valid upper case", [](const std::string& s) { return upper_case(s); }, std::string(kBody), false, {}, true},
      {"valid mixed case", [](const std::string& s) { return mixed_case(s); }, std::string(kBody), false, {}, true},
      {"wrong key", [](const std::string& s) { return s; }, std::string(kBody), true, {}, false},
      {"one body byte flipped", [](const std::string& s) { return s; }, flipped, false, {}, false},
      {"another body", [](const std::string& s) { return s; }, "{}", false, {}, false},
      {"S not reduced", [](const std::string& s) { return with_unreduced_s(s); }, std::string(kBody), false, {},
       false},
      {"R of small order", [](const std::string& s) { return kIdentityHex + s.substr(64); }, std::string(kBody),
       false, {}, false},
      {"R and key of small order, equation holding",
       [](const std::string&) { return kIdentityHex + std::string(64, '0'); }, std::string(kBody), false,
       identity_key, false},
      {"126 digits", [](const std::string& s) { return s.substr(0, 126); }, std::string(kBody), false, {}, false},
      {"130 digits", [](const std::string& s) { return s + "00"; }, std::string(kBody), false, {}, false},
      {"127 digits", [](const std::string& s) { return s.substr(0, 127); }, std::string(kBody), false, {}, false},
      {"line feed after", [](const std::string& s) { return s + "\n"; }, std::string(kBody), false, {}, false},
      {"blank after", [](const std::string& s) { return s + " "; }, std::string(kBody), false, {}, false},
      {"0x prefix", [](const std::string& s) { return "0x" + s.substr(2); }, std::string(kBody), false, {}, false},
      {"colon inside", [](const std::string& s) { return s.substr(0, 10) + ":" + s.substr(11); },
       std::string(kBody), false, {}, false},
      {"empty", [](const std::string&) { return std::string(); }, std::string(kBody), false, {}, false},
  };

  const TestSigner signer;
  const TestSigner stranger;
  const std::string valid = signer.sign_hex(kBody);
  for (const SignatureCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without its own key uses the signer's key, or the stranger's when other_key is set.
    VerifyingKey key = c.key.value_or(c.other_key ? stranger.public_key() : signer.public_key());
    EXPECT_EQ(verify_catalog_signature(c.text(valid), c.body, key), c.expected);
  }
}

TEST(VerifyCatalogSignature, RefusesKeysOfWrongLengthOrOffTheCurve) {
  const TestSigner signer;
  const std::string valid = signer.sign_hex(kBody);
  const VerifyingKey& key = signer.public_key();
  // 31 bytes, one short of a key.
  EXPECT_FALSE(verify_catalog_signature(valid, kBody, std::span(key).first(31)));
  std::vector<std::uint8_t> longer(key.begin(), key.end());
  longer.push_back(0);
  // 33 bytes, one over.
  EXPECT_FALSE(verify_catalog_signature(valid, kBody, longer));
  // y = 2 is not the y coordinate of any curve point.
  VerifyingKey off_curve{};
  off_curve[0] = 2;
  EXPECT_FALSE(verify_catalog_signature(valid, kBody, off_curve));
}

TEST(VerifySignatureHeader, FindsTheHeaderAndJudgesItsValue) {
  const TestSigner signer;
  const std::string valid = signer.sign_hex(kBody);
  struct Case {
    std::string name;
    net::HttpHeaders headers;
    std::optional<bool> expected;
  };
  // Header names match regardless of case, and only the first header with that name is judged. A
  // tab counts as part of the value and makes it false, while a byte above 126 or a control byte
  // gives no verdict at all.
  const std::vector<Case> cases = {
      {"no header", {{"Content-Type", "application/json"}}, std::nullopt},
      {"valid", {{"X-ZYQ-SIGNATURE", valid}}, true},
      {"name in lower case", {{"x-zyq-signature", valid}}, true},
      {"first of two counts", {{"X-Zyq-Signature", valid}, {"X-ZYQ-SIGNATURE", std::string(128, '0')}}, true},
      {"first of two fails", {{"X-ZYQ-SIGNATURE", std::string(128, '0')}, {"X-ZYQ-SIGNATURE", valid}}, false},
      {"empty value", {{"X-ZYQ-SIGNATURE", ""}}, false},
      {"a tab is text", {{"X-ZYQ-SIGNATURE", valid + "\t"}}, false},
      {"a byte above 126", {{"X-ZYQ-SIGNATURE", valid.substr(0, 126) + "\xc3\xa9"}}, std::nullopt},
      {"a control byte", {{"X-ZYQ-SIGNATURE", valid.substr(0, 127) + "\x01"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_signature_header(c.headers, kBody, signer.verifier()), c.expected);
  }
}

TEST(VerifySignatureHeader, UsesTheBuiltInKeyUnlessGivenAnother) {
  const TestSigner signer;
  const net::HttpHeaders headers = {{"X-ZYQ-SIGNATURE", signer.sign_hex(kBody)}};
  // A test key never passes as the maker's.
  EXPECT_EQ(verify_signature_header(headers, kBody), false);
  EXPECT_EQ(verify_signature_header(headers, kBody, SignatureVerifier{}), false);
  EXPECT_EQ(verify_signature_header(headers, kBody, signer.verifier()), true);
}

}  // namespace
}  // namespace zyq::catalog
